/*
 * Listens on a serial line without sending, through a ListenPort opened once the engine gives the
 * line up through MonitoredLine, and turns the bytes into frames with a BusMonitor::Listener whose
 * onFrame calls Hear. Hear writes each frame to a pcap capture in a temporary file and keeps it in
 * a ring of the last RingFrames frames, which a timer draws in batches while another flushes the
 * capture and shows the figures. Reading is driven by a socket notifier that arms a short read
 * pause, and a single-shot silence timer wakes the listener when a gap would end a frame. Start
 * must come before any read; Stop reads what is left, finishes the listener, closes the capture
 * and gives the line back. An opened capture is replayed through a new RTU listener into the same
 * ring and list.
 */
#include "monitor/window/BusMonitorWindow.h"

#include "modbus/LineTiming.h"
#include "ui/window/UiSeam.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QTemporaryFile>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

namespace {
// A steady clock, so frame times are not moved by changes to the wall clock; they are kept as
// offsets from m_clockStartNs.
qint64 MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const QString CaptureFilter = QStringLiteral("Capture (*.pcap)");

// A character's time and the inter-frame gap of the line, in microseconds.
std::pair<int, int> LineTimes(const TDeviceSettings &settings, int dataBits)
{
    // A parity bit counts only when parity is set; StopBits _2 gives two stop bits, any other
    // value one.
    const int bits = LineTiming::BitsPerCharacter(dataBits, settings.Parity != TParity::None,
                                                  settings.StopBits == TStopBits::_2 ? 2 : 1);
    return {LineTiming::CharacterUs(int(settings.BaudRate), bits), LineTiming::InterFrameGapUs(int(settings.BaudRate), bits)};
}
} // namespace

