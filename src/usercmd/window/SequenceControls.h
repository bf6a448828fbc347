#pragma once

#include "usercmd/SequenceRunner.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class UserDefinePage;

// The sequence runner's surface on the real widgets: the user's-define page, the toolbar
// and the slave address and drive series boxes of the first page.
class SequenceControls : public SequenceSurface
{
public:
    struct Widgets
    {
        UserDefinePage *page = nullptr;
        QLineEdit *repeatTimes = nullptr;
        QCheckBox *errorCheck = nullptr;
        QCheckBox *timeoutCheck = nullptr;
        QCheckBox *addChecksum = nullptr;
        QAbstractButton *protocolButton = nullptr;
        QAbstractButton *runButton = nullptr;
        QComboBox *machineId = nullptr;
        QComboBox *driveSeries = nullptr;
    };

    explicit SequenceControls(const Widgets &widgets);

    // The repeat count takes digits only.
    static void InstallRepeatTimesKeyFilter(QLineEdit *repeatTimes);

    QString RepeatTimesText() const override;
    bool CommandMode() const override;
    bool WriteChosen() const override;
    QString MachineIdText() const override;
    int DriveSeriesIndex() const override;
    int RowCount() const override;
    QString Cell(int column, int row) const override;
    void SetCell(int column, int row, const QString &text) override;
    void MakeCurrentCell(int column, int row) override;
    void SetRunControlsEnabled(bool enabled) override;
    void ShowMessage(const QString &text) override;
    void ShowRunState(const QString &text) override;

private:
    Widgets m_w;
};
