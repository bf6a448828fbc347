/*
 * The main window builds the toolbar, pages, log, status bar and menus, then wires the Modbus
 * engine, clone module, parameter walks, comparison and user command sequence to them through
 * callbacks and the engine's reply route table. engineState is the one state all these modules
 * share, and a precise timer calls the engine on every tick. Loading waits for the first
 * activation: com_pro.dbf, dspara.dbf and usercmd.dbf are each loaded on their own and a flag
 * records which succeeded. At close the tables are stored in turn, and a table that failed to load
 * is overwritten only after the user agrees and a copy is kept.
 */
#include "app/window/MainWindow.h"

#include "app/window/Application.h"
#include "base/AtomicFile.h"
#include "datafolder/DataFolder.h"
#include "datafolder/Settings.h"
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "clone/window/ClonePage.h"
#include "clone/window/CloneModule.h"
#include "clone/window/SpreadsheetExchange.h"
#include "clone/WorkbookReader.h"
#include "drive/window/ControlCommands.h"
#include "drive/window/CommonParams.h"
#include "drive/window/DrivePage.h"
#include "drive/window/LampPanel.h"
#include "drive/window/TrendWindow.h"
#include "drive/window/UmotorPara.h"
#include "drive/window/UserCommandGroup.h"
#include "help/window/HelpMenu.h"
#include "modbus/window/CheckSumBox.h"
#include "drive/window/FindDrives.h"
#include "monitor/window/BusMonitorWindow.h"
#include "monitor/TrafficCapture.h"
#include "modbus/window/CommLogView.h"
#include "modbus/FastPolling.h"
#include "modbus/PortTiming.h"
#include "modbus/ModbusEngine.h"
#include "modbus/FrameCodec.h"
#include "params/window/FunctionTableFiles.h"
#include "params/window/InputBox.h"
#include "params/ParamCompare.h"
#include "params/window/ParamCompareDialog.h"
#include "params/window/ParamPage.h"
#include "params/window/ParamReplies.h"
#include "params/ParameterWalk.h"
#include "params/window/ReadWriteAll.h"
#include "params/WalkRules.h"
#include "serial/Comm.h"
#include "serial/PortSetup.h"
#include "serial/SerialPortCatalogue.h"
#include "serial/window/ProtocolSet.h"
#include "usercmd/window/SequenceControls.h"
#include "usercmd/SequenceRunner.h"
#include "usercmd/window/TimeInput.h"
#include "usercmd/window/UserDefinePage.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Titles of row 0 of the user command grid; the six columns match the six cells of UserCommandRow
// and the c < 6 loops in loading and closing.
const QStringList kUserCommandTitles = {"Select", "Function", "Data", "Command to Send", "Reply", "Note"};

// Makes a fixed 68 by 43 button with its caption under a standard style icon and appends it to the
// bar. Its widget action becomes the bar's last action, which buildToolBar uses to hide the CN/EN
// button.
QToolButton *toolButton(QToolBar *bar, const QString &caption, const QString &hint, QStyle::StandardPixmap icon)
{
    auto *button = new QToolButton(bar);
    button->setText(caption);
    button->setToolTip(hint);
    button->setIcon(bar->style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setFixedSize(68, 43);
    bar->addWidget(button);
    return button;
}

// A stored index outside the box, including -1 for none, clears the selection rather than picking
// an item; e.g. index 7 on a box of 5 items sets -1.
void selectIndex(QComboBox *box, int index)
{
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}
} // namespace

TForm1::TForm1(const QString &folder, QWidget *parent) : QMainWindow(parent)
{
    shared.programFolder = folder;
    setWindowTitle(QStringLiteral("Korvan Veltaro"));
    resize(1188, 739);
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(11);
    setFont(font);

    // COM2 is only the first name of the port; ApplyProtocolSettings passes the dialog's port to
    // ApplyPortSetup before opening.
    Comm1 = new TComm(this);
    Comm1->setCommName(QStringLiteral("COM2"));
    PreparePort(*Comm1);
    UpcSend = new QTimer(this);
    // The tick paces every transaction; a coarse timer would stretch each reply window.
    UpcSend->setTimerType(Qt::PreciseTimer);
    // 80 ms holds until ApplyProtocolSettings sets the interval from engineState.tickMs.
    UpcSend->setInterval(80);

    // The order matters: the builders make the widgets later steps take (Lamps, SendRevHistory,
    // Tool1, the pages), and createEngine must run before createCloneModule,
    // createParameterFunctions and createSequenceRunner, which fill engine hooks.
    buildToolBar();
    buildPages();
    buildLog();
    buildStatusBar();
    buildMenus();
    createEngine();
    createCloneModule();
    // FormCreate locates the data folder before anything below reads shared.dataFolder, such as
    // the protocol dialog's port roots and the parameter page's series folder.
    FormCreate();
    ProtocolSet = new TProtocolSet(this);
    ProtocolSet->setPortRoots({QStringLiteral("/sys"), QStringLiteral("/dev"), shared.dataFolder});
    // The dialog's check box and the Tool menu's switch are one choice; OK takes the box.
    connect(fastPolling->Switch, &QAction::toggled, ProtocolSet->FastPollingCheck, &QCheckBox::setChecked);
    connect(ProtocolSet, &TProtocolSet::applyRequested, this,
            [this] { fastPolling->Switch->setChecked(ProtocolSet->FastPollingCheck->isChecked()); });
    // Both slots run on OK in connection order: first the menu switch takes the dialog's fast
    // polling box, then the port is reopened with the dialog's settings.
    connect(ProtocolSet, &TProtocolSet::applyRequested, this, &TForm1::ApplyProtocolSettings);
    InputBox = new TInputBox(shared, engineState, this);
    createParameterFunctions();
    UmotorPara = new TUmotorPara(this);
    connect(UmotorPara->trend1, &QAction::triggered, this, &TForm1::Trend1Click);
    createSequenceRunner();
    // Started last, once every hook a tick can reach is installed.
    UpcSend->start();
}

