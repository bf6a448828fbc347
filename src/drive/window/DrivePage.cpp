/*
 * Builds the drive page's widgets in three columns and keeps the rules of its input fields. A key
 * filter in eventFilter drops keys other than digits (and commas for the arbitrary list), and
 * validators filter pasted or dropped text the same way. Leaving a field by Tab, mouse or shortcut
 * runs that field's check, which shows a message and puts the focus back on refused text. Accepted
 * values go into shared state: the slave address text into the window state, the scan period into
 * the engine state. The scan button checks the addresses before restarting the PeriodScan and
 * locks the scan fields while it runs. The scan steps and StatusReply read the slave address box
 * to decide what to poll and what to show.
 */
#include "drive/window/DrivePage.h"

#include "ui/window/CharacterFilter.h"
#include "datafolder/SeriesCatalogue.h"
#include "datafolder/Settings.h"
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "modbus/EngineInterfaces.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "modbus/SlaveAddress.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace {
// Only the ASCII digits 0 to 9 pass, so digits of other scripts are dropped.
bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Backspace, Enter and the editing shortcuts pass every filter.
bool IsEditingKey(QChar c)
{
    // In a key event's text, Backspace arrives as 0x08, Enter as 0x0D and Ctrl+letter shortcuts
    // such as Ctrl+V as 0x01 to 0x1A, all below 0x20.
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

bool IsDigitText(const QString &text)
{
    // Empty text is not digit text, so an empty slave address box gives no address; "007" passes
    // and later reads as 7.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), IsDigit);
}

QLineEdit *EditOf(QWidget *field)
{
    // The slave address is an editable combo box whose text lives in its line edit; the other
    // fields are line edits themselves, and any other widget gives null.
    if (auto *combo = qobject_cast<QComboBox *>(field))
        return combo->lineEdit();
    return qobject_cast<QLineEdit *>(field);
}

QLineEdit *ReadOnlyEdit(const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    // Read-only fields show values the user may select and copy but not change.
    edit->setReadOnly(true);
    return edit;
}

// A button that acts without taking the focus: the action checks the fields it needs
// itself, so leaving a field for it must not show the same message a second time.
QPushButton *ActionButton(const QString &caption, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    // Qt::TabFocus keeps the button reachable by Tab, while a mouse click leaves the focus where
    // it was, so the edited field gets no focus-out check.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}
} // namespace

DrivePage::DrivePage(EngineState &engine, WindowState &shared, QWidget *parent)
    : QWidget(parent), m_engine(engine), m_shared(shared)
{
    auto *leftColumn = new QVBoxLayout;
    leftColumn->addWidget(buildStatusGroup());
    leftColumn->addStretch();
    auto *middleColumn = new QVBoxLayout;
    middleColumn->addWidget(buildCommonParasGroup());
    middleColumn->addWidget(buildPeriodScanGroup());
    middleColumn->addStretch();
    m_rightColumn = new QVBoxLayout;
    m_rightColumn->addWidget(buildComCommandGroup());
    m_rightColumn->addStretch();

    auto *layout = new QHBoxLayout(this);
    // The stretch factors 3, 2 and 3 share spare width: of 80 extra pixels, each outer column gets
    // 30 and the middle one 20.
    layout->addLayout(leftColumn, 3);
    layout->addLayout(middleColumn, 2);
    layout->addLayout(m_rightColumn, 3);

    // The combo box itself is watched, not its line edit, and it is compared against `watched` in
    // eventFilter.
    for (QWidget *field : std::initializer_list<QWidget *>{MachineID, ScanPeriod, SeriesStart, SeriesStop, ArbitraryNum})
        field->installEventFilter(this);
    // What is pasted or dropped into a field is filtered as its keys are.
    MachineID->setValidator(new CharacterFilter(IsDigit, MachineID));
    for (QLineEdit *field : {ScanPeriod, SeriesStart, SeriesStop})
        field->setValidator(new CharacterFilter(IsDigit, field));
    // The arbitrary list also takes commas between its addresses.
    ArbitraryNum->setValidator(new CharacterFilter([](QChar c) { return IsDigit(c) || c == u','; }, ArbitraryNum));
    connect(UPeriodScan, &QPushButton::clicked, this, &DrivePage::UPeriodScanClick);
    // activated fires only when the user picks an entry, not when the index is set from code.
    connect(DriveSeries, &QComboBox::activated, this, &DrivePage::DriveSeriesChange);
}

QGroupBox *DrivePage::buildStatusGroup()
{
    StatusGroup = new QGroupBox(QStringLiteral("Status"), this);
    DriveSeries = new QComboBox(StatusGroup);
    DriveSeries->addItems(DriveSeriesNames());
    // Kept so setLampPanel can insert the lamps later.
    m_statusLayout = new QVBoxLayout(StatusGroup);
    m_statusLayout->addWidget(new QLabel(QStringLiteral("Select Machine Series"), StatusGroup));
    m_statusLayout->addWidget(DriveSeries);
    m_statusLayout->addWidget(buildMotorStatusGroup());
    return StatusGroup;
}

void DrivePage::setLampPanel(QWidget *lamps)
{
    // Inserting at MotorStatusGroup's index puts the panel just before it, after the series label
    // and combo box; the status layout must already exist, so this needs the constructor to have
    // run.
    m_statusLayout->insertWidget(m_statusLayout->indexOf(MotorStatusGroup), lamps);
}

QGroupBox *DrivePage::buildMotorStatusGroup()
{
    MotorStatusGroup = new QGroupBox(QStringLiteral("Motor Status"), StatusGroup);
    QGroupBox *group = MotorStatusGroup;
    // These start empty and are filled by StatusReply.
    UoutFreq = ReadOnlyEdit(QString(), group);
    UdcVoltage = ReadOnlyEdit(QString(), group);
    UoutSpeed = ReadOnlyEdit(QString(), group);
    UoutCurrent = ReadOnlyEdit(QString(), group);
    UoutVoltage = ReadOnlyEdit(QString(), group);
    machinestate = ReadOnlyEdit(QString(), group);
    // Kept as members so DriveSeriesChange can change their texts.
    Label16 = new QLabel(QStringLiteral("Output Speed"), group);
    Label20 = new QLabel(QStringLiteral("r/min"), group);

    auto *grid = new QGridLayout(group);
    const QStringList heads = {"Parameter", "Value", "Unit"};
    for (int c = 0; c < heads.size(); ++c)
        grid->addWidget(new QLabel(heads[c], group), 0, c);
    const auto row = [&](int r, QWidget *caption, QLineEdit *field, QWidget *unit) {
        grid->addWidget(caption, r, 0);
        grid->addWidget(field, r, 1);
        // A null unit leaves column 2 empty, as for the machine status row.
        if (unit)
            grid->addWidget(unit, r, 2);
    };
    const auto label = [group](const char *text) { return new QLabel(QString::fromLatin1(text), group); };
    row(1, label("Output Freq"), UoutFreq, label("Hz"));
    row(2, label("DC Voltage"), UdcVoltage, label("V"));
    row(3, Label16, UoutSpeed, Label20);
    row(4, label("Output Current"), UoutCurrent, label("A"));
    row(5, label("Output Voltage"), UoutVoltage, label("V"));
    row(6, label("Machine Status"), machinestate, nullptr);
    return group;
}

QGroupBox *DrivePage::buildCommonParasGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Common Paras"), this);
    MachineID = new QComboBox(group);
    MachineID->setEditable(true);
    MachineID->setInsertPolicy(QComboBox::NoInsert);
    // Addresses 1 to 60 are listed, but any other can be typed; NoInsert keeps typed values out of
    // the list.
    for (int n = 1; n <= 60; ++n)
        MachineID->addItem(QString::number(n));
    MachineID->setCurrentIndex(0);

    // Fixed texts, in the order of the labels and units below through commonParameterEdits.
    Edit9 = ReadOnlyEdit(QStringLiteral("40.00"), group);
    Edit10 = ReadOnlyEdit(QStringLiteral("30.0"), group);
    Edit11 = ReadOnlyEdit(QStringLiteral("30.0"), group);
    Edit12 = ReadOnlyEdit(QStringLiteral("5.00"), group);
    Edit13 = ReadOnlyEdit(QStringLiteral("10.0"), group);
    Edit14 = ReadOnlyEdit(QStringLiteral("10.0"), group);

    auto *grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("Slave  Addrress"), group), 0, 0);
    grid->addWidget(MachineID, 0, 1);
    const QStringList labels = {"Frequency", "Acc Time", "Dec Time", "Jog Frequency", "Jog AccTime", "Jog Dec Time"};
    const QStringList units = {"Hz", "S", "S", "Hz", "S", "S"};
    const QList<QLineEdit *> edits = commonParameterEdits();
    for (int i = 0; i < edits.size(); ++i) {
        // Row i + 1 because row 0 holds the slave address.
        grid->addWidget(new QLabel(labels[i], group), i + 1, 0);
        grid->addWidget(edits[i], i + 1, 1);
        grid->addWidget(new QLabel(units[i], group), i + 1, 2);
    }
    return group;
}

