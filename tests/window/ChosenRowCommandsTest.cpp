// In every list of the window, a row chosen with a click turns its commands on at once, and
// the row unchosen turns them off at once: no menu opened, no other change of the window.

#include "AudioFixtures.h"
#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "Screenshot.h"
#include "WindowItems.h"

#include <QAbstractItemView>
#include <QAction>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

using WindowItems::clickRow;
using WindowItems::commandItems;

// Which items of the command are not `enabled`, by their texts.
QStringList itemsNot(FRWindow &window, const QString &selector, bool enabled)
{
    QStringList wrong;
    for (QAction *item : commandItems(window, selector))
        if (item->isEnabled() != enabled)
            wrong << item->text();
    return wrong;
}

struct ListMode
{
    const char *mode;
    const char *table;
    // The conversation whose messages the table shows, chosen first (none: null).
    const char *threads;
    // The groups beside the table: a group chosen stands for all its rows, so none is.
    const char *groups;
    QStringList commands;
};

} // namespace

TEST(ChosenRowCommands, ARowChosenOrUnchosenWithAClickSetsItsCommandsAtOnce)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    // The voicemail has its recording: one without has nothing to copy.
    ASSERT_TRUE(PhoneWithLists::attach(sim, "a", {{"HomeDomain/Library/Voicemail/7.amr", AudioFixtures::amrSpeech(50)}})
                && q.shown() && PhoneWithLists::dontArchive(window));

    const ListMode modes[] = {
        {"CONTACTS", "addressTable", nullptr, "groupList", {"download:", "copy:", "AddressBook:"}},
        {"WEB", "bookmarkTable", nullptr, "webList", {"download:", "copy:"}},
        {"LOG", "callTable", nullptr, nullptr, {"download:", "copy:"}},
        {"NOTES", "noteList", nullptr, nullptr, {"download:", "copy:", "Mail:"}},
        {"VOICEMAIL", "voicemailTable", nullptr, nullptr, {"download:", "copy:"}},
        {"SMS", "smsTable", "threadList", nullptr, {"download:", "copy:"}},
        {"PHOTOS", "photoTable", nullptr, nullptr, {"download:", "iPhoto:"}},
    };
    for (const ListMode &list : modes) {
        SCOPED_TRACE(list.mode);
        ASSERT_TRUE(window.selectSourceListMode(list.mode));
        if (list.threads) {
            auto *threads = window.findChild<QAbstractItemView *>(list.threads);
            ASSERT_TRUE(threads);
            ASSERT_TRUE(waitUntil([&] { return threads->model()->rowCount() > 0; }, 3 * kLiveDeviceWaitMs));
            threads->setCurrentIndex(threads->model()->index(0, 0));
        }
        auto *table = window.findChild<QAbstractItemView *>(list.table);
        ASSERT_TRUE(table);
        ASSERT_TRUE(waitUntil(
            [&] { return table->model()->rowCount() > 0 && table->isVisible() && window.attachedSheets().isEmpty(); },
            3 * kLiveDeviceWaitMs));
        // Whatever the list chose itself is settled before the person clicks.
        waitUntil([] { return false; }, 50);
        if (list.groups) {
            auto *groups = window.findChild<QAbstractItemView *>(list.groups);
            ASSERT_TRUE(groups);
            groups->selectionModel()->clearSelection();
            ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() > 0; }, kLiveDeviceWaitMs));
        }
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        clickRow(table, 0);
        ASSERT_TRUE(table->selectionModel()->isRowSelected(0, {}));
        for (const QString &command : list.commands) {
            ASSERT_FALSE(commandItems(window, command).isEmpty()) << qPrintable(command);
            EXPECT_EQ(itemsNot(window, command, true).join(", ").toStdString(), "") << qPrintable(command) << " stayed off";
        }
        screenshot(&window, QStringLiteral("chosen-row-%1").arg(QString::fromLatin1(list.mode).toLower()));

        clickRow(table, 0, 0, Qt::ControlModifier);
        ASSERT_FALSE(table->selectionModel()->hasSelection());
        for (const QString &command : list.commands)
            EXPECT_EQ(itemsNot(window, command, false).join(", ").toStdString(), "") << qPrintable(command) << " stayed on";
    }
}
