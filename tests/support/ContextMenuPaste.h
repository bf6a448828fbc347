#pragma once

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

// Puts `text` on the clipboard and pastes it into `edit` through the edit's own context
// menu, the way a user does with the right mouse button. False when the menu offers no
// "Paste".
inline bool PasteFromContextMenu(QLineEdit *edit, const QString &text)
{
    QApplication::clipboard()->setText(text);
    const QPoint inside = edit->rect().center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inside, edit->mapToGlobal(inside));
    QApplication::sendEvent(edit, &rightClick);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu)
        return false;
    for (QAction *action : menu->actions()) {
        if (action->text().contains(QStringLiteral("Paste")) && action->isEnabled()) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return true;
        }
    }
    menu->close();
    return false;
}
