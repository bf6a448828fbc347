/*
 * Builds and drives the list of one comparison between the drive and a set of parameter values.
 * The constructor lays out a progress line, a seven-column table, a write log and buttons. It
 * creates every cell item once for each row of the `ParamCompare`, and connects the compare's
 * `rowChanged`, `writeLogged` and `finished` signals so the table, log and progress follow the
 * walk as it runs. `ParamCompare` holds the rows and does the reading and writing; the dialog only
 * shows its state and starts, cancels or writes through it. `StartParamCompare` gathers the
 * values, fills the compare with `SetRows`, opens the dialog and then starts the read.
 */
#include "params/window/ParamCompareDialog.h"

#include "base/ConversionError.h"
#include "dbf/DbfQuery.h"
#include "modbus/FrameCodec.h"
#include "params/ParamCompare.h"
#include "params/ParamRules.h"
#include "ui/window/UiSeam.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Background of every text cell of a row that `ShowRow` marks: a row that differs, was refused, or
// got no reply.
const QColor DifferenceColour(255, 214, 214);

// The drive state is checked first, so the file value is only looked at for a row read from the
// drive. A refused row shows "refused by the drive" even when its file value also has a problem. A
// row still waiting shows nothing yet.
QString DifferenceText(const CompareRow &row)
{
    using State = CompareRow::DriveState;
    switch (row.drive) {
    case State::Waiting:
        return {};
    case State::NotReadable:
        return QStringLiteral("not readable");
    case State::Refused:
        return QStringLiteral("refused by the drive");
    case State::NoReply:
        return QStringLiteral("no reply");
    case State::Read:
        break;
    }
    // A file value that gave no raw register value is reported with its problem text, instead of
    // being compared.
    if (!row.fileRaw)
        return QStringLiteral("file value is ") + row.fileProblem;
    // A read row with a usable file value shows "differs" or nothing, as `Differs` decides.
    return row.Differs() ? QStringLiteral("differs") : QString();
}
} // namespace

