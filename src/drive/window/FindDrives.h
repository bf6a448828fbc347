#pragma once

#include "drive/DriveFinder.h"

#include <QDialog>
#include <QList>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
class TComm;

// "Find drives...": tries the chosen baud rates, framings and addresses on the port and lists
// every drive that answers; "Use these settings" takes a found line and address.
class TFindDrives : public QDialog
{
    Q_OBJECT
public:
    // What the main window lends the search.
    struct Host
    {
        TComm *comm = nullptr;
        // The line the protocol settings hold.
        std::function<SearchLine()> protocolLine;
        // The window's own requests stop before the search and go on after it.
        std::function<void()> pauseLine;
        std::function<void()> resumeLine;
        // Applies a found line and address as the protocol dialog's OK would.
        std::function<void(const SearchFind &find)> useSettings;
    };

    TFindDrives(Host host, QWidget *parent = nullptr);
    ~TFindDrives() override;

    QList<QCheckBox *> BaudChecks;
    QCheckBox *AsciiCheck;
    QCheckBox *RtuCheck;
    QLineEdit *Addresses;
    QRadioButton *StopAtFirst;
    QRadioButton *SearchAll;
    QPushButton *Search;
    QPushButton *CancelSearch;
    QProgressBar *SearchProgress;
    QLabel *TimeLeft;
    QTableWidget *Results;
    QPushButton *UseSettings;
    QPushButton *CloseButton;

    bool Searching() const { return finder_.Running(); }
    static QString TimeLeftText(qint64 ms);

private:
    void SearchClick();
    void CancelClick();
    void UseSettingsClick();
    void ShowFinds();
    void ShowProgress();
    void SearchEnded();
    void reject() override;

    Host host_;
    DriveFinder finder_;
};
