#pragma once

#include "base/WindowState.h"
#include "dbf/DbfQuery.h"
#include "drive/TrendHistory.h"
#include "modbus/CommLog.h"
#include "modbus/EngineInterfaces.h"
#include "modbus/EngineState.h"
#include "modbus/ReplyWindowFit.h"

#include <QMainWindow>
#include <QPointer>
#include <QPixmap>
#include <functional>
#include <memory>

class ClonePage;
class CloneModule;
class ControlCommands;
class CommLogView;
class LampPanel;
class ModbusEngine;
class FastPolling;
class QMenu;
class UserCommandGroup;
class DrivePage;
class ParamPage;
class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class TComm;
class TProtocolSet;
class TInputBox;
class TrafficCapture;
class ParameterWalk;
class ReadWriteAll;
class ParamReplies;
class FunctionTableFiles;
class HelpMenu;
class CommonParams;
class TUmotorPara;
class TrendWindow;
class ParamCompare;
class ParamCompareDialog;
class UserDefinePage;
class SequenceControls;
class SequenceRunner;
struct ComProSettings;

// The main window: toolbar, four pages, the log, the status bar and the menus; the
// one-time loading at the first activation and the close sequence that stores the
// settings. The pages' own behaviour lives in their subsystem classes.
class TForm1 : public QMainWindow, private EngineView, private EngineContext
{
    Q_OBJECT
public:
    // `programFolder` is the folder of the executable; the data folder is found from it.
    explicit TForm1(const QString &programFolder, QWidget *parent = nullptr);
    ~TForm1() override;

    // Toolbar and the panels behind its buttons.
    QToolBar *ToolBar1;
    QToolButton *UProtocol;
    QToolButton *UmotorScan;
    QToolButton *UdefRun;
    QToolButton *UdefStop;
    QToolButton *UTimeineterval;
    QToolButton *Utimeout;
    QToolButton *UEnOrCn;
    QLineEdit *URepeatTimes;
    QCheckBox *UErrorCheck;
    QCheckBox *UTimeoutCheck;
    QCheckBox *UAddChecksum;

    QTabWidget *PageControl1;
    DrivePage *TabSheet1;
    ParamPage *TabSheet2;
    ::UserDefinePage *TabSheet3;
    ClonePage *TabSheet4;

    QGroupBox *GroupBox1;
    CommLogView *SendRevHistory;
    LampPanel *Lamps;
    UserCommandGroup *UserCommand;
    // "Com Command" of the first page: command buttons, broadcast, command replies.
    ControlCommands *ComCommand;
    QLabel *StatusPanels[4];

    QAction *Import;
    QAction *Export1;
    QAction *ImportFunctions1;
    QAction *ExportFunctions1;
    QAction *Exit2;
    QAction *CheckSum1;
    QMenu *Tool1 = nullptr;
    QAction *Trend1;
    QAction *TornikHelp1;
    QAction *Version101;
    QAction *About1;

    TComm *Comm1;
    QTimer *UpcSend;
    DbfQuery ADOQuery1;
    TProtocolSet *ProtocolSet;
    // "Motor Parameters Display", the period scan's results window.
    TUmotorPara *UmotorPara;
    // The status values of every scan reply, kept for the trend window, which is made
    // when it is opened and destroyed when it is closed.
    TrendHistory trendHistory;
    QPointer<TrendWindow> trendWindow;

    WindowState shared;
    EngineState engineState;
    CommLog commLog;
    // The engine's traffic since the log was last cleared, for the log's "Save capture...".
    std::unique_ptr<TrafficCapture> ownCapture;
    std::unique_ptr<EnginePort> enginePort;
    std::unique_ptr<ModbusEngine> engine;
    // The Tool menu's fast polling switch and turnaround, and the engine's fine wake-up.
    FastPolling *fastPolling = nullptr;
    // The user command sequence of the user's-define page and the widgets it drives.
    std::unique_ptr<SequenceControls> sequenceControls;
    std::unique_ptr<SequenceRunner> sequenceRunner;
    // Clone page transfers and its workbook import and export.
    std::unique_ptr<CloneModule> cloneModule;
    // The parameter modify dialog; the parameter table's walks, replies and files; the
    // common parameter fields of the first page.
    TInputBox *InputBox = nullptr;
    // The one parameter walk: read all, write all and compare take turns on it.
    std::unique_ptr<ParameterWalk> parameterWalk;
    std::unique_ptr<ReadWriteAll> paramWalks;
    std::unique_ptr<ParamReplies> paramReplies;
    std::unique_ptr<FunctionTableFiles> functionFiles;
    // The drive against a file or the defaults, walked like read all; its list while open.
    std::unique_ptr<ParamCompare> paramCompare;
    QPointer<ParamCompareDialog> compareDialog;
    // The Help menu: user guide viewer and about window.
    std::unique_ptr<HelpMenu> helpMenu;
    CommonParams *commonParams = nullptr;

