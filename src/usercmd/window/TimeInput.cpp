#include "usercmd/window/TimeInput.h"

#include "ui/window/CharacterFilter.h"
#include "ui/window/UiSeam.h"
#include "modbus/EngineState.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

TTimeInput::TTimeInput(EngineState &state, QWidget *parent) : QDialog(parent), m_state(state)
{
    // A window of its own takes the font of the window that owns it, as its controls do.
    setAttribute(Qt::WA_WindowPropagation);
    setWindowTitle(QStringLiteral("Time Control"));
    Label1 = new QLabel(this);
    Edit1 = new QLineEdit(QStringLiteral("50"), this);
    // Backspace and the digits only, also in what is pasted; nine digits always read as
    // a number.
    Edit1->setValidator(new CharacterFilter([](QChar c) { return c >= u'0' && c <= u'9'; }, Edit1));
    Edit1->setMaxLength(9);
    Edit1->installEventFilter(this);
    Label2 = new QLabel(QStringLiteral("ms"), this);
    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setDefault(true);

    auto *layout = new QGridLayout(this);
    layout->addWidget(Label1, 0, 0, 1, 3);
    layout->addWidget(Edit1, 1, 0);
    layout->addWidget(Label2, 1, 1);
    layout->addWidget(Button1, 2, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(Button1, &QPushButton::clicked, this, &TTimeInput::Button1Click);
}

void TTimeInput::Open(EngineState &state, Setting setting, QWidget *parent)
{
    TTimeInput dialog(state, parent);
    dialog.Prepare(setting);
    state.replyTicks = 0;
    dialog.exec();
}

void TTimeInput::Prepare(Setting setting)
{
    const bool interval = setting == Setting::PacketInterval;
    Label1->setText(QString::fromLatin1(interval ? IntervalPrompt : TimeoutPrompt));
    Edit1->setText(QString::number(interval ? m_state.packetIntervalMs : m_state.replyTimeoutMs));
}

bool TTimeInput::InRange(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= Minimum && value <= Maximum;
}

bool TTimeInput::Edit1Exit()
{
    if (InRange(Edit1->text()))
        return true;
    UiSeam::instance().information(this, QString::fromLatin1(RangeMessage));
    Edit1->setFocus();
    Edit1->selectAll();
    return false;
}

void TTimeInput::Button1Click()
{
    // "Ok" with the focus still in the edit (the Enter key) checks the range as leaving it does.
    if (!Edit1Exit())
        return;
    const int value = Edit1->text().toInt();
    if (Label1->text() == QLatin1String(IntervalPrompt))
        m_state.packetIntervalMs = value;
    else
        m_state.replyTimeoutMs = value;
    accept();
}

bool TTimeInput::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Edit1 && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // Leaving the window (a message box, the close box) is not leaving the edit.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            // Checked once the focus has moved, so that the edit can take it back.
            QTimer::singleShot(0, this, [this, reason] {
                const bool pressOnOk = reason == Qt::MouseFocusReason && focusWidget() == Button1;
                // A mouse press on "Ok" is followed by its click, which checks the value itself.
                if (isVisible() && focusWidget() != Edit1 && !pressOnOk)
                    Edit1Exit();
            });
        }
    }
    return QDialog::eventFilter(watched, event);
}
