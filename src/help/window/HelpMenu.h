#pragma once

#include <QPointer>
#include <QString>

class QWidget;
class TGuideViewer;

// The "Help" menu's actions: the user guide and the about window. Both files live in
// the data folder.
class HelpMenu
{
public:
    static const QString GuideFileName;        // "TornikUserGuide.CHM"
    static const QString AboutPictureFileName; // "about.jpg"
    static const QString GuideMissingMessage;

    explicit HelpMenu(QWidget *owner);

    // "KVT User Guide": opens the guide in its viewer window (or brings the open viewer
    // to the front). A guide that is missing or cannot be read gives the reinstall
    // message; nothing else changes.
    void TornikHelp1Click(const QString &dataFolder);
    // "About..": the about window, modal and centred on the owner.
    void About1Click(const QString &dataFolder);

    // The open viewer window, if any.
    TGuideViewer *Viewer() const;

private:
    QWidget *m_owner;
    QPointer<TGuideViewer> m_viewer;
};
