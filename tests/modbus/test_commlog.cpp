/*
 * Tests the communication log shared by the engine and its text view. The log keeps the latest 101
 * lines, one per transaction, marks failed ones red, caps a line that junk keeps growing, and is
 * cleared together with the engine's counters. The view mirrors the log but draws quick runs of
 * changes together after a refresh delay. Checks on the log can therefore follow each call at
 * once, while checks on the view wait through ShowsTheLog. Most tests feed an EngineRig by hand;
 * one drives the whole window over a pseudo-terminal pair.
 */
#include "drive/window/DrivePage.h"
#include "modbus/window/CommLogView.h"
#include "modbus/test_engine_fakes.h"
#include "support/PtyPair.h"
#include "support/WindowOnLine.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <random>

using FrameCodec::AsciiFrame;

namespace {
// Body of a write to register 2000H whose last byte is n, so that many requests can be told apart
// in the log; n = 10 gives "01062000000A".
QString Request(int n)
{
    return QStringLiteral("0106200000") + FrameCodec::ByteToHex(uint8_t(n));
}

// True when every fragment is red. A block's length counts its separator, so an empty block
// (length 1) is not taken as red just because no fragment disagrees.
bool BlockIsRed(const QTextBlock &block)
{
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().foreground().color() != QColor(255, 0, 0))
            return false;
    return block.length() > 1;
}

bool BlockHasRed(const QTextBlock &block)
{
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().foreground().color() == QColor(255, 0, 0))
            return true;
    return false;
}

// The box shows the log once the changes it gathers are drawn.
bool ShowsTheLog(const CommLogView &view, const CommLog &log)
{
    // The view draws on its refresh timer, so the comparison is retried for up to 2 s instead of
    // being checked once.
    return QTest::qWaitFor([&] { return view.toPlainText() == log.Text(); }, 2000);
}
} // namespace

TEST(CommLog, KeepsTheLast101LinesOldestFirst)
{
    EngineRig rig(7);
    // Machine id 0 is the Modbus broadcast address: no reply is awaited, so each request writes
    // its line at once.
    rig.context.machineId = QStringLiteral("0");
    CommLogView view(rig.log);
    for (int n = 0; n < 150; ++n)
        rig.engine.SendRequest(Request(n));
    ASSERT_EQ(rig.log.LineCount(), 101);
    EXPECT_TRUE(rig.log.Line(0).contains(Request(49)));
    EXPECT_TRUE(rig.log.Line(100).contains(Request(149)));
    ASSERT_TRUE(ShowsTheLog(view, rig.log));
    EXPECT_EQ(view.document()->blockCount(), 101);
    EXPECT_EQ(view.toPlainText(), rig.log.Text());
    // characterCount includes the document's closing paragraph separator, so the last caret
    // position is one less.
    EXPECT_EQ(view.textCursor().position(), view.document()->characterCount() - 1) << "caret at the end";
}

// Requests back to back (fast polling sends hundreds a second) change the box once at
// first and then only when the changes gathered are drawn, with the caret at the end.
TEST(CommLog, ChangesInQuickSuccessionAreDrawnTogether)
{
    EngineRig rig(7);
    rig.context.machineId = QStringLiteral("0");
    CommLogView view(rig.log);
    int changes = 0;
    // Counts every change made to the view's document, so the test can tell whether the burst
    // below touched it.
    QObject::connect(view.document(), &QTextDocument::contentsChanged, [&] { ++changes; });
    rig.engine.SendRequest(Request(0));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.toPlainText(), rig.log.Text()) << "the first change waits";
    const int changesForTheFirst = changes;
    // The 149 sends run with no turn of the event loop between them, so the view may not change
    // until its gathered changes are drawn.
    for (int n = 1; n < 150; ++n)
        rig.engine.SendRequest(Request(n));
    EXPECT_EQ(changes, changesForTheFirst) << "the box was changed for every request";
    ASSERT_TRUE(ShowsTheLog(view, rig.log));
    EXPECT_EQ(view.textCursor().position(), view.document()->characterCount() - 1) << "caret at the end";

    // After a quiet moment the next change is shown at the next turn of the event loop.
    QTest::qWait(2 * CommLogView::RefreshMs);
    // Two refresh periods with nothing sent leave no change pending, so this one is not held back.
    rig.engine.SendRequest(Request(150));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.document()->lastBlock().text().contains(Request(150)))
        << view.document()->lastBlock().text().toStdString() << " / " << rig.LastLine().toStdString();
}

