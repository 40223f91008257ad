// Rows chosen in any mode, then the phone changed in any of the ways a person changes it: the
// window goes on (no abort, with Qt's checks on in this build), and what the menus and the
// toolbar offer follows what the lists show: nothing stays offered for rows that are gone,
// and rows chosen on the phone shown next turn their commands on again. A search that hides
// the rows chosen takes their commands with them too.

#include "AudioFixtures.h"
#include "BrowserPerson.h"
#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "WindowItems.h"

#include "../media/MediaFixtures.h"
#include "../media/PhotoFixtures.h"

#include "window/QNAppListTableView.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

// Named: the unity build joins this file with others.
namespace ChosenRowsAcrossPhones {

using WindowItems::clickRow;

struct Phone
{
    const char *folder;
    const char *title;
    const char *uid;
};
const Phone kA{"a", "Test iPhone", "00008020-usb-phone"};
const Phone kB{"b", "Other iPhone", "00008020-other-phone"};

// A mode, the table whose rows are chosen in it, what beside the table stands for rows when
// chosen (a conversation, a group, an app), and the commands that need a chosen row.
struct ModeRows
{
    const char *mode;
    const char *table;
    const char *side;
    QStringList commands;
};

const ModeRows kModes[] = {
    {"CONTACTS", "addressTable", "groupList", {"download:", "copy:", "AddressBook:"}},
    {"WEB", "bookmarkTable", "webList", {"download:", "copy:"}},
    {"LOG", "callTable", nullptr, {"download:", "copy:", "trash:"}},
    {"NOTES", "noteList", nullptr, {"download:", "copy:", "Mail:", "editButton:", "trash:", "printAction:"}},
    {"VOICEMAIL", "voicemailTable", nullptr, {"download:", "copy:", "iTunes:"}},
    {"SMS", "smsTable", "threadList", {"download:", "copy:", "trash:", "printAction:"}},
    {"PHOTOS", "photoTable", nullptr, {"download:", "iPhoto:", "trash:"}},
    {"MUSIC", "musicTable", nullptr, {"download:", "iTunes:"}},
    {"RECORDINGS", "recordingsTable", nullptr, {"download:", "iTunes:", "trash:"}},
    {"FILE", nullptr, nullptr, {"download:", "trash:", "rename:"}},
    {"FILESHARING", nullptr, "appList", {"download:", "trash:", "rename:", "upload:", "newFolder:"}},
};

// How the phone shown changes.
enum class Road { Popup, Shortcut, Menu, Unplug, Replug, CancelledThenMenu };

struct RoadCase
{
    const char *name;
    Road road;
};

// Each phone: every personal list, a photo library, music and voice memos, apps.
bool attachPhone(SimDevices &sim, const Phone &phone)
{
    QMap<QString, QByteArray> personal = PhoneWithLists::personalData();
    // The voicemail has its recording: one without has nothing to copy.
    personal.insert("HomeDomain/Library/Voicemail/7.amr", AudioFixtures::amrSpeech(50));
    const auto edit = phone.uid == kB.uid ? PhoneWithLists::asOtherPhone() : std::function<void(QByteArray &)>();
    return sim.attach("usb-phone", phone.folder, edit, personal, [](const QString &folder) {
        return PhotoFixtures::writeLibrary(folder + "/media", PhotoFixtures::demoLibrary())
            && MediaFixtures::writeDemoMedia(folder + "/media");
    });
}

struct Phones
{
    explicit Phones(bool both)
    {
        window.resize(1100, 700);
        ready = attachPhone(sim, kA) && q.shown() && settleArchiveQuestion(kA);
        if (ready && both)
            ready = attachPhone(sim, kB)
                && waitUntil([&] { return window.devicesSubmenu()->actions().size() == 2; }, kLiveDeviceWaitMs);
    }

    const Phone &shown() const { return q.controller->connectedDeviceID() == kB.uid ? kB : kA; }
    const Phone &notShown() const { return shown().uid == kB.uid ? kA : kB; }

    // The first time a phone is shown, it asks whether to archive it: "Don't Archive".
    bool settleArchiveQuestion(const Phone &phone)
    {
        if (asked.contains(phone.uid))
            return true;
        asked << phone.uid;
        return PhoneWithLists::dontArchive(window);
    }

    QAbstractItemView *view(const char *name) const
    {
        return name ? window.findChild<QAbstractItemView *>(name) : nullptr;
    }
    static QList<int> chosen(const QAbstractItemView *view)
    {
        QList<int> rows;
        if (view && view->selectionModel())
            for (const QModelIndex &index : view->selectionModel()->selectedRows())
                rows << index.row();
        return rows;
    }