void TForm1::createEngine()
{
    // The adapter gives the engine Comm1 through the port interface; it and the engine are owned
    // here and live as long as the window.
    enginePort = std::make_unique<CommPortAdapter<TComm>>(*Comm1);
    EngineView &view = *this;
    EngineContext &context = *this;
    // The window itself serves as the engine's view and context; engineState, commLog and Lamps
    // are shared with the other modules built later.
    engine = std::make_unique<ModbusEngine>(engineState, *enginePort, commLog, *Lamps, view, context);
    // Each timer tick calls UpcSendTimer, where the engine paces its sending; received bytes come
    // back through OnReceiveData below.
    connect(UpcSend, &QTimer::timeout, this, [this] { engine->UpcSendTimer(); });
    Comm1->OnReceiveData = [this](TComm *, const uint8_t *buffer, uint16_t length) {
        engine->Comm1ReceiveData(buffer, length);
    };
    Comm1->OnRequestHangup = [this](TComm *) { Comm1RequestHangup(); };
    // After each open attempt the status panel is redrawn and a failed open is logged once.
    Comm1->OnOpenFinished = [this](TComm *) {
        ShowPortState();
        LogPortNotOpen();
    };
    engine->hooks.LineBusyChanged = [this] { ShowPortState(); };
    // A capture file that cannot be made is said when the user saves it.
    ownCapture = std::make_unique<TrafficCapture>();
    QString captureError;
    ownCapture->Open(QString(), &captureError);
    // The engine reports its traffic to this capture, which SaveCapture1Click later writes out.
    engine->UseTrafficObserver(ownCapture.get());
    connect(SendRevHistory, &CommLogView::ClearRequested, this, [this] {
        // Clearing the log also starts a new capture, so a saved capture holds only the traffic
        // since the last clear, as SaveCapture1Click's message says.
        engine->ClearLogAndCounters();
        QString error;
        ownCapture->Open(QString(), &error);
    });
    connect(SendRevHistory, &CommLogView::SaveCaptureRequested, this, &TForm1::SaveCapture1Click);
    engine->hooks.ShowMessage = [](const QString &text) { UiSeam::instance().information(nullptr, text); };
    fastPolling = new FastPolling(engineState, *engine, this);
    // A port lost keeps its own text in the panel.
    fastPolling->Changed = [this] {
        // Any change of fast polling or frame gap derives the port's timing again from engineState
        // and the chosen gap.
        ApplyPortTiming(engineState, *Comm1, fastPolling->Gap());
        if (Comm1->PortOpen() || !Comm1->PortOpenError().isEmpty())
            ShowPortState();
    };
    // The fast polling switch and its two submenus are appended to the Tool menu, so buildMenus
    // must have run.
    Tool1->addSeparator();
    Tool1->addAction(fastPolling->Switch);
    Tool1->addMenu(QStringLiteral("Fast polling turnaround"))->addActions(fastPolling->TurnaroundActions);
    Tool1->addMenu(QStringLiteral("Frame gap"))->addActions({fastPolling->RecommendedGap, fastPolling->MinimumGap});
    // The drive page parses the status reply against the lamps; only a reading that parses reaches
    // the motor window and the trend history.
    engine->hooks.routeHandlers[ReplyRoute::StatusRead] = [this] {
        if (const auto reading = TabSheet1->StatusReply(*Lamps)) {
            UmotorPara->ShowStatus(*reading);
            trendHistory.Add(*reading);
        }
    };
    engine->hooks.routeHandlers[ReplyRoute::ControlWrite] = [this] { ComCommand->CommandReply(); };
    // A scan step yields the next slave to poll, or nothing; only with a slave is a status request
    // built and sent.
    const auto pollStatus = [this](std::optional<int> slave) {
        if (slave)
            engine->SendRequest(StatusScan::StatusRequestBody(*slave));
    };
    engine->hooks.SeriesScanStep = [this, pollStatus] { pollStatus(TabSheet1->SeriesScanStep()); };
    engine->hooks.ArbitraryScanStep = [this, pollStatus] { pollStatus(TabSheet1->ArbitraryScanStep()); };
}

// The clone module reads the series and the line speed through callbacks evaluated at call time,
// so it follows later changes of the series box and the port.
void TForm1::createCloneModule()
{
    CloneModule::Context context;
    context.seriesIndex = [this] { return TabSheet1->DriveSeries->currentIndex(); };
    context.lineSpeed = [this] { return LineSpeed(); };
    cloneModule = std::make_unique<CloneModule>(*TabSheet4, engineState, context);
    CloneModule *clone = cloneModule.get();
    // Five reply routes lead to the clone module; the raw pointer holds because cloneModule lives
    // as long as the window.
    engine->hooks.routeHandlers[ReplyRoute::Clone0A] = [clone] { clone->Reply0A(); };
    engine->hooks.routeHandlers[ReplyRoute::Clone52] = [clone] { clone->Reply52(); };
    engine->hooks.routeHandlers[ReplyRoute::Clone54] = [clone] { clone->Reply54(); };
    engine->hooks.routeHandlers[ReplyRoute::Clone62] = [clone] { clone->Reply62(); };
    engine->hooks.routeHandlers[ReplyRoute::Clone64] = [clone] { clone->Reply64(); };
    connect(TabSheet4->Button3, &QPushButton::clicked, this, [clone] { clone->Button3Click(); });
    connect(TabSheet4->Button7, &QPushButton::clicked, this, [clone] { clone->Button7Click(); });
    connect(TabSheet4->Button1, &QPushButton::clicked, this, [clone] { clone->Button1Click(); });
    connect(TabSheet4->Button2, &QPushButton::clicked, this, [clone] { clone->Button2Click(); });
    connect(TabSheet4->Button5, &QPushButton::clicked, this, [clone] { clone->Button5Click(); });
    connect(TabSheet4->Button6, &QPushButton::clicked, this, [clone] { clone->Button6Click(); });
    connect(Import, &QAction::triggered, this, &TForm1::ImportClick);
    connect(Export1, &QAction::triggered, this, &TForm1::Export1Click);
}

void TForm1::ImportClick()
{
    // Passes the page's storable text, which loadUserCommands sets from the code page of
    // usercmd.dbf.
    SpreadsheetExchange::ImportUserCommands(this, *TabSheet3->StringGrid1, TabSheet3->storableText());
}

void TForm1::Export1Click()
{
    SpreadsheetExchange::ExportList(this, *TabSheet3->StringGrid1, QStringLiteral("StringGrid1"));
}

// Builds the parameter side: the replies, the read-all and write-all walks and the comparison all
// share one ParameterWalk over ADOQuery1 and TabSheet2.
void TForm1::createParameterFunctions()
{
    InputBox->MachineIdText = [this] { return TabSheet1->MachineID->currentText(); };
    InputBox->SeriesIndex = [this] { return TabSheet1->DriveSeries->currentIndex(); };
    TabSheet2->seriesTableFolder = shared.dataFolder;
    TabSheet2->connectModifyDialog(shared, *InputBox);
    TabSheet2->watchSeriesBox(TabSheet1->DriveSeries);

    parameterWalk = std::make_unique<ParameterWalk>(engineState);
    // ParamReplies is created before ReadWriteAll because the walks take it by reference.
    paramReplies =
        std::make_unique<ParamReplies>(shared, engineState, ADOQuery1, *TabSheet2, *InputBox, *parameterWalk);
    paramReplies->CurrentPageIndex = [this] { return PageControl1->currentIndex(); };
    paramReplies->lamps = Lamps;
    engine->hooks.routeHandlers[ReplyRoute::ParameterRead] = [this] { paramReplies->ParameterReadReply(); };
    engine->hooks.routeHandlers[ReplyRoute::ParameterWrite] = [this] { paramReplies->ParameterWriteReply(); };

    paramWalks = std::make_unique<ReadWriteAll>(shared, *parameterWalk, engineState, ADOQuery1, *TabSheet2, *InputBox,
                                                *Lamps, *paramReplies);
    paramWalks->lockedWhileWalking = {TabSheet1, TabSheet3, UProtocol, UmotorScan, UdefRun, UdefStop, Utimeout};
    for (QLineEdit *edit : TabSheet1->commonParameterEdits())
        paramWalks->commonParameterEdits.append(edit);
    paramWalks->BroadcastChecked = [this] { return TabSheet1->CheckBox1->isChecked(); };
    paramWalks->SetScanAddress = [this](int address) { TabSheet1->scan.setScanAddress(address); };
    paramWalks->LineDescription = [this] { return LineDescription(); };
    paramWalks->LineSpeedNow = [this] { return LineSpeed(); };
    connect(TabSheet2->ReadAll, &QPushButton::clicked, this, [this] { paramWalks->ReadAllClick(); });
    connect(TabSheet2->WriteAll, &QPushButton::clicked, this, [this] { paramWalks->WriteAllClick(); });
    // Nothing swaps the table a walk runs over.
    TabSheet2->tableMayChange = [this] { return !parameterWalk->running(); };

    functionFiles = std::make_unique<FunctionTableFiles>(ADOQuery1, *TabSheet2, this);
    // Importing functions replaces the table, so it is allowed only when the walks agree that the
    // table may change.
    functionFiles->MayImport = [this] { return paramWalks->TableMayChange(QStringLiteral("import functions")); };
    connect(ImportFunctions1, &QAction::triggered, this, [this] { functionFiles->ImportFunctions1Click(); });
    connect(ExportFunctions1, &QAction::triggered, this, [this] { functionFiles->ExportFunctions1Click(); });

    // Common parameters work on the drive page's six edits, the same ones locked during walks.
    commonParams = new CommonParams(shared, ADOQuery1, *TabSheet2, *InputBox, TabSheet1->commonParameterEdits(), this);
    commonParams->DriveSeriesSelected = [this] { return DriveSeriesSelected(); };
    // Built last because it needs parameterWalk and paramWalks, which exist only from here on.
    createParameterCompare();
}

