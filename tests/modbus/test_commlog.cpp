#include "modbus/CommLogView.h"
#include "modbus/test_engine_fakes.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTextBlock>
#include <gtest/gtest.h>

using FrameCodec::AsciiFrame;

namespace {
QString Request(int n)
{
    return QStringLiteral("0106200000") + FrameCodec::ByteToHex(uint8_t(n));
}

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
} // namespace

TEST(CommLog, KeepsTheLast101LinesOldestFirst)
{
    EngineRig rig(7);
    rig.context.machineId = QStringLiteral("0");
    CommLogView view(rig.log);
    for (int n = 0; n < 150; ++n)
        rig.engine.SendRequest(Request(n));
    ASSERT_EQ(rig.log.LineCount(), 101);
    EXPECT_TRUE(rig.log.Line(0).contains(Request(49)));
    EXPECT_TRUE(rig.log.Line(100).contains(Request(149)));
    EXPECT_EQ(view.document()->blockCount(), 101);
    EXPECT_EQ(view.toPlainText(), rig.log.Text());
    EXPECT_EQ(view.textCursor().position(), view.document()->characterCount() - 1) << "caret at the end";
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
    rig.engine.SendRequest(QStringLiteral("010310000001"));

    ASSERT_EQ(rig.log.LineCount(), 3);
    EXPECT_TRUE(rig.log.IsLineRed(0));
    EXPECT_FALSE(rig.log.IsLineRed(1));
    EXPECT_FALSE(rig.log.IsLineRed(2));
    const QTextBlock first = view.document()->firstBlock();
    EXPECT_TRUE(BlockIsRed(first));
    EXPECT_FALSE(BlockHasRed(first.next()));
    EXPECT_FALSE(BlockHasRed(first.next().next()));
    EXPECT_TRUE(first.next().text().endsWith(QStringLiteral("  ----- R >   :01030213885F/x0D/x0A")));

    // Removing the oldest line keeps the colours of the others.
    rig.context.machineId = QStringLiteral("0");
    for (int n = 0; n < 100; ++n)
        rig.engine.SendRequest(Request(n));
    EXPECT_FALSE(rig.log.IsLineRed(0));
    EXPECT_FALSE(BlockHasRed(view.document()->firstBlock()));
}

TEST(CommLog, ClearResetsTheCountersAndALateSuffixGetsItsOwnLine)
{
    EngineRig rig(7);
    CommLogView view(rig.log);
    int clearRequests = 0;
    QObject::connect(&view, &CommLogView::ClearRequested, [&] {
        ++clearRequests;
        rig.engine.ClearLogAndCounters();
    });
    rig.engine.SendRequest(QStringLiteral("010310000001"));
    rig.TickUntilExamined();
    rig.engine.SendRequest(QStringLiteral("010310000001"));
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

    rig.TickUntilExamined();
    EXPECT_EQ(rig.state.timeoutCount, 1);
    ASSERT_EQ(rig.log.LineCount(), 1);
    EXPECT_EQ(rig.log.Line(0), QStringLiteral("  -----> No response!   "));
    EXPECT_TRUE(rig.log.IsLineRed(0));
    EXPECT_EQ(view.toPlainText(), rig.log.Line(0));
    EXPECT_TRUE(BlockIsRed(view.document()->firstBlock()));

    rig.engine.SendRequest(QStringLiteral("010310000001"));
    EXPECT_EQ(rig.log.LineCount(), 2);
    EXPECT_FALSE(rig.log.IsLineRed(1));
}

TEST(CommLog, LineBreaksOfARawReplyStayOnTheTransactionLine)
{
    EngineRig rig(7);
    CommLogView view(rig.log);
    rig.engine.SendRequest(QStringLiteral("010310000001"));
    rig.Receive("01030\r\n");
    rig.TickUntilExamined();
    ASSERT_EQ(rig.log.LineCount(), 1);
    EXPECT_TRUE(rig.log.Line(0).endsWith(QStringLiteral("  ----- R >   01030/x0D/x0A")));
    EXPECT_EQ(view.document()->blockCount(), 1);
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
    EXPECT_EQ(captions, (QStringList{"Select All", "Clear", "Copy"}));

    log.AppendSendLine(QStringLiteral("first"));
    log.AppendSendLine(QStringLiteral("second"));
    view.Selectall1->trigger();
    EXPECT_EQ(view.textCursor().selectedText(), QStringLiteral("first") + QChar(QChar::ParagraphSeparator) + "second");
    view.copy1->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first\nsecond"));
}
