#pragma once

#include "modbus/BusMonitor.h"
#include "monitor/FrameMeaning.h"
#include "monitor/PcapCapture.h"
#include "serial/ListenPort.h"

#include <QWidget>
#include <deque>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSocketNotifier;
class QSpinBox;
class QTemporaryFile;
class QTimer;

// The line a monitor listens on, and how it gets it from the window's engine: `takeLine`
// pauses the scheduler and closes the engine's port (false when it cannot be had now),
// `giveLineBack` reopens it and lets the scheduler run again.
struct MonitoredLine
{
    std::function<QString()> devicePath;
    std::function<TDeviceSettings()> settings;
    std::function<bool()> takeLine;
    std::function<void()> giveLineBack;
};

// "Bus Monitor": listens on the line without sending and lists the frames heard with their
// meaning, bad frames red; filters, figures per slave, and captures saved, opened and
// exported as text.
class BusMonitorWindow : public QWidget
{
    Q_OBJECT

public:
    // The list keeps the last RingFrames frames; a capture keeps every one.
    static constexpr int RingFrames = 5000;

    BusMonitorWindow(MonitoredLine line, FrameMeaning::Drive drive, QWidget *parent = nullptr);
    ~BusMonitorWindow() override;

    QPushButton *StartButton;
    QPushButton *StopButton;
    QPushButton *SaveCaptureButton;
    QPushButton *OpenCaptureButton;
    QPushButton *ExportTextButton;
    QComboBox *ModeBox;
    QSpinBox *SlaveFilter;      // -1: every slave
    QLineEdit *FunctionFilter;  // hex, empty: every function
    QCheckBox *FailuresOnly;
    QListWidget *FrameList;
    QLabel *Figures;
    QLabel *LineLabel;
    // Decodes one pasted frame, hex or ASCII text, and says whether its checksum is right.
    QLineEdit *PastedFrame;
    QLabel *PastedMeaning;

    void Start();
    void Stop();
    bool Listening() const { return m_port.IsOpen(); }
    // What was heard since Start or the capture opened; null before.
    const BusMonitor::Listener *listener() const { return m_listener.get(); }

private:
    struct Heard
    {
        BusMonitor::Frame frame;
        qint64 wallUs = 0;
    };
    void NewListener(BusMonitor::Framing framing, int characterUs, int gapUs);
    void Hear(const BusMonitor::Frame &frame, qint64 wallUs);
    void ReadSoon();
    void ReadLine();
    void ShowList();
    void ShowNewFrames();
    void ShowFigures();
    BusMonitor::Filter CurrentFilter() const;
    void SaveCapture();
    void OpenCapture();
    void ExportText();
    void closeEvent(QCloseEvent *event) override;

    MonitoredLine m_line;
    FrameMeaning::Drive m_drive;
    ListenPort m_port;
    std::unique_ptr<BusMonitor::Listener> m_listener;
    BusMonitor::Framing m_framing = BusMonitor::Framing::Rtu;
    std::deque<Heard> m_ring;
    PcapCapture::Writer m_capture;
    std::unique_ptr<QTemporaryFile> m_captureFile;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_silence;
    QTimer *m_figuresTimer;
    // Frames heard since the list was last drawn: a busy line adds them in batches, a few
    // times a second. Drawing the rows costs more than hearing the frames, and on a full
    // line they pass faster than anyone reads them.
    std::size_t m_unshown = 0;
    static constexpr int ListRefreshMs = 250;
    QTimer *m_listTimer;
    static constexpr int ReadPauseMs = 2;
    QTimer *m_readPause;
    qint64 m_wallStartUs = 0;
    qint64 m_clockStartNs = 0;
};