// The timers are children of the window and go with it; the list timer runs even when nothing is
// heard, and then returns at once with m_unshown at zero.
BusMonitorWindow::BusMonitorWindow(MonitoredLine line, FrameMeaning::Drive drive, QWidget *parent)
    : QWidget(parent, Qt::Window), m_line(std::move(line)), m_drive(std::move(drive)), m_silence(new QTimer(this)),
      m_figuresTimer(new QTimer(this)), m_listTimer(new QTimer(this)), m_readPause(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Bus Monitor"));
    resize(820, 560);
    StartButton = new QPushButton(QStringLiteral("Start"), this);
    StopButton = new QPushButton(QStringLiteral("Stop"), this);
    StopButton->setEnabled(false);
    SaveCaptureButton = new QPushButton(QStringLiteral("Save capture"), this);
    OpenCaptureButton = new QPushButton(QStringLiteral("Open capture"), this);
    ExportTextButton = new QPushButton(QStringLiteral("Export text"), this);
    ModeBox = new QComboBox(this);
    ModeBox->addItems({QStringLiteral("RTU"), QStringLiteral("ASCII")});
    // Eight data bits choose RTU (index 0), any other size ASCII (index 1).
    ModeBox->setCurrentIndex(m_line.settings().ByteSize == TByteSize::_8 ? 0 : 1);
    SlaveFilter = new QSpinBox(this);
    // -1 shows as "all", and CurrentFilter sets no slave for it.
    SlaveFilter->setRange(-1, 247);
    SlaveFilter->setValue(-1);
    SlaveFilter->setSpecialValueText(QStringLiteral("all"));
    FunctionFilter = new QLineEdit(this);
    FunctionFilter->setPlaceholderText(QStringLiteral("all"));
    // Two hex digits hold any function code byte.
    FunctionFilter->setMaxLength(2);
    FailuresOnly = new QCheckBox(QStringLiteral("Only failures"), this);
    FrameList = new QListWidget(this);
    FrameList->setUniformItemSizes(true);
    QFont fixed(QStringLiteral("Monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    FrameList->setFont(fixed);
    Figures = new QLabel(this);
    Figures->setFont(fixed);
    Figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LineLabel = new QLabel(this);
    PastedFrame = new QLineEdit(this);
    PastedFrame->setPlaceholderText(QStringLiteral("Paste a frame to decode: 01 03 10 00 00 06 C1 08 or :010310000006E6"));
    PastedMeaning = new QLabel(this);
    PastedMeaning->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Framing"), this));
    controls->addWidget(ModeBox);
    controls->addWidget(StartButton);
    controls->addWidget(StopButton);
    controls->addSpacing(16);
    controls->addWidget(new QLabel(QStringLiteral("Slave"), this));
    controls->addWidget(SlaveFilter);
    controls->addWidget(new QLabel(QStringLiteral("Function"), this));
    controls->addWidget(FunctionFilter);
    controls->addWidget(FailuresOnly);
    controls->addStretch();
    auto *files = new QHBoxLayout;
    files->addWidget(LineLabel);
    files->addStretch();
    files->addWidget(new QLabel(QStringLiteral("The list shows the last %1 frames; a capture keeps all.").arg(RingFrames), this));
    files->addWidget(SaveCaptureButton);
    files->addWidget(OpenCaptureButton);
    files->addWidget(ExportTextButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(FrameList, 1);
    layout->addWidget(Figures);
    layout->addLayout(files);
    layout->addWidget(PastedFrame);
    layout->addWidget(PastedMeaning);

    connect(StartButton, &QPushButton::clicked, this, &BusMonitorWindow::Start);
    connect(StopButton, &QPushButton::clicked, this, &BusMonitorWindow::Stop);
    connect(SaveCaptureButton, &QPushButton::clicked, this, &BusMonitorWindow::SaveCapture);
    connect(OpenCaptureButton, &QPushButton::clicked, this, &BusMonitorWindow::OpenCapture);
    connect(ExportTextButton, &QPushButton::clicked, this, &BusMonitorWindow::ExportText);
    // Any change of a filter redraws the whole list from the ring.
    connect(SlaveFilter, &QSpinBox::valueChanged, this, &BusMonitorWindow::ShowList);
    connect(FunctionFilter, &QLineEdit::textChanged, this, &BusMonitorWindow::ShowList);
    connect(FailuresOnly, &QCheckBox::toggled, this, &BusMonitorWindow::ShowList);
    // Each edit decodes the text again, one line of meaning per row of the label.
    connect(PastedFrame, &QLineEdit::textChanged, this,
            [this](const QString &text) { PastedMeaning->setText(FrameMeaning::DecodePasted(text, m_drive).join(u'\n')); });
    m_silence->setSingleShot(true);
    m_silence->setTimerType(Qt::PreciseTimer);
    connect(m_silence, &QTimer::timeout, this, &BusMonitorWindow::ReadLine);
    m_readPause->setSingleShot(true);
    m_readPause->setTimerType(Qt::PreciseTimer);
    // The notifier stays off during the pause and is turned on again only after the batch is read,
    // so bytes arriving in the pause join that batch.
    connect(m_readPause, &QTimer::timeout, this, [this] {
        ReadLine();
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
    connect(m_figuresTimer, &QTimer::timeout, this, &BusMonitorWindow::ShowFigures);
    // The capture is flushed at this pace too, since ShowFigures flushes it.
    m_figuresTimer->setInterval(500);
    connect(m_listTimer, &QTimer::timeout, this, &BusMonitorWindow::ShowNewFrames);
    m_listTimer->start(ListRefreshMs);
}

// The main window may be going away with it: only closing gives the line back.
BusMonitorWindow::~BusMonitorWindow() = default;

void BusMonitorWindow::NewListener(BusMonitor::Framing framing, int characterUs, int gapUs)
{
    // A new listener drops the ring and the list, so frames of another framing or timing never mix
    // with the new ones.
    m_framing = framing;
    m_ring.clear();
    m_unshown = 0;
    FrameList->clear();
    m_listener = std::make_unique<BusMonitor::Listener>(framing, characterUs, gapUs);
}

// The window's scheduler must not send while the monitor listens: the line is taken only
// once the engine has stopped its send timer and closed its port, and is given back (the
// port reopened, the timer started) on Stop.
void BusMonitorWindow::Start()
{
    // A line the engine cannot give up now leaves everything as it was.
    if (Listening() || !m_line.takeLine())
        return;
    const TDeviceSettings settings = m_line.settings();
    QString error;
    if (!m_port.Open(m_line.devicePath(), settings, &error)) {
        // The engine gets its port back at once when the listening port cannot be opened.
        m_line.giveLineBack();
        UiSeam::instance().reportError(this, QStringLiteral("Cannot listen: ") + error);
        return;
    }
    const auto [characterUs, gapUs] = LineTimes(settings, DataBitsOf(settings.ByteSize));
    NewListener(ModeBox->currentIndex() == 0 ? BusMonitor::Framing::Rtu : BusMonitor::Framing::Ascii, characterUs, gapUs);
    // The wall start and the monotonic start are taken together: startUs counts from
    // m_clockStartNs, so its wall time is m_wallStartUs plus startUs.
    m_wallStartUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    m_clockStartNs = MonotonicNs();
    m_listener->onFrame = [this](const BusMonitor::Frame &frame) { Hear(frame, m_wallStartUs + frame.startUs); };
    // When the temporary file cannot be opened, listening goes on without a capture.
    m_captureFile = std::make_unique<QTemporaryFile>();
    if (m_captureFile->open())
        m_capture.Open(m_captureFile->fileName(), &error);
    m_notifier = new QSocketNotifier(qintptr(m_port.handle()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &BusMonitorWindow::ReadSoon);
    m_figuresTimer->start();
    LineLabel->setText(QStringLiteral("Listening on %1 at %2 baud; nothing is sent").arg(m_line.devicePath()).arg(settings.BaudRate));
    StartButton->setEnabled(false);
    StopButton->setEnabled(true);
    ModeBox->setEnabled(false);
}

void BusMonitorWindow::Stop()
{
    if (!Listening())
        return;
    // Bytes still waiting are read while Listening is true, before the port closes.
    ReadLine();
    delete m_notifier;
    m_notifier = nullptr;
    m_readPause->stop();
    m_silence->stop();
    m_figuresTimer->stop();
    m_port.Close();
    // Finish comes before m_capture.Close, so that any frame it hands to Hear still reaches the
    // file.
    m_listener->Finish();
    m_capture.Close();
    m_line.giveLineBack();
    ShowNewFrames();
    ShowFigures();
    LineLabel->setText(QStringLiteral("Stopped"));
    StartButton->setEnabled(true);
    StopButton->setEnabled(false);
    ModeBox->setEnabled(true);
}

// A busy line is read in batches, ReadPauseMs apart: a read for every few bytes would cost
// more than the frames themselves. The bytes of a batch are timed back from its read, so
// that a reply's start is exact and its request's end may seem up to the pause later.
void BusMonitorWindow::ReadSoon()
{
    // The pause collects a batch; the notifier would otherwise fire for every few bytes.
    m_notifier->setEnabled(false);
    m_readPause->start(ReadPauseMs);
}

// Every byte there is read before the silence is judged, so that a late read cannot pass
// for a silent line.
void BusMonitorWindow::ReadLine()
{
    if (!Listening())
        return;
    QByteArray bytes;
    QString error;
    const bool working = m_port.Read(bytes, 0, &error);
    // Every byte of the batch gets this one time, microseconds since Start.
    const qint64 nowUs = (MonotonicNs() - m_clockStartNs) / 1000;
    m_listener->Feed(bytes, nowUs);
    m_listener->Poll(nowUs);
    // The line is looked at again when a silence would end something, not on every tick,
    // so that a busy line costs a wake-up a read and an idle one none.
    if (const auto nextUs = m_listener->NextPollUs())
        m_silence->start(int(std::clamp<qint64>((*nextUs - nowUs + 999) / 1000, 1, 60000)));
    else
        m_silence->stop();
    // A failed read stops only after the bytes it did read were fed and polled.
    if (!working) {
        Stop();
        LineLabel->setText(QStringLiteral("Stopped: ") + error);
    }
}

void BusMonitorWindow::Hear(const BusMonitor::Frame &frame, qint64 wallUs)
{
    m_capture.Write(frame, wallUs);
    // The ring drops its oldest frame beyond RingFrames, and m_unshown is capped at the ring's
    // size so ShowNewFrames never starts before its first entry: 6000 frames between refreshes
    // leave 5000 to draw.
    m_ring.push_back({frame, wallUs});
    if (m_ring.size() > std::size_t(RingFrames))
        m_ring.pop_front();
    m_unshown = std::min(m_unshown + 1, m_ring.size());
}

void BusMonitorWindow::ShowNewFrames()
{
    if (m_unshown == 0)
        return;
    const BusMonitor::Filter filter = CurrentFilter();
    FrameList->setUpdatesEnabled(false);
    // Walks only the last m_unshown entries, the frames heard since the last draw.
    for (auto heard = m_ring.end() - qsizetype(m_unshown); heard != m_ring.end(); ++heard) {
        if (!filter.Accepts(heard->frame))
            continue;
        auto *item = new QListWidgetItem(FrameMeaning::TextLine(heard->frame, heard->wallUs, m_drive, m_framing), FrameList);
        if (heard->frame.failed())
            item->setForeground(Qt::red);
    }
    m_unshown = 0;
    // Trims the list to RingFrames rows; with a filter set it may hold fewer.
    while (FrameList->count() > RingFrames)
        delete FrameList->takeItem(0);
    FrameList->setUpdatesEnabled(true);
    FrameList->scrollToBottom();
}

BusMonitor::Filter BusMonitorWindow::CurrentFilter() const
{
    BusMonitor::Filter filter;
    if (SlaveFilter->value() >= 0)
        filter.slave = SlaveFilter->value();
    bool ok = false;
    // Read as hex, so "10" is function 0x10; empty or non-hex text sets no function and accepts
    // all.
    const int function = FunctionFilter->text().toInt(&ok, 16);
    if (ok)
        filter.function = function;
    filter.failuresOnly = FailuresOnly->isChecked();
    return filter;
}

void BusMonitorWindow::ShowList()
{
    m_unshown = 0;
    FrameList->clear();
    const BusMonitor::Filter filter = CurrentFilter();
    for (const Heard &heard : m_ring) {
        if (!filter.Accepts(heard.frame))
            continue;
        auto *item = new QListWidgetItem(FrameMeaning::TextLine(heard.frame, heard.wallUs, m_drive, m_framing), FrameList);
        if (heard.frame.failed())
            item->setForeground(Qt::red);
    }
}

// The capture is written out with the figures, not a write for each frame.
void BusMonitorWindow::ShowFigures()
{
    // Flushes the capture on the figures timer, every 500 ms while listening, rather than on each
    // frame.
    m_capture.Flush();
    if (m_listener)
        Figures->setText(FrameMeaning::FigureLines(m_listener->Figures()).join(u'\n'));
}

void BusMonitorWindow::SaveCapture()
{
    // No capture exists before the first Start; after Stop the file stays until the next Start
    // replaces it.
    if (!m_captureFile)
        return;
    const QString path = UiSeam::instance().saveFileName(this, QStringLiteral("Save capture"), QString(), CaptureFilter);
    if (path.isEmpty())
        return;
    m_capture.Flush();
    QString error;
    if (!PcapCapture::SaveCopy(m_captureFile->fileName(), path, &error))
        UiSeam::instance().reportError(this, QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + error);
}

void BusMonitorWindow::OpenCapture()
{
    // Opening a capture replaces the listener, so it is refused while listening.
    if (Listening())
        return;
    const QString path = UiSeam::instance().openFileName(this, QStringLiteral("Open capture"), QString(), CaptureFilter);
    if (path.isEmpty())
        return;
    QList<PcapCapture::Packet> packets;
    QString error;
    if (!PcapCapture::Read(path, &packets, &error)) {
        UiSeam::instance().reportError(this, error);
        return;
    }
    // A capture holds RTU frames, of 8 data bits.
    const auto [characterUs, gapUs] = LineTimes(m_line.settings(), 8);
    NewListener(BusMonitor::Framing::Rtu, characterUs, gapUs);
    // Replayed frames carry their capture time stamps, already wall times, so startUs is shown as
    // it is.
    m_listener->onFrame = [this](const BusMonitor::Frame &frame) { Hear(frame, frame.startUs); };
    PcapCapture::Replay(packets, *m_listener, characterUs, gapUs);
    ShowNewFrames();
    ShowFigures();
    LineLabel->setText(path);
}

void BusMonitorWindow::ExportText()
{
    const QString path = UiSeam::instance().saveFileName(this, QStringLiteral("Export text"), QString(), QStringLiteral("Text (*.txt)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        UiSeam::instance().reportError(this, QStringLiteral("Cannot write ") + path);
        return;
    }
    QTextStream out(&file);
    // Only the rows drawn are written, so the export follows the filters, and the figures follow
    // them.
    for (int row = 0; row < FrameList->count(); ++row)
        out << FrameList->item(row)->text() << '\n';
    out << Figures->text() << '\n';
}

void BusMonitorWindow::closeEvent(QCloseEvent *event)
{
    // Stop returns at once when not listening; when listening, closing is what gives the line
    // back.
    Stop();
    event->accept();
}
