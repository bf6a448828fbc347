/*
 * Renders a CommLog in a read-only text box and keeps it in step with the log's signals without
 * redrawing on every change. The log's signals only update counters: lines dropped from the front,
 * lines appended, and how much of the last line is still valid. A single-shot timer later calls
 * ShowChanges, which applies those counts to the document in one pass and then resets them through
 * MarkAllShown. When every shown line has been dropped, or the log is cleared, the box is rebuilt
 * from the whole log by RenderAll.
 */
#include "modbus/window/CommLogView.h"

#include "modbus/CommLog.h"

#include <QAction>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

CommLogView::CommLogView(CommLog &log, QWidget *parent) : QPlainTextEdit(parent), log_(log)
{
    setObjectName(QStringLiteral("SendRevHistory"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setToolTip(QStringLiteral("It is only remember the last 100 records."));
    QFont small = font();
    small.setStyleHint(QFont::SansSerif);
    small.setPointSize(8);
    setFont(small);

    PopupMenu1 = new QMenu(this);
    Selectall1 = PopupMenu1->addAction(QStringLiteral("Select All"));
    clear1 = PopupMenu1->addAction(QStringLiteral("Clear"));
    copy1 = PopupMenu1->addAction(QStringLiteral("Copy"));
    SaveCapture1 = PopupMenu1->addAction(QStringLiteral("Save capture..."));
    connect(Selectall1, &QAction::triggered, this, &CommLogView::Selectall1Click);
    connect(clear1, &QAction::triggered, this, &CommLogView::clear1Click);
    connect(copy1, &QAction::triggered, this, &CommLogView::copy1Click);
    connect(SaveCapture1, &QAction::triggered, this, &CommLogView::SaveCaptureRequested);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The point arrives relative to the viewport, so the menu is placed by mapping it from there
    // to global coordinates.
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->exec(viewport()->mapToGlobal(at)); });

    connect(&log_, &CommLog::FirstLineRemoved, this, &CommLogView::OnFirstLineRemoved);
    connect(&log_, &CommLog::LineAppended, this, &CommLogView::OnLineAppended);
    connect(&log_, &CommLog::LastLineChanged, this, &CommLogView::OnLastLineChanged);
    connect(&log_, &CommLog::Cleared, this, &CommLogView::OnCleared);
    refresh_.setSingleShot(true);
    connect(&refresh_, &QTimer::timeout, this, &CommLogView::ShowChanges);
    RenderAll();
}

void CommLogView::Selectall1Click()
{
    // Pending changes are drawn first, so Select All and Copy also cover lines that are still
    // waiting for the timer.
    ShowChanges();
    selectAll();
}

void CommLogView::clear1Click()
{
    // The box is not emptied here; it empties only when the log emits Cleared.
    emit ClearRequested();
}

void CommLogView::copy1Click()
{
    ShowChanges();
    copy();
}

void CommLogView::RenderAll()
{
    clear();
    for (int i = 0; i < log_.LineCount(); ++i)
        AppendLogLine(i, i > 0);
    MarkAllShown();
}

void CommLogView::AppendLogLine(int line, bool inNewBlock)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (inNewBlock)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    // The empty format keeps new text from taking the red of the text before the cursor.
    cursor.insertText(log_.Line(line), QTextCharFormat());
    if (log_.IsLineRed(line))
        ColourLastLine();
}

void CommLogView::MarkAllShown()
{
    shownLines_ = log_.LineCount();
    removedUnshown_ = 0;
    appendedUnshown_ = 0;
    lastLineShownUpTo_ = -1;
    MoveCaretToEnd();
}

void CommLogView::OnFirstLineRemoved()
{
    // A line appended and dropped again before it was shown never reaches the box.
    if (removedUnshown_ < shownLines_)
        ++removedUnshown_;
    else
        --appendedUnshown_;
    Changed();
}

void CommLogView::OnLineAppended()
{
    ++appendedUnshown_;
    Changed();
}

// A line not shown yet is shown whole when its turn comes.
void CommLogView::OnLastLineChanged(qsizetype unchangedLength)
{
    // Only while no new line is pending is the log's last line the box's last line. The smallest
    // unchanged prefix over several edits is kept, so a later, longer prefix cannot hide an
    // earlier edit.
    if (appendedUnshown_ == 0)
        lastLineShownUpTo_ = lastLineShownUpTo_ < 0 ? unchangedLength : std::min(lastLineShownUpTo_, unchangedLength);
    Changed();
}

void CommLogView::OnCleared()
{
    // A timer that is still running then finds nothing to do in ShowChanges.
    changed_ = false;
    RenderAll();
}

void CommLogView::Changed()
{
    changed_ = true;
    if (!refresh_.isActive())
        refresh_.start(sinceShown_.isValid() ? int(std::max<qint64>(0, RefreshMs - sinceShown_.elapsed())) : 0);
}

void CommLogView::ShowChanges()
{
    if (!std::exchange(changed_, false))
        return;
    refresh_.stop();
    sinceShown_.start();
    // Every shown line has gone, so nothing in the box can be kept.
    if (removedUnshown_ >= shownLines_) {
        RenderAll();
        return;
    }
    if (removedUnshown_ > 0) {
        QTextCursor cursor(document()->firstBlock());
        // Moving across n blocks from the first one selects those n lines together with their line
        // breaks.
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, removedUnshown_);
        cursor.removeSelectedText();
    }
    if (lastLineShownUpTo_ >= 0) {
        // This is the index of the last shown line in the log as it stands now, before the
        // appended lines.
        const int logLine = log_.LineCount() - 1 - appendedUnshown_;
        const QTextBlock block = document()->lastBlock();
        QTextCursor cursor(block);
        // block.length() counts the block's separator, so the clamp keeps the cursor inside the
        // text of the line.
        cursor.setPosition(block.position() + int(std::min<qsizetype>(lastLineShownUpTo_, block.length() - 1)));
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(log_.Line(logLine).mid(lastLineShownUpTo_), QTextCharFormat());
        if (log_.IsLineRed(logLine))
            ColourLastLine();
    }
    for (int i = log_.LineCount() - appendedUnshown_; i < log_.LineCount(); ++i)
        AppendLogLine(i, true);
    MarkAllShown();
}

void CommLogView::ColourLastLine()
{
    QTextCursor cursor(document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat red;
    red.setForeground(QColor(255, 0, 0));
    cursor.mergeCharFormat(red);
}

void CommLogView::MoveCaretToEnd()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
}