TEST(CommLog, OnlyFailedLinesAreRed)
{
    EngineRig rig(7);
    CommLogView view(rig.log);
    rig.engine.SendRequest(QStringLiteral("010310000001"));
    rig.TickUntilExamined(); // time-out
    rig.engine.SendRequest(QStringLiteral("010310000001"));
    rig.Receive(AsciiFrame(QStringLiteral("0103021388")));
    rig.TickUntilExamined(); // good reply
    // Still awaiting its reply, this third request has only its send line, in the normal colour.
    rig.engine.SendRequest(QStringLiteral("010310000001"));

    ASSERT_EQ(rig.log.LineCount(), 3);
    EXPECT_TRUE(rig.log.IsLineRed(0));
    EXPECT_FALSE(rig.log.IsLineRed(1));
    EXPECT_FALSE(rig.log.IsLineRed(2));
    ASSERT_TRUE(ShowsTheLog(view, rig.log));
    const QTextBlock first = view.document()->firstBlock();
    EXPECT_TRUE(BlockIsRed(first));
    EXPECT_FALSE(BlockHasRed(first.next()));
    EXPECT_FALSE(BlockHasRed(first.next().next()));
    // LRC of 01 03 02 13 88: the bytes sum to A1H, whose two's complement is 5FH. CR and LF are
    // written out as /x0D/x0A.
    EXPECT_TRUE(first.next().text().endsWith(QStringLiteral("  ----- R >   :01030213885F/x0D/x0A")));

    // Removing the oldest line keeps the colours of the others.
    rig.context.machineId = QStringLiteral("0");
    for (int n = 0; n < 100; ++n)
        rig.engine.SendRequest(Request(n));
    EXPECT_FALSE(rig.log.IsLineRed(0));
    ASSERT_TRUE(ShowsTheLog(view, rig.log));
    EXPECT_FALSE(BlockHasRed(view.document()->firstBlock()));
}

TEST(CommLog, ClearResetsTheCountersAndALateSuffixGetsItsOwnLine)
{
    EngineRig rig(7);
    CommLogView view(rig.log);
    int clearRequests = 0;
    // The view only emits the request; the handler clears through the engine, so the counters
    // reset as well.
    QObject::connect(&view, &CommLogView::ClearRequested, [&] {
        ++clearRequests;
        rig.engine.ClearLogAndCounters();
    });
    rig.engine.SendRequest(QStringLiteral("010310000001"));
    rig.TickUntilExamined();
    rig.engine.SendRequest(QStringLiteral("010310000001"));
    // "bad" is counted as an error, while the first request's silence was counted as a time-out.
    rig.Receive("bad");
    rig.TickUntilExamined();
    rig.engine.SendRequest(QStringLiteral("010310000001")); // outstanding while the log is cleared
    ASSERT_EQ(rig.state.totalCount, 3);

    view.clear1->trigger();
    EXPECT_EQ(clearRequests, 1);
    EXPECT_EQ(rig.log.LineCount(), 0);
    EXPECT_TRUE(view.toPlainText().isEmpty());
    EXPECT_EQ(rig.view.panels.value(1), QStringLiteral("   Total Record   0"));
    EXPECT_EQ(rig.view.panels.value(2), QStringLiteral("   Error Record   0"));
    EXPECT_EQ(rig.view.panels.value(3), QStringLiteral("   Timeout Record   0"));

    // The request sent before the clear now times out; since its send line went with the clear,
    // its outcome starts a line of its own.
    rig.TickUntilExamined();
    EXPECT_EQ(rig.state.timeoutCount, 1);
    ASSERT_EQ(rig.log.LineCount(), 1);
    EXPECT_EQ(rig.log.Line(0), QStringLiteral("  -----> No response!   "));
    EXPECT_TRUE(rig.log.IsLineRed(0));
    ASSERT_TRUE(ShowsTheLog(view, rig.log));
    EXPECT_TRUE(BlockIsRed(view.document()->firstBlock()));

    rig.engine.SendRequest(QStringLiteral("010310000001"));
    EXPECT_EQ(rig.log.LineCount(), 2);
    EXPECT_FALSE(rig.log.IsLineRed(1));
    EXPECT_EQ(view.document()->availableUndoSteps(), 0) << "the log keeps no undo history, also after a Clear";
}

