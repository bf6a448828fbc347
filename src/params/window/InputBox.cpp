/*
 * A modal dialog for one parameter: it shows the shared current value and range, reads the value
 * back on request, and queues a checked write. Typed text is filtered twice, by a CharacterFilter
 * validator and by an event filter on key presses, and both go through ModifyKeyAccepted with the
 * shared decimal separator. ShowModal shows the range at once and starts m_limitReads, whose
 * resolved callback relabels the range when the limits arrive; the reads stop when exec returns.
 * Modify passes the text through PrepareParamWrite, and only a Queued outcome puts a request into
 * the engine's parameter-write slot.
 */
#include "params/window/InputBox.h"

#include "ui/window/CharacterFilter.h"
#include "ui/window/UiSeam.h"
#include "base/WindowState.h"
#include "modbus/EngineState.h"
#include "modbus/FrameCodec.h"
#include "params/ParamRules.h"

#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TInputBox::TInputBox(WindowState &shared, EngineState &engine, QWidget *parent)
    : QDialog(parent), m_shared(shared), m_engine(engine), m_limitReads(engine)
{
    // A window of its own takes the font of the window that owns it, as its controls do.
    setAttribute(Qt::WA_WindowPropagation);
    setWindowTitle(QStringLiteral("Input Box"));
    setModal(true);

    Label1 = new QLabel(QStringLiteral("This box is used for modifing the parameters of the function's."), this);
    Label4 = new QLabel(
        QStringLiteral("The data in the edit will write to inverter when you click the \"Modify\" button ."), this);
    Label3 = new QLabel(QStringLiteral("Label3"), this);
    ParamName = new QLabel(this);
    QFont nameFont = ParamName->font();
    nameFont.setBold(true);
    ParamName->setFont(nameFont);
    UmodifyFunc = new QLineEdit(this);
    Button1 = new QPushButton(QStringLiteral("Modify"), this);
    GroupBox1 = new QGroupBox(this);
    InputboxHint = new QLabel(QStringLiteral("Hint:"), GroupBox1);
    InputboxHint->setMinimumWidth(360);
    auto *hintLayout = new QVBoxLayout(GroupBox1);
    hintLayout->addWidget(InputboxHint);
    Button3 = new QPushButton(QStringLiteral("Close"), this);
    Button4 = new QPushButton(QStringLiteral("read"), this);
    UreadFunc = new QLineEdit(this);
    UreadFunc->setReadOnly(true);
    Label5 = new QLabel(QStringLiteral("The parameters'  value:"), this);
    // No button is auto-default, and none is set as default, so Enter in the value field presses
    // neither Modify nor Close.
    for (QPushButton *button : {Button1, Button3, Button4})
        button->setAutoDefault(false);

    auto *grid = new QGridLayout(this);
    grid->addWidget(Label1, 0, 0, 1, 3);
    grid->addWidget(Label4, 1, 0, 1, 3);
    grid->addWidget(ParamName, 2, 0, 1, 3);
    grid->addWidget(Label3, 3, 0, 1, 3);
    grid->addWidget(UmodifyFunc, 4, 0, 1, 2);
    grid->addWidget(Button1, 4, 2);
    grid->addWidget(GroupBox1, 5, 0, 1, 3);
    grid->addWidget(Label5, 6, 0);
    grid->addWidget(UreadFunc, 6, 1);
    grid->addWidget(Button4, 6, 2);
    grid->addWidget(Button3, 7, 2);
    setTabOrder(UmodifyFunc, Button1);
    setTabOrder(Button1, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, UreadFunc);
    // SetFixedSize holds the dialog at its layout's size hint, so the user cannot resize it and it
    // follows the label texts as they change.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    UmodifyFunc->installEventFilter(this);
    // The lambda captures the shared state by reference, so a separator stored later by
    // Button1Click applies to every key typed afterwards.
    const auto valueCharacter = [&shared = m_shared](QChar c) {
        return c != QChar(8) && ModifyKeyAccepted(c, shared.decimalSeparator);
    };
    UmodifyFunc->setValidator(new CharacterFilter(valueCharacter, UmodifyFunc));
    connect(Button1, &QPushButton::clicked, this, &TInputBox::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &TInputBox::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TInputBox::Button4Click);
    // Runs when the limit reads resolve; the range the dialog opened with is passed in alongside
    // the values that were read.
    m_limitReads.resolved = [this](const QString &minValue, const QString &maxValue) {
        Label3->setText(RangeLabelText(m_rangeMin, m_rangeMax, minValue, maxValue));
    };
}

void TInputBox::ShowRange()
{
    // The range is copied here so that a later resolved callback labels the range this opening
    // began with, even if the shared values change meanwhile.
    m_rangeMin = m_shared.currentParamMin;
    m_rangeMax = m_shared.currentParamMax;
    Label3->setText(RangeLabelText(m_rangeMin, m_rangeMax));
    m_limitReads.Start(m_rangeMin, m_rangeMax, MachineIdText ? MachineIdText() : QString(),
                       SeriesIndex ? SeriesIndex() : -1, m_shared.decimalSeparator);
}

