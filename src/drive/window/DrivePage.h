#pragma once

#include "drive/PeriodScan.h"
#include "drive/StatusScan.h"

#include <QWidget>
#include <optional>

struct EngineState;
struct WindowState;
class LampIndicators;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// The first page ("KORVAN COM"): drive series, lamps and motor status; the slave address
// with the common parameters; the command buttons; the period scan fields. The page runs
// the slave address check, the period scan's field checks and start/pause, and shows the
// status replies of the selected drive.
class DrivePage : public QWidget
{
    Q_OBJECT
public:
    DrivePage(EngineState &engine, WindowState &shared, QWidget *parent = nullptr);

    // "Status"
    QGroupBox *StatusGroup;
    QComboBox *DriveSeries;
    // "Motor Status"
    QGroupBox *MotorStatusGroup;
    QLineEdit *UoutFreq;
    QLineEdit *UdcVoltage;
    QLabel *Label16;
    QLineEdit *UoutSpeed;
    QLabel *Label20;
    QLineEdit *UoutCurrent;
    QLineEdit *UoutVoltage;
    QLineEdit *machinestate;
    // "Common Paras"
    QComboBox *MachineID;
    QLineEdit *Edit9;
    QLineEdit *Edit10;
    QLineEdit *Edit11;
    QLineEdit *Edit12;
    QLineEdit *Edit13;
    QLineEdit *Edit14;
    // "Com Command"
    QGroupBox *ComCommandGroup;
    QCheckBox *CheckBox1;
    QPushButton *UFwdStart;
    QPushButton *URevStart;
    QPushButton *UDecStop;
    QPushButton *UFreeStop;
    QPushButton *UStart;
    QPushButton *UReset;
    QPushButton *UFwdJog;
    QPushButton *URevJog;
    // "Period Scan"
    QPushButton *UPeriodScan;
    QRadioButton *SeriesType;
    QLineEdit *SeriesStart;
    QLineEdit *SeriesStop;
    QRadioButton *ArbitraryType;
    QLineEdit *ArbitraryNum;
    QLineEdit *ScanPeriod;

    PeriodScan scan;

    QList<QLineEdit *> commonParameterEdits() const;
    // Column of the page where the command and user command groups are placed.
    QVBoxLayout *rightColumn() const { return m_rightColumn; }
    // Puts the lamp panel between the series box and the motor status.
    void setLampPanel(QWidget *lamps);

    // Key filters: the character to insert, or a null character when the key is dropped.
    // The slave address, the scan period and the range bounds take digits only, the
    // arbitrary list digits and commas.
    static QChar DigitKeyPress(QChar key);
    static QChar ArbitraryNumKeyPress(QChar key);

    // Field checks run when a field is left; false after showing their message and
    // giving the field the focus again.
    bool MachineIDExit();
    bool ScanPeriodExit();
    bool SeriesStartExit();
    bool SeriesStopExit();
    bool ArbitraryNumExit();

    // "Scan" starts the period scan, "Pause" stops it.
    void UPeriodScanClick();
    void DriveSeriesChange();

    // The scan steps: the slave address to poll now, or nothing.
    std::optional<int> SeriesScanStep();
    std::optional<int> ArbitraryScanStep();

    // A status reply in the engine's reply bytes: shown in the motor status fields and
    // the lamps when it comes from the drive in the slave address box. Returns what it
    // decoded, for the results window.
    std::optional<StatusScan::StatusReading> StatusReply(LampIndicators &lamps);
    // Empties the six motor status fields: what they showed came from a line no longer in use.
    void ClearMotorStatus();

    // The value of the slave address box when it holds a number.
    std::optional<int> SlaveAddress() const;

signals:
    // The scan started or paused (the protocol settings may not change while it runs).
    void scanRunningChanged(bool running);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QGroupBox *buildStatusGroup();
    QGroupBox *buildMotorStatusGroup();
    QGroupBox *buildCommonParasGroup();
    QGroupBox *buildComCommandGroup();
    QGroupBox *buildPeriodScanGroup();
    void Refuse(QWidget *field, const QString &message, bool selectText);
    bool ScanAddressesValid();
    void LockScanFields(bool locked);

    EngineState &m_engine;
    WindowState &m_shared;
    QVBoxLayout *m_rightColumn;
    QVBoxLayout *m_statusLayout;
};