QGroupBox *DrivePage::buildComCommandGroup()
{
    ComCommandGroup = new QGroupBox(QStringLiteral("Com Command"), this);
    QGroupBox *group = ComCommandGroup;
    CheckBox1 = new QCheckBox(QStringLiteral("Broadcast"), group);
    // Each command button is made by ActionButton, so clicking it leaves the focus in the field
    // being edited.
    UFwdStart = ActionButton(QStringLiteral("FWD START"), group);
    URevStart = ActionButton(QStringLiteral("REV START"), group);
    UDecStop = ActionButton(QStringLiteral("DEC STOP"), group);
    UFreeStop = ActionButton(QStringLiteral("FREE STOP"), group);
    UStart = ActionButton(QStringLiteral("START"), group);
    UReset = ActionButton(QStringLiteral("RESET"), group);
    UFwdJog = ActionButton(QStringLiteral("FWD JOG"), group);
    URevJog = ActionButton(QStringLiteral("REV JOG"), group);

    auto *grid = new QGridLayout(group);
    grid->addWidget(CheckBox1, 0, 0, 1, 2);
    grid->addWidget(UFwdStart, 1, 0);
    grid->addWidget(URevStart, 1, 1);
    grid->addWidget(UDecStop, 2, 0);
    grid->addWidget(UFreeStop, 2, 1);
    grid->addWidget(UStart, 3, 0);
    grid->addWidget(UReset, 3, 1);
    grid->addWidget(UFwdJog, 4, 0);
    grid->addWidget(URevJog, 4, 1);
    return group;
}

