/*
 * A modal dialog searches for drives over the chosen baud rates, ASCII or RTU framing and address
 * range. It hands these choices to a DriveSearch finder that runs on the host's serial line, and
 * the finder's Found, Progress and Finished callbacks refresh the results table, the progress bar
 * and the time-left text. The host's line is paused before the finder starts. It is resumed when
 * the start fails, in SearchEnded, or in the destructor while a search still runs. A result row
 * can be applied through the host only once the search has stopped, and only when the row is not a
 * gray hint.
 */
#include "drive/window/FindDrives.h"

#include "serial/LineChoices.h"
#include "ui/window/UiSeam.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

// finder_ takes *host_.comm from the moved-in host_, which needs host_ to come before finder_ in
// the member order.
TFindDrives::TFindDrives(Host host, QWidget *parent) : QDialog(parent), host_(std::move(host)), finder_(*host_.comm)
{
    setWindowTitle(QStringLiteral("Find drives"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);

    auto *bauds = new QGroupBox(QStringLiteral("BaudRate"), this);
    auto *baudLayout = new QGridLayout(bauds);
    for (const QString &baud : LineChoices::BaudRates) {
        auto *check = new QCheckBox(baud, bauds);
        check->setChecked(true);
        // Four checks per row: the sixth check (count 5) goes to row 1, column 1.
        baudLayout->addWidget(check, int(BaudChecks.size()) / 4, int(BaudChecks.size()) % 4);
        // The index in BaudChecks matches LineChoices::BaudRates, which SearchClick relies on.
        BaudChecks.append(check);
    }
    layout->addWidget(bauds);

    auto *framing = new QHBoxLayout;
    AsciiCheck = new QCheckBox(QStringLiteral("ASCII (7 data bits)"), this);
    RtuCheck = new QCheckBox(QStringLiteral("RTU (8 data bits)"), this);
    AsciiCheck->setChecked(true);
    RtuCheck->setChecked(true);
    framing->addWidget(AsciiCheck);
    framing->addWidget(RtuCheck);
    framing->addWidget(new QLabel(QStringLiteral("Addresses"), this));
    Addresses = new QLineEdit(QStringLiteral("1-247"), this);
    framing->addWidget(Addresses);
    layout->addLayout(framing);

    auto *stop = new QHBoxLayout;
    StopAtFirst = new QRadioButton(QStringLiteral("Stop at the first drive"), this);
    SearchAll = new QRadioButton(QStringLiteral("Search all"), this);
    StopAtFirst->setChecked(true);
    stop->addWidget(StopAtFirst);
    stop->addWidget(SearchAll);
    stop->addStretch();
    Search = new QPushButton(QStringLiteral("Search"), this);
    CancelSearch = new QPushButton(QStringLiteral("Cancel"), this);
    // Cancel is enabled only while a search runs.
    CancelSearch->setEnabled(false);
    stop->addWidget(Search);
    stop->addWidget(CancelSearch);
    layout->addLayout(stop);

    auto *progress = new QHBoxLayout;
    SearchProgress = new QProgressBar(this);
    TimeLeft = new QLabel(this);
    progress->addWidget(SearchProgress);
    progress->addWidget(TimeLeft);
    layout->addLayout(progress);

    Results = new QTableWidget(0, 6, this);
    Results->setHorizontalHeaderLabels({QStringLiteral("Address"), QStringLiteral("Mode"), QStringLiteral("BaudRate"),
                                        QStringLiteral("Parity"), QStringLiteral("StopBit"), QStringLiteral("Status")});
    // The line's settings are short: their columns take what they need and the status the rest.
    Results->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Results->horizontalHeader()->setStretchLastSection(true);
    Results->verticalHeader()->hide();
    Results->setSelectionBehavior(QAbstractItemView::SelectRows);
    Results->setSelectionMode(QAbstractItemView::SingleSelection);
    Results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(Results);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    UseSettings = new QPushButton(QStringLiteral("Use these settings"), this);
    // Stays disabled until a usable row is selected.
    UseSettings->setEnabled(false);
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(UseSettings);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);
    resize(660, 420);

    connect(Search, &QPushButton::clicked, this, &TFindDrives::SearchClick);
    connect(CancelSearch, &QPushButton::clicked, this, &TFindDrives::CancelClick);
    connect(UseSettings, &QPushButton::clicked, this, &TFindDrives::UseSettingsClick);
    // Close goes through reject, so a running search is cancelled first.
    connect(CloseButton, &QPushButton::clicked, this, &TFindDrives::reject);
    connect(Results, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = Results->currentRow();
        // Enabled only with no search running, a row inside the finds, and a row that is not a
        // hint.
        UseSettings->setEnabled(!finder_.Running() && row >= 0 && row < finder_.Finds().size()
                                && !finder_.Finds()[row].hint);
    });
    // The finder reports through these callbacks; each one redraws from the finder's own state.
    finder_.Found = [this](const SearchFind &) { ShowFinds(); };
    finder_.Progress = [this] { ShowProgress(); };
    finder_.Finished = [this] { SearchEnded(); };
}

