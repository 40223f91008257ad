#pragma once
// What a window test finds and clicks as a person does: a list's rows, by the table's name or
// by a cell's text, a row clicked, the menu and toolbar items of a command, and a phone's item
// in File > Connected Devices.

#include "window/FRWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <algorithm>

namespace WindowItems {

// The rows the table named `table` shows; -1 when the window has no such table yet.
inline int rowsOf(FRWindow &window, const char *table)
{
    const auto *view = window.findChild<QAbstractItemView *>(table);
    return view && view->model() ? view->model()->rowCount() : -1;
}

// The row of `table` one of whose cells holds `text`; -1 when none does.
inline int rowHolding(QAbstractItemView *table, const QString &text)
{
    const QAbstractItemModel *model = table->model();
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->index(row, column).data().toString().contains(text))
                return row;
    return -1;
}

// A click on the cell at `row` and `column`. No event runs after it: what the click turns on
// must be on at once, and a caller that lets the window catch up says so.
inline void clickRow(QAbstractItemView *view, int row, int column = 0, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers,
                      view->visualRect(view->model()->index(row, column)).center());
}

// The menu and toolbar items of the command `selector` now in the window, each once.
inline QList<QAction *> commandItems(FRWindow &window, const QString &selector)
{
    QList<QAction *> items;
    for (QAction *action : window.menuBarInStrip()->findChildren<QAction *>())
        if (action->property("selector").toString() == selector)
            items << action;
    for (QToolBar *toolbar : window.findChildren<QToolBar *>())
        for (QAction *action : toolbar->actions())
            if (action->property("selector").toString() == selector && !items.contains(action))
                items << action;
    return items;
}

// Whether the command has menu or toolbar items and every one of them is on.
inline bool commandOn(FRWindow &window, const QString &selector)
{
    const QList<QAction *> items = commandItems(window, selector);
    return !items.isEmpty() && std::all_of(items.begin(), items.end(), [](QAction *a) { return a->isEnabled(); });
}

// The item of File > Connected Devices titled `title`, or null.
inline QAction *deviceItem(FRWindow &window, const QString &title)
{
    for (QAction *item : window.devicesSubmenu()->actions())
        if (item->text() == title)
            return item;
    return nullptr;
}

} // namespace WindowItems
