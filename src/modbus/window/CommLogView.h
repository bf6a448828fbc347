#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

class CommLog;
class QAction;
class QMenu;

// The read-only log box of the main window ("SendRevHistory"): renders the lines of a
// CommLog, failed transactions in red, keeps the caret at the end, and offers the pop-up
// menu "Select All", "Clear", "Copy", "Save capture...". A plain-text box lays out only the lines that change
// and those on screen, so the cost of an append does not grow with the log.
//
// The log changes at every request: in fast polling hundreds of times a second, on a noisy
// line at every tick of the send timer. Changes are gathered and drawn together, at most
// once every RefreshMs; after a quiet moment at the next turn of the event loop. So the box
// is laid out and painted a few times a second and not for every request.
class CommLogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int RefreshMs = 100;

    explicit CommLogView(CommLog &log, QWidget *parent = nullptr);

    QMenu *PopupMenu1;
    QAction *Selectall1;
    QAction *clear1;
    QAction *copy1;
    QAction *SaveCapture1;

    void Selectall1Click();
    // Clearing also resets the engine's counters, so the owner of the engine does it.
    void clear1Click();
    void copy1Click();

signals:
    void ClearRequested();
    // The traffic since the last Clear as a capture file: the owner of the engine keeps it.
    void SaveCaptureRequested();

private:
    void RenderAll();
    void AppendLogLine(int line, bool inNewBlock);
    void MarkAllShown();
    void OnFirstLineRemoved();
    void OnLineAppended();
    void OnLastLineChanged(qsizetype unchangedLength);
    void OnCleared();
    void Changed();
    // Brings the box up to the log: drops the lines the log dropped, mends the last line
    // shown and adds the new ones.
    void ShowChanges();
    void ColourLastLine();
    void MoveCaretToEnd();

    CommLog &log_;
    QTimer refresh_;
    QElapsedTimer sinceShown_;
    bool changed_ = false;
    int shownLines_ = 0;
    int removedUnshown_ = 0;           // the oldest lines shown that the log has dropped
    int appendedUnshown_ = 0;          // the newest lines of the log not shown yet
    qsizetype lastLineShownUpTo_ = -1; // the last line shown is stale after this many characters
};
