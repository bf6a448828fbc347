#pragma once

// The parameter page's modify dialog as the user opens it: a click in a row's MODIFY cell.

#include "app/window/MainWindow.h"
#include "params/window/InputBox.h"
#include "params/window/ParamPage.h"

#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

// A mouse click in a cell of the parameter grid.
inline void ClickParamCell(TForm1 &form, int row, const QString &field)
{
    QTableView *grid = form.TabSheet2->DBGrid1;
    const int column = int(form.ADOQuery1.visibleFieldNames().indexOf(field));
    const QModelIndex index = grid->model()->index(row, column);
    grid->scrollTo(index);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
}

// How a test closes the modify dialog: with its Close button, or with Escape as the keyboard
// user does.
enum class CloseModifyDialog { CloseButton, Escape };

// Opens the modify dialog with a click in the row's MODIFY cell, runs `use` while it is on
// screen and closes it.
inline void WithModifyDialog(TForm1 &form, int row, const std::function<void(TInputBox &)> &use,
                             CloseModifyDialog close = CloseModifyDialog::CloseButton)
{
    TInputBox &dialog = *form.InputBox;
    bool opened = false;
    QTimer::singleShot(0, &dialog, [&] {
        // A dialog counts as active while its parent is; the keys go where the focus is
        // once the dialog itself is the active window.
        opened = QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 5000);
        if (opened)
            use(dialog);
        if (close == CloseModifyDialog::Escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.Button3, Qt::LeftButton);
    });
    ClickParamCell(form, row, QStringLiteral("MODIFY"));
    EXPECT_TRUE(opened) << "the modify dialog did not open";
}