void TInputBox::ShowModal()
{
    ShowRange();
    exec();
    // Limits read for a dialog no longer on screen would show nowhere.
    m_limitReads.Stop();
}

bool TInputBox::event(QEvent *event)
{
    // The value field is reloaded on reactivation only when QApplication::activeWindow() was
    // non-null at the last deactivation; the flag keeps that answer until the next deactivation.
    if (event->type() == QEvent::WindowDeactivate)
        m_leftForOwnWindow = QApplication::activeWindow() != nullptr;
    const bool result = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate && m_leftForOwnWindow && isVisible())
        FormActivate();
    return result;
}

void TInputBox::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TInputBox::FormActivate()
{
    // Text that was typed but not sent is replaced by the shared current value each time the
    // dialog is shown or reactivated under the rule above.
    UmodifyFunc->setText(m_shared.currentParamValue);
}

bool TInputBox::UmodifyFuncKeyPress(QChar key) const
{
    return ModifyKeyAccepted(key, m_shared.decimalSeparator);
}

bool TInputBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == UmodifyFunc && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        // Only printable characters are tested, so Backspace, Delete and the arrow keys pass
        // through; returning true swallows a refused key.
        if (!text.isEmpty() && text.at(0).isPrint() && !UmodifyFuncKeyPress(text.at(0)))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TInputBox::Button4Click()
{
    m_engine.Queue(EngineState::Slot::ParamRead, ParamReadRequest(MachineIdText(), m_shared.currentParamCode));
}

void TInputBox::Button1Click()
{
    using Outcome = ModifyResult::Outcome;
    if (UmodifyFunc->text().isEmpty()) {
        InputboxHint->setText(QStringLiteral("Hint: Please input data!"));
        UmodifyFunc->setFocus();
        return;
    }
    // The separator is read again before each write and stored in the shared state, so both key
    // filters use it from then on.
    m_shared.decimalSeparator = DecimalSeparator::ReadDecimalSeparator();
    ModifyInput input;
    input.text = UmodifyFunc->text();
    input.min = m_shared.currentParamMin;
    input.max = m_shared.currentParamMax;
    input.codeChars = m_shared.currentParamCode;
    input.machineIdText = MachineIdText();
    input.separator = m_shared.decimalSeparator;
    input.seriesIndex = SeriesIndex();
    const ModifyResult result = PrepareParamWrite(input);

    switch (result.outcome) {
    case Outcome::EmptyInput:
        return;
    case Outcome::NotModifiable:
        UiSeam::instance().information(this, QStringLiteral("This code is not allowed to modify!"));
        InputboxHint->setText(QStringLiteral("Hint:"));
        return;
    case Outcome::OutOfRange:
        InputboxHint->setText(QStringLiteral("Input data out of range!   Valid range:") + m_shared.currentParamMin
                              + QStringLiteral("----") + m_shared.currentParamMax);
        UmodifyFunc->setFocus();
        UmodifyFunc->selectAll();
        return;
    case Outcome::MoreDecimals:
        // Cutting the extra digits would write another value than the one typed.
        InputboxHint->setText(MoreDecimalsText(QStringLiteral("F") + m_shared.currentParamCode, result.decimals,
                                               input.text));
        UmodifyFunc->setFocus();
        UmodifyFunc->selectAll();
        return;
    case Outcome::NothingToWrite:
    case Outcome::TooLarge:
    case Outcome::Queued:
        break;
    }
    // The hint is reset only when the range was checked, so otherwise an earlier out-of-range hint
    // stays.
    if (result.rangeChecked)
        InputboxHint->setText(QStringLiteral("Hint:"));
    // The field shows the normalised text for NothingToWrite, TooLarge and Queued alike, before
    // TooLarge is reported.
    UmodifyFunc->setText(result.normalisedText);
    if (result.outcome == Outcome::TooLarge) {
        // The largest value that can be sent depends on the decimal places of this code in the
        // chosen series.
        const int p = ParamDecimalPlaces(ParamCodeNumber(input.codeChars), input.seriesIndex);
        UiSeam::instance().information(
            this, QStringLiteral("%1 is too large to send: this parameter carries at most %2.")
                      .arg(result.normalisedText, LargestRegisterValue(p, input.separator)));
        return;
    }
    if (result.outcome != Outcome::Queued)
        return;
    m_queuedWriteText = result.normalisedText;
    m_engine.Queue(EngineState::Slot::ParamWrite, result.request, writeOwner);
}

void TInputBox::Button3Click()
{
    reject();
}

void TInputBox::reject()
{
    // Both the Close button and Escape arrive here, so every way out clears both fields and the
    // hint before the next opening.
    UmodifyFunc->clear();
    UreadFunc->clear();
    InputboxHint->setText(QStringLiteral("Hint:"));
    QDialog::reject();
}
