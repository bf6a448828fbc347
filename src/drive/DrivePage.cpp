/*
 * Builds the drive page's widgets in code, in three columns side by side. The left column holds
 * the machine-series group, and the middle one holds the common-parameter and period-scan groups.
 * The right column holds only a stretch and is kept in m_rightColumn. Each build helper creates
 * its widgets, stores them in members that other code reaches by name, and returns its group to
 * the constructor. commonParameterEdits returns the six parameter edits in the order CommonParams
 * takes them, Edit9 to Edit14.
 */
#include "drive/DrivePage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

DrivePage::DrivePage(QWidget *parent) : QWidget(parent)
{
    auto *leftColumn = new QVBoxLayout;
    leftColumn->addWidget(buildStatusGroup());
    // The stretch keeps the group at the top of the column.
    leftColumn->addStretch();
    auto *middleColumn = new QVBoxLayout;
    middleColumn->addWidget(buildCommonParasGroup());
    middleColumn->addWidget(buildPeriodScanGroup());
    middleColumn->addStretch();
    m_rightColumn = new QVBoxLayout;
    m_rightColumn->addStretch();

    auto *layout = new QHBoxLayout(this);
    // Stretch factors 3, 2 and 3 give the middle column a quarter of any spare width and each
    // outer column three eighths.
    layout->addLayout(leftColumn, 3);
    layout->addLayout(middleColumn, 2);
    layout->addLayout(m_rightColumn, 3);
}

QGroupBox *DrivePage::buildStatusGroup()
{
    StatusGroup = new QGroupBox(QStringLiteral("Status"), this);
    DriveSeries = new QComboBox(StatusGroup);
    // The item order fixes each series' index in the combo box.
    DriveSeries->addItems({QStringLiteral("QX70_Below22KW"), QStringLiteral("QX70_Above30KW")});
    auto *layout = new QVBoxLayout(StatusGroup);
    layout->addWidget(new QLabel(QStringLiteral("Select Machine Series"), StatusGroup));
    layout->addWidget(DriveSeries);
    return StatusGroup;
}

QGroupBox *DrivePage::buildCommonParasGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Common Paras"), this);
    MachineID = new QComboBox(group);
    MachineID->setEditable(true);
    // Lists addresses 1 to 60; the box is editable, so another number can be typed in. Index 0
    // selects "1".
    for (int n = 1; n <= 60; ++n)
        MachineID->addItem(QString::number(n));
    MachineID->setCurrentIndex(0);

    // The edits are read-only, so a value changes only through code, such as the modify dialog
    // CommonParams opens on a click.
    auto readOnlyEdit = [group](const QString &text) {
        auto *edit = new QLineEdit(text, group);
        edit->setReadOnly(true);
        return edit;
    };
    Edit9 = readOnlyEdit(QStringLiteral("40.00"));
    Edit10 = readOnlyEdit(QStringLiteral("30.0"));
    Edit11 = readOnlyEdit(QStringLiteral("30.0"));
    Edit12 = readOnlyEdit(QStringLiteral("5.00"));
    Edit13 = readOnlyEdit(QStringLiteral("10.0"));
    Edit14 = readOnlyEdit(QStringLiteral("10.0"));

    auto *grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("Slave  Addrress"), group), 0, 0);
    grid->addWidget(MachineID, 0, 1);
    // labels, units and the edits are parallel lists indexed by i, so all three must keep the same
    // length and order. Grid row i + 1 is used because row 0 holds the slave address.
    const QStringList labels = {"Frequency", "Acc Time", "Dec Time", "Jog Frequency", "Jog AccTime", "Jog Dec Time"};
    const QStringList units = {"Hz", "S", "S", "Hz", "S", "S"};
    const QList<QLineEdit *> edits = commonParameterEdits();
    for (int i = 0; i < edits.size(); ++i) {
        grid->addWidget(new QLabel(labels[i], group), i + 1, 0);
        grid->addWidget(edits[i], i + 1, 1);
        grid->addWidget(new QLabel(units[i], group), i + 1, 2);
    }
    return group;
}

QGroupBox *DrivePage::buildPeriodScanGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Period Scan"), this);
    UPeriodScan = new QPushButton(QStringLiteral("Scan"), group);
    SeriesType = new QRadioButton(QStringLiteral("Series Scan :"), group);
    // The two radio buttons share a parent, so Qt makes them exclusive; series scan starts
    // selected.
    SeriesType->setChecked(true);
    SeriesStart = new QLineEdit(QStringLiteral("1"), group);
    SeriesStop = new QLineEdit(QStringLiteral("1"), group);
    ArbitraryType = new QRadioButton(QStringLiteral("Arbitrary Scan :"), group);
    ArbitraryNum = new QLineEdit(QStringLiteral("1"), group);
    // The period starts at 100, the lower bound stated by the range label on grid row 3.
    ScanPeriod = new QLineEdit(QStringLiteral("100"), group);

    auto *grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("Start Motor Addr"), group), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Stop Motor Addr"), group), 0, 4);
    grid->addWidget(SeriesType, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("From"), group), 1, 1);
    grid->addWidget(SeriesStart, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("to"), group), 1, 3);
    grid->addWidget(SeriesStop, 1, 4);
    grid->addWidget(ArbitraryType, 2, 0);
    // The address list spans columns 1 to 3, with its example label in column 4.
    grid->addWidget(ArbitraryNum, 2, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("(e.g: 1,3,4,20)"), group), 2, 4);
    grid->addWidget(new QLabel(QStringLiteral("Scan Period :"), group), 3, 0);
    grid->addWidget(ScanPeriod, 3, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("ms"), group), 3, 3);
    grid->addWidget(new QLabel(QStringLiteral("(Range: 100----360000 ms)"), group), 3, 4);
    grid->addWidget(UPeriodScan, 4, 0);
    return group;
}

QList<QLineEdit *> DrivePage::commonParameterEdits() const
{
    // The order matches the labels and units in buildCommonParasGroup and the Edit9-to-Edit14
    // order CommonParams expects.
    return {Edit9, Edit10, Edit11, Edit12, Edit13, Edit14};
}