void TForm1::createParameterCompare()
{
    paramCompare = std::make_unique<ParamCompare>(*parameterWalk);
    paramCompare->LineDescription = [this] { return LineDescription(); };
    CompareContext context;
    // A comparison starts only under the same conditions as a walk, checked by paramWalks.
    context.StartConditionsMet = [this] { return paramWalks->StartConditionsMet(QStringLiteral("compare")); };
    context.MachineIdText = [this] { return TabSheet1->MachineID->currentText(); };
    context.SeriesIndex = [this] { return TabSheet1->DriveSeries->currentIndex(); };
    context.ReadWorkbook = [](const QString &fileName, QString *error) -> std::optional<QList<QStringList>> {
        // Reads at most ParamCompare::MaxRows + 1 rows and 2 columns of the first worksheet,
        // parsing numbers with the system decimal separator.
        const Workbook::ReadResult result = Workbook::ReadFirstWorksheet(
            fileName, ParamCompare::MaxRows + 1, 2, DecimalSeparator::ReadDecimalSeparator());
        if (result.status == Workbook::ReadResult::Ok)
            return result.cells;
        *error = result.reason.isEmpty() ? QStringLiteral("the file was not found") : result.reason;
        return std::nullopt;
    };
    context.ExportWorkbook = [](QWidget *parent, const QList<QStringList> &cells) {
        return SpreadsheetExchange::ExportCells(parent, cells, QStringLiteral("Compare"));
    };
    const auto start = [this, context](bool withDefaults) {
        // The dialog is kept so Comm1RequestHangup can cancel a comparison that is walking.
        compareDialog = StartParamCompare(this, withDefaults, *paramCompare, ADOQuery1, context);
    };
    connect(TabSheet2->CompareFile, &QPushButton::clicked, this, [start] { start(false); });
    connect(TabSheet2->CompareDefaults, &QPushButton::clicked, this, [start] { start(true); });
}

TForm1::~TForm1()
{
    // The port's threads must end before anything they report to is destroyed.
    Comm1->ClosePort();
}

void TForm1::buildToolBar()
{
    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFixedHeight(49);
    UProtocol = toolButton(ToolBar1, "  Protocol ", "Set communication protocol", QStyle::SP_ComputerIcon);
    UmotorScan = toolButton(ToolBar1, "UmotorScan", "Display motor status", QStyle::SP_FileDialogDetailedView);
    UdefRun = toolButton(ToolBar1, "    RUN    ", "RUN", QStyle::SP_MediaPlay);
    UdefStop = toolButton(ToolBar1, "   STOP   ", "STOP", QStyle::SP_MediaStop);
    UTimeineterval = toolButton(ToolBar1, "Timeinterval", "Set the time interval of the user's define",
                                QStyle::SP_BrowserReload);
    Utimeout = toolButton(ToolBar1, " Timeout  ", "Set time out", QStyle::SP_MessageBoxWarning);
    UEnOrCn = toolButton(ToolBar1, "CN/EN", "Chinese/English", QStyle::SP_DialogHelpButton);
    // Hides the CN/EN button through its toolbar action; the button still exists and is merely not
    // shown.
    ToolBar1->actions().last()->setVisible(false);

    auto *panel2 = new QWidget(ToolBar1);
    auto *panel2Layout = new QHBoxLayout(panel2);
    panel2Layout->addWidget(new QLabel(QStringLiteral("Repeat Times (0 :always do)"), panel2));
    URepeatTimes = new QLineEdit(QStringLiteral("1"), panel2);
    URepeatTimes->setFixedWidth(50);
    panel2Layout->addWidget(URepeatTimes);
    ToolBar1->addWidget(panel2);

    auto *panel3 = new QWidget(ToolBar1);
    auto *panel3Layout = new QHBoxLayout(panel3);
    panel3Layout->addWidget(new QLabel(QStringLiteral("Terminated Conditions"), panel3));
    UErrorCheck = new QCheckBox(QStringLiteral("Error Occur"), panel3);
    UTimeoutCheck = new QCheckBox(QStringLiteral("Time Out"), panel3);
    panel3Layout->addWidget(UErrorCheck);
    panel3Layout->addWidget(UTimeoutCheck);
    ToolBar1->addWidget(panel3);

    auto *panel4 = new QWidget(ToolBar1);
    auto *panel4Layout = new QHBoxLayout(panel4);
    UAddChecksum = new QCheckBox(QStringLiteral("Add checksum into command"), panel4);
    panel4Layout->addWidget(UAddChecksum);
    ToolBar1->addWidget(panel4);

    connect(UProtocol, &QToolButton::clicked, this, &TForm1::UProtocolClick);
}

void TForm1::buildPages()
{
    PageControl1 = new QTabWidget(this);
    PageControl1->setMinimumSize(1049, 401);
    TabSheet1 = new DrivePage(engineState, shared, PageControl1);
    // The lamps sit in the drive page's status group but are made here because the engine, control
    // commands and parameter walks all take them.
    Lamps = new LampPanel(TabSheet1->StatusGroup);
    TabSheet1->setLampPanel(Lamps);
    ComCommand = new ControlCommands(*TabSheet1, engineState, shared, *Lamps, this);
    // The protocol button is disabled while the drive page scans, so the port cannot be set up
    // anew during a scan.
    connect(TabSheet1, &DrivePage::scanRunningChanged, UProtocol,
            [this](bool running) { UProtocol->setEnabled(!running); });
    connect(UmotorScan, &QToolButton::clicked, this, &TForm1::UmotorScanClick);
    UserCommand = new UserCommandGroup(engineState, TabSheet1);
    TabSheet1->rightColumn()->insertWidget(0, UserCommand);
    TabSheet2 = new ParamPage(ADOQuery1, PageControl1);
    TabSheet3 = new ::UserDefinePage(PageControl1);
    TabSheet4 = new ClonePage(PageControl1);
    // The tab order fixes the page indexes: page 1 is the parameter page, which PageControl1Change
    // tests for.
    PageControl1->addTab(TabSheet1, QStringLiteral("KORVAN COM"));
    // The doubled ampersand shows one ampersand in the title instead of a mnemonic.
    PageControl1->addTab(TabSheet2, QStringLiteral("KORVAN R&&W"));
    PageControl1->addTab(TabSheet3, QStringLiteral("User's Define"));
    PageControl1->addTab(TabSheet4, QStringLiteral("Clone Module"));
    // Every tab change resets the engine's tick counts and enables only the controls of that page.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
}

void TForm1::buildLog()
{
    GroupBox1 = new QGroupBox(QStringLiteral("Send && Rev"), this);
    SendRevHistory = new CommLogView(commLog, GroupBox1);
    SendRevHistory->setToolTip(QStringLiteral("It is only remember the last 100 records."));
    auto *logLayout = new QVBoxLayout(GroupBox1);
    logLayout->addWidget(SendRevHistory);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    // The pages and the log share the central area in a 3 to 2 stretch.
    layout->addWidget(PageControl1, 3);
    layout->addWidget(GroupBox1, 2);
    setCentralWidget(central);
}

void TForm1::buildStatusBar()
{
    // Four panels, only the last of them stretching; panel 0 carries the protocol and port state
    // written by ShowPortState and Comm1RequestHangup.
    const int widths[4] = {400, 200, 200, 50};
    for (int i = 0; i < 4; ++i) {
        StatusPanels[i] = new QLabel(this);
        StatusPanels[i]->setMinimumWidth(widths[i]);
        statusBar()->addWidget(StatusPanels[i], i == 3 ? 1 : 0);
    }
}

