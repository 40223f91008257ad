// Apps mode shows the chosen app's container of the phone shown, and nothing of another phone
// or of an earlier connection: with phone A's app open, choosing phone B, or unplugging A and
// plugging it back, empties the browser at once, and the window shows the new connection as a
// first visit does, no app chosen and no files, until the person chooses an app there.

#include "BrowserPerson.h"
#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "WindowItems.h"

#include "device/AppListModel.h"
#include "window/QNAppListTableView.h"

#include <QCheckBox>
#include <QItemSelectionModel>

#include <gtest/gtest.h>

// Named: the unity build joins this file with others.
namespace AppsOfItsPhone {

const QString kOtherPhone = QStringLiteral("00008020-other-phone");
const QString kDocuments = QStringLiteral("/apps/com.example.notes/container/Documents/");

// Each phone's notes app holds a document of its own name.
std::function<bool(const QString &)> documentOf(const QString &phone)
{
    return [phone](const QString &folder) { return writeFile(folder + kDocuments + "only-on-" + phone + ".txt", phone.toUtf8()); };
}

struct AppsPhones
{
    AppsPhones()
    {
        window.resize(1100, 700);
        ready = sim.attach("usb-phone", "a", {}, {}, documentOf("A")) && q.shown() && PhoneWithLists::dontArchive(window)
                && window.selectSourceListMode("FILESHARING");
    }

    QNAppListTableView *apps() const { return window.appList(); }
    // The notes app chosen in the list, as a click does, once the list shows it.
    bool chooseNotesApp()
    {
        int row = -1;
        if (!waitUntil([&] { return (row = WindowItems::rowHolding(apps(), "Notes Pro")) >= 0; }, kLiveDeviceWaitMs))
            return false;
        WindowItems::clickRow(apps(), row);
        return true;
    }
    // The names of the browser's first column.
    QStringList shownNames() const
    {
        QStringList names;
        DeviceFilesModel &files = *window.filesModel();
        for (int row = 0; row < files.rowCount(); ++row)
            names << files.index(row, 0).data().toString();
        return names;
    }
    bool noAppChosen() const { return apps()->selectionModel()->selectedRows().isEmpty(); }
    // Copy To and New Folder, as the menus and the toolbar offer them.
    bool makingOffered() const
    {
        return WindowItems::commandOn(window, "upload:") && WindowItems::commandOn(window, "newFolder:");
    }
    // The new connection shown as a first visit shows it: its apps listed, none chosen, no files.
    bool shownAsAFirstVisit()
    {
        return waitUntil([&] { return WindowItems::rowHolding(apps(), "Notes Pro") >= 0; }, kLiveDeviceWaitMs)
               && noAppChosen() && shownNames().isEmpty();
    }

    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    FRWindow &window = *q.window;
    bool ready = false;
};

TEST(AppsOfItsPhone, AnotherPhoneOrAReplugShowsNoFileOfTheContainerOpenBefore)
{
    const struct
    {
        const char *name;
        bool replug;
    } cases[] = {{"another phone chosen", false}, {"the phone unplugged and plugged back", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppsPhones p;
        ASSERT_TRUE(p.ready);
        ASSERT_TRUE(p.chooseNotesApp());
        ASSERT_TRUE(waitUntil([&] { return p.shownNames().contains("only-on-A.txt"); }, kLiveDeviceWaitMs));

        if (c.replug) {
            ASSERT_TRUE(p.sim.detach("a"));
            ASSERT_TRUE(p.q.noneShown());
            // Gone with its phone, not once the next connection comes.
            EXPECT_EQ(p.shownNames().join(' ').toStdString(), "");
            ASSERT_TRUE(p.sim.attach("usb-phone", "a", {}, {}, documentOf("A")));
            ASSERT_TRUE(p.q.shown());
            // Asked again or not, as the phone's archive stands: the question is in by now.
            if (p.window.archiveQuestion() && p.window.archiveQuestion()->isVisible())
                ASSERT_TRUE(PhoneWithLists::dontArchive(p.window));
        } else {
            ASSERT_TRUE(p.sim.attach("usb-phone", "b", PhoneWithLists::asOtherPhone(), {}, documentOf("B")));
            ASSERT_TRUE(PhoneWithLists::choose(p.q, "Other iPhone", kOtherPhone));
            ASSERT_TRUE(PhoneWithLists::dontArchive(p.window));
        }
        EXPECT_EQ(p.shownNames().join(' ').toStdString(), "");
        EXPECT_TRUE(p.shownAsAFirstVisit()) << p.shownNames().join(' ').toStdString();
        // No container to copy into or make a folder in: neither is offered.
        EXPECT_FALSE(p.makingOffered());

        // The person chooses the app on the phone now shown: its own document, only.
        ASSERT_TRUE(p.chooseNotesApp());
        EXPECT_TRUE(waitUntil([&] { return p.makingOffered(); }, kLiveDeviceWaitMs)) << "the app's container opened";
        const QString own = c.replug ? "only-on-A.txt" : "only-on-B.txt";
        EXPECT_TRUE(waitUntil([&] { return p.shownNames().contains(own); }, kLiveDeviceWaitMs))
            << p.shownNames().join(' ').toStdString();
        if (!c.replug)
            EXPECT_FALSE(p.shownNames().contains("only-on-A.txt"));
    }
}

// A phone that opens every app's container, every app listed ("Show All Apps") and the game
// chosen, its container shown; then "Show All Apps" unticked: the game is no longer listed,
// and nothing of its container stays shown, chosen or offered to copy into.
TEST(AppsOfItsPhone, AnAppNoLongerListedLeavesNothingOfItsContainer)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q{[](FRWindow &) {
                      UserDefaults::standard().setBool(true, "ALL_APPS_MODE");
                      UserDefaults::standard().setBool(true, "FIRST_APPS_MODE");
                  },
                  true};
    FRWindow &window = *q.window;
    window.resize(1100, 700);
    // Before 8.3 a phone opens whole containers.
    ASSERT_TRUE(sim.attach("usb-phone", "a", [](QByteArray &plist) { plist.replace("<string>10.2</string>", "<string>8.2</string>"); }));
    ASSERT_TRUE(q.shown() && PhoneWithLists::dontArchive(window) && window.selectSourceListMode("FILESHARING"));
    BrowserPerson person{window};
    int game = -1;
    ASSERT_TRUE(waitUntil([&] { return (game = WindowItems::rowHolding(window.appList(), "Game")) >= 0; }, kLiveDeviceWaitMs));
    WindowItems::clickRow(window.appList(), game);
    ASSERT_TRUE(person.click("/Library"));
    ASSERT_TRUE(waitUntil([&] { return WindowItems::commandOn(window, "upload:"); }, kLiveDeviceWaitMs));

    QCheckBox *box = window.allAppsBox();
    ASSERT_TRUE(box && waitUntil([&] { return box->isVisible() && box->isEnabled(); }, kLiveDeviceWaitMs));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return WindowItems::rowHolding(window.appList(), "Notes Pro") >= 0
                                       && WindowItems::rowHolding(window.appList(), "Game") < 0; },
                          kLiveDeviceWaitMs));
    EXPECT_TRUE(window.appList()->selectionModel()->selectedRows().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return window.filesModel()->rowCount() == 0; }, kLiveDeviceWaitMs))
        << "the game's container is still listed";
    EXPECT_TRUE(window.getSelectedElements().isEmpty());
    for (const char *command : {"upload:", "newFolder:", "download:", "trash:"})
        EXPECT_FALSE(WindowItems::commandOn(window, command)) << command;
}

} // namespace AppsOfItsPhone
