#pragma once

// The main window on a pseudo-terminal whose far end is a scripted drive answering
// Modbus ASCII on the test's event loop, with a parameter table of the test's own.

#include "ParamTestRig.h"

#include "app/Application.h"
#include "app/MainWindow.h"
#include "params/ParamPage.h"
#include "params/ParameterWalk.h"
#include "params/ReadWriteAll.h"
#include "support/TempDataFolder.h"

#include <QSocketNotifier>
#include <QTabWidget>
#include <QTest>
#include <memory>
#include <pty.h>
#include <unistd.h>

// The scripted drive (ParamTestRig.h) on the master side of a pseudo-terminal: every
// request that comes over the line lands in `drive.requests` as body text.
class ParamLineDrive
{
public:
    ParamLineDrive()
    {
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("no pseudo-terminal available");
        ttyPath = QString::fromLocal8Bit(name);
        m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Receive(); });
    }
    ~ParamLineDrive()
    {
        m_notifier.reset();
        ::close(m_master);
        ::close(m_slave);
    }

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
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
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
            if (::write(m_master, wire.constData(), size_t(wire.size())) != wire.size())
                throw std::runtime_error("the scripted drive could not answer");
        }
    }

    int m_master = -1;
    int m_slave = -1;
    QByteArray m_pending;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The window shown on the parameter page, ASCII at 115200 baud (20 ms ticks), slave 1.
class ParamWindowOnLine
{
public:
    explicit ParamWindowOnLine(const std::vector<ParamRow> &rows, int replyTimeoutMs = 60)
    {
        seam = ScriptedUiSeam::Install();
        DecimalSeparator::OverrideForTests(QStringLiteral("."));
        WriteParamTable(folder.table(QStringLiteral("QX70_L.DBF")), rows);
        folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("-1"));
        folder.setComProField(1, QStringLiteral("PORTPATH"), line.ttyPath);
        folder.setComProField(2, QStringLiteral("RX310"), QStringLiteral("0"));
        folder.setComProField(3, QStringLiteral("RX310"), QStringLiteral("7"));
        folder.setComProField(8, QStringLiteral("RX310"), QString::number(replyTimeoutMs));
        form = std::make_unique<TForm1>(folder.path());
        started = RunHandler([this] { form->FormActivate(); });
        form->PageControl1->setCurrentIndex(1);
        form->resize(1200, 800);
        form->show();
        form->activateWindow();
        exposed = QTest::qWaitForWindowActive(form.get());
        page = form->TabSheet2;
    }
    ~ParamWindowOnLine()
    {
        form.reset();
        UiSeam::setInstance(nullptr);
        DecimalSeparator::OverrideForTests(QString());
    }

    // A mouse click in a cell of the parameter grid.
    void ClickCell(int row, const QString &field)
    {
        QTableView *grid = page->DBGrid1;
        const int column = int(form->ADOQuery1.visibleFieldNames().indexOf(field));
        const QModelIndex index = grid->model()->index(row, column);
        grid->scrollTo(index);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
    }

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

    ParamLineDrive line;
    TempProgramFolder folder;
    ScriptedUiSeam *seam = nullptr;
    std::unique_ptr<TForm1> form;
    ParamPage *page = nullptr;
    bool started = false;
    bool exposed = false;
};
