#pragma once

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
// On a noisy line the last line changes at every tick of the send timer. The first change of
// a line is shown at once; further changes within LastLineRefreshMs of it are gathered and
// shown together, so a long line is not laid out and painted again at every tick.
class CommLogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int LastLineRefreshMs = 250;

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
    void OnFirstLineRemoved();
    void OnLineAppended(const QString &line);
    void OnLastLineChanged(qsizetype unchangedLength);
    void OnCleared();
    // Brings the document's last block up to the log's line `logLine`.
    void ShowLastLine(int logLine);
    void ShowLastLine();
    void ColourLastLine();
    void MoveCaretToEnd();

    CommLog &log_;
    QTimer lastLineRefresh_;
    qsizetype lastLineShownUpTo_ = -1; // the shown last line is stale after this many characters
};
