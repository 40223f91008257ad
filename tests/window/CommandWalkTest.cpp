// Every command of the menu bar and the toolbar, in every mode of the sidebar, without a
// device and with a phone holding something in every list, with nothing and with a row
// selected: each command has a handler, and each one enabled does something when chosen
// (no command ends in "has no handler here", no text command finds nothing to take it).

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "window/LNSSourceListView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// Commands whose work leaves this process (quitting; handing files to the desktop's mail,
// music, photo and contacts programs): their own tests choose them.
const QStringList kLeavesTheProgram{"performClose:", "Mail:", "iTunes:", "iPhoto:", "AddressBook:"};

QList<QAction *> commands(FRWindow &window)
{
    QList<QAction *> actions;
    auto add = [&](QAction *action) {
        if (!action->property("selector").toString().isEmpty() && !actions.contains(action))
            actions << action;
    };
    for (QAction *action : window.menuBarInStrip()->findChildren<QAction *>())
        add(action);
    for (QToolBar *toolbar : window.findChildren<QToolBar *>())
        for (QAction *action : toolbar->actions()) {
            add(action);
            if (action->menu())
                for (QAction *item : action->menu()->actions())
                    add(item);
        }
    return actions;
}

// What a command opened goes again: sheets with their cancelling answer, other windows closed.
void settle(FRWindow &window)
{
    waitUntil([] { return false; }, 30);
    for (QWidget *sheet : window.attachedSheets())
        static_cast<QDialog *>(sheet)->reject();
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != &window && top->isVisible())
            top->close();
    if (window.isMinimized() || window.isMaximized())
        window.showNormal();
    QCoreApplication::processEvents();
}

// Selects the first row of every list the current mode shows.
void selectFirstRows(FRWindow &window)
{
    for (QAbstractItemView *view : window.currentModeView()->findChildren<QAbstractItemView *>()) {
        if (view->isVisibleTo(window.currentModeView()) && view->model() &&
            view->model()->rowCount() > 0 && view->selectionModel()) {
            view->setFocus();
            view->selectionModel()->select(view->model()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
        }
    }
}

QStringList sidebarModes()
{
    QStringList modes;
    for (const QVariant &group : FRWindow::generateSourceList())
        for (const QVariant &row : group.toMap().value("children").toList())
            modes << row.toMap().value("mode").toString();
    return modes;
}

// Walks every command of every mode; `where` names the pass in failures.
void walkEveryCommand(FRWindow &window, const QString &where)
{
    QStringList unhandled;
    const auto watch = QObject::connect(&window, &FRWindow::commandWithoutHandler, &window,
                                        [&](const QString &selector) { unhandled << selector; });
    for (const QString &mode : sidebarModes()) {
        for (const bool selection : {false, true}) {
            SCOPED_TRACE(qPrintable(
                QStringLiteral("%1, %2, %3")
                    .arg(where, mode, selection ? "a row selected" : "nothing selected")));
            window.selectSourceListMode(mode);
            if (selection)
                selectFirstRows(window);
            window.validateCommands();
            for (QAction *action : commands(window)) {
                const QString selector = action->property("selector").toString();
                if (selector == QLatin1String("deviceChanged:"))
                    continue; // each device item carries its own device
                EXPECT_TRUE(window.hasCommandHandler(selector)) << qPrintable(selector);
                // Commands run before may have changed what this one may do.
                window.validateCommands();
                if (!action->isEnabled() || !action->isVisible() ||
                    kLeavesTheProgram.contains(selector))
                    continue;
                unhandled.clear();
                action->trigger();
                settle(window);
                EXPECT_EQ(unhandled.join(", ").toStdString(), "")
                    << "chosen: " << qPrintable(selector);
            }
            // Buttons and boxes of the views that carry a command.
            for (QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
                const QString selector = button->property("selector").toString();
                if (selector.isEmpty())
                    continue;
                EXPECT_TRUE(window.hasCommandHandler(selector)) << qPrintable(selector);
                window.validateCommands();
                if (!button->isVisible() || !button->isEnabled())
                    continue;
                unhandled.clear();
                button->click();
                settle(window);
                EXPECT_EQ(unhandled.join(", ").toStdString(), "")
                    << "clicked: " << qPrintable(selector);
            }
        }
    }
    QObject::disconnect(watch);
}

} // namespace

TEST(CommandWalk, EveryCommandOfEveryModeHasAHandlerAndDoesSomethingWhereEnabled)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1000, 640);
    ASSERT_TRUE(
        waitUntil([&] { return window.statusText() == "No Device Connected"; }, kLiveDeviceWaitMs));
    walkEveryCommand(window, "no device");

    ASSERT_TRUE(PhoneWithLists::attach(sim, "a"));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    // The lists load before the walk, so rows can be selected.
    ASSERT_TRUE(window.selectSourceListMode("CONTACTS"));
    auto *contacts = window.findChild<QAbstractItemView *>("addressTable");
    ASSERT_TRUE(
        waitUntil([&] { return contacts->model()->rowCount() > 0; }, 3 * kLiveDeviceWaitMs));
    walkEveryCommand(window, "a phone");
}
