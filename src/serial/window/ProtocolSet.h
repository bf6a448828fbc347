#pragma once

#include "serial/LineChoices.h"
#include "serial/SerialPortCatalogue.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFileSystemWatcher;
class QLineEdit;
class QPushButton;
class QTimer;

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

    // The port the box names, typed or chosen, however it was confirmed: "COM3", an adapter's
    // by-id path, a device path, a gateway.
    QString portName() const;
    // The COM item (COM1 .. COM9) the port box names; -1 when it names none.
    int portItemIndex() const;
    // The port the box names when it is no COM item (an adapter, a typed device path).
    QString typedPortPath() const;
    // Chooses COM item `index`, else the listed port named `typedPath`, else types it.
    void setPortChoice(int index, const QString &typedPath);

    // Where the list of serial ports present is read; the list is read again at once.
    void setPortRoots(const SerialPortRoots &roots);
    const SerialPortRoots &portRoots() const { return roots; }
    // Reads the ports present again; the port chosen stays chosen and typed text stays.
    void RefreshPortList();

signals:
    // OK was pressed: the owner applies the settings, then the dialog closes.
    void applyRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

public slots:
    void ModbusModeChange();
    void Button1Click();
    void Button2Click();

private:
    void watchPortFolders();

    SerialPortRoots roots;
    // Ports come and go while the dialog is shown; a plug-in changes several entries at once,
    // so the list is read when they have settled.
    QFileSystemWatcher *portWatcher;
    QTimer *portSettle;
};
