/*
 * Builds the protocol settings dialog and keeps its port box up to date. The box holds nine fixed
 * COM items followed by one item per port that SerialPortCatalogue::List reports; each item's data
 * is the port's stable name and its text is the port's description. portName, portItemIndex and
 * typedPortPath read the choice back through that data, and setPortChoice sets it. While the
 * dialog is shown, a file-system watcher on the catalogue's folders restarts a single-shot timer
 * whose timeout re-reads the list and renews the watches. Hiding the dialog stops the timer and
 * drops the watches.
 */
#include "serial/window/ProtocolSet.h"

#include "serial/LineChoices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {
// The COM items take indexes 0 to 8, so any index at or above this count is a listed port that
// RefreshPortList rebuilds.
constexpr int ComItemCount = 9;
// Each folder change restarts this wait, so a burst of changes during a plug-in gives one refresh
// after the last of them.
constexpr int PortSettleMs = 150;

QComboBox *dropDown(const QStringList &items, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->addItems(items);
    return box;
}
} // namespace

TProtocolSet::TProtocolSet(QWidget *parent)
    : QDialog(parent), portWatcher(new QFileSystemWatcher(this)), portSettle(new QTimer(this))
{
    // A window of its own takes the font of the window that owns it, as its controls do.
    setAttribute(Qt::WA_WindowPropagation);
    setWindowTitle(QStringLiteral("ProtocolSettings"));
    setFixedSize(409, 269);
    setModal(false);

    Edit1 = new QLineEdit(this);
    Edit1->setReadOnly(true);
    ComPort = new QComboBox(this);
    ComPort->setEditable(true);
    // A typed device path stays typed text, whatever confirms it: as a list item of its own
    // it would be stored as an index that no longer exists at the next start.
    ComPort->setInsertPolicy(QComboBox::NoInsert);
    // For a COM item the data equals the text, so findData("COM3") finds it the same way it finds
    // a listed port's stable name.
    for (int n = 1; n <= ComItemCount; ++n)
        ComPort->addItem(QStringLiteral("COM%1").arg(n), QStringLiteral("COM%1").arg(n));
    // The box starts empty until setPortChoice fills it.
    ComPort->setCurrentIndex(-1);
    ComPort->setEditText(QString());
    ComPort->setToolTip(QStringLiteral("A COM item, a serial port present, a device path such as /dev/ttyUSB0, a Modbus TCP gateway "
                                       "tcp://HOST[:PORT] or a serial server serial+tcp://HOST:PORT"));
    ModbusMode = dropDown(LineChoices::Modes, this);
    UserBaud = dropDown(LineChoices::BaudRates, this);
    UserDataBit = dropDown(LineChoices::DataBits, this);
    // Users cannot set the data bits; ModbusModeChange sets them from the mode.
    UserDataBit->setEnabled(false);
    UserParity = dropDown(LineChoices::Parities, this);
    UserStopBit = dropDown(LineChoices::StopBits, this);
    FastPollingCheck = new QCheckBox(QStringLiteral("Fast polling (end of frame)"), this);
    FastPollingCheck->setToolTip(QStringLiteral("Each reply is taken as soon as it is whole, instead of when the "
                                                "reply time-out has passed"));
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button2 = new QPushButton(QStringLiteral("Close"), this);

    auto *grid = new QGridLayout;
    const QList<QPair<QString, QWidget *>> rows = {
        {QStringLiteral("Machine Series"), Edit1}, {QStringLiteral("Com Port"), ComPort},
        {QStringLiteral("Mode"), ModbusMode},      {QStringLiteral("BaudRate"), UserBaud},
        {QStringLiteral("Data Bit"), UserDataBit}, {QStringLiteral("Parity Check"), UserParity},
        {QStringLiteral("StopBit"), UserStopBit}};
    for (int r = 0; r < rows.size(); ++r) {
        grid->addWidget(new QLabel(rows[r].first, this), r, 0);
        grid->addWidget(rows[r].second, r, 1);
    }
    grid->addWidget(FastPollingCheck, int(rows.size()), 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(ModbusMode, &QComboBox::currentIndexChanged, this, &TProtocolSet::ModbusModeChange);
    connect(Button1, &QPushButton::clicked, this, &TProtocolSet::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TProtocolSet::Button2Click);
    portSettle->setSingleShot(true);
    portSettle->setInterval(PortSettleMs);
    // qOverload<> picks the start without arguments, so each change restarts the full interval.
    connect(portWatcher, &QFileSystemWatcher::directoryChanged, portSettle, qOverload<>(&QTimer::start));
    connect(portSettle, &QTimer::timeout, this, [this] {
        RefreshPortList();
        // The watches are renewed because a folder created by the change, such as the by-id
        // folder, can be watched only once it exists.
        watchPortFolders();
    });
    // The list is filled once here even though the dialog is hidden; watching starts only in
    // showEvent.
    RefreshPortList();
}

QString TProtocolSet::portName() const
{
    const QString text = ComPort->currentText().trimmed();
    const int item = ComPort->findText(text);
    // Text equal to an item's text maps to that item's data. For example, an adapter's description
    // gives its by-id path, and "COM3" gives "COM3"; any other text is returned as typed.
    return item >= 0 ? ComPort->itemData(item).toString() : text;
}

int TProtocolSet::portItemIndex() const
{
    const int item = ComPort->findData(portName());
    // A listed port sits at index 9 or above and yields -1, as does text that matches no item.
    return item < ComItemCount ? item : -1;
}

QString TProtocolSet::typedPortPath() const
{
    return portItemIndex() >= 0 ? QString() : portName();
}

void TProtocolSet::setPortChoice(int index, const QString &typedPath)
{
    // A typed path that names a listed port picks that item, so it shows under its description. An
    // index outside 0 to 8 gives way to it.
    const int listed = typedPath.isEmpty() ? -1 : ComPort->findData(typedPath.trimmed());
    ComPort->setCurrentIndex(index >= 0 && index < ComItemCount ? index : listed);
    // When nothing matched, the path stays as typed text; an empty path with no valid index leaves
    // the box empty.
    if (ComPort->currentIndex() < 0)
        ComPort->setEditText(typedPath);
}

void TProtocolSet::setPortRoots(const SerialPortRoots &portRoots)
{
    roots = portRoots;
    RefreshPortList();
    // A hidden dialog watches nothing; showEvent re-reads the list and starts watching.
    if (isVisible())
        watchPortFolders();
}

void TProtocolSet::RefreshPortList()
{
    const QString text = ComPort->currentText();
    // Editing the text leaves currentIndex set, so an item counts as chosen only while the text
    // still equals that item's text.
    const bool itemChosen = ComPort->currentIndex() >= 0 && ComPort->itemText(ComPort->currentIndex()) == text;
    const QString chosen = itemChosen ? ComPort->itemData(ComPort->currentIndex()).toString() : QString();
    // Only listed ports are removed, so the nine COM items and their indexes stay fixed.
    while (ComPort->count() > ComItemCount)
        ComPort->removeItem(ComPort->count() - 1);
    // Tooltips are cleared because a COM link described at the last read may have gone since.
    for (int item = 0; item < ComItemCount; ++item)
        ComPort->setItemData(item, QVariant(), Qt::ToolTipRole);
    for (const SerialPort &port : SerialPortCatalogue::List(roots)) {
        // A link of COM1 to COM9 is the item already there: it tells where it leads.
        const int comItem = ComPort->findData(port.name);
        // Links are named in upper case, so a link from COM1 to COM9 matches its fixed item. A
        // higher link such as COM12 becomes an item of its own.
        if (port.kind == SerialPort::Kind::DataFolderLink && comItem >= 0 && comItem < ComItemCount) {
            ComPort->setItemData(comItem, port.description(), Qt::ToolTipRole);
            continue;
        }
        ComPort->addItem(port.description(), port.name);
        // The tooltip shows the stable name, with the device path on a second line when the two
        // differ; for example, a by-id path, then /dev/ttyUSB0.
        ComPort->setItemData(ComPort->count() - 1, port.devicePath == port.name ? port.name : port.name + QStringLiteral("\n") + port.devicePath,
                             Qt::ToolTipRole);
    }
    // An adapter chosen or stored is chosen again when it comes back, under its description.
    const int again = ComPort->findData(itemChosen ? chosen : text.trimmed());
    // With no item chosen and empty text, the box stays empty instead of picking whatever the
    // lookup found.
    if (again >= 0 && (itemChosen || !text.trimmed().isEmpty())) {
        ComPort->setCurrentIndex(again);
        return;
    }
    // A chosen adapter that was pulled out stays chosen by its stable name.
    ComPort->setCurrentIndex(-1);
    // For example, an adapter that was chosen and then unplugged leaves its by-id path as the
    // typed text.
    ComPort->setEditText(itemChosen ? chosen : text);
}

void TProtocolSet::watchPortFolders()
{
    // The check avoids calling removePaths with an empty list, which Qt warns about.
    if (!portWatcher->directories().isEmpty())
        portWatcher->removePaths(portWatcher->directories());
    const QStringList folders = SerialPortCatalogue::WatchedFolders(roots);
    if (!folders.isEmpty())
        portWatcher->addPaths(folders);
}

void TProtocolSet::showEvent(QShowEvent *event)
{
    // Nothing was watched while the dialog was hidden, so the list is read afresh before watching
    // resumes.
    RefreshPortList();
    watchPortFolders();
    QDialog::showEvent(event);
}

void TProtocolSet::hideEvent(QHideEvent *event)
{
    // A refresh still pending from before the hide is dropped.
    portSettle->stop();
    if (!portWatcher->directories().isEmpty())
        portWatcher->removePaths(portWatcher->directories());
    QDialog::hideEvent(event);
}

void TProtocolSet::ModbusModeChange()
{
    // Mode index 0 picks data-bit item 0, and any other mode picks item 1.
    UserDataBit->setCurrentIndex(ModbusMode->currentIndex() == 0 ? 0 : 1);
}

void TProtocolSet::Button1Click()
{
    // The signal goes out before the dialog closes; Close only closes, and the choices stay in the
    // controls.
    emit applyRequested();
    close();
}

void TProtocolSet::Button2Click()
{
    close();
}
