/*
 * Builds the group's fields and turns what is typed into one Modbus request text. Keys reach the
 * three text fields through eventFilter, which drops, passes or upper-cases each one using the
 * KeyPress filters, while validators apply the same rules to pasted or dropped text. Leaving a
 * field by tab, mouse or shortcut runs its Exit check, which refuses bad text with a message and
 * gives the focus back. Send runs all three checks in order and, only when all pass, writes the
 * request into the shared EngineState and raises its queued flag.
 */
#include "drive/window/UserCommandGroup.h"

#include "ui/window/CharacterFilter.h"
#include "ui/window/UiSeam.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "modbus/SlaveAddress.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {
bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsUpperHexDigit(QChar c)
{
    return IsDigit(c) || (c >= u'A' && c <= u'F');
}

// Each character is upper-cased before the test, so lower-case hex passes; an empty text passes
// too, which is why both hex checks test for emptiness first.
bool IsHexText(const QString &text)
{
    for (QChar c : text)
        if (!IsUpperHexDigit(c.toUpper()))
            return false;
    return true;
}

// Backspace, Enter and the editing shortcuts pass every filter.
bool IsEditingKey(QChar c)
{
    // Everything below a space, plus DEL, counts as such a key.
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

// Typing in the editable combo goes to its inner line edit, so insertions and selection must go
// there; null for a widget that is neither.
QLineEdit *EditOf(QWidget *field)
{
    if (auto *combo = qobject_cast<QComboBox *>(field))
        return combo->lineEdit();
    return qobject_cast<QLineEdit *>(field);
}
} // namespace

UserCommandGroup::UserCommandGroup(EngineState &state, QWidget *parent)
    : QGroupBox(QStringLiteral("User's Command"), parent), state_(state)
{
    UdefineMachine = new QComboBox(this);
    UdefineMachine->setEditable(true);
    UdefineMachine->setInsertPolicy(QComboBox::NoInsert);
    // The list offers 0 to 60 only, but UdefineMachineExit accepts any typed address up to
    // HighestSlaveAddress.
    for (int address = 0; address <= 60; ++address)
        UdefineMachine->addItem(QString::number(address));
    UdefineMachine->setEditText(QStringLiteral("1"));

    RandW = new QComboBox(this);
    RandW->addItems({QStringLiteral("Read"), QStringLiteral("Write")});
    RandW->setCurrentIndex(0);

    UdefineAddr = new QLineEdit(QStringLiteral("1000"), this);
    LengthOrData = new QLabel(QStringLiteral("Length"), this);
    Edit7 = new QLineEdit(QStringLiteral("1"), this);
    // Label44 doubles as the radix state of Edit7: "H" for hex, "D" for decimal, read by
    // DecimalRadix and by the Edit7 validator.
    Label44 = new QLabel(QStringLiteral("H"), this);
    DecOrHex = new QPushButton(QStringLiteral("D/H"), this);
    DecOrHex->setToolTip(QStringLiteral("Dec or Hex"));
    UserDefineSend = new QPushButton(QStringLiteral("Se&nd"), this);
    // The buttons run the field checks themselves; taking the focus on a click would run
    // them a second time through the field's focus loss.
    DecOrHex->setFocusPolicy(Qt::TabFocus);
    UserDefineSend->setFocusPolicy(Qt::TabFocus);

    auto *layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Motor Addr"), this), 0, 0);
    layout->addWidget(UdefineMachine, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("Function"), this), 1, 0);
    layout->addWidget(RandW, 1, 1);
    layout->addWidget(new QLabel(QStringLiteral("Address"), this), 2, 0);
    layout->addWidget(UdefineAddr, 2, 1);
    layout->addWidget(new QLabel(QStringLiteral("H"), this), 2, 2);
    layout->addWidget(LengthOrData, 3, 0);
    layout->addWidget(Edit7, 3, 1);
    layout->addWidget(Label44, 3, 2);
    layout->addWidget(DecOrHex, 3, 3);
    layout->addWidget(UserDefineSend, 4, 1, 1, 3);

    // The filter sees the key presses and the focus loss of these three fields; see eventFilter.
    for (QWidget *field : std::initializer_list<QWidget *>{UdefineMachine, UdefineAddr, Edit7})
        field->installEventFilter(this);
    // What is pasted or dropped into a field is filtered as its keys are.
    UdefineMachine->setValidator(new CharacterFilter(IsDigit, UdefineMachine));
    // The same upper-casing hex rule as typed keys, except that control characters come out as
    // null here.
    UdefineAddr->setValidator(CharacterFilter::Converting(
        [](QChar c) { return IsEditingKey(c) ? QChar() : UdefineAddrKeyPress(c); }, UdefineAddr));
    Edit7->setValidator(CharacterFilter::Converting(
        [radix = QPointer<QLabel>(Label44)](QChar c) {
            if (IsEditingKey(c))
                return QChar();
            if (radix && radix->text() == QLatin1String("D"))
                return IsDigit(c) ? c : QChar();
            return UdefineAddrKeyPress(c);
        },
        Edit7));
    connect(RandW, &QComboBox::currentIndexChanged, this, &UserCommandGroup::RandWSelect);
    connect(DecOrHex, &QPushButton::clicked, this, &UserCommandGroup::DecOrHexClick);
    connect(UserDefineSend, &QPushButton::clicked, this, &UserCommandGroup::UserDefineSendClick);
}

