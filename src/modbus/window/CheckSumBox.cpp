/*
 * A fixed-size dialog where the user types hex pairs and, on Calculate, sees their LRC and CRC-16
 * worked out by FrameCodec. A key filter and a validator, both built on IsInputCharacter, keep
 * anything but upper-case hex digits out of the input. The length is checked only on Calculate,
 * against MaxInputCharacters, and a refusal is shown in the hint label. The buttons connect
 * straight to the two click slots.
 */
#include "modbus/window/CheckSumBox.h"

#include "ui/window/CharacterFilter.h"
#include "modbus/FrameCodec.h"

#include <QEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TCheckSumBox::TCheckSumBox(QWidget *parent) : QDialog(parent)
{
    // A window of its own takes the font of the window that owns it, as its controls do.
    setAttribute(Qt::WA_WindowPropagation);
    setWindowTitle(QStringLiteral("Check Sum"));
    setFixedSize(612, 328);

    Label1 = new QLabel(QStringLiteral("Calculate checksum"), this);
    QFont heading = Label1->font();
    heading.setBold(true);
    // The owner's font may be given in pixels, which leaves no point size to enlarge.
    heading.setPixelSize(QFontInfo(heading).pixelSize() * 3 / 2);
    Label1->setFont(heading);
    Label2 = new QLabel(QStringLiteral("Input hexacecimal value series in the follow text.Eech character should "
                                       "show by two digital. "),
                        this);
    UinputText = new QLineEdit(this);
    // The filter catches key presses before the line edit handles them; the validator covers text
    // that arrives any other way.
    UinputText->installEventFilter(this);
    UinputText->setValidator(new CharacterFilter(IsInputCharacter, UinputText));
    Label5 = new QLabel(QStringLiteral("EX:   1,2 20,0(Dec) input as 01021400(Hex).        The number of Max input "
                                       "character is 60."),
                        this);
    UlrcSum = new QLabel(QStringLiteral("LRC checksum ="), this);
    UcrcSum = new QLabel(QStringLiteral("CRC_16 checksum ="), this);
    Label6 = new QLabel(QStringLiteral("Hint: "), this);
    CalButton = new QPushButton(QStringLiteral("Calculate"), this);
    // Enter in the input presses Calculate; Close is kept from becoming the default when it has
    // focus.
    CalButton->setDefault(true);
    Uclose = new QPushButton(QStringLiteral("Close"), this);
    Uclose->setAutoDefault(false);
    connect(CalButton, &QPushButton::clicked, this, &TCheckSumBox::CalButtonClick);
    connect(Uclose, &QPushButton::clicked, this, &TCheckSumBox::UcloseClick);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CalButton);
    buttons->addWidget(Uclose);
    auto *layout = new QVBoxLayout(this);
    // The widgets stack top to bottom in this order, with the buttons row below the stretch.
    for (QWidget *w : std::initializer_list<QWidget *>{Label1, Label2, UinputText, Label5, UlrcSum, UcrcSum, Label6})
        layout->addWidget(w);
    layout->addStretch();
    layout->addLayout(buttons);
}

bool TCheckSumBox::IsInputCharacter(QChar c)
{
    // Lower-case hex letters are refused as well.
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

bool TCheckSumBox::UinputTextKeyPress(const QKeyEvent &event)
{
    return CharacterFilter::KeyPasses(event, IsInputCharacter);
}

bool TCheckSumBox::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true swallows the key so the line edit never sees it; every other event, and every
    // other widget, goes to QDialog.
    if (watched == UinputText && event->type() == QEvent::KeyPress
        && !UinputTextKeyPress(*static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TCheckSumBox::CalButtonClick()
{
    const QString text = UinputText->text();
    // Too long an input changes only the hint; the sums already on show stay as they were.
    if (text.size() > MaxInputCharacters) {
        Label6->setText(QStringLiteral("Hint: Input data length out of range!"));
        return;
    }
    UlrcSum->setText(QStringLiteral("LRC checksum =") + FrameCodec::LrcOfHexText(text));
    // The LRC is taken from the text itself and the CRC from the bytes its hex pairs give.
    UcrcSum->setText(QStringLiteral("CRC_16 checksum =") + FrameCodec::Crc16OfBytes(FrameCodec::HexPairsToBytes(text)));
}

void TCheckSumBox::UcloseClick()
{
    close();
}