void TForm1::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    Import = file->addAction(QStringLiteral("&Import User's Define"));
    Export1 = file->addAction(QStringLiteral("&Export User's Define"));
    ImportFunctions1 = file->addAction(QStringLiteral("Import Functions"));
    ImportFunctions1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    ExportFunctions1 = file->addAction(QStringLiteral("Export Functions"));
    ExportFunctions1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    Exit2 = file->addAction(QStringLiteral("E&xit"));
    connect(Exit2, &QAction::triggered, this, &TForm1::Exit2Click);

    Tool1 = menuBar()->addMenu(QStringLiteral("Tool"));
    CheckSum1 = Tool1->addAction(QStringLiteral("CheckSum"));
    connect(CheckSum1, &QAction::triggered, this, &TForm1::CheckSum1Click);
    Trend1 = Tool1->addAction(QStringLiteral("Trend..."));
    connect(Trend1, &QAction::triggered, this, &TForm1::Trend1Click);
    connect(Tool1->addAction(QStringLiteral("Find drives...")), &QAction::triggered, this, &TForm1::FindDrives1Click);
    // The bus monitor listens on Comm1's line once the engine has let it go: the send timer
    // stops and the port closes, so that nothing is sent while it listens; Stop reopens the
    // port (when it was open) and starts the timer again.
    QAction *busMonitor = Tool1->addAction(QStringLiteral("Bus Monitor"));
    // mutable because the captured window pointer is assigned on first use; as a weak pointer it
    // is empty again after the monitor closes and deletes itself, so the next click builds a new
    // monitor. portWasOpen is shared by the two line callbacks.
    connect(busMonitor, &QAction::triggered, this, [this, window = QPointer<BusMonitorWindow>(), portWasOpen = std::make_shared<bool>(false)]() mutable {
        if (!window) {
            MonitoredLine line;
            // These values are read when the monitor asks for them, so they give the port settings
            // of that moment.
            line.devicePath = [this] { return Comm1->PortNameResolver(Comm1->CommName()); };
            line.settings = [this] {
                TDeviceSettings settings;
                settings.BaudRate = Comm1->BaudRate();
                settings.ByteSize = Comm1->ByteSize();
                settings.Parity = Comm1->Parity();
                settings.StopBits = Comm1->StopBits();
                return settings;
            };
            line.takeLine = [this, portWasOpen] {
                UpcSend->stop();
                *portWasOpen = Comm1->PortOpen();
                Comm1->ClosePort();
                return true;
            };
            line.giveLineBack = [this, portWasOpen] {
                if (*portWasOpen)
                    Comm1->OpenPort();
                UpcSend->start();
            };
            FrameMeaning::Drive drive;
            // No series selected (-1) is taken as series 0 for the parameter names.
            drive.seriesIndex = std::max(0, TabSheet1->DriveSeries->currentIndex());
            drive.names = FrameMeaning::LoadParameterNames(shared.dataFolder, drive.seriesIndex);
            window = new BusMonitorWindow(std::move(line), std::move(drive), this);
            window->setAttribute(Qt::WA_DeleteOnClose);
        }
        window->show();
        window->raise();
    });

    QMenu *help = menuBar()->addMenu(QStringLiteral("Help"));
    TornikHelp1 = help->addAction(QStringLiteral("KVT User Guide"));
    Version101 = help->addAction(QStringLiteral("Version 1.3"));
    About1 = help->addAction(QStringLiteral("About.."));
    helpMenu = std::make_unique<HelpMenu>(this);
    connect(TornikHelp1, &QAction::triggered, this, &TForm1::TornikHelp1Click);
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
}

// Runs once from the constructor, before the protocol dialog and the parameter modules exist; the
// tables are loaded at the first activation.
void TForm1::FormCreate()
{
    makeCheckBoxPictures();
    // Located again with the error kept; FormActivate throws it at the first activation so the
    // general handler shows it with the folder named.
    shared.dataFolder = DataFolder::locate(shared.programFolder, &dataFolderError);
    openDataConnection();
    // Comm1 resolves its port names through the data folder.
    Comm1->PortNameResolver = [this](const QString &name) { return DataFolder::resolvePortName(shared.dataFolder, name); };
    // Starts with the port closed; ApplyProtocolSettings opens it at the first activation.
    Comm1->ClosePort();
    TabSheet3->StringGrid1->setTitles(kUserCommandTitles);
    // main reads this flag to run the start-up itself when no activation has come.
    startupDone = false;
    TabSheet1->DriveSeries->setCurrentIndex(0);
}

void TForm1::makeCheckBoxPictures()
{
    // The platform style's own check-box indicator, drawn once unchecked and once checked.
    const int w = style()->pixelMetric(QStyle::PM_IndicatorWidth);
    const int h = style()->pixelMetric(QStyle::PM_IndicatorHeight);
    auto draw = [&](QStyle::State state) {
        QPixmap picture(w, h);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        QStyleOptionButton option;
        option.rect = QRect(0, 0, w, h);
        option.state = QStyle::State_Enabled | state;
        option.palette = palette();
        // The pictures are handed to the user define page in createSequenceRunner, which runs
        // after FormCreate.
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
        return picture;
    };
    uncheckedImage = draw(QStyle::State_Off);
    checkedImage = draw(QStyle::State_On);
}

void TForm1::openDataConnection()
{
    // Closing first drops any open result, so the next query runs against the folder set here.
    ADOQuery1.close();
    ADOQuery1.setFolder(shared.dataFolder);
}

bool TForm1::event(QEvent *e)
{
    // The base class handles the event first. Every activation then calls FormActivate, while the
    // first Show also queues a deferred call.
    const bool result = QMainWindow::event(e);
    if (e->type() == QEvent::WindowActivate) {
        FormActivate();
    } else if (e->type() == QEvent::Show && !startupDone) {
        // Without a window manager (or when another window keeps the focus) the window is
        // shown but never activated; the first start-up must not wait for that.
        QTimer::singleShot(0, this, [this] {
            // Whichever of activation and this queued call comes first does the start-up; the
            // other finds startupDone set and only locates the folder.
            if (!startupDone)
                FormActivate();
        });
    }
    return result;
}

// The first call loads everything; each call locates the data folder again.
void TForm1::FormActivate()
{
    if (!startupDone) {
        shared.decimalSeparator = DecimalSeparator::ReadDecimalSeparator();
        PageControl1->setCurrentIndex(0);
        PageControl1Change();
        // Set before the throw below, so a missing data folder is reported once and the rest of
        // the loading is skipped for good.
        startupDone = true;
        if (!dataFolderError.isEmpty())
            throw DataError(dataFolderError);

        StringGrid *cloneList = TabSheet4->StringGrid2;
        cloneList->setTitles({QStringLiteral("Function"), QStringLiteral("Value")});
        TabSheet4->Button1->setEnabled(false);
        TabSheet4->Button2->setEnabled(false);

        // Each table is loaded on its own: one that cannot be read is reported and does not
        // keep the others or the parameter table from loading. What a damaged table does not
        // hold comes from the shipped settings, so the port opens and the user can work, and
        // may store the settings over the damaged file at close.
        ComProSettings comPro = ShippedComPro();
        // The result decides at close whether com_pro.dbf is stored freely or only after the user
        // agrees.
        comProLoaded = loadSettingsTable(QStringLiteral("com_pro.dbf"), [&] { LoadComPro(ADOQuery1, comPro); });
        applyComPro(comPro);
        // Under RunHandler, so an error while applying the protocol, such as a baud text that is
        // not a number, is reported and the start-up goes on.
        RunHandler([this] { ApplyProtocolSettings(); });
        // Counter panels are written once, after the protocol is applied, so they show from the
        // start.
        engine->WriteCounterPanels();

        // The defaults are the present widget values, so a dspara.dbf that fails leaves the
        // series, offset and machine id as they were.
        DsparaSettings dspara;
        dspara.seriesIndex = TabSheet1->DriveSeries->currentIndex();
        dspara.slaveRecordOffset = shared.slaveRecordOffset;
        dspara.machineId = TabSheet1->MachineID->currentText();
        dsparaLoaded = loadSettingsTable(QStringLiteral("dspara.dbf"), [&] { LoadDspara(ADOQuery1, dspara); });
        selectIndex(TabSheet1->DriveSeries, dspara.seriesIndex);
        shared.slaveRecordOffset = dspara.slaveRecordOffset;
        TabSheet1->MachineID->setEditText(dspara.machineId);

        const QList<QLineEdit *> edits = TabSheet1->commonParameterEdits();
        // Presets are written with a point and shown with the system separator, e.g. "40.00"
        // becomes "40,00"; with any other separator the edits keep their text.
        const QStringList presets = {"40.00", "30.0", "30.0", "5.00", "10.0", "10.0"};
        if (shared.decimalSeparator == QLatin1String(".") || shared.decimalSeparator == QLatin1String(",")) {
            for (int i = 0; i < edits.size(); ++i)
                edits[i]->setText(QString(presets[i]).replace(QLatin1Char('.'), shared.decimalSeparator));
        }

        loadUserCommands();
        // The slave address as loaded is remembered; a broadcast address goes through
        // MachineIDExit at once.
        shared.savedSlaveAddress = TabSheet1->MachineID->currentText();
        if (FrameCodec::IsBroadcastAddress(shared.savedSlaveAddress))
            TabSheet1->MachineIDExit();

        // The series box is set back to item 0 after the stored index was selected above, and the
        // parameter page follows that item.
        TabSheet1->DriveSeries->setCurrentIndex(0);
        TabSheet2->DriveSeriesExit(TabSheet1->DriveSeries->currentIndex());
    }
    // A folder that can no longer be found is not forgotten: the close must still be able
    // to say which folder it was.
    QString error;
    const QString located = DataFolder::locate(shared.programFolder, &error);
    if (!located.isEmpty())
        shared.dataFolder = located;
}

