#pragma once
// The state of the window's toolbar items as a person sees them, found by their command.

#include "window/FRWindow.h"

#include <QAction>
#include <QToolBar>

#include <gtest/gtest.h>

// Whether the toolbar item of `selector` ("iPhoto:", "iTunes:", ...) is shown and enabled now.
inline bool toolbarEnables(FRWindow &window, const char *selector)
{
    for (QToolBar *bar : window.findChildren<QToolBar *>())
        for (QAction *action : bar->actions())
            if (action->property("selector").toString() == QLatin1String(selector))
                return action->isEnabled() && action->isVisible();
    ADD_FAILURE() << "no toolbar item for " << selector;
    return false;
}

// The toolbar item whose identifier (object name) is `identifier`, or none.
inline QAction *toolbarItem(FRWindow &window, const QString &identifier)
{
    for (QToolBar *bar : window.findChildren<QToolBar *>())
        for (QAction *item : bar->actions())
            if (item->objectName() == identifier)
                return item;
    return nullptr;
}