TEST(CommLog, LineBreaksOfARawReplyStayOnTheTransactionLine)
{
    EngineRig rig(7);
    CommLogView view(rig.log);
    rig.engine.SendRequest(QStringLiteral("010310000001"));
    // The reply's CR and LF are logged as /x0D/x0A, so they cannot split the line into more blocks
    // in the view.
    rig.Receive("01030\r\n");
    rig.TickUntilExamined();
    ASSERT_EQ(rig.log.LineCount(), 1);
    EXPECT_TRUE(rig.log.Line(0).endsWith(QStringLiteral("  ----- R >   01030/x0D/x0A")));
    ASSERT_TRUE(ShowsTheLog(view, rig.log));
    EXPECT_EQ(view.document()->blockCount(), 1);
}

TEST(CommLog, JunkWindowsOfOneTransactionStayOnOneCappedRedLine)
{
    EngineRig rig(7);
    CommLogView view(rig.log);
    rig.engine.SendRequest(QStringLiteral("010310000001"));
    // The first junk is the request's bad reply; data that comes while nothing is
    // outstanding is dropped as late, and what it shows lands on the line of the last request.
    const QByteArray junk = ':' + QByteArray(500, 'A');
    // Rebuilds the expected uncapped text: the request line followed by one suffix and the junk
    // for each window.
    QString full = rig.LastLine();
    for (int window = 0; window < 50; ++window) {
        rig.Receive(junk);
        rig.TickUntilExamined();
        // Only the first window answers the request; the 49 after it arrive with nothing
        // outstanding and are logged as late.
        full += QString::fromLatin1(window == 0 ? ModbusEngine::ReplySuffix : ModbusEngine::StaleReplySuffix)
              + QString::fromLatin1(junk);
    }
    // Only the bad reply counts as an error; the late windows are dropped without changing the
    // counters.
    EXPECT_EQ(rig.state.errorCount, 1);
    ASSERT_EQ(rig.log.LineCount(), 1);
    // The first 2048 characters are kept, and the rest is only counted in the tail.
    EXPECT_EQ(rig.log.Line(0), full.left(2048) + QStringLiteral("... (%1 more characters)").arg(full.size() - 2048));
    EXPECT_TRUE(rig.log.IsLineRed(0));
    // Changes that follow each other quickly are shown together a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.document()->firstBlock().text() == rig.log.Line(0); }, 2000));
    EXPECT_EQ(view.document()->blockCount(), 1);
    EXPECT_TRUE(BlockIsRed(view.document()->firstBlock()));
    EXPECT_EQ(view.document()->availableUndoSteps(), 0);

    // Later transactions get lines of their own in the normal colour, and the log keeps
    // 101 lines, the capped one leaving first.
    rig.context.machineId = QStringLiteral("0");
    // 1 + 100 gives 101 lines, so the capped red line is still first; Request(100) below makes 102
    // and pushes it out.
    for (int n = 0; n < 100; ++n)
        rig.engine.SendRequest(Request(n));
    ASSERT_EQ(rig.log.LineCount(), 101);
    EXPECT_TRUE(rig.log.IsLineRed(0));
    ASSERT_TRUE(ShowsTheLog(view, rig.log));
    EXPECT_TRUE(BlockIsRed(view.document()->firstBlock()));
    EXPECT_FALSE(BlockHasRed(view.document()->firstBlock().next()));
    rig.engine.SendRequest(Request(100));
    ASSERT_EQ(rig.log.LineCount(), 101);
    // The new first line is Request(0) with its LRC and CR LF, written as /x0D/x0A.
    EXPECT_TRUE(rig.log.Line(0).endsWith(Request(0) + FrameCodec::LrcOfHexText(Request(0)) + "/x0D/x0A"));
    ASSERT_TRUE(ShowsTheLog(view, rig.log));
    EXPECT_FALSE(BlockHasRed(view.document()->firstBlock()));
    EXPECT_EQ(view.document()->blockCount(), 101);
    EXPECT_EQ(view.toPlainText(), rig.log.Text());
    EXPECT_EQ(view.document()->availableUndoSteps(), 0);
}