// Returns false without asking when the file is missing, and false when the user refuses or the
// damaged file cannot be copied aside. The copy is named table.damaged-yyyyMMdd-HHmmss, then with
// -2, -3 appended while such a name exists.
bool TForm1::mayStoreOverDamaged(const QString &table, const QString &what)
{
    const QString path = QDir(shared.dataFolder).filePath(table);
    if (!QFileInfo::exists(path))
        return false;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString keptAs = path + QStringLiteral(".damaged-") + stamp;
    // The counter keeps a copy made in the same second from overwriting an earlier one.
    for (int n = 2; QFileInfo::exists(keptAs); ++n)
        keptAs = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    UiSeam &ui = UiSeam::instance();
    const auto answer = ui.messageBox(this,
                                      QStringLiteral("%1 could not be loaded at start-up.\nDo you want to store %2 "
                                                     "over it? The damaged file is kept as %3.")
                                          .arg(table, what, QFileInfo(keptAs).fileName()),
                                      QStringLiteral("Confirm box"), QMessageBox::Yes | QMessageBox::No,
                                      QMessageBox::Question);
    if (answer != QMessageBox::Yes)
        return false;
    QFile damaged(path);
    QString failure;
    if (!damaged.open(QIODevice::ReadOnly))
        failure = damaged.errorString();
    else
        failure = AtomicFile::Replace(keptAs, damaged.readAll());
    if (!failure.isEmpty()) {
        ui.reportError(this, QStringLiteral("%1 was not stored: the damaged file could not be kept as %2 first (%3).")
                                 .arg(table, QFileInfo(keptAs).fileName(), failure));
        return false;
    }
    // A table whose header is damaged cannot take the save: the shipped table does.
    try {
        DbfQuery probe;
        probe.setFolder(shared.dataFolder);
        probe.setSql(QStringLiteral("select * from ") + table);
        probe.open();
        return true;
    } catch (const DataError &) {
    }
    // Otherwise the table shipped in the seed folder replaces it, and the session's values are
    // written into that at close.
    QFile shipped(QDir(DataFolder::seedFolder(shared.programFolder)).filePath(table));
    if (!shipped.open(QIODevice::ReadOnly))
        failure = QStringLiteral("the shipped table %1 cannot be read: %2").arg(shipped.fileName(), shipped.errorString());
    else
        failure = AtomicFile::Replace(path, shipped.readAll());
    if (!failure.isEmpty()) {
        ui.reportError(this, QStringLiteral("%1 was not stored: %2. The damaged file is kept as %3.")
                                 .arg(table, failure, QFileInfo(keptAs).fileName()));
        return false;
    }
    return true;
}

bool TForm1::loadSettingsTable(const QString &table, const std::function<void()> &load)
{
    // Returns true only when the load ran without failure; a failure is shown to the user and the
    // start-up goes on.
    const QString failure = LoadSettingsTable(ADOQuery1, table, load);
    if (!failure.isEmpty())
        UiSeam::instance().reportError(this, failure);
    return failure.isEmpty();
}

void TForm1::loadUserCommands()
{
    const QString table = QStringLiteral("usercmd.dbf");
    UserCommandList list;
    userCommandsLoaded = loadSettingsTable(table, [&] { LoadUserCommands(ADOQuery1, list); });
    // The page keeps the code page the table was read in, for what it later stores and imports.
    TabSheet3->setStorableText(list.codePage);
    StringGrid *grid = TabSheet3->StringGrid1;
    // Rows stored beyond the grid's end make the grid longer rather than get lost.
    for (const UserCommandRow &row : list.rows) {
        for (int c = 0; c < 6; ++c)
            grid->setCells(c, row.row, row.cells[c]);
    }
    if (list.refused.isEmpty())
        return;
    QStringList refused;
    // At most ten refused records are named, one per line, and the rest are counted; e.g. 13
    // refused give ten lines and "3 more records name such rows."
    for (const UserCommandList::Refused &r : list.refused.mid(0, 10))
        refused << QStringLiteral("Record %1 of %2 names row %3.").arg(r.record).arg(table).arg(r.row);
    if (list.refused.size() > 10)
        refused << QStringLiteral("%1 more records name such rows.").arg(list.refused.size() - 10);
    UiSeam::instance().information(this, refused.join(QLatin1Char('\n'))
                                             + QStringLiteral("\nA command list has rows 1 to %1, so these records "
                                                              "were not loaded; they are dropped when the list is "
                                                              "stored at close.")
                                                   .arg(MaxUserCommandRow));
}

// Pushes loaded settings into the protocol dialog, the drive page, engineState and the toolbar; a
// stored index out of range leaves its box without selection.
void TForm1::applyComPro(const ComProSettings &s)
{
    ProtocolSet->setPortChoice(s.comPortIndex, s.typedPortPath);
    TabSheet1->SeriesStart->setText(s.seriesStart);
    TabSheet1->SeriesStop->setText(s.seriesStop);
    TabSheet1->ArbitraryNum->setText(s.arbitraryNum);
    shared.storedDecimalSeparator = s.storedDecimalSeparator;
    selectIndex(ProtocolSet->ModbusMode, s.modbusModeIndex);
    selectIndex(ProtocolSet->UserBaud, s.baudIndex);
    selectIndex(ProtocolSet->UserDataBit, s.dataBitIndex);
    selectIndex(ProtocolSet->UserParity, s.parityIndex);
    selectIndex(ProtocolSet->UserStopBit, s.stopBitIndex);
    engineState.packetIntervalMs = s.packetIntervalMs;
    engineState.replyTimeoutMs = s.replyTimeoutMs;
    UErrorCheck->setChecked(s.errorCheck);
    UTimeoutCheck->setChecked(s.timeoutCheck);
    UAddChecksum->setChecked(s.addChecksum);
    // The frame gap is stored as a flag: set means the minimum gap, clear the recommended one.
    fastPolling->Apply(s.fastPolling, s.turnaroundMs,
                       s.minimumFrameGap ? LineTiming::FrameGap::Minimum : LineTiming::FrameGap::Recommended);
}