QGroupBox *DrivePage::buildPeriodScanGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Period Scan"), this);
    UPeriodScan = ActionButton(QStringLiteral("Scan"), group);
    SeriesType = new QRadioButton(QStringLiteral("Series Scan :"), group);
    // Series scan is the default; the two radio buttons share a parent and so exclude each other.
    SeriesType->setChecked(true);
    SeriesStart = new QLineEdit(QStringLiteral("1"), group);
    SeriesStop = new QLineEdit(QStringLiteral("1"), group);
    ArbitraryType = new QRadioButton(QStringLiteral("Arbitrary Scan :"), group);
    ArbitraryNum = new QLineEdit(QStringLiteral("1"), group);
    // A longer list could not be stored with the settings.
    ArbitraryNum->setMaxLength(StoredScanListWidth);
    // The default of 100 ms is the low end of the range shown beside the field.
    ScanPeriod = new QLineEdit(QStringLiteral("100"), group);

    auto *grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("Start Motor Addr"), group), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Stop Motor Addr"), group), 0, 4);
    grid->addWidget(SeriesType, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("From"), group), 1, 1);
    grid->addWidget(SeriesStart, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("to"), group), 1, 3);
    grid->addWidget(SeriesStop, 1, 4);
    grid->addWidget(ArbitraryType, 2, 0);
    // The list field spans columns 1 to 3 so longer lists stay readable.
    grid->addWidget(ArbitraryNum, 2, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("(e.g: 1,3,4,20)"), group), 2, 4);
    grid->addWidget(new QLabel(QStringLiteral("Scan Period :"), group), 3, 0);
    grid->addWidget(ScanPeriod, 3, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("ms"), group), 3, 3);
    grid->addWidget(new QLabel(QStringLiteral("(Range: 100----360000 ms)"), group), 3, 4);
    grid->addWidget(UPeriodScan, 4, 0);
    return group;
}

QList<QLineEdit *> DrivePage::commonParameterEdits() const
{
    // The order must match the labels and units lists in buildCommonParasGroup.
    return {Edit9, Edit10, Edit11, Edit12, Edit13, Edit14};
}

// ---------------------------------------------------------------------------------------
// Key filters and field checks

QChar DrivePage::DigitKeyPress(QChar key)
{
    // For example, 'a' gives a null QChar, which eventFilter turns into a swallowed key; '5' and
    // Backspace come back unchanged.
    return IsEditingKey(key) || IsDigit(key) ? key : QChar();
}

