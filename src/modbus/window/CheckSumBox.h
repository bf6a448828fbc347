#pragma once

#include <QDialog>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

// "Check Sum": computes the Modbus LRC and CRC-16 of a typed hex byte string with the same
// routines the engine uses on the line. Independent of the port.
class TCheckSumBox : public QDialog
{
    Q_OBJECT

public:
    static constexpr int MaxInputCharacters = 120;

    explicit TCheckSumBox(QWidget *parent = nullptr);

    QLabel *Label1;
    QLabel *Label2;
    QLineEdit *UinputText;
    QLabel *Label5;
    QLabel *UlrcSum;
    QLabel *UcrcSum;
    QLabel *Label6;
    QPushButton *CalButton;
    QPushButton *Uclose;

    // The input holds "0"-"9" and "A"-"F" only, typed or pasted; backspace and the keys
    // that work the dialog pass, control characters and shortcuts do not.
    static bool IsInputCharacter(QChar c);
    static bool UinputTextKeyPress(const QKeyEvent &event);
    void CalButtonClick();
    void UcloseClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