    QPixmap uncheckedImage;
    QPixmap checkedImage;

    bool startupDone = false;
    QString protocolText;               // panel 0 as set by the last ApplyProtocolSettings
    QString dataFolderError;

    void FormActivate();
    void CheckSum1Click();
    // The log's "Save capture...": the traffic since its last Clear into a file the user names.
    void SaveCapture1Click();
    // Tool menu "Trend..." and the results window's "&Trend".
    void Trend1Click();
    void FindDrives1Click();
    // Help menu "KVT User Guide" and "About..".
    void TornikHelp1Click();
    void About1Click();
    // File menu "&Import User's Define" and "&Export User's Define": the user command
    // list from and to a workbook.
    void ImportClick();
    void Export1Click();
    void PageControl1Change();
    void ApplyProtocolSettings();
    // A port thread ended on a failure (adapter unplugged, line hung up): the port is let
    // go, whatever walked the line ends, and the status bar and the log tell why.
    void Comm1RequestHangup();
    // Status panel 0: the settings in force; in red, why the port is not open (or the
    // gateway not connected) or that the line is busy.
    void ShowPortState();
    // A red log line when the port did not open or the gateway could not be reached.
    void LogPortNotOpen();
    // " (the adapter ... is not plugged in)" when the port is an absent adapter, else empty.
    QString AbsentAdapterText() const;
    void UProtocolClick();
    // RUN and STOP: the user command sequence on the user's-define page, the drive's
    // START and DEC STOP on the others.
    void UdefRunClick();
    void UdefStopClick();
    // "Time Control" for the packet interval and the reply time-out.
    void UTimeinetervalClick();
    void UtimeoutClick();
    void UmotorScanClick();
    void Exit2Click();
    // Stores the lists and settings and asks whether to store the slave address and
    // common parameters; the window closes whatever the answer.
    void FormCloseQuery();

    // `alarm`: the text is shown in red.
    void setStatusPanel(int panel, const QString &text, const QString &toolTip = QString(), bool alarm = false);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // What the engine shows and reads.
    void SetStatusPanelText(int panel, const QString &text) override;
    void SetInputboxHint(const QString &text) override;
    QString MachineIdText() const override;
    int CurrentPageIndex() const override;
    bool AddChecksumChecked() const override;
    bool ErrorCheckChecked() const override;
    bool TimeoutCheckChecked() const override;
    bool DriveSeriesSelected() const override;
    bool SeriesTypeChecked() const override;
    bool ArbitraryTypeChecked() const override;
    int ParameterRecordCount() const override;

    // The port and its settings as a walk's message names them ("COM1, ASCII 9600 7 N 1").
    QString LineDescription() const;
    // The line's speed as the reply time-out check needs it.
    ReplyWindowFit::LineSpeed LineSpeed() const;
    void FormCreate();
    void createEngine();
    void createSequenceRunner();
    void createParameterFunctions();
    void createParameterCompare();
    void createCloneModule();
    void buildToolBar();
    void buildPages();
    void buildLog();
    void buildStatusBar();
    void buildMenus();
    void makeCheckBoxPictures();
    void openDataConnection();
    void applyComPro(const ComProSettings &settings);
    ComProSettings collectComPro() const;
    // For a settings table that could not be loaded: asks whether to store `what` over it
    // and, on yes, keeps a copy of the damaged file beside it first. True when the save
    // may go ahead.
    bool mayStoreOverDamaged(const QString &table, const QString &what);
    // Reports a failed load; true when the table was read whole.
    bool loadSettingsTable(const QString &table, const std::function<void()> &load);
    void loadUserCommands();

    bool m_closing = false;
    // Which settings tables were read whole at start-up. The others are stored at close
    // only when the user agrees to replace the damaged file.
    bool comProLoaded = false;
    bool dsparaLoaded = false;
    bool userCommandsLoaded = false;
};

