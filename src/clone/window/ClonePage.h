#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class StringGrid;

// The fourth page ("Clone Module"): the parameter list copied through a drive's
// clone module, its buttons and the hidden fields of the transfer header.
class ClonePage : public QWidget
{
    Q_OBJECT
public:
    explicit ClonePage(QWidget *parent = nullptr);

    StringGrid *StringGrid2;
    QPushButton *Button3;
    QPushButton *Button7;
    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button6;
    QPushButton *Button5;

    // Transfer header: package number, copy code, voltage, power. Hidden, as are their
    // captions.
    QLineEdit *Edit1;
    QLineEdit *Edit2;
    QLineEdit *Edit3;
    QLineEdit *Edit4;
    QLabel *PackageNumberLabel;
    QLabel *CopyCodeLabel;
    QLabel *VoltageLabel;
    QLabel *PowerLabel;
    // Where a transfer stands (packets done of packets due) and how the last one ended.
    QLabel *TransferNote;

    // A click on the list lets its cells be edited.
    void StringGrid2Click();

protected:
    // Key filter of the list, its cell editors and the header fields.
    bool eventFilter(QObject *watched, QEvent *event) override;
};