TEST(CommLog, WindowOnAFloodedLineKeepsItsTransactionOnOneCappedRedLine)
{
    // The window opens on the slave end of the pseudo-terminal pair; the test writes junk into the
    // other end.
    PtyPair pty;
    WindowOnLine window(pty.slavePath, WindowOnLine::Framing::Ascii);
    ASSERT_TRUE(window.started);
    TForm1 &form = *window.form;
    form.show();
    QTest::mouseClick(form.TabSheet1->UFwdStart, Qt::LeftButton);
    // The start button sends one request, and waiting for the total to reach 1 puts it on the line
    // before any junk arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.engineState.totalCount == 1; }, 5000));

    // Junk at about 11 KB a second for a second and a half: random bytes, runs of hex
    // digits led by ":", stray line ends.
    std::mt19937 random(3);
    // The fixed seed 3 makes every run send the same junk.
    std::uniform_int_distribution<int> byte(0, 255);
    // 150 bursts of at least 115 bytes, 10 ms apart: about 11.5 KB a second for 1.5 s.
    for (int burst = 0; burst < 150; ++burst) {
        QByteArray junk;
        while (junk.size() < 115) {
            switch (byte(random) % 3) {
            case 0: junk += char(byte(random)); break;
            // ":0103" followed by one random byte in uppercase hex of one or two digits, so it
            // looks like the start of a reply.
            case 1: junk += ":0103" + QByteArray::number(byte(random), 16).toUpper(); break;
            default: junk += "\r\n"; break;
            }
        }
        pty.send(junk);
        QTest::qWait(10);
    }
    // Gives the last bursts time to be read and examined before the log is checked.
    QTest::qWait(300);

    const CommLog &log = form.commLog;
    ASSERT_EQ(log.LineCount(), 1) << "junk that opens windows by itself belongs to the last request";
    const QString line = log.Line(0);
    EXPECT_TRUE(line.contains(QStringLiteral(" Send  >   :010620000001")));
    // Exactly 2048 characters, then the count of the characters cut off.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^.{2048}\\.\\.\\. \\(\\d+ more characters\\)$")).match(line).hasMatch())
        << line.size();
    EXPECT_TRUE(log.IsLineRed(0));
    EXPECT_GE(form.engineState.errorCount, 1);
    EXPECT_TRUE(line.contains(QString::fromLatin1(ModbusEngine::StaleReplySuffix)))
        << "junk while nothing is outstanding is dropped as late";
    EXPECT_LE(form.engineState.rxBuffer.size(), 805);
    const QTextBlock shown = form.SendRevHistory->document()->lastBlock();
    EXPECT_EQ(shown.text(), line);
    EXPECT_TRUE(BlockIsRed(shown));
}

TEST(CommLogView, PopupMenuSelectsAndCopiesTheText)
{
    CommLog log;
    CommLogView view(log);
    EXPECT_EQ(view.objectName(), QStringLiteral("SendRevHistory"));
    EXPECT_TRUE(view.isReadOnly());
    QStringList captions;
    for (QAction *action : view.PopupMenu1->actions())
        captions << action->text();
    EXPECT_EQ(captions, (QStringList{"Select All", "Clear", "Copy", "Save capture..."}));

    log.AppendSendLine(QStringLiteral("first"));
    log.AppendSendLine(QStringLiteral("second"));
    view.Selectall1->trigger();
    // selectedText separates blocks with U+2029, while the copy below puts a plain newline on the
    // clipboard.
    EXPECT_EQ(view.textCursor().selectedText(), QStringLiteral("first") + QChar(QChar::ParagraphSeparator) + "second");
    view.copy1->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first\nsecond"));
}
