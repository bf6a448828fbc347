/*
 * Tests for the about picture decoder, the about box and its entry in the help menu. DecodeJpeg
 * and DecodeJpegFile give a null QImage and fill the error text rather than throwing. TAboutBox
 * takes the decoded image together with that text, so it can show the reason when there is no
 * picture. The last test builds the whole main window over a temporary program folder and checks
 * that About.. opens the box modally, owned by the main window.
 */
#include "app/window/MainWindow.h"
#include "ui/window/UiSeam.h"
#include "help/window/AboutBox.h"
#include "help/window/HelpMenu.h"
#include "help/JpegImage.h"
#include "support/TempDataFolder.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// KV_SEED_DATA_DIR comes from the build; the picture is read from that folder, not from an
// installed program.
const QString kBuiltPicture = QStringLiteral(KV_SEED_DATA_DIR "/about.jpg");
}

TEST(AboutPicture, DecodesTo400By177)
{
    QString error;
    const QImage picture = DecodeJpegFile(kBuiltPicture, &error);
    ASSERT_FALSE(picture.isNull()) << error.toStdString();
    EXPECT_EQ(picture.size(), QSize(400, 177));
    // Not a blank area: the picture has a dark background and bright lettering.
    EXPECT_LT(qGray(picture.pixel(2, 2)), 80);
    int bright = 0;
    // Counts the pixels of row 30 with gray above 200 and expects more than 20 of them.
    for (int x = 0; x < picture.width(); ++x)
        bright += qGray(picture.pixel(x, 30)) > 200 ? 1 : 0;
    EXPECT_GT(bright, 20);
}

TEST(AboutPicture, UnreadableFilesGiveAReasonInsteadOfAPicture)
{
    QString error;
    // Three ways to fail: no bytes at all, bytes with the wrong signature, and a file that cannot
    // be opened. For the last, the message names the path.
    EXPECT_TRUE(DecodeJpeg(QByteArray(), &error).isNull());
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_TRUE(DecodeJpeg(QByteArray("GIF89a not a jpeg at all"), &error).isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("not a readable JPEG")));
    error.clear();
    EXPECT_TRUE(DecodeJpegFile(QStringLiteral("/nonexistent/about.jpg"), &error).isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/about.jpg")));
}

TEST(AboutBox, ShowsPictureVersionAndOk)
{
    QString error;
    // The error text is passed on even when decoding succeeded and it is empty.
    TAboutBox box(DecodeJpegFile(kBuiltPicture, &error), error);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About.."));
    EXPECT_EQ(box.Image1->pixmap().size(), QSize(400, 177));
    EXPECT_EQ(box.Label1->text(), QStringLiteral("Version: 2.6.0.0"));
    EXPECT_EQ(box.Button1->text(), QStringLiteral("OK"));
    box.show();
    box.Button1->click();
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
}

TEST(AboutBox, WithoutItsPictureStillShowsTheVersion)
{
    // With a null image the picture label shows the reason as text in place of a pixmap.
    TAboutBox box(QImage(), QStringLiteral("cannot read /x/about.jpg: No such file or directory"));
    EXPECT_TRUE(box.Image1->pixmap().isNull());
    EXPECT_TRUE(box.Image1->text().contains(QStringLiteral("No such file or directory")));
    EXPECT_EQ(box.Label1->text(), QStringLiteral("Version: 2.6.0.0"));
}

TEST(HelpMenuEntries, AboutIsAFurtherHelpEntryAndOpensModallyOverTheMainWindow)
{
    // A plain TEST has no fixture, so the seam is installed here and cleared by hand at the end.
    ScriptedUiSeam::Install();
    TempProgramFolder folder;
    TForm1 form(folder.path());
    // The help menu is found as the parent of the guide action, and its actions are compared in
    // menu order.
    QMenu *help = qobject_cast<QMenu *>(form.TornikHelp1->parent());
    ASSERT_NE(help, nullptr);
    QStringList captions;
    for (QAction *action : help->actions())
        captions << action->text();
    EXPECT_EQ(captions, (QStringList{QStringLiteral("KVT User Guide"), QStringLiteral("Version 1.3"),
                                     QStringLiteral("About..")}));

    form.show();
    bool modal = false;
    QWidget *owner = nullptr;
    QSize pictureSize;
    // The modal box does not return control while it is open, so the checks are queued before
    // triggering. They then run inside its event loop, record what they see, and close the box
    // with OK.
    QTimer::singleShot(0, [&] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<TAboutBox *>(window);
            if (!box || !box->isVisible())
                continue;
            modal = box->isModal() && QApplication::activeModalWidget() == box;
            owner = box->parentWidget();
            pictureSize = box->Image1->pixmap().size();
            box->Button1->click();
        }
    });
    form.About1->trigger();
    EXPECT_TRUE(modal) << "the about window was not shown modally";
    EXPECT_EQ(owner, &form);
    EXPECT_EQ(pictureSize, QSize(400, 177));
    UiSeam::setInstance(nullptr);
}
