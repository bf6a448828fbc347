/*
 * Runs the help menu's two actions, both using files from the data folder. The guide action opens
 * the help archive into a TGuideViewer, which is kept in a QPointer and reused while its window
 * exists. The about action decodes a picture and shows it in a modal TAboutBox, passing along any
 * decoding reason.
 */
#include "help/window/HelpMenu.h"

#include "ui/window/UiSeam.h"
#include "help/window/AboutBox.h"
#include "help/ChmArchive.h"
#include "help/window/GuideViewer.h"
#include "help/JpegImage.h"

#include <QDir>
#include <QtDebug>

const QString HelpMenu::GuideFileName = QStringLiteral("TornikUserGuide.CHM");
const QString HelpMenu::AboutPictureFileName = QStringLiteral("about.jpg");
const QString HelpMenu::GuideMissingMessage =
    QStringLiteral("Path error or file destroyed!Please reinstall the software!");

HelpMenu::HelpMenu(QWidget *owner) : m_owner(owner) {}

void HelpMenu::TornikHelp1Click(const QString &dataFolder)
{
    auto archive = std::make_unique<ChmArchive>();
    // Preset so that an empty data folder still logs a reason. A failed open replaces it with its
    // own reason.
    QString error = QStringLiteral("the data folder is unknown");
    if (dataFolder.isEmpty() || !archive->open(QDir(dataFolder).filePath(GuideFileName), &error)) {
        // The message's wording is fixed; the reason goes to the program's error output.
        qWarning().noquote() << "The user guide cannot be shown:" << error;
        UiSeam::instance().information(m_owner, GuideMissingMessage);
        return;
    }
    // An existing viewer is reused and the newly opened archive is discarded, so a second click
    // only brings the window to the front.
    if (!m_viewer)
        m_viewer = new TGuideViewer(std::move(archive), m_owner);
    m_viewer->show();
    m_viewer->raise();
    m_viewer->activateWindow();
}

void HelpMenu::About1Click(const QString &dataFolder)
{
    QString error;
    const QImage picture = DecodeJpegFile(QDir(dataFolder).filePath(AboutPictureFileName), &error);
    // The dialog lives on the stack: exec blocks until OK or close, and the box is destroyed when
    // this method returns.
    TAboutBox box(picture, error, m_owner);
    box.exec(); // a dialog with an owner opens centred on it
}

TGuideViewer *HelpMenu::Viewer() const
{
    return m_viewer;
}
