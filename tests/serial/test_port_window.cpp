// The port as the main window uses it: a typed port survives a restart and a bare device
// name is looked up under /dev.
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/UiSeam.h"
#include "serial/Comm.h"
#include "serial/ProtocolSet.h"
#include "serial/PtyPair.h"
#include "support/TempDataFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

void ShowAndActivate(QWidget *window)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
}

// Opens the protocol dialog from the toolbar and types `text` over the port box's text.
void TypePortName(TForm1 &form, const QString &text)
{
    QTest::mouseClick(form.UProtocol, Qt::LeftButton);
    TProtocolSet *dialog = form.ProtocolSet;
    ShowAndActivate(dialog);
    QTest::mouseClick(dialog->ComPort->lineEdit(), Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), dialog->ComPort);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), text);
}

// Presses OK unless the way the name was confirmed already closed the dialog.
void ConfirmWithOk(TForm1 &form)
{
    if (form.ProtocolSet->isVisible())
        QTest::mouseClick(form.ProtocolSet->Button1, Qt::LeftButton);
    ASSERT_FALSE(form.ProtocolSet->isVisible());
}

enum class Confirm { Enter, TabThenOk, Ok };

class TypedPortTest : public ::testing::TestWithParam<Confirm>
{
protected:
    void SetUp() override
    {
        seam = ScriptedUiSeam::Install();
        ASSERT_TRUE(QFile::link(first.slavePath, folder.dataFolder() + QStringLiteral("/ports/COM1")));
        folder.setComProField(1, QStringLiteral("RX310"), QStringLiteral("0"));
    }
    void TearDown() override { UiSeam::setInstance(nullptr); }

    std::unique_ptr<TForm1> startedWindow()
    {
        auto form = std::make_unique<TForm1>(folder.path());
        EXPECT_TRUE(RunHandler([&] { form->FormActivate(); })) << seam->texts().join('|').toStdString();
        ShowAndActivate(form.get());
        return form;
    }

    TempProgramFolder folder;
    PtyPair first;
    PtyPair typed;
    ScriptedUiSeam *seam = nullptr;
};

} // namespace

TEST_P(TypedPortTest, TypedDevicePathOpensAgainAfterARestart)
{
    {
        auto form = startedWindow();
        ASSERT_TRUE(form->Comm1->PortOpen());
        TypePortName(*form, typed.slavePath);
        switch (GetParam()) {
        case Confirm::Enter:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        case Confirm::TabThenOk:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_NE(QApplication::focusWidget(), form->ProtocolSet->ComPort);
            break;
        case Confirm::Ok:
            break;
        }
        ConfirmWithOk(*form);
        ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
        EXPECT_EQ(form->Comm1->CommName(), typed.slavePath);
        EXPECT_EQ(form->ProtocolSet->ComPort->count(), 9) << "the typed path became a list item";
        form->close();
    }

    auto form = startedWindow();
    EXPECT_EQ(form->ProtocolSet->ComPort->currentText(), typed.slavePath);
    EXPECT_EQ(form->Comm1->CommName(), typed.slavePath);
    ASSERT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
    EXPECT_TRUE(form->StatusPanels[0]->text().startsWith("          Protocol :  " + typed.slavePath + ", "));
    typed.send(":0103020001F9\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->engineState.rxBuffer.isEmpty(); }, 3000))
        << "nothing arrives from the typed port";
}

INSTANTIATE_TEST_SUITE_P(Confirmations, TypedPortTest,
                         ::testing::Values(Confirm::Enter, Confirm::TabThenOk, Confirm::Ok),
                         [](const ::testing::TestParamInfo<Confirm> &info) {
                             switch (info.param) {
                             case Confirm::Enter: return "Enter";
                             case Confirm::TabThenOk: return "TabThenOk";
                             case Confirm::Ok: return "Ok";
                             }
                             return "";
                         });

TEST_F(TypedPortTest, BareDeviceNameIsLookedUpUnderDev)
{
    auto form = startedWindow();
    ASSERT_TRUE(typed.slavePath.startsWith("/dev/"));
    const QString bare = typed.slavePath.mid(5); // "pts/N"
    TypePortName(*form, bare);
    ConfirmWithOk(*form);
    EXPECT_EQ(form->Comm1->CommName(), bare);
    EXPECT_TRUE(form->Comm1->PortOpen()) << form->Comm1->PortOpenErrorReason().toStdString();
}