    // The mode shown and some of its rows chosen with clicks, as the person does it.
    bool chooseRows(const ModeRows &m)
    {
        if (!window.selectSourceListMode(m.mode))
            return false;
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        const QString mode = QLatin1String(m.mode);
        if (mode == "FILE")
            return person.click("/readme.txt") && commandOn("download:");
        if (mode == "FILESHARING") {
            QNAppListTableView *apps = window.appList();
            int row = -1;
            if (!waitUntil([&] { return (row = WindowItems::rowHolding(apps, "Notes Pro")) >= 0; }, kLiveDeviceWaitMs))
                return false;
            clickRow(apps, row);
            return person.click("/note.txt") && commandOn("download:") && commandOn("upload:");
        }
        if (QAbstractItemView *side = view(m.side); side && mode == "SMS") {
            if (!waitUntil([&] { return side->model()->rowCount() > 0; }, 3 * kLiveDeviceWaitMs))
                return false;
            clickRow(side, 0);
        }
        QAbstractItemView *table = view(m.table);
        if (!table
            || !waitUntil([&] { return table->model()->rowCount() > 0 && table->isVisible() && window.attachedSheets().isEmpty(); },
                          3 * kLiveDeviceWaitMs))
            return false;
        // Whatever the list chose itself is settled before the person clicks.
        waitUntil([] { return false; }, 50);
        clickRow(table, 0);
        const int last = std::min(2, table->model()->rowCount() - 1);
        if (last > 0)
            clickRow(table, last, 0, Qt::ShiftModifier);
        return !chosen(table).isEmpty() && commandOn("download:");
    }

    // The list of the mode on the phone shown now, as it comes (what it chooses itself
    // included), before the person chooses anything in it.
    bool listShown(const ModeRows &m)
    {
        const QString mode = QLatin1String(m.mode);
        if (mode == "FILE")
            return waitUntil([&] { return person.files().indexForPath("/readme.txt").isValid(); }, kLiveDeviceWaitMs);
        QAbstractItemView *table = view(mode == "FILESHARING" ? m.side : m.table);
        if (!table || !waitUntil([&] { return table->model()->rowCount() > 0; }, 3 * kLiveDeviceWaitMs))
            return false;
        // What the list does with its new rows (a first row or group chosen) is done.
        waitUntil([] { return false; }, 100);
        return true;
    }

    bool commandOn(const QString &selector) const { return WindowItems::commandOn(window, selector); }

    // The commands of the mode that are offered while nothing shown stands for them: none may be.
    QStringList offeredWithoutRows(const ModeRows &m) const
    {
        const QString mode = QLatin1String(m.mode);
        QStringList wrong;
        for (const QString &command : m.commands) {
            if (!commandOn(command))
                continue;
            bool backed = false;
            if (mode == "FILE" || mode == "FILESHARING") {
                const bool appChosen = !chosen(window.appList()).isEmpty();
                if (command == "upload:" || command == "newFolder:")
                    backed = mode == "FILE" || appChosen;
                else
                    backed = !window.getSelectedElements().isEmpty();
            } else {
                QAbstractItemView *table = view(m.table);
                const bool rows = table && table->model()->rowCount() > 0;
                backed = rows && (!chosen(table).isEmpty() || !chosen(view(m.side)).isEmpty());
            }
            if (!backed)
                wrong << command;
        }
        return wrong;
    }

    // The phone shown changed by `road`; false when the change was not seen.
    bool change(Road road)
    {
        const Phone &from = shown();
        const Phone &to = notShown();
        switch (road) {
        case Road::Popup: {
            QMenu *popup = window.devicePopup()->menu();
            QAction *item = nullptr;
            for (QAction *a : popup->actions())
                if (a->text() == QLatin1String(to.title))
                    item = a;
            if (!item)
                return false;
            // The click opens the popup's menu and waits in it until an item is chosen there.
            QTimer chooser;
            QObject::connect(&chooser, &QTimer::timeout, popup, [&] {
                if (!popup->isVisible())
                    return;
                chooser.stop();
                popup->setActiveAction(item);
                QTest::keyClick(popup, Qt::Key_Return);
            });
            chooser.start(10);
            QTest::mouseClick(window.devicePopup(), Qt::LeftButton);
            if (chooser.isActive())
                return false;
            break;
        }
        case Road::Shortcut: {
            // The phones' items are off while the window runs something (a load's progress),
            // their shortcuts with them: the person waits for them as for the menu.
            QAction *item = WindowItems::deviceItem(window, to.title);
            if (!item || item->shortcut().isEmpty() || !waitUntil([&] { return item->isEnabled(); }, kLiveDeviceWaitMs))
                return false;
            window.activateWindow();
            if (!QTest::qWaitForWindowActive(&window))
                return false;
            // Typed where the keyboard's focus is, as a person types.
            QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : &window, item->shortcut());
            break;
        }
        case Road::CancelledThenMenu: {
            // Copy From asked and its panel cancelled, then the other phone chosen.
            window.validateCommands();
            if (!commandOn("download:"))
                return false;
            window.performCommand("download:");
            QFileDialog *panel = shownFilePanel(window);
            if (!panel)
                return false;
            panel->reject();
            if (!waitUntil([&] { return window.attachedSheets().isEmpty() && !panel->isVisible(); }))
                return false;
            [[fallthrough]];
        }
        case Road::Menu: {
            QAction *item = WindowItems::deviceItem(window, to.title);
            if (!item || !waitUntil([&] { return item->isEnabled(); }, kLiveDeviceWaitMs))
                return false;
            item->trigger();
            break;
        }
        case Road::Unplug:
            // The other phone stays: the window moves to it.
            if (!sim.detach(from.folder))
                return false;
            break;
        case Road::Replug:
            if (!sim.detach(from.folder) || !q.noneShown())
                return false;
            return true;
        }
        if (!waitUntil([&] { return q.controller->connectedDeviceID() == QLatin1String(to.uid); }, kLiveDeviceWaitMs)) {
            const QWidget *active = QApplication::activeWindow();
            ADD_FAILURE() << "still shown: " << qPrintable(q.controller->connectedDeviceID()) << ", the keyboard's window "
                          << (active ? active->metaObject()->className() : "none");
            return false;
        }
        return q.shown() && settleArchiveQuestion(to);
    }