QChar DrivePage::ArbitraryNumKeyPress(QChar key)
{
    // The comma is tested first; everything else goes through the digit filter.
    return key == u',' ? key : DigitKeyPress(key);
}

bool DrivePage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent *>(event)->text();
        // Keys without text, such as arrows, Shift or Home, reach the field untouched.
        if (typed.isEmpty())
            return false;
        const QChar key = typed.at(0);
        const QChar accepted = watched == ArbitraryNum ? ArbitraryNumKeyPress(key) : DigitKeyPress(key);
        // Returning true consumes the event, so the field never receives the refused key.
        return accepted.isNull();
    }

    if (event->type() == QEvent::FocusOut) {
        // Only a move to another control of the window checks the field, not a message box
        // or another window taking the focus.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason
            || reason == Qt::ShortcutFocusReason) {
            // The field finishes losing the focus first (it drops its selection and hides
            // its caret then); a refused field then gets the focus back in working order.
            watched->event(event);
            if (watched == MachineID)
                MachineIDExit();
            else if (watched == ScanPeriod)
                ScanPeriodExit();
            else if (watched == SeriesStart)
                SeriesStartExit();
            else if (watched == SeriesStop)
                SeriesStopExit();
            else if (watched == ArbitraryNum)
                ArbitraryNumExit();
            // True because the focus-out event has already been delivered above.
            return true;
        }
    }
    // Other events, and focus losses for other reasons, go to the field as usual.
    return false;
}

void DrivePage::Refuse(QWidget *field, const QString &message, bool selectText)
{
    // The message comes before the refocus, so the refused field takes the focus back after the
    // message box closes.
    UiSeam::instance().information(this, message);
    // OtherFocusReason does not pass the reason test in eventFilter, so the field losing the focus
    // here is not checked, and two bad fields do not keep refusing each other.
    field->setFocus(Qt::OtherFocusReason);
    // Selecting all lets the user type over the whole refused text.
    if (selectText)
        EditOf(field)->selectAll();
}

