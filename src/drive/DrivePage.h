#pragma once

#include <QWidget>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// The first page ("KORVAN COM"): drive series and status, common parameters with the
// slave address, and the period scan fields. The groups' behaviour is added by the
// drive monitoring features; the stored settings read and write these controls.
class DrivePage : public QWidget
{
    Q_OBJECT
public:
    explicit DrivePage(QWidget *parent = nullptr);

    // "Status"
    QGroupBox *StatusGroup;
    QComboBox *DriveSeries;
    // "Common Paras"
    QComboBox *MachineID;
    QLineEdit *Edit9;
    QLineEdit *Edit10;
    QLineEdit *Edit11;
    QLineEdit *Edit12;
    QLineEdit *Edit13;
    QLineEdit *Edit14;
    // "Period Scan"
    QPushButton *UPeriodScan;
    QRadioButton *SeriesType;
    QLineEdit *SeriesStart;
    QLineEdit *SeriesStop;
    QRadioButton *ArbitraryType;
    QLineEdit *ArbitraryNum;
    QLineEdit *ScanPeriod;

    QList<QLineEdit *> commonParameterEdits() const;
    // Column of the page where the command and user command groups are placed.
    QVBoxLayout *rightColumn() const { return m_rightColumn; }

private:
    QGroupBox *buildStatusGroup();
    QGroupBox *buildCommonParasGroup();
    QGroupBox *buildPeriodScanGroup();

    QVBoxLayout *m_rightColumn;
};