    TestHome home;
    SimDevices sim;
    // The one-time notices of a first load and of a first visit to Apps mode are read already:
    // they are not what is tested, and a notice up takes the keyboard from the window.
    LiveQuillon q{[](FRWindow &) {
                      UserDefaults::standard().setBool(true, "FIRST_BACKUP_DONE4");
                      UserDefaults::standard().setBool(true, "FIRST_APPS_MODE");
                  },
                  true};
    FRWindow &window = *q.window;
    BrowserPerson person{window};
    QSet<QString> asked;
    bool ready = false;
};

class ChosenRowsAcrossPhonesTest : public ::testing::TestWithParam<RoadCase>
{
};

TEST_P(ChosenRowsAcrossPhonesTest, CommandsFollowTheRowsShownAfterThePhoneChanges)
{
    const RoadCase road = GetParam();
    Phones p(road.road != Road::Replug);
    ASSERT_TRUE(p.ready);
    for (const ModeRows &m : kModes) {
        SCOPED_TRACE(m.mode);
        ASSERT_TRUE(p.chooseRows(m));
        const Phone &before = p.shown();
        ASSERT_TRUE(p.change(road.road));
        // The change taken in: the lists of the phone that went are emptied.
        QCoreApplication::processEvents();
        EXPECT_EQ(p.offeredWithoutRows(m).join(", ").toStdString(), "") << "just after the change";
        if (road.road == Road::Replug) {
            ASSERT_TRUE(attachPhone(p.sim, before) && p.q.shown() && p.settleArchiveQuestion(before));
        } else if (road.road == Road::Unplug) {
            // Back for the next mode, not shown.
            ASSERT_TRUE(attachPhone(p.sim, before));
        }
        // The list of the phone shown now: nothing of it is offered that it does not show chosen.
        ASSERT_TRUE(p.listShown(m));
        EXPECT_EQ(p.offeredWithoutRows(m).join(", ").toStdString(), "") << "the list of the phone shown now";
        // Rows chosen there turn their commands on, as on the first phone.
        ASSERT_TRUE(p.chooseRows(m)) << "rows of the phone shown now";
        EXPECT_EQ(p.offeredWithoutRows(m).join(", ").toStdString(), "");
    }
}

// Rows chosen, then a search that none of the list's rows matches: the rows go, and with
// them every command that needed them, though nothing told the list its choice changed.
TEST(ChosenRowsOfASearch, ASearchThatHidesTheChosenRowsTurnsTheirCommandsOff)
{
    Phones p(false);
    ASSERT_TRUE(p.ready);
    for (const ModeRows &m : kModes) {
        if (!m.table)
            continue; // the browser's modes search nothing
        SCOPED_TRACE(m.mode);
        ASSERT_TRUE(p.chooseRows(m));
        p.window.searchField()->setText("qqqq-in-no-row");
        QAbstractItemView *table = p.view(m.table);
        ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 0 && !p.window.isFinding(); }, kLiveDeviceWaitMs));
        EXPECT_EQ(p.offeredWithoutRows(m).join(", ").toStdString(), "");
        p.window.searchField()->clear();
        ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() > 0 && !p.window.isFinding(); }, kLiveDeviceWaitMs));
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ChosenRowsAcrossPhonesTest,
                         ::testing::Values(RoadCase{"Popup", Road::Popup}, RoadCase{"Shortcut", Road::Shortcut},
                                           RoadCase{"Menu", Road::Menu}, RoadCase{"Unplug", Road::Unplug},
                                           RoadCase{"Replug", Road::Replug},
                                           RoadCase{"CancelledThenMenu", Road::CancelledThenMenu}),
                         [](const ::testing::TestParamInfo<RoadCase> &info) { return std::string(info.param.name); });

} // namespace ChosenRowsAcrossPhones