bool UserCommandGroup::DecimalRadix() const
{
    return Label44->text() == QLatin1String("D");
}

void UserCommandGroup::RandWSelect(int index)
{
    LengthOrData->setText(index == 0 ? QStringLiteral("Length") : QStringLiteral("Data"));
}

void UserCommandGroup::DecOrHexClick()
{
    Label44->setText(Label44->text() == QLatin1String("H") ? QStringLiteral("D") : QStringLiteral("H"));
}

QChar UserCommandGroup::UdefineAddrKeyPress(QChar key)
{
    if (IsEditingKey(key))
        return key;
    const QChar upper = key.toUpper();
    return IsUpperHexDigit(upper) ? upper : QChar();
}

QChar UserCommandGroup::Edit7KeyPress(QChar key) const
{
    if (DecimalRadix())
        return IsEditingKey(key) || IsDigit(key) ? key : QChar();
    return UdefineAddrKeyPress(key);
}

QChar UserCommandGroup::UdefineMachineKeyPress(QChar key)
{
    return IsEditingKey(key) || IsDigit(key) ? key : QChar();
}

bool UserCommandGroup::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent *>(event)->text();
        // Keys that produce no text, such as arrows or Home, are left to the field.
        if (typed.isEmpty())
            return false;
        const QChar key = typed.at(0);
        QChar accepted;
        if (watched == UdefineAddr)
            accepted = UdefineAddrKeyPress(key);
        else if (watched == Edit7)
            accepted = Edit7KeyPress(key);
        else if (watched == UdefineMachine)
            accepted = UdefineMachineKeyPress(key);
        else
            return false;
        // A null result swallows the key; a changed one, such as 'a' turning into 'A' in a hex
        // field, is inserted by hand and the original key swallowed; an unchanged one goes through
        // to the field.
        if (accepted.isNull())
            return true;
        if (accepted != key) {
            EditOf(static_cast<QWidget *>(watched))->insert(QString(accepted));
            return true;
        }
        return false;
    }

    if (event->type() == QEvent::FocusOut) {
        // Only a move to another control of the window checks the field, not a message box
        // or another window taking the focus.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason
            || reason == Qt::ShortcutFocusReason) {
            // The field finishes losing the focus first; a refused field then gets the
            // focus back with its text selected.
            watched->event(event);
            if (watched == UdefineMachine)
                UdefineMachineExit();
            else if (watched == UdefineAddr)
                UdefineAddrExit();
            else if (watched == Edit7)
                Edit7Exit();
            // The field has already had the event above; returning true keeps it from getting it a
            // second time.
            return true;
        }
    }
    return false;
}

