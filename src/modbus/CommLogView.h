#pragma once

#include <QPlainTextEdit>

class CommLog;
class QAction;
class QMenu;

// The read-only log box of the main window ("SendRevHistory"): renders the lines of a
// CommLog, failed transactions in red, keeps the caret at the end, and offers the pop-up
// menu "Select All", "Clear", "Copy". A plain-text box lays out only the lines that change
// and those on screen, so the cost of an append does not grow with the log.
class CommLogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit CommLogView(CommLog &log, QWidget *parent = nullptr);

    QMenu *PopupMenu1;
    QAction *Selectall1;
    QAction *clear1;
    QAction *copy1;

    void Selectall1Click();
    // Clearing also resets the engine's counters, so the owner of the engine does it.
    void clear1Click();
    void copy1Click();

signals:
    void ClearRequested();

private:
    void RenderAll();
    void OnFirstLineRemoved();
    void OnLineAppended(const QString &line);
    void OnLastLineChanged(qsizetype unchangedLength);
    void ColourLastLine();
    void MoveCaretToEnd();

    CommLog &log_;
};
