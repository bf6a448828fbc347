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
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->exec(viewport()->mapToGlobal(at)); });

    connect(&log_, &CommLog::FirstLineRemoved, this, &CommLogView::OnFirstLineRemoved);
    connect(&log_, &CommLog::LineAppended, this, &CommLogView::OnLineAppended);
    connect(&log_, &CommLog::LastLineChanged, this, &CommLogView::OnLastLineChanged);
    connect(&log_, &CommLog::Cleared, this, &CommLogView::OnCleared);
    lastLineRefresh_.setSingleShot(true);
    lastLineRefresh_.setInterval(LastLineRefreshMs);
    connect(&lastLineRefresh_, &QTimer::timeout, this, [this] { ShowLastLine(); });
    RenderAll();
}

void CommLogView::Selectall1Click()
{
    ShowLastLine();
    selectAll();
}

void CommLogView::clear1Click()
{
    emit ClearRequested();
}

void CommLogView::copy1Click()
{
    ShowLastLine();
    copy();
}

void CommLogView::RenderAll()
{
    clear();
    for (int i = 0; i < log_.LineCount(); ++i) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        if (i > 0)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        cursor.insertText(log_.Line(i), QTextCharFormat());
        if (log_.IsLineRed(i))
            ColourLastLine();
    }
    MoveCaretToEnd();
}

void CommLogView::OnFirstLineRemoved()
{
    ShowLastLine();
    QTextCursor cursor(document()->firstBlock());
    if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void CommLogView::OnLineAppended(const QString &line)
{
    ShowLastLine(log_.LineCount() - 2);
    lastLineRefresh_.stop();
    if (log_.LineCount() == 1)
        clear();
    QTextCursor cursor(document());
    if (log_.LineCount() > 1) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    cursor.insertText(line, QTextCharFormat());
    MoveCaretToEnd();
}

void CommLogView::OnLastLineChanged(qsizetype unchangedLength)
{
    lastLineShownUpTo_ = lastLineShownUpTo_ < 0 ? unchangedLength : std::min(lastLineShownUpTo_, unchangedLength);
    if (lastLineRefresh_.isActive())
        return;
    ShowLastLine();
    lastLineRefresh_.start();
}

void CommLogView::OnCleared()
{
    lastLineShownUpTo_ = -1;
    lastLineRefresh_.stop();
    clear();
}

void CommLogView::ShowLastLine()
{
    ShowLastLine(log_.LineCount() - 1);
}

void CommLogView::ShowLastLine(int logLine)
{
    if (lastLineShownUpTo_ < 0 || logLine < 0) {
        lastLineShownUpTo_ = -1;
        return;
    }
    const QTextBlock block = document()->lastBlock();
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + int(lastLineShownUpTo_));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(log_.Line(logLine).mid(lastLineShownUpTo_), QTextCharFormat());
    lastLineShownUpTo_ = -1;
    if (log_.IsLineRed(logLine))
        ColourLastLine();
    MoveCaretToEnd();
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