// Reads the same widgets and state applyComPro writes, so storing at close and loading at start-up
// are symmetrical.
ComProSettings TForm1::collectComPro() const
{
    ComProSettings s;
    s.comPortIndex = ProtocolSet->portItemIndex();
    s.typedPortPath = ProtocolSet->typedPortPath();
    s.seriesStart = TabSheet1->SeriesStart->text();
    s.seriesStop = TabSheet1->SeriesStop->text();
    s.arbitraryNum = TabSheet1->ArbitraryNum->text();
    s.modbusModeIndex = ProtocolSet->ModbusMode->currentIndex();
    s.baudIndex = ProtocolSet->UserBaud->currentIndex();
    s.dataBitIndex = ProtocolSet->UserDataBit->currentIndex();
    s.parityIndex = ProtocolSet->UserParity->currentIndex();
    s.stopBitIndex = ProtocolSet->UserStopBit->currentIndex();
    s.packetIntervalMs = engineState.packetIntervalMs;
    s.replyTimeoutMs = engineState.replyTimeoutMs;
    s.errorCheck = UErrorCheck->isChecked();
    s.timeoutCheck = UTimeoutCheck->isChecked();
    s.addChecksum = UAddChecksum->isChecked();
    s.fastPolling = engineState.fastPolling;
    s.turnaroundMs = engineState.turnaroundMs;
    s.minimumFrameGap = fastPolling->Gap() == LineTiming::FrameGap::Minimum;
    return s;
}

void TForm1::PageControl1Change()
{
    // Switching page restarts the engine's interval and reply counts; leaving the user define page
    // also drops a sequence reply still awaited.
    engineState.intervalTicks = 0;
    engineState.replyTicks = 0;
    const int page = PageControl1->currentIndex();
    const bool userDefine = page == EngineContext::UserDefinePage;
    if (!userDefine)
        engineState.sequenceReplyPending = false;
    for (QWidget *w : std::initializer_list<QWidget *>{URepeatTimes, UErrorCheck, UTimeoutCheck, UAddChecksum,
                                                       UTimeineterval})
        w->setEnabled(userDefine);
    // Function import and export only on page 1, the parameter page.
    ImportFunctions1->setEnabled(page == 1);
    ExportFunctions1->setEnabled(page == 1);
    Import->setEnabled(userDefine);
    Export1->setEnabled(userDefine);
}

// Closes the port, applies the dialog's choices, sets the tick and line timing, and reopens. The
// baud text goes through StoredInteger, so a text that is not a decimal number throws before the
// reopen and the port stays closed.
void TForm1::ApplyProtocolSettings()
{
    TProtocolSet *dialog = ProtocolSet;
    Comm1->ClosePort();
    PortSetup setup;
    setup.port = dialog->portName();
    // Any mode other than "ASCII" is taken as RTU.
    setup.rtu = dialog->ModbusMode->currentText() != QLatin1String("ASCII");
    setup.baud = uint32_t(StoredInteger(dialog->UserBaud->currentText()));
    setup.parityIndex = dialog->UserParity->currentIndex();
    setup.stopBitIndex = dialog->UserStopBit->currentIndex();
    ApplyPortSetup(*Comm1, setup);
    // The data bits follow the mode: item 1 for RTU, item 0 for ASCII.
    dialog->UserDataBit->setCurrentIndex(setup.rtu ? 1 : 0);
    // A gateway takes a request in much less time than the slowest line needs for it: the
    // timer ticks as at the highest baud rate.
    const bool network = ParsePortName(Comm1->CommName()).IsNetwork();
    // On a network port with a baud box of N items the tick of item N−1 is used whatever baud is
    // shown.
    const int tick = TickMsForBaudIndex(network ? dialog->UserBaud->count() - 1 : dialog->UserBaud->currentIndex());
    // A tick of zero or less keeps the previous tickMs.
    if (tick > 0)
        engineState.tickMs = tick;
    UpcSend->stop();
    // Stopping and starting makes the new interval count from now.
    UpcSend->setInterval(engineState.tickMs);
    UpcSend->start();
    ApplyPortTiming(engineState, *Comm1, fastPolling->Gap());
    // The prefix of status panel 0, which ShowPortState completes with the port state.
    protocolText = QStringLiteral("          Protocol :  ") + Comm1->CommName() + QStringLiteral(", ")
                   + dialog->ModbusMode->currentText() + QStringLiteral(", ") + dialog->UserBaud->currentText()
                   + QStringLiteral(", ") + dialog->UserDataBit->currentText() + QStringLiteral(", ")
                   + dialog->UserParity->currentText() + QStringLiteral(", ") + dialog->UserStopBit->currentText();
    Comm1->OpenPort();
    // For a port still connecting, OnOpenFinished redraws the panel again once the attempt ends.
    ShowPortState();
    LogPortNotOpen();
}

// The search has the port to itself: the send timer stops, and so does the fine wake-up of
// fast polling, so that nothing of the window is sent or examined until it has ended. A
// request of the window on the line then ends as unanswered.
void TForm1::FindDrives1Click()
{
    TFindDrives::Host host;
    host.comm = Comm1;
    host.protocolLine = [this] {
        TProtocolSet *dialog = ProtocolSet;
        // Mode item 1 is RTU, as useSettings below sets it.
        return SearchLine{dialog->ModbusMode->currentIndex() == 1, dialog->UserBaud->currentText().toInt(),
                          dialog->UserParity->currentIndex(), dialog->UserStopBit->currentIndex()};
    };
    auto fastPollingWas = std::make_shared<bool>(false);
    host.pauseLine = [this, fastPollingWas] {
        UpcSend->stop();
        *fastPollingWas = std::exchange(engineState.fastPolling, false);
    };
    host.resumeLine = [this, fastPollingWas] {
        engineState.fastPolling = *fastPollingWas;
        UpcSend->start();
    };
    host.useSettings = [this](const SearchFind &find) {
        TProtocolSet *dialog = ProtocolSet;
        dialog->ModbusMode->setCurrentIndex(find.line.rtu ? 1 : 0);
        dialog->ModbusModeChange();
        // indexOf gives -1 for a baud missing from LineChoices::BaudRates, which clears the box.
        dialog->UserBaud->setCurrentIndex(LineChoices::BaudRates.indexOf(QString::number(find.line.baud)));
        dialog->UserParity->setCurrentIndex(find.line.parityIndex);
        dialog->UserStopBit->setCurrentIndex(find.line.stopBitIndex);
        TabSheet1->MachineID->setCurrentText(QString::number(find.address));
        // The found settings are applied as if OK had been pressed in the protocol dialog.
        ApplyProtocolSettings();
    };
    auto *finder = new TFindDrives(std::move(host), this);
    finder->setAttribute(Qt::WA_DeleteOnClose);
    finder->show();
}

// Once per failed open: the requests that follow end as time-outs, each on a line of its own.
void TForm1::LogPortNotOpen()
{
    // Nothing is logged for a port that is open, still connecting, or has no open error.
    if (Comm1->PortOpen() || Comm1->Connecting() || Comm1->PortOpenError().isEmpty())
        return;
    engine->PortNotOpen(Comm1->CommName() + (Comm1->IsNetwork() ? QStringLiteral(" not connected: ")
                                                                : QStringLiteral(" not open: "))
                        + Comm1->OpenFailureText() + AbsentAdapterText());
}

// A stored adapter that is not plugged in is named as such: its by-id name alone does not say
// that the device is missing rather than broken.
QString TForm1::AbsentAdapterText() const
{
    const QString note = SerialPortCatalogue::AbsenceNote(Comm1->CommName(), ProtocolSet->portRoots());
    // Parenthesised after the failure text, or empty when there is no note.
    return note.isEmpty() ? QString() : QStringLiteral(" (") + note + QStringLiteral(")");
}

QString TForm1::LineDescription() const
{
    const TParity parity = Comm1->Parity();
    // Odd gives 'O', even 'E', any other parity 'N'; stop bits other than two count as one, e.g.
    // COM1, 9600, 8, 'E', 1.
    const char letter = parity == TParity::Odd ? 'O' : parity == TParity::Even ? 'E' : 'N';
    return WalkRules::LineDescription(Comm1->CommName(), int(Comm1->BaudRate()), Comm1->DataBits(), letter,
                                      Comm1->StopBits() == TStopBits::_2 ? 2 : 1);
}

