#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
struct EngineState;

// "Time Control": sets the packet interval of the user command sequence or the reply
// time-out of the engine, in milliseconds from 50 to 100000.
class TTimeInput : public QDialog
{
    Q_OBJECT
public:
    enum class Setting { PacketInterval, ReplyTimeout };

    TTimeInput(EngineState &state, QWidget *parent = nullptr);

    // Shows the dialog for one setting; the setting changes only when "Ok" is pressed
    // with a value in range.
    static void Open(EngineState &state, Setting setting, QWidget *parent);
    // Fills the prompt and the current value of the setting.
    void Prepare(Setting setting);

    QLabel *Label1;
    QLineEdit *Edit1;
    QLabel *Label2;
    QPushButton *Button1;

    // Returns false (after the range message, with the focus back in the edit) when the
    // text is not a number from 50 to 100000.
    bool Edit1Exit();
    void Button1Click();

    static bool InRange(const QString &text);

    static constexpr const char *IntervalPrompt = "Please input the value of package timeinterval";
    static constexpr const char *TimeoutPrompt = "Please input the value of package timeout";
    static constexpr const char *RangeMessage = "Please input data! Range:50-100000.";
    static constexpr int Minimum = 50;
    static constexpr int Maximum = 100000;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    EngineState &m_state;
};