std::optional<int> DrivePage::SlaveAddress() const
{
    const QString text = MachineID->currentText();
    if (!IsDigitText(text))
        return std::nullopt;
    bool ok = false;
    // toInt fails on overflow: "99999999999" passes the digit test but gives ok false and so no
    // address.
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool DrivePage::MachineIDExit()
{
    const std::optional<int> address = SlaveAddress();
    // Refused when the text is not a number or is above HighestSlaveAddress; 0 passes.
    if (!address || *address > HighestSlaveAddress) {
        Refuse(MachineID, QStringLiteral("Invalid input! Valid range:0-247!"), true);
        return false;
    }
    // The text is saved as typed, so "007" is stored, not 7.
    m_shared.savedSlaveAddress = MachineID->currentText();
    return true;
}

bool DrivePage::ScanPeriodExit()
{
    const FieldCheck check = PeriodScan::CheckScanPeriod(ScanPeriod->text());
    if (!check.ok) {
        Refuse(ScanPeriod, check.message, check.selectText);
        return false;
    }
    // Only an accepted period reaches the engine; a refused one leaves the previous value in
    // force.
    m_engine.scanPeriodMs = check.value;
    return true;
}

bool DrivePage::SeriesStartExit()
{
    const FieldCheck check = PeriodScan::CheckSeriesBound(SeriesStart->text());
    // The bounds are not stored: the scan steps read the field texts at each call.
    if (!check.ok)
        Refuse(SeriesStart, check.message, check.selectText);
    return check.ok;
}

bool DrivePage::SeriesStopExit()
{
    const FieldCheck check = PeriodScan::CheckSeriesBound(SeriesStop->text());
    if (!check.ok)
        Refuse(SeriesStop, check.message, check.selectText);
    return check.ok;
}

bool DrivePage::ArbitraryNumExit()
{
    const ArbitraryListParse parse = PeriodScan::ParseArbitraryList(ArbitraryNum->text());
    // setText clears the field's undo history and moves its caret, so it runs only when the parse
    // changed the text.
    if (parse.text != ArbitraryNum->text())
        ArbitraryNum->setText(parse.text);
    // The scan gets the parse result whether or not it passed.
    scan.SetArbitraryList(parse);
    if (!parse.ok)
        Refuse(ArbitraryNum, parse.message, parse.selectText);
    return parse.ok;
}

// ---------------------------------------------------------------------------------------
// Period scan

// A scan must not start on addresses it cannot poll: a bad bound or list would make it
// poll address 0, which every drive takes as a broadcast.
bool DrivePage::ScanAddressesValid()
{
    if (SeriesType->isChecked())
        return SeriesStartExit() && SeriesStopExit();
    if (ArbitraryType->isChecked())
        return ArbitraryNumExit();
    // With neither kind chosen there is nothing to check.
    return true;
}

void DrivePage::LockScanFields(bool locked)
{
    SeriesType->setEnabled(!locked);
    ArbitraryType->setEnabled(!locked);
    // The fields become read-only rather than disabled, so their text stays readable and
    // selectable while the scan runs.
    for (QLineEdit *field : {SeriesStart, SeriesStop, ArbitraryNum, ScanPeriod})
        field->setReadOnly(locked);
}

void DrivePage::UPeriodScanClick()
{
    if (m_engine.periodScanRunning) {
        scan.Pause();
        m_engine.periodScanRunning = false;
        // Pausing clears both the running flag and the engine's tick count.
        m_engine.intervalTicks = 0;
        UPeriodScan->setText(QStringLiteral("Scan"));
        LockScanFields(false);
        emit scanRunningChanged(false);
        return;
    }
    // A broadcast is refused whether it comes from the box or from an address text that FrameCodec
    // treats as broadcast.
    if (CheckBox1->isChecked() || FrameCodec::IsBroadcastAddress(MachineID->currentText())) {
        UiSeam::instance().information(this, QStringLiteral("Stop broadcast before you start refresh!"));
        return;
    }
    if (!ScanAddressesValid())
        return;
    UPeriodScan->setText(QStringLiteral("Pause"));
    LockScanFields(true);
    // The fields are locked before the restart, and the period is read after it; the running flag
    // is set last.
    scan.Restart();
    // A period that does not pass its check leaves the last accepted one in force.
    ScanPeriodExit();
    m_engine.periodScanRunning = true;
    emit scanRunningChanged(true);
}

std::optional<int> DrivePage::SeriesScanStep()
{
    // While the slave address box is being retyped there is no drive to show.
    if (!SlaveAddress())
        return std::nullopt;
    // The step is worked out from the current bound texts at each call.
    return scan.SeriesStep(SeriesStart->text(), SeriesStop->text());
}

std::optional<int> DrivePage::ArbitraryScanStep()
{
    if (!SlaveAddress())
        return std::nullopt;
    return scan.ArbitraryStep(ArbitraryNum->text());
}

// ---------------------------------------------------------------------------------------
// Status

void DrivePage::DriveSeriesChange()
{
    Label16->setText(QStringLiteral("Current Speed"));
    Label20->setText(QStringLiteral("r/min"));
    // These four buttons and four of the common parameter edits are enabled again.
    for (QWidget *control : std::initializer_list<QWidget *>{UFwdStart, URevStart, UFwdJog, URevJog, Edit9, Edit12,
                                                             Edit13, Edit14})
        control->setEnabled(true);
}

void DrivePage::ClearMotorStatus()
{
    for (QLineEdit *field : {UoutFreq, UoutVoltage, UoutCurrent, UdcVoltage, UoutSpeed, machinestate})
        field->clear();
}

std::optional<StatusScan::StatusReading> DrivePage::StatusReply(LampIndicators &lamps)
{
    // With no series chosen (index -1), nothing is decoded.
    if (DriveSeries->currentIndex() < 0)
        return std::nullopt;
    // Values are decoded with the separator that DecimalSeparator::ReadDecimalSeparator returns.
    const auto reading = StatusScan::DecodeStatusReply(m_engine.replyBytes, DecimalSeparator::ReadDecimalSeparator());
    if (!reading)
        return std::nullopt;
    // An empty optional never equals the slave, so nothing is shown while the box holds no number;
    // replies from other polled drives are returned but not shown.
    if (SlaveAddress() == reading->slave) {
        UoutFreq->setText(reading->frequency);
        UoutVoltage->setText(reading->outputVoltage);
        UoutCurrent->setText(reading->outputCurrent);
        UdcVoltage->setText(reading->dcVoltage);
        UoutSpeed->setText(reading->speed);
        machinestate->setText(reading->machineStatus);
        StatusScan::ShowStateLamps(lamps, StatusScan::LampsForStatus(reading->statusCode));
    }
    // The reading is returned whether or not it was shown.
    return reading;
}