void UserCommandGroup::Refuse(QWidget *field, const QString &message)
{
    UiSeam::instance().information(this, message);
    // Selecting the whole text lets the next typing replace the refused entry.
    field->setFocus(Qt::OtherFocusReason);
    if (QLineEdit *edit = EditOf(field))
        edit->selectAll();
}

bool UserCommandGroup::UdefineMachineExit()
{
    const QString text = UdefineMachine->currentText().trimmed();
    // Digits are checked before toInt, and toInt clears isNumber on a number too large for an int,
    // so "99999999999" is refused rather than wrapped.
    bool isNumber = !text.isEmpty() && FrameCodec::IsAllDigits(text);
    const int address = isNumber ? text.toInt(&isNumber) : 0;
    if (!isNumber || address > HighestSlaveAddress) {
        Refuse(UdefineMachine, QStringLiteral("Invalid input! Valid range:0-247!"));
        return false;
    }
    return true;
}

bool UserCommandGroup::UdefineAddrExit()
{
    // The flag is raised first and cleared only at the end, so every early return leaves it set.
    inputInvalid = true;
    const QString text = UdefineAddr->text();
    if (text.isEmpty()) {
        Refuse(UdefineAddr, QStringLiteral("Invalid input! "));
        return false;
    }
    if (text.size() > 4 || !IsHexText(text)) {
        Refuse(UdefineAddr, QStringLiteral("Error input! Please input hex data range:0000-FFFF!"));
        return false;
    }
    // Pads on the left and keeps four upper-case digits: "1a" becomes "001A", which differs from
    // the text and is written back into the field.
    const QString register4 = FrameCodec::RightChars(QStringLiteral("0000") + text.toUpper(), 4);
    if (register4 != text)
        UdefineAddr->setText(register4);
    inputInvalid = false;
    return true;
}

bool UserCommandGroup::Edit7Exit()
{
    inputInvalid = true;
    const QString text = Edit7->text();
    if (text.isEmpty()) {
        Refuse(Edit7, QStringLiteral("Invalid input! "));
        return false;
    }
    if (DecimalRadix()) {
        const QString digits = text.trimmed();
        bool isNumber = !digits.isEmpty() && FrameCodec::IsAllDigits(digits);
        // toULongLong clears isNumber on digit strings beyond 64 bits; the 65535 bound keeps the
        // value to one 16-bit word, e.g. 300 becomes "012C".
        const qulonglong value = isNumber ? digits.toULongLong(&isNumber) : 0;
        if (!isNumber || value > 65535) {
            Refuse(Edit7, QStringLiteral("Invalid input! Valid range:0000-65535!"));
            return false;
        }
        userCommandData = FrameCodec::HexField(qint64(value), 4);
    } else {
        if (text.size() > 4 || !IsHexText(text)) {
            Refuse(Edit7, QStringLiteral("Invalid input! Valid range:0000-FFFF!"));
            return false;
        }
        // Same padding as the address, but the result goes only to userCommandData; the field
        // keeps the text as typed.
        userCommandData = FrameCodec::RightChars(QStringLiteral("0000") + text.toUpper(), 4);
    }
    inputInvalid = false;
    return true;
}

void UserCommandGroup::UserDefineSendClick()
{
    // The short-circuit order stops at the first refused field, so one click shows at most one
    // message; the address check also writes back the padded text used below.
    if (!UdefineMachineExit() || !UdefineAddrExit() || !Edit7Exit())
        return;
    // Already checked by UdefineMachineExit, so the value lies between 0 and HighestSlaveAddress
    // and fits the byte below.
    const int slave = UdefineMachine->currentText().trimmed().toInt();
    const QString function = RandW->currentText() == QLatin1String("Read") ? QStringLiteral("03") : QStringLiteral("06");
    // Slave 1, Read, address 1000, length 1 gives "01" + "03" + "1000" + "0001", that is
    // "010310000001".
    state_.userCommandRequest = FrameCodec::ByteToHex(uint8_t(slave)) + function + UdefineAddr->text() + userCommandData;
    state_.userCommandQueued = true;
}
