#pragma once

#include "serial/LineChoices.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// The protocol settings dialog: port, framing mode, baud rate, data bits (following the
// mode), parity, stop bits and fast polling. It lives for the whole run and is shown without being
// modal; OK applies the choices, Close keeps them for the next start.
class TProtocolSet : public QDialog
{
    Q_OBJECT
public:
    explicit TProtocolSet(QWidget *parent = nullptr);

    QLineEdit *Edit1;
    QComboBox *ComPort;
    QComboBox *ModbusMode;
    QComboBox *UserBaud;
    QComboBox *UserDataBit;
    QComboBox *UserParity;
    QComboBox *UserStopBit;
    // The Tool menu's fast polling switch, here too: OK takes it with the other choices.
    QCheckBox *FastPollingCheck;
    QPushButton *Button1;
    QPushButton *Button2;

    // The COM item the port box's text names, typed or chosen, however it was confirmed;
    // -1 when it names none.
    int portItemIndex() const;
    // The port box's text when it is not one of its COM items (a typed device path).
    QString typedPortPath() const;
    void setPortChoice(int index, const QString &typedPath);

signals:
    // OK was pressed: the owner applies the settings, then the dialog closes.
    void applyRequested();

public slots:
    void ModbusModeChange();
    void Button1Click();
    void Button2Click();
};