ParamCompareDialog::ParamCompareDialog(ParamCompare &compare, const CompareContext &context,
                                       const QString &valueHeading, QWidget *parent)
    : QDialog(parent), m_compare(compare), m_context(context), m_valueHeading(valueHeading)
{
    resize(820, 560);

    progressLabel = new QLabel(this);
    progressBar = new QProgressBar(this);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    auto *progress = new QHBoxLayout;
    progress->addWidget(progressLabel, 1);
    progress->addWidget(progressBar, 1);
    progress->addWidget(cancelButton);

    // The seven columns follow the `Column` enum in order from `WriteColumn` to `WrittenColumn`.
    // The fifth heading is the caller's `valueHeading`.
    list = new QTableWidget(0, 7, this);
    list->setHorizontalHeaderLabels({QStringLiteral("Write"), QStringLiteral("Code"), QStringLiteral("Name"),
                                     QStringLiteral("Drive Value"), valueHeading, QStringLiteral("Difference"),
                                     QStringLiteral("Last Write")});
    // No cell text can be edited; only the tick of the Write column changes, through its checkable
    // flag.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Single selection keeps `currentRow`, which "Write Row" uses, to one row.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setStretchLastSection(true);
    list->setColumnWidth(WriteColumn, 48);
    list->setColumnWidth(NameColumn, 220);
    list->setColumnWidth(DifferenceColumn, 180);

    writeLog = new QPlainTextEdit(this);
    writeLog->setReadOnly(true);
    // The log keeps at most 1000 lines; older lines are dropped from the top.
    writeLog->setMaximumBlockCount(1000);
    writeLog->setFixedHeight(90);

    exportButton = new QPushButton(QStringLiteral("Export Differences..."), this);
    writeRowButton = new QPushButton(QStringLiteral("Write Row"), this);
    writeSelectedButton = new QPushButton(QStringLiteral("Write all selected"), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {exportButton, writeRowButton, writeSelectedButton})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(closeButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(progress);
    layout->addWidget(list, 1);
    layout->addWidget(new QLabel(QStringLiteral("Writes"), this));
    layout->addWidget(writeLog);
    layout->addLayout(buttons);

    connect(cancelButton, &QPushButton::clicked, this, &ParamCompareDialog::CancelClick);
    connect(exportButton, &QPushButton::clicked, this, &ParamCompareDialog::ExportClick);
    connect(writeRowButton, &QPushButton::clicked, this, &ParamCompareDialog::WriteRowClick);
    connect(writeSelectedButton, &QPushButton::clicked, this, &ParamCompareDialog::WriteSelectedClick);
    // Close goes through `reject`, so it cancels a running walk the same way Escape does.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);

    // Each row the walk changes is redrawn on its own, and the progress count with it.
    connect(&m_compare, &ParamCompare::rowChanged, this, [this](int index) {
        ShowRow(index);
        ShowProgress();
    });
    connect(&m_compare, &ParamCompare::writeLogged, this, [this](const QString &line) {
        // Each write line gets the time to the millisecond in front.
        writeLog->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz  ")) + line);
    });
    connect(&m_compare, &ParamCompare::finished, this, &ParamCompareDialog::WalkFinished);

    // Items are created only here. `ShowRow` and `DifferenceCells` later only fetch them with
    // `list->item`, so every row and column needs its item from this loop. `ShowRow` ignores any
    // index beyond the row count set here.
    const QList<CompareRow> &rows = m_compare.rows();
    list->setRowCount(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        auto *tick = new QTableWidgetItem;
        // The Write cell is a tick box only; `WriteSelectedClick` reads its check state.
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        tick->setCheckState(Qt::Unchecked);
        list->setItem(i, WriteColumn, tick);
        // `CodeColumn` through `WrittenColumn` are the six text columns that `ShowRow` fills.
        for (int c = CodeColumn; c <= WrittenColumn; ++c) {
            auto *item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            list->setItem(i, c, item);
        }
        ShowRow(i);
    }
}

// The drive value is decoded from its register only for a row in the Read state, using the row's
// decimals and the current decimal separator. The `texts` list follows the column order, so column
// `c` takes `texts[c - CodeColumn]`. A row not readable or still waiting is not marked. Bold text
// in the Difference column means a real difference, not a failed read.
void ParamCompareDialog::ShowRow(int index)
{
    if (index < 0 || index >= list->rowCount())
        return;
    const CompareRow &row = m_compare.rows()[index];
    const QString separator = DecimalSeparator::ReadDecimalSeparator();
    const QString drive = row.drive == CompareRow::DriveState::Read
                              ? RegisterToValue(row.driveRaw, row.decimals, separator)
                              : QString();
    const QStringList texts = {row.code, row.name, drive, row.fileValue, DifferenceText(row), row.writeResult};
    const bool marked = row.Differs() || row.drive == CompareRow::DriveState::Refused
                        || row.drive == CompareRow::DriveState::NoReply;
    for (int c = CodeColumn; c <= WrittenColumn; ++c) {
        QTableWidgetItem *item = list->item(index, c);
        item->setText(texts[c - CodeColumn]);
        item->setBackground(marked ? QBrush(DifferenceColour) : QBrush());
    }
    QFont font = list->item(index, DifferenceColumn)->font();
    font.setBold(row.Differs());
    list->item(index, DifferenceColumn)->setFont(font);
}

// The range is at least 0..1, because a 0..0 range makes `QProgressBar` show a busy indicator when
// the total is 0. The label counts the item now in work, capped at the total. With 9 of 10 done it
// shows "Reading 10 of 10", and still "10 of 10" when all are done. Outside a walk the label is
// left alone, so the summary or cancel text stays.
void ParamCompareDialog::ShowProgress()
{
    const int total = m_compare.total();
    progressBar->setRange(0, std::max(total, 1));
    progressBar->setValue(m_compare.done());
    if (m_compare.walking())
        progressLabel->setText(QStringLiteral("%1 %2 of %3")
                                   .arg(m_compare.writing() ? QStringLiteral("Writing") : QStringLiteral("Reading"))
                                   .arg(std::min(m_compare.done() + 1, total))
                                   .arg(total));
}

// Cancel works only during a walk; export and both writes work only between walks.
void ParamCompareDialog::SetWalking(bool walking)
{
    cancelButton->setEnabled(walking);
    for (QPushButton *button : {exportButton, writeRowButton, writeSelectedButton})
        button->setEnabled(!walking);
    ShowProgress();
}

// Every row is redrawn once the read has started, so the table shows the state the compare now
// holds for each row.
void ParamCompareDialog::StartReading()
{
    m_compare.StartReading(m_context.MachineIdText(), DecimalSeparator::ReadDecimalSeparator());
    for (int i = 0; i < list->rowCount(); ++i)
        ShowRow(i);
    SetWalking(true);
}

// Any row not in the Read state counts as not read: waiting, not readable, refused or no reply.
// With 120 rows, 3 differing and 2 refused, the line reads "120 parameters: 3 differ, 2 not read".
void ParamCompareDialog::WalkFinished()
{
    SetWalking(false);
    int differ = 0;
    int notRead = 0;
    for (const CompareRow &row : m_compare.rows()) {
        differ += row.Differs() ? 1 : 0;
        notRead += row.drive != CompareRow::DriveState::Read ? 1 : 0;
    }
    QString summary = QStringLiteral("%1 parameters: %2 differ, %3 not read")
                          .arg(m_compare.rows().size())
                          .arg(differ)
                          .arg(notRead);
    if (m_compare.leftOut() > 0)
        summary += QStringLiteral("; %1 rows of the file name no parameter code").arg(m_compare.leftOut());
    progressLabel->setText(summary);
    // The compare's stop message, when there is one, also gets a message box.
    if (!m_compare.stopMessage().isEmpty())
        UiSeam::instance().information(this, m_compare.stopMessage());
}

// Does nothing outside a walk, so `reject` can call it on every close. The label keeps the count
// reached when the walk was cancelled.
void ParamCompareDialog::CancelClick()
{
    if (!m_compare.walking())
        return;
    m_compare.Cancel();
    SetWalking(false);
    progressLabel->setText(QStringLiteral("Cancelled after %1 of %2").arg(m_compare.done()).arg(m_compare.total()));
}

// The walk is cancelled before the dialog closes. With `WA_DeleteOnClose` set by
// `StartParamCompare`, the dialog is then deleted, while the compare lives on.
void ParamCompareDialog::reject()
{
    CancelClick();
    QDialog::reject();
}

// Rows are picked by the compare's `Differs`, but the texts are taken from the table. The export
// therefore carries the values as shown, with the shown decimal separator. The same index is used
// for both, so the table and the compare must have the same row count.
QList<QStringList> ParamCompareDialog::DifferenceCells() const
{
    QList<QStringList> cells;
    cells.append({QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Drive Value"), m_valueHeading,
                  QStringLiteral("Difference")});
    for (int i = 0; i < list->rowCount(); ++i)
        if (m_compare.rows()[i].Differs())
            cells.append({list->item(i, CodeColumn)->text(), list->item(i, NameColumn)->text(),
                          list->item(i, DriveColumn)->text(), list->item(i, FileColumn)->text(),
                          list->item(i, DifferenceColumn)->text()});
    return cells;
}

void ParamCompareDialog::ExportClick()
{
    if (m_context.ExportWorkbook)
        m_context.ExportWorkbook(this, DifferenceCells());
}

void ParamCompareDialog::WriteRowClick()
{
    // `currentRow` is -1 when no row is current.
    const int row = list->currentRow();
    if (row < 0) {
        UiSeam::instance().information(this, QStringLiteral("Select the row to write first."));
        return;
    }
    Write({row});
}

void ParamCompareDialog::WriteSelectedClick()
{
    // Ticked rows are collected in table order and counted in the confirmation question.
    QList<int> rows;
    for (int i = 0; i < list->rowCount(); ++i)
        if (list->item(i, WriteColumn)->checkState() == Qt::Checked)
            rows << i;
    if (rows.isEmpty()) {
        UiSeam::instance().information(this, QStringLiteral("Tick the rows to write first."));
        return;
    }
    const QString question = QStringLiteral("Write the values of the %1 ticked rows into the drive?").arg(rows.size());
    if (UiSeam::instance().messageBox(this, question, QStringLiteral("Question"), QMessageBox::Yes | QMessageBox::No,
                                      QMessageBox::Question)
        != QMessageBox::Yes)
        return;
    Write(rows);
}

// Silently does nothing during a walk. `StartConditionsMet` shows its own refusal. The walking
// state is set only when at least one write was queued; a result of 0 leaves the buttons enabled.
void ParamCompareDialog::Write(const QList<int> &rows)
{
    if (m_compare.walking() || !m_context.StartConditionsMet())
        return;
    const int queued = m_compare.StartWriting(rows, m_context.MachineIdText(), DecimalSeparator::ReadDecimalSeparator(),
                                              m_context.SeriesIndex());
    if (queued > 0)
        SetWalking(true);
}

// The address text is trimmed and must be an integer. " 3 " gives 3, while any text that is not a
// number throws `ConversionError` with that text. Address 0 is refused before any file is asked
// for.
ParamCompareDialog *StartParamCompare(QWidget *parent, bool withDefaults, ParamCompare &compare,
                                      const DbfQuery &shownTable, const CompareContext &context)
{
    if (compare.walking() || !context.StartConditionsMet())
        return nullptr;
    const QString machineId = context.MachineIdText();
    bool isNumber = false;
    const int address = machineId.trimmed().toInt(&isNumber);
    if (!isNumber)
        throw ConversionError(machineId);
    if (address == 0) {
        UiSeam::instance().information(parent, QStringLiteral("Compare needs the address of one drive: slave "
                                                              "address 0 is the broadcast, which no drive answers."));
        return nullptr;
    }

    // The shown table is read once; it gives the defaults and is also handed to `SetRows`.
    const QMap<QString, ShownParameter> table = ParamCompare::ReadShownTable(shownTable);
    QList<FileValue> values;
    QString source;
    if (withDefaults) {
        values = ParamCompare::DefaultValues(table);
        source = QStringLiteral("the parameter table shown");
    } else {
        const QString fileName = UiSeam::instance().openFileName(
            parent, QStringLiteral("Compare with file"), QString(),
            QStringLiteral("Function tables and clone workbooks (*.dbf *.DBF *.xls *.xlsx)"));
        if (fileName.isEmpty())
            return nullptr;
        source = fileName;
        // The suffix is compared case-insensitively, so "a.DBF" is read as a function table. Any
        // other suffix is read as a workbook.
        if (QFileInfo(fileName).suffix().compare(QLatin1String("dbf"), Qt::CaseInsensitive) == 0) {
            values = ParamCompare::ReadFunctionTable(fileName);
        } else {
            QString error;
            const auto cells = context.ReadWorkbook(fileName, &error);
            // An empty result from `ReadWorkbook` carries its reason in `error`, which is shown.
            if (!cells) {
                UiSeam::instance().information(
                    parent, QStringLiteral("The workbook %1 could not be read: %2").arg(fileName, error));
                return nullptr;
            }
            values = ParamCompare::CloneSheetValues(*cells);
        }
    }
    compare.SetRows(values, table, context.SeriesIndex());
    // Values that give no row, such as a file without parameter codes, open nothing.
    if (compare.rows().isEmpty()) {
        UiSeam::instance().information(parent, QStringLiteral("%1 gives no parameter value to compare.").arg(source));
        return nullptr;
    }
    auto *dialog = new ParamCompareDialog(compare, context,
                                          withDefaults ? QStringLiteral("Default") : QStringLiteral("File Value"), parent);
    dialog->setWindowTitle(withDefaults ? QStringLiteral("Compare with defaults") : QStringLiteral("Compare with file"));
    // The dialog deletes itself on close, and application modality blocks the program's other
    // windows. `show` does not block, so the read starts after the dialog is visible, and the
    // function returns the open dialog at once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->StartReading();
    return dialog;
}