ReplyWindowFit::LineSpeed TForm1::LineSpeed() const
{
    ReplyWindowFit::LineSpeed line;
    line.baud = int(Comm1->BaudRate());
    // RTU is taken from eight data bits.
    line.rtu = Comm1->DataBits() == 8;
    line.bitsPerCharacter = TimingOfPort(*Comm1, fastPolling->Gap()).bitsPerCharacter;
    line.network = Comm1->IsNetwork();
    return line;
}

void TForm1::ShowPortState()
{
    // The open error and its reason go to the panel's tool tip.
    QString reason;
    if (!Comm1->PortOpenError().isEmpty())
        reason = Comm1->PortOpenError() + QStringLiteral(": ") + Comm1->PortOpenErrorReason();
    QString text = protocolText + FastPolling::StatusText(engineState);
    bool alarm = true;
    // A gateway may take seconds to answer or fail for reasons of the network: its state is
    // shown on the panel itself.
    if (Comm1->Connecting()) {
        text += QStringLiteral("   connecting ...");
        alarm = false;
    } else if (Comm1->IsNetwork() && !Comm1->PortOpen()) {
        text += QStringLiteral("   not connected: ") + Comm1->PortOpenErrorReason();
    } else if (!Comm1->PortOpen() && !Comm1->PortOpenError().isEmpty()) {
        text += QStringLiteral("   not open: ") + Comm1->OpenFailureText() + AbsentAdapterText();
        reason += QStringLiteral("\nCheck the port name and the device, then press OK under Protocol to try again.");
    } else if (Comm1->PortOpen() && engine->LineBusy()) {
        text += QStringLiteral("   ") + QString::fromLatin1(ModbusEngine::LineBusyText);
        reason = QString::fromLatin1(ModbusEngine::LineBusyText);
    } else {
        alarm = false;
    }
    // Values read from the drive of a line that is not open would pass for its present state.
    if (!Comm1->PortOpen() && !Comm1->Connecting())
        TabSheet1->ClearMotorStatus();
    // Panel 0 alone carries the port state.
    setStatusPanel(0, text, reason, alarm);
}

void TForm1::Comm1RequestHangup()
{
    // The reader and the writer may both report the same loss; the first report closes.
    if (!Comm1->PortOpen())
        return;
    const QString name = Comm1->CommName();
    const QString reason = Comm1->HangupReason();
    const bool network = Comm1->IsNetwork();
    // Let go at once: a re-plugged adapter gets its old device name back only when no
    // program holds that device any more.
    Comm1->ClosePort();

    QStringList stopped;
    // Running jobs are noted before the engine hears of the loss, since that ends their requests.
    if (cloneModule->TransferRunning())
        stopped << QStringLiteral("The clone transfer was stopped.");
    // The engine ends the walk's request as the port's loss; the walk is told first.
    const bool readAll = paramWalks->reading();
    const bool writeAll = paramWalks->writing();
    if (readAll || writeAll)
        paramWalks->StopForLostPort();
    // Only a dialog whose comparison is still walking is cancelled.
    const bool comparing = compareDialog && paramCompare->walking();
    if (comparing)
        compareDialog->CancelClick();
    engine->PortLost(name + QStringLiteral(" lost: ") + reason);
    // The period scan is stopped through its own button handler, after the engine has taken the
    // loss.
    if (engineState.periodScanRunning) {
        TabSheet1->UPeriodScanClick();
        stopped << QStringLiteral("The period scan was stopped.");
    }
    if (comparing)
        stopped << QStringLiteral("The comparison was stopped.");
    if (readAll || writeAll) {
        stopped << (readAll ? QStringLiteral("Read all was stopped.") : QStringLiteral("Write all was stopped."));
    }
    if (engineState.sequenceRunning) {
        sequenceRunner->Stop();
        stopped << QStringLiteral("The user command sequence was stopped.");
    }

    const QString reopen =
        network ? QStringLiteral("Check the gateway and the network, then press OK under Protocol to connect again.")
                : QStringLiteral("Plug the adapter back in, then press OK under Protocol to reopen the port.");
    // The loss text stays red with the reopen hint as tool tip until the protocol is applied
    // again.
    setStatusPanel(0, QStringLiteral("          Protocol :  ") + name + QStringLiteral(" lost: ") + reason, reopen, true);
    // With nothing running the panel alone tells of the loss, without a message box.
    if (stopped.isEmpty())
        return;
    if (network) {
        UiSeam::instance().information(this, QStringLiteral("The connection to %1 was lost: %2.\n%3\n%4")
                                                 .arg(name, reason, stopped.join(QLatin1Char('\n')), reopen));
    } else {
        UiSeam::instance().information(this, QStringLiteral("The serial port %1 was lost: %2.\n%3\n%4")
                                                 .arg(name, reason, stopped.join(QLatin1Char('\n')), reopen));
    }
}

void TForm1::TornikHelp1Click()
{
    helpMenu->TornikHelp1Click(shared.dataFolder);
}

void TForm1::About1Click()
{
    helpMenu->About1Click(shared.dataFolder);
}

void TForm1::CheckSum1Click()
{
    TCheckSumBox box(this);
    box.exec();
}

void TForm1::SaveCapture1Click()
{
    QString error;
    // The capture is opened again first, since the open at start-up or on clearing may have failed
    // without a word.
    if (!ownCapture->IsOpen() && !ownCapture->Open(QString(), &error)) {
        UiSeam::instance().reportError(this, QStringLiteral("No capture can be kept: the temporary folder %1 cannot be "
                                                             "written (%2).").arg(QDir::tempPath(), error));
        return;
    }
    // Flushed so the frame count and the saved file include frames still buffered.
    ownCapture->Flush();
    if (ownCapture->FramesWritten() == 0) {
        UiSeam::instance().information(this, QStringLiteral("Nothing was sent or received since the log was last "
                                                             "cleared, so there is no capture to save."));
        return;
    }
    const QString path = UiSeam::instance().saveFileName(this, QStringLiteral("Save capture"), QString(),
                                                         QStringLiteral("Capture (*.pcap)"));
    if (path.isEmpty())
        return;
    if (!ownCapture->SaveAs(path, &error))
        UiSeam::instance().reportError(this, QStringLiteral("The capture could not be saved as %1: %2.").arg(path, error));
}

