#pragma once

#include <QGroupBox>
#include <QString>

struct EngineState;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "User's Command": one hand-made read (03) or write (06) request to any slave, queued in
// the engine's user command slot. Its reply is shown in the communication log only.
class UserCommandGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit UserCommandGroup(EngineState &state, QWidget *parent = nullptr);

    QComboBox *UdefineMachine;
    QComboBox *RandW;
    QLineEdit *UdefineAddr;
    QLabel *LengthOrData;
    QLineEdit *Edit7;
    QLabel *Label44;
    QPushButton *DecOrHex;
    QPushButton *UserDefineSend;

    // Four upper-case hex digits of the length or data word, made by the Edit7 check.
    QString userCommandData;
    // Set while a field check of the group has not passed.
    bool inputInvalid = false;

    void RandWSelect(int index);
    void DecOrHexClick();
    // Key filters: the character to insert, or a null character when the key is dropped.
    static QChar UdefineAddrKeyPress(QChar key);
    QChar Edit7KeyPress(QChar key) const;
    static QChar UdefineMachineKeyPress(QChar key);
    // Field checks; false after showing their message and focusing the field.
    bool UdefineMachineExit();
    bool UdefineAddrExit();
    bool Edit7Exit();
    void UserDefineSendClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Refuse(QWidget *field, const QString &message);
    bool DecimalRadix() const;

    EngineState &state_;
};
