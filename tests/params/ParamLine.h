#pragma once

// The main window on a pseudo-terminal whose far end is a scripted drive answering
// Modbus ASCII on the test's event loop, with a parameter table of the test's own.

#include "ParamTestRig.h"

#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "params/window/ParamPage.h"
#include "params/ParameterWalk.h"
#include "params/window/ReadWriteAll.h"
#include "support/PtyPair.h"
#include "support/ModifyDialog.h"
#include "support/TempDataFolder.h"
#include "support/WindowOnLine.h"

#include <QSocketNotifier>
#include <QTabWidget>
#include <QTest>
#include <memory>
#include <unistd.h>

// The scripted drive (ParamTestRig.h) on the master side of a pseudo-terminal: every
// request that comes over the line lands in `drive.requests` as body text.
class ParamLineDrive
{
public:
    ParamLineDrive()
    {
        ttyPath = m_pty.slavePath;
        m_notifier = std::make_unique<QSocketNotifier>(m_pty.master, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Receive(); });
    }
    ~ParamLineDrive() { m_notifier.reset(); }

    // Requests of one function code ("03" or "06") as "register:word", in order.
    QStringList Requests(const char *function) const
    {
        QStringList found;
        for (const QString &body : std::as_const(drive.requests))
            if (body.mid(2, 2) == QLatin1String(function))
                found << body.mid(4, 4) + QLatin1Char(':') + body.mid(8, 4);
        return found;
    }

    ScriptedDrive drive;
    QString ttyPath;

private:
    void Receive()
    {
        char chunk[512];
        const ssize_t n = ::read(m_pty.master, chunk, sizeof chunk);
        if (n <= 0)
            return;
        m_pending.append(chunk, n);
        for (qsizetype end = m_pending.indexOf("\r\n"); end >= 0; end = m_pending.indexOf("\r\n")) {
            const QByteArray frame = m_pending.left(end);
            m_pending.remove(0, end + 2);
            const qsizetype start = frame.lastIndexOf(':');
            if (start < 0 || frame.size() - start <= 3)
                continue;
            const std::optional<QString> reply =
                drive.Answer(QString::fromLatin1(frame.mid(start + 1, frame.size() - start - 3)));
            if (!reply)
                continue;
            const QByteArray wire = FrameCodec::AsciiFrame(*reply);
            if (::write(m_pty.master, wire.constData(), size_t(wire.size())) != wire.size())
                throw std::runtime_error("the scripted drive could not answer");
        }
    }

    PtyPair m_pty;
    QByteArray m_pending;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// What the window needs before it starts: scripted message boxes, "." as the decimal
// separator and the drive on the far end of its line.
struct ParamLineFirst
{
    ParamLineFirst()
    {
        seam = ScriptedUiSeam::Install();
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
    }
    ~ParamLineFirst()
    {
        UiSeam::setInstance(nullptr);
        DecimalSeparator::OverrideForTests(QString());
    }
    ScriptedUiSeam *seam = nullptr;
    ParamLineDrive line;
};

// The window shown on the parameter page, ASCII at 115200 baud (20 ms ticks), slave 1.
class ParamWindowOnLine : public ParamLineFirst, public WindowOnLine
{
public:
    explicit ParamWindowOnLine(const std::vector<ParamRow> &rows, int replyTimeoutMs = 60)
        : WindowOnLine(line.ttyPath, Framing::Ascii, 7, replyTimeoutMs, [&](TempProgramFolder &copy) {
              WriteParamTable(copy.table(QStringLiteral("QX70_L.DBF")), rows);
          })
    {
        exposed = ShowActive(1);
        page = form->TabSheet2;
    }
    ~ParamWindowOnLine() { form.reset(); }

    void ClickCell(int row, const QString &field) { ClickParamCell(*form, row, field); }

    // Waits until the walks are over and no request is on the line.
    bool WalkEnded(int ms = 15000)
    {
        const EngineState &s = form->engineState;
        return QTest::qWaitFor([&] { return !form->parameterWalk->running() && !s.awaitingReply; }, ms);
    }

    QString Stored(int row, const char *field) const
    {
        return form->ADOQuery1.textAt(row, QLatin1String(field));
    }

    ParamPage *page = nullptr;
    bool exposed = false;
};