void TForm1::Trend1Click()
{
    // Reuses the trend window while there is one; trendHistory is owned here and keeps growing
    // from status replies while no trend window is open.
    if (!trendWindow) {
        trendWindow = new TrendWindow(trendHistory, this);
        trendWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    trendWindow->show();
    trendWindow->raise();
    trendWindow->activateWindow();
}

void TForm1::SetStatusPanelText(int panel, const QString &text)
{
    setStatusPanel(panel, text);
}

void TForm1::SetInputboxHint(const QString &text)
{
    // Does nothing before the constructor has made InputBox.
    if (InputBox)
        InputBox->InputboxHint->setText(text);
}

QString TForm1::MachineIdText() const
{
    return TabSheet1->MachineID->currentText();
}

int TForm1::CurrentPageIndex() const
{
    return PageControl1->currentIndex();
}

bool TForm1::AddChecksumChecked() const
{
    return UAddChecksum->isChecked();
}

bool TForm1::ErrorCheckChecked() const
{
    return UErrorCheck->isChecked();
}

bool TForm1::TimeoutCheckChecked() const
{
    return UTimeoutCheck->isChecked();
}

bool TForm1::DriveSeriesSelected() const
{
    return TabSheet1->DriveSeries->currentIndex() >= 0;
}

bool TForm1::SeriesTypeChecked() const
{
    return TabSheet1->SeriesType->isChecked();
}

bool TForm1::ArbitraryTypeChecked() const
{
    return TabSheet1->ArbitraryType->isChecked();
}

int TForm1::ParameterRecordCount() const
{
    // 0 while the parameter table is not open.
    return ADOQuery1.isOpen() ? ADOQuery1.recordCount() : 0;
}

void TForm1::createSequenceRunner()
{
    // The runner drives the user define sequence through the engine and reads its options from
    // these toolbar and page widgets; InstallEngineHooks registers it with the engine.
    SequenceControls::Widgets widgets;
    widgets.page = TabSheet3;
    widgets.repeatTimes = URepeatTimes;
    widgets.errorCheck = UErrorCheck;
    widgets.timeoutCheck = UTimeoutCheck;
    widgets.addChecksum = UAddChecksum;
    widgets.protocolButton = UProtocol;
    widgets.runButton = UdefRun;
    widgets.machineId = TabSheet1->MachineID;
    widgets.driveSeries = TabSheet1->DriveSeries;
    sequenceControls = std::make_unique<SequenceControls>(widgets);
    sequenceRunner = std::make_unique<SequenceRunner>(engineState, *engine, *sequenceControls);
    sequenceRunner->InstallEngineHooks();
    SequenceControls::InstallRepeatTimesKeyFilter(URepeatTimes);
    TabSheet3->setCheckBoxPictures(uncheckedImage, checkedImage);
    connect(UdefRun, &QToolButton::clicked, this, &TForm1::UdefRunClick);
    connect(UdefStop, &QToolButton::clicked, this, &TForm1::UdefStopClick);
    connect(UTimeineterval, &QToolButton::clicked, this, &TForm1::UTimeinetervalClick);
    connect(Utimeout, &QToolButton::clicked, this, &TForm1::UtimeoutClick);
}

void TForm1::UdefRunClick()
{
    // RUN and STOP act on the sequence on the user define page and on the drive's start and stop
    // commands on any other page.
    if (PageControl1->currentIndex() == EngineContext::UserDefinePage)
        sequenceRunner->Run();
    else
        ComCommand->UStartClick();
}

void TForm1::UdefStopClick()
{
    if (PageControl1->currentIndex() == EngineContext::UserDefinePage)
        sequenceRunner->Stop();
    else
        ComCommand->UDecStopClick();
}

void TForm1::UTimeinetervalClick()
{
    TTimeInput::Open(engineState, TTimeInput::Setting::PacketInterval, this);
}

void TForm1::UtimeoutClick()
{
    TTimeInput::Open(engineState, TTimeInput::Setting::ReplyTimeout, this);
}

void TForm1::UProtocolClick()
{
    ProtocolSet->show();
    ProtocolSet->raise();
    // The series text goes into the dialog's field each time it is opened.
    ProtocolSet->Edit1->setText(TabSheet1->DriveSeries->currentText());
    // The dialog's box shows engineState, the same choice the Tool menu switch shows.
    ProtocolSet->FastPollingCheck->setChecked(engineState.fastPolling);
}

void TForm1::UmotorScanClick()
{
    UmotorPara->ShowCentred();
}

void TForm1::setStatusPanel(int panel, const QString &text, const QString &toolTip, bool alarm)
{
    StatusPanels[panel]->setText(text);
    StatusPanels[panel]->setToolTip(toolTip);
    // By palette, not style sheet: a style sheet taken off again leaves the label in the
    // application's font instead of the window's.
    QPalette colours = statusBar()->palette();
    // Without alarm the status bar's own palette is set, so a red panel turns normal on the next
    // call.
    if (alarm)
        colours.setColor(QPalette::WindowText, QColor(255, 0, 0));
    StatusPanels[panel]->setPalette(colours);
}

void TForm1::Exit2Click()
{
    close();
}

void TForm1::closeEvent(QCloseEvent *e)
{
    // The flag makes the storing in FormCloseQuery run only once even when close is asked again;
    // the close is accepted in any case.
    if (!m_closing) {
        m_closing = true;
        FormCloseQuery();
    }
    e->accept();
}

void TForm1::FormCloseQuery()
{
    StringGrid *grid = TabSheet3->StringGrid1;
    // The open editor is committed first so text still being typed is stored.
    grid->commitOpenEditor();
    QList<UserCommandRow> rows;
    for (int r = 1; r < grid->RowCount(); ++r) {
        UserCommandRow row;
        row.row = r;
        bool worthStoring = false;
        for (int c = 0; c < 6; ++c) {
            row.cells[c] = grid->Cells(c, r);
            // A row is kept only when a column other than Select holds text; a row with only its
            // Select cell filled is dropped.
            worthStoring |= c > 0 && !row.cells[c].isEmpty();
        }
        if (worthStoring)
            rows.append(row);
    }
    // Without a data folder nothing is stored; the timer and the port are stopped and the user is
    // told which folder was missing.
    if (shared.dataFolder.isEmpty() || !QFileInfo(shared.dataFolder).isDir()) {
        UpcSend->stop();
        const QString folder = shared.dataFolder.isEmpty() ? DataFolder::userDataFolder() : shared.dataFolder;
        UiSeam::instance().reportError(this, QStringLiteral("The data folder %1 does not exist. The user command "
                                                            "list and the settings of this session were not "
                                                            "stored.")
                                                 .arg(folder));
        Comm1->ClosePort();
        return;
    }
    // Each table is stored on its own: one that cannot be written must not cost the
    // user the others, nor the question about the slave address. A table that could not
    // be loaded is written only when the user agrees, after a copy of it is kept.
    openDataConnection();
    if (userCommandsLoaded
        || mayStoreOverDamaged(QStringLiteral("usercmd.dbf"), QStringLiteral("the user command list now shown")))
        userCommandsLoaded = RunHandler([&] { SaveUserCommands(ADOQuery1, rows); }) || userCommandsLoaded;
    if (comProLoaded
        || mayStoreOverDamaged(QStringLiteral("com_pro.dbf"),
                               QStringLiteral("the protocol, scan and sequence settings now in use")))
        comProLoaded = RunHandler([&] { SaveComPro(ADOQuery1, collectComPro(), shared.decimalSeparator); })
                       || comProLoaded;
    // The timer stops before the question, so no traffic runs while the box is open.
    UpcSend->stop();
    const auto answer = UiSeam::instance().messageBox(this, QStringLiteral("Do you want to save changes?"),
                                                      QStringLiteral("Confirm box"),
                                                      QMessageBox::Ok | QMessageBox::Cancel);
    // dspara.dbf is stored only after an OK; the question about a damaged table follows only when
    // it did not load.
    if (answer == QMessageBox::Ok
        && (dsparaLoaded
            || mayStoreOverDamaged(QStringLiteral("dspara.dbf"),
                                   QStringLiteral("the slave address and common parameters now in use")))) {
        // Marked loaded before the save runs, whatever the save's outcome.
        dsparaLoaded = true;
        RunHandler([&] {
            QStringList common;
            for (QLineEdit *edit : TabSheet1->commonParameterEdits())
                common << edit->text();
            SaveDspara(ADOQuery1, shared.slaveRecordOffset, TabSheet1->MachineID->currentText(), common);
        });
    }
    QStringList untouched;
    // Each table still not loaded here, whether refused, failed or never loadable, is named so the
    // user knows those changes were not stored.
    for (const auto &[table, loaded] : {std::pair{"com_pro.dbf", comProLoaded}, std::pair{"dspara.dbf", dsparaLoaded},
                                        std::pair{"usercmd.dbf", userCommandsLoaded}}) {
        if (!loaded)
            untouched << QString::fromLatin1(table);
    }
    if (!untouched.isEmpty()) {
        QStringList lines;
        for (const QString &table : untouched)
            lines << QStringLiteral("%1 was not loaded at start-up and is left untouched.").arg(table);
        lines << QStringLiteral("Changes made to these settings during this session were not stored.");
        UiSeam::instance().information(this, lines.join(QLatin1Char('\n')));
    }
    // The port is closed at the end of the close whatever was stored.
    Comm1->ClosePort();
}