TFindDrives::~TFindDrives()
{
    // A running search still holds the line paused, so the line is resumed before the dialog goes
    // away.
    if (finder_.Running() && host_.resumeLine)
        host_.resumeLine();
}

QString TFindDrives::TimeLeftText(qint64 ms)
{
    // Rounds up: 1 ms shows 1 s, and 61500 ms becomes 62 s, shown as "about 1 min 02 s left".
    const qint64 seconds = (ms + 999) / 1000;
    if (seconds < 60)
        return QStringLiteral("about %1 s left").arg(seconds);
    return QStringLiteral("about %1 min %2 s left").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void TFindDrives::SearchClick()
{
    SearchChoices choices;
    for (qsizetype i = 0; i < BaudChecks.size(); ++i)
        if (BaudChecks[i]->isChecked())
            choices.bauds.append(LineChoices::BaudRates[i].toInt());
    // false stands for ASCII framing and true for RTU.
    if (AsciiCheck->isChecked())
        choices.framings.append(false);
    if (RtuCheck->isChecked())
        choices.framings.append(true);
    QString error;
    choices.addresses = DriveSearch::ParseAddresses(Addresses->text(), &error);
    // A missing baud rate or framing replaces any address error, so only one message shows.
    if (choices.bauds.isEmpty())
        error = QStringLiteral("Choose at least one baud rate.");
    else if (choices.framings.isEmpty())
        error = QStringLiteral("Choose ASCII, RTU or both.");
    if (!error.isEmpty()) {
        UiSeam::instance().information(this, error);
        return;
    }
    choices.stopAtFirst = StopAtFirst->isChecked();
    // The host's current line settings go with the choices.
    choices.shipped = host_.protocolLine();
    Results->setRowCount(0);
    UseSettings->setEnabled(false);
    // The line is paused before the finder starts, and resumed at once if the start fails.
    host_.pauseLine();
    if (!finder_.Start(choices, &error)) {
        host_.resumeLine();
        UiSeam::instance().information(this, error);
        return;
    }
    Search->setEnabled(false);
    CancelSearch->setEnabled(true);
    // The bar counts finished probes out of the finder's total.
    SearchProgress->setRange(0, finder_.ProbesTotal());
    ShowProgress();
}

void TFindDrives::CancelClick()
{
    finder_.Cancel();
    // Search is enabled again only in SearchEnded, once the finder reports that it has finished.
    CancelSearch->setEnabled(false);
}

void TFindDrives::ShowFinds()
{
    const QList<SearchFind> &finds = finder_.Finds();
    // The whole table is rebuilt from the finder's list on each find.
    Results->setRowCount(int(finds.size()));
    for (int row = 0; row < finds.size(); ++row) {
        const SearchFind &find = finds[row];
        const QStringList cells = {QString::number(find.address), find.line.ModeText(), QString::number(find.line.baud),
                                   find.line.ParityText(), find.line.StopBitText(), find.statusText};
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            // Hint rows are grayed, and the Use button refuses them.
            if (find.hint)
                item->setForeground(Qt::gray);
            Results->setItem(row, column, item);
        }
    }
}

void TFindDrives::ShowProgress()
{
    SearchProgress->setValue(finder_.ProbesDone());
    TimeLeft->setText(TimeLeftText(finder_.MsLeft()));
}

void TFindDrives::SearchEnded()
{
    host_.resumeLine();
    Search->setEnabled(true);
    CancelSearch->setEnabled(false);
    ShowFinds();
    const bool anyDrive = std::any_of(finder_.Finds().begin(), finder_.Finds().end(), [](const SearchFind &f) { return !f.hint; });
    // A cancel is reported first, then a finder problem, then whether any non-hint drive answered.
    TimeLeft->setText(finder_.Cancelled() ? QStringLiteral("Cancelled")
                      : !finder_.Problem().isEmpty() ? finder_.Problem()
                      : anyDrive ? QStringLiteral("Done")
                                 : QStringLiteral("No drive answered"));
    // A cancelled search leaves the bar where it stopped.
    if (!finder_.Cancelled())
        SearchProgress->setValue(SearchProgress->maximum());
}

void TFindDrives::UseSettingsClick()
{
    const int row = Results->currentRow();
    // The same row rules as the selection handler are checked again before applying.
    if (row < 0 || row >= finder_.Finds().size() || finder_.Finds()[row].hint)
        return;
    host_.useSettings(finder_.Finds()[row]);
}

// Closing while the search runs ends it after the probe on the line.
void TFindDrives::reject()
{
    if (finder_.Running()) {
        finder_.Cancel();
        // The new Finished callback closes the dialog only after SearchEnded has resumed the line.
        finder_.Finished = [this] {
            SearchEnded();
            QDialog::reject();
        };
        return;
    }
    QDialog::reject();
}
