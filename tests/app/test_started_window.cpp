/*
 * Checks the started main window as a user first meets it: at the default size, each parameter
 * list shows all its columns without horizontal scrolling, and the secondary and modal windows
 * tested use the main window's font. The fixture installs a scripted UI seam, builds the form in a
 * temporary program folder, shows it and waits until it is active. Teardown destroys the form
 * before clearing the seam instance. Helpers switch pages by clicking the tab itself and capture a
 * modal window's font from inside its own event loop.
 */
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "ui/window/StringGrid.h"
#include "ui/window/UiSeam.h"
#include "clone/window/ClonePage.h"
#include "drive/window/DrivePage.h"
#include "drive/window/UmotorPara.h"
#include "params/window/InputBox.h"
#include "serial/window/ProtocolSet.h"
#include "support/TempDataFolder.h"
#include "usercmd/window/UserDefinePage.h"

#include <QAction>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// The main window at its default size, started and active, as the user first sees it.
class StartedWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed before the form is constructed, so the form uses the scripted seam from its
        // start.
        seam = ScriptedUiSeam::Install();
        form = std::make_unique<TForm1>(folder.path());
        form->show();
        form->activateWindow();
        // Mouse clicks in the tests need an active window; the fatal assert stops the test here if
        // it never activates.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void TearDown() override
    {
        form.reset();
        UiSeam::setInstance(nullptr);
    }

    void ClickPage(int index)
    {
        QTabBar *bar = form->PageControl1->tabBar();
        // Clicks the centre of the tab's rectangle, as a user would; the next line confirms that
        // the click changed the page.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        ASSERT_EQ(form->PageControl1->currentIndex(), index);
    }

    // The font of the modal window that `open` shows; the window is closed again.
    static QFont FontOfModalOpenedBy(const std::function<void()> &open)
    {
        QFont font;
        bool seen = false;
        // A zero-delay timer fires only once an event loop runs, here the modal window's own loop
        // entered by open(). Closing the modal lets open() return. If no modal window is active,
        // seen stays false and a default font is returned.
        QTimer::singleShot(0, [&] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                font = modal->font();
                seen = true;
                modal->close();
            }
        });
        open();
        EXPECT_TRUE(seen);
        return font;
    }

    static std::string Describe(const QFont &font)
    {
        // pixelSize() gives -1 for a font sized in points, so a point-sized font never matches
        // MainFont.
        return font.family().toStdString() + " " + std::to_string(font.pixelSize()) + "px";
    }

    TempProgramFolder folder;
    std::unique_ptr<TForm1> form;
    ScriptedUiSeam *seam = nullptr;
};

const std::string MainFont = "Times New Roman 11px";
} // namespace

TEST_F(StartedWindowTest, ListsShowEveryColumnWholeAtTheDefaultSize)
{
    const auto showsEveryColumn = [](StringGrid *list) {
        const int last = list->ColCount() - 1;
        // A scroll maximum of 0 means there is nothing to scroll, and the last column's right edge
        // must also lie inside the viewport.
        return list->horizontalScrollBar()->maximum() == 0
               && list->viewport()->width() >= list->columnViewportPosition(last) + list->columnWidth(last);
    };
    ClickPage(3);
    EXPECT_TRUE(showsEveryColumn(form->TabSheet4->StringGrid2));
    ClickPage(2);
    EXPECT_TRUE(showsEveryColumn(form->TabSheet3->StringGrid1));
    // Clicking UmotorScan opens the UmotorPara window, whose list is checked next.
    QTest::mouseClick(form->UmotorScan, Qt::LeftButton);
    EXPECT_TRUE(showsEveryColumn(form->UmotorPara->StringGrid1));
}
TEST_F(StartedWindowTest, EveryWindowOfTheProgramHasTheMainWindowsFont)
{
    ASSERT_EQ(Describe(form->font()), MainFont);

    QTest::mouseClick(form->UProtocol, Qt::LeftButton);
    ASSERT_TRUE(form->ProtocolSet->isVisible());
    EXPECT_EQ(Describe(form->ProtocolSet->font()), MainFont);
    // Each window is closed before the next button is clicked.
    form->ProtocolSet->close();

    QTest::mouseClick(form->UmotorScan, Qt::LeftButton);
    ASSERT_TRUE(form->UmotorPara->isVisible());
    EXPECT_EQ(Describe(form->UmotorPara->font()), MainFont);
    EXPECT_EQ(Describe(form->UmotorPara->StringGrid1->font()), MainFont);
    form->UmotorPara->close();

    EXPECT_EQ(Describe(FontOfModalOpenedBy([&] { QTest::mouseClick(form->TabSheet1->Edit9, Qt::LeftButton); })),
              MainFont);
    EXPECT_EQ(Describe(FontOfModalOpenedBy([&] { form->CheckSum1->trigger(); })), MainFont);
    EXPECT_EQ(Describe(FontOfModalOpenedBy([&] { form->About1->trigger(); })), MainFont);
    ClickPage(2);
    EXPECT_EQ(Describe(FontOfModalOpenedBy([&] { QTest::mouseClick(form->UTimeineterval, Qt::LeftButton); })),
              MainFont);
}

