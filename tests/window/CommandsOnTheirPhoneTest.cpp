// The file commands act on the phone they were asked of, and only on it. Two phones hold the
// same camera-roll names ("DCIM/100APPLE/IMG_0001.JPG" is on every phone) with different
// pictures: a delete, a move, a rename, a New Folder or a Copy To asked on phone A while A
// answers slowly, then another phone chosen or A unplugged, leaves phone B's pictures whole,
// and the window takes B's next command. In Apps mode each command works in the chosen app's
// container as in Disk mode; and a command waiting on a slow phone says so.

#include "BrowserPerson.h"
#include "LiveQuillon.h"
#include "LocalFileDrops.h"
#include "PhoneFolders.h"
#include "PhoneWithLists.h"

#include "device/DeviceFilesModel.h"
#include "platform/UserDefaults.h"
#include "window/ErrorSheet.h"
#include "window/ICDragDropBrowser.h"
#include "window/QNAppListTableView.h"
#include "window/TransferStatusSheet.h"

#include <QAction>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

// Named: the unity build joins this file with others.
namespace OnTheirPhone {

constexpr int kPhotos = 40;
const QString kRoll = QStringLiteral("/DCIM/100APPLE");
const QString kOtherPhone = QStringLiteral("00008020-other-phone");

QString photo(int i)
{
    return QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
}

// Each phone's pictures say whose they are.
QByteArray pictureOf(const QString &phone, int i)
{
    return QStringLiteral("%1's picture %2").arg(phone).arg(i).toUtf8();
}

// Phone `phone`'s camera roll (and an empty folder "Moved" beside it) in a device's folder.
bool writeRoll(const QString &device, const QString &phone)
{
    const QString roll = device + QStringLiteral("/media") + kRoll;
    QDir(roll).removeRecursively();
    if (!QDir().mkpath(roll) || !QDir().mkpath(device + QStringLiteral("/media/DCIM/Moved")))
        return false;
    for (int i = 1; i <= kPhotos; ++i) {
        QFile file(roll + QLatin1Char('/') + photo(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(pictureOf(phone, i)) <= 0)
            return false;
    }
    return true;
}

using PhoneFolders::contents;
using PhoneFolders::described;

QMap<QString, QByteArray> wholeRoll(const QString &phone)
{
    QMap<QString, QByteArray> roll;
    for (int i = 1; i <= kPhotos; ++i)
        roll.insert(photo(i), pictureOf(phone, i));
    return roll;
}

bool writeLocal(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A phone that offers only its media area, which the whole disk shows from its root.
void mediaAreaOnly(QByteArray &plist)
{
    plist.replace("<key>WholeFilesystem</key>\n\t<true/>", "<key>WholeFilesystem</key>\n\t<false/>");
}

// The program with phone A shown in Disk mode (the whole media area, so the camera roll is
// at "/DCIM"); phone B attached beside it, with the same names.
struct Phones
{
    explicit Phones(bool withB = true)
    {
        UserDefaults::standard().setBool(true, QStringLiteral("ADVANCED_MODE"));
        window.resize(1100, 700);
        ready = sim.attach("usb-phone", "a", mediaAreaOnly, {}, [](const QString &folder) { return writeRoll(folder, "A"); })
            && q.shown() && PhoneWithLists::dontArchive(window);
        if (ready && withB) {
            ready = sim.attach("usb-phone", "b",
                               [](QByteArray &plist) {
                                   mediaAreaOnly(plist);
                                   PhoneWithLists::asOtherPhone()(plist);
                               },
                               {}, [](const QString &folder) { return writeRoll(folder, "B"); })
                && waitUntil([&] { return window.devicesSubmenu()->actions().size() == 2; }, kLiveDeviceWaitMs);
        }
    }

    DeviceFilesModel &files() const { return person.files(); }
    QString roll(const QString &phone) const { return sim.device(phone) + QStringLiteral("/media") + kRoll; }

    FRDraggingMatrix *columnOf(const QString &folder) const { return person.columnOf(folder); }
    bool click(const QString &path, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        return person.click(path, modifiers);
    }
    // Disk mode, the camera roll's folder open.
    bool showRoll()
    {
        return window.selectSourceListMode("FILE") && click("/DCIM") && click(kRoll) && click(kRoll + "/" + photo(1));
    }
    bool selectWholeRoll() { return person.chooseRange(kRoll + "/" + photo(1), kRoll + "/" + photo(kPhotos)); }
    bool command(const char *selector) { return person.command(selector); }
    bool answer(const char *name, const QString &title) { return person.answer(name, title); }
    // The name sheet (New Folder, Rename) answered with `name`.
    QInputDialog *nameSheet() const
    {
        auto *sheet = window.findChild<QInputDialog *>("nameSheet");
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }
    bool nameSheetShown() const
    {
        return waitUntil([&] { return nameSheet() != nullptr; }, kLiveDeviceWaitMs);
    }
    bool typeName(const QString &name)
    {
        if (!nameSheetShown())
            return false;
        QInputDialog *sheet = nameSheet();
        sheet->setTextValue(name);
        sheet->accept();
        return true;
    }
    // A drop as the desktop delivers it onto `on` at `at`; the drop's work is asked once the
    // browser takes drops again.
    bool drop(QWidget *on, const QPoint &at, QMimeData *data)
    {
        return desktopDrop(on, at, data)
            && waitUntil([&] { return !window.fileBrowser()->dropsDisabled(); }, kLiveDeviceWaitMs);
    }
    // The rows chosen in `folder` dragged onto the folder "/DCIM/Moved", as the person moves them.
    bool dragChosenToMoved(const QString &folder)
    {
        QPointer<QDrag> drag(columnOf(folder)->makeDrag());
        FRDraggingMatrix *dcim = columnOf("/DCIM");
        const bool dropped = drag && dcim
                             && drop(dcim->viewport(), dcim->visualRect(files().indexForPath("/DCIM/Moved")).center(),
                                     drag->mimeData());
        delete drag.data();
        return dropped;
    }
    bool dropLocalOnRoll(const QStringList &paths)
    {
        FRDraggingMatrix *column = columnOf(kRoll);
        std::unique_ptr<QMimeData> data(localFiles(paths));
        return column && drop(column->viewport(), column->visualRect(files().indexForPath(kRoll + "/" + photo(1))).center(),
                              data.get());
    }
    // Phone B from the Devices menu, as the person chooses it. A command still waiting on the
    // phone holds the window's commands, the menu among them: its sheet is cancelled first, as
    // the person must.
    bool chooseB()
    {
        TransferStatusSheet *sheet = nullptr;
        if (!waitUntil([&] { return !window.running() || ((sheet = window.statusSheet()) && sheet->isVisible()); },
                       kLiveDeviceWaitMs))
            return false;
        if (window.running()) {
            sheet->statusCancelButton->click();
            if (!waitUntil([&] { return !window.running(); }, kLiveDeviceWaitMs))
                return false;
        }
        window.validateCommands();
        for (QAction *action : window.devicesSubmenu()->actions())
            if (action->text().contains("Other iPhone") && action->isEnabled()) {
                action->trigger();
                return true;
            }
        return false;
    }
    bool showsB()
    {
        return waitUntil([&] { return q.controller->connectedDeviceID() == kOtherPhone && window.opened(); },
                         kLiveDeviceWaitMs)
            && PhoneWithLists::dontArchive(window);
    }
    // Nothing of the window waits any more: the command's result, applied or dropped, is in.
    bool settled()
    {
        return waitUntil([&] { return !window.running(); }, 3 * kLiveDeviceWaitMs);
    }
    bool errorShown() const { return window.errorSheet()->attachedSheet() != nullptr; }
    // A Copy To of a new picture onto the roll of the phone shown, landed on `phone`'s roll.
    // Its checks wait behind every device request asked before it: once it has landed, they
    // have all ended.
    bool copyToLandsOn(const QString &phone)
    {
        const QString fresh = local.path() + "/fresh.JPG";
        if (!showRoll() || !writeLocal(fresh, "fresh for " + phone.toUtf8()))
            return false;
        // What the last phone's command said (it failed as its phone went) is read and closed
        // first, as the person would: a sheet on the window refuses drops.
        bool dropped = false;
        for (int tries = 0; tries < 3 && !dropped; ++tries) {
            if (!waitUntil([&] { return !window.running() || errorShown(); }, 3 * kLiveDeviceWaitMs))
                return false;
            if (errorShown())
                window.errorSheet()->endAttachedSheet();
            else
                dropped = dropLocalOnRoll({fresh});
        }
        return dropped
            && waitUntil([&] { return contents(roll(phone)).value("fresh.JPG") == "fresh for " + phone.toUtf8(); },
                         kLiveDeviceWaitMs);
    }
    // The phone's roll as the test wrote it, less the picture copyToLandsOn added.
    QMap<QString, QByteArray> rollBefore(const QString &phone) const
    {
        QMap<QString, QByteArray> now = contents(roll(phone));
        now.remove("fresh.JPG");
        return now;
    }

    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    FRWindow &window = *q.window;
    BrowserPerson person{window};
    QTemporaryDir local;
    bool ready = false;
};


// Each command asked on phone A, which answers slowly; then A unplugged, or not, and phone B
// chosen while the command is still on its way: B's pictures stay whole, nothing lands in B's
// roll, and a Copy To on B afterwards is taken and lands there.
TEST(CommandsOnTheirPhone, ACommandAskedOfOnePhoneNeverReachesTheNext)
{
    const struct
    {
        const char *name;
        std::function<bool(Phones &)> ask;
        bool unplug;
    } cases[] = {
        {"delete",
         [](Phones &p) { return p.selectWholeRoll() && p.command("trash:") && p.answer("eraseSheet", "Delete"); }, false},
        {"delete, A unplugged",
         [](Phones &p) { return p.selectWholeRoll() && p.command("trash:") && p.answer("eraseSheet", "Delete"); }, true},
        {"move",
         [](Phones &p) {
             return p.selectWholeRoll() && p.dragChosenToMoved(kRoll);
         },
         false},
        {"rename", [](Phones &p) { return p.click(kRoll + "/" + photo(1)) && p.command("rename:") && p.typeName("Renamed.JPG"); },
         false},
        {"new folder", [](Phones &p) { return p.click(kRoll) && p.command("newFolder:") && p.typeName("Made Here"); }, false},
        {"copy to",
         [](Phones &p) {
             const QString mine = p.local.path() + "/" + photo(1);
             return writeLocal(mine, "a picture from this computer") && p.dropLocalOnRoll({mine});
         },
         false},
        {"copy to, A unplugged",
         [](Phones &p) {
             const QString mine = p.local.path() + "/" + photo(1);
             return writeLocal(mine, "a picture from this computer") && p.dropLocalOnRoll({mine});
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Phones p;
        ASSERT_TRUE(p.ready);
        ASSERT_TRUE(p.showRoll());
        // Phone A answers slowly: the command is still on its way when B is chosen.
        ASSERT_TRUE(PhoneWithLists::slowDown(p.sim, "a", 1000));
        ASSERT_TRUE(c.ask(p));
        if (c.unplug)
            ASSERT_TRUE(p.sim.detach("a"));
        ASSERT_TRUE(p.chooseB());
        ASSERT_TRUE(p.showsB());

        // B's own Copy To is taken and lands in B's roll, after whatever A's command left.
        ASSERT_TRUE(p.copyToLandsOn("b"));
        EXPECT_EQ(described(p.rollBefore("b")), described(wholeRoll("B")));
        EXPECT_EQ(described(contents(p.sim.device("b") + "/media/DCIM/Moved")), "");
    }
}

// A delete of the whole roll under way on a slow phone A: the person cancels its sheet and
// chooses phone B. A keeps what was not deleted yet, B keeps every picture.
TEST(CommandsOnTheirPhone, ADeleteUnderWayWhenAnotherPhoneIsChosenStopsOnTheFirst)
{
    Phones p;
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.showRoll());
    ASSERT_TRUE(PhoneWithLists::slowDown(p.sim, "a", 100));
    ASSERT_TRUE(p.selectWholeRoll());
    ASSERT_TRUE(p.command("trash:"));
    ASSERT_TRUE(p.answer("eraseSheet", "Delete"));
    ASSERT_TRUE(waitUntil([&] { return contents(p.roll("a")).size() < kPhotos; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(p.chooseB());
    ASSERT_TRUE(p.showsB());
    ASSERT_TRUE(p.settled());
    ASSERT_TRUE(p.copyToLandsOn("b"));
    EXPECT_EQ(described(p.rollBefore("b")), described(wholeRoll("B")));
    // The rest of A's delete was refused once B was chosen: A keeps it.
    EXPECT_GT(contents(p.roll("a")).size(), 0);
}

// A slow phone: New Folder, then Rename, show the status sheet while they wait on the phone,
// and it goes once their answer is in.
TEST(CommandsOnTheirPhone, ACommandWaitingOnASlowPhoneShowsItIsUnderWay)
{
    Phones p(false);
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.showRoll());
    ASSERT_TRUE(p.click(kRoll));
    // Each step answers after seconds until the sheet was seen; then the phone is quick again.
    const QString faults = p.sim.device("a") + "/faults.plist";
    const auto slowUntilShown = [&](const QString &headline, const std::function<bool()> &ask) {
        const auto quickAgain = qScopeGuard([&] { QFile::remove(faults); });
        return PhoneWithLists::slowDown(p.sim, "a", 4000) && ask() && waitUntil([&] {
            TransferStatusSheet *sheet = p.window.statusSheet();
            return sheet && sheet->isVisible() && sheet->statusSheetText->text() == headline;
        }, kLiveDeviceWaitMs);
    };
    const auto gone = [&] {
        return waitUntil([&] { return !p.window.statusSheet()->isVisible() && !p.window.running(); }, 3 * kLiveDeviceWaitMs);
    };

    EXPECT_TRUE(slowUntilShown("Creating Folder...", [&] { return p.command("newFolder:"); }));
    // The name is asked once the phone has answered the first step, at its own pace: only the
    // step the name starts is slowed.
    ASSERT_TRUE(p.nameSheetShown());
    EXPECT_TRUE(slowUntilShown("Creating Folder...", [&] { return p.typeName("Slow Folder"); }));
    EXPECT_TRUE(gone());
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(p.roll("a") + "/Slow Folder").isDir(); }, kLiveDeviceWaitMs));

    ASSERT_TRUE(p.click(kRoll + "/" + photo(2)));
    EXPECT_TRUE(slowUntilShown("Renaming...", [&] { return p.command("rename:") && p.typeName("Slowly Renamed.JPG"); }));
    EXPECT_TRUE(gone());
    EXPECT_EQ(contents(p.roll("a")).value("Slowly Renamed.JPG"), pictureOf("A", 2));
    EXPECT_FALSE(p.errorShown());
}

// New Folder asked of phone A, which answers slowly, and A unplugged while the sheet says the
// command waits: the answer is about a phone that went and is dropped, and the sheet goes with
// it, unasked; phone B's New Folder then shows its own sheet while B is slow, asks the name once
// B answers, and makes the folder on B.
TEST(CommandsOnTheirPhone, AWaitWhosePhoneWentEndsAndTheNextCommandShowsItsOwn)
{
    Phones p;
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.showRoll());
    ASSERT_TRUE(p.click(kRoll));
    const auto sheetSays = [&](const QString &headline) {
        return waitUntil([&] {
            TransferStatusSheet *sheet = p.window.statusSheet();
            return sheet && sheet->isVisible() && sheet->statusSheetText->text() == headline;
        }, kLiveDeviceWaitMs);
    };
    const auto sheetGone = [&] {
        return waitUntil([&] {
            TransferStatusSheet *sheet = p.window.statusSheet();
            return (!sheet || !sheet->isVisible()) && !p.window.running();
        }, 3 * kLiveDeviceWaitMs);
    };
    ASSERT_TRUE(PhoneWithLists::slowDown(p.sim, "a", 4000));
    ASSERT_TRUE(p.command("newFolder:"));
    ASSERT_TRUE(sheetSays("Creating Folder..."));
    ASSERT_TRUE(p.sim.detach("a"));
    // Nobody touches the sheet: the dropped answer ends the wait.
    EXPECT_TRUE(sheetGone());
    EXPECT_EQ(p.nameSheet(), nullptr);

    if (p.q.controller->connectedDeviceID() != kOtherPhone)
        ASSERT_TRUE(p.chooseB());
    ASSERT_TRUE(p.showsB());
    ASSERT_TRUE(p.showRoll());
    ASSERT_TRUE(p.click(kRoll));
    const QString faults = p.sim.device("b") + "/faults.plist";
    ASSERT_TRUE(PhoneWithLists::slowDown(p.sim, "b", 4000));
    ASSERT_TRUE(p.command("newFolder:"));
    EXPECT_TRUE(sheetSays("Creating Folder..."));
    QFile::remove(faults);
    ASSERT_TRUE(p.typeName("Made On B"));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(p.roll("b") + "/Made On B").isDir(); }, kLiveDeviceWaitMs));
    EXPECT_TRUE(sheetGone());
    EXPECT_FALSE(p.errorShown());
}

// Apps mode: in the chosen app's container New Folder, Rename, a move into the new folder, a
// Copy To over an item there (with the replace question) and Delete all work as in Disk mode.
TEST(CommandsOnTheirPhone, EveryFileCommandWorksInAnAppsContainer)
{
    Phones p(false);
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.window.selectSourceListMode("FILESHARING"));
    QNAppListTableView *apps = p.window.appList();
    ASSERT_TRUE(apps);
    ASSERT_TRUE(waitUntil([&] {
        for (int row = 0; row < apps->model()->rowCount(); ++row)
            if (apps->model()->index(row, 0).data().toString() == "Notes Pro")
                return true;
        return false;
    }, kLiveDeviceWaitMs));
    for (int row = 0; row < apps->model()->rowCount(); ++row) {
        const QModelIndex index = apps->model()->index(row, 0);
        if (index.data().toString() == "Notes Pro")
            QTest::mouseClick(apps->viewport(), Qt::LeftButton, Qt::NoModifier, apps->visualRect(index).center());
    }
    const QString documents = p.sim.device("a") + "/apps/com.example.notes/container/Documents";
    const QByteArray note = contents(documents).value("note.txt");
    ASSERT_FALSE(note.isEmpty());

    ASSERT_TRUE(p.click("/note.txt"));
    ASSERT_TRUE(p.command("newFolder:"));
    ASSERT_TRUE(p.typeName("Drafts"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(documents + "/Drafts").isDir(); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(p.settled());
    EXPECT_FALSE(p.errorShown());

    ASSERT_TRUE(p.click("/note.txt"));
    ASSERT_TRUE(p.command("rename:"));
    ASSERT_TRUE(p.typeName("renamed.txt"));
    ASSERT_TRUE(waitUntil([&] { return contents(documents).value("renamed.txt") == note; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(p.settled());
    EXPECT_FALSE(p.errorShown());

    ASSERT_TRUE(p.click("/renamed.txt"));
    FRDraggingMatrix *root = p.columnOf("/");
    ASSERT_TRUE(root);
    QPointer<QDrag> drag(root->makeDrag());
    ASSERT_TRUE(drag);
    ASSERT_TRUE(p.drop(root->viewport(), root->visualRect(p.files().indexForPath("/Drafts")).center(), drag->mimeData()));
    delete drag.data();
    ASSERT_TRUE(waitUntil([&] { return contents(documents + "/Drafts").value("renamed.txt") == note; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(p.settled());
    EXPECT_FALSE(p.errorShown());

    // A Copy To over the moved item: the question, and Replace puts the new one in its place.
    ASSERT_TRUE(p.click("/Drafts"));
    ASSERT_TRUE(p.click("/Drafts/renamed.txt"));
    const QString mine = p.local.path() + "/renamed.txt";
    ASSERT_TRUE(writeLocal(mine, "written on this computer"));
    FRDraggingMatrix *drafts = p.columnOf("/Drafts");
    ASSERT_TRUE(drafts);
    std::unique_ptr<QMimeData> data(localFiles({mine}));
    ASSERT_TRUE(p.drop(drafts->viewport(), drafts->visualRect(p.files().indexForPath("/Drafts/renamed.txt")).center(),
                       data.get()));
    ASSERT_TRUE(p.answer("replaceSheet", "Replace"));
    ASSERT_TRUE(waitUntil([&] { return contents(documents + "/Drafts").value("renamed.txt") == "written on this computer"; },
                          kLiveDeviceWaitMs));
    ASSERT_TRUE(p.settled());
    EXPECT_FALSE(p.errorShown());

    ASSERT_TRUE(p.click("/Drafts"));
    ASSERT_TRUE(p.command("trash:"));
    ASSERT_TRUE(p.answer("eraseSheet", "Delete"));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(documents + "/Drafts"); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(p.settled());
    EXPECT_FALSE(p.errorShown());
    // Nothing of it went to the media area.
    EXPECT_FALSE(QFileInfo::exists(p.sim.device("a") + "/media/Drafts"));
}

// --- Cancel stops what it names ---------------------------------------------------------

constexpr int kMany = 300;
const QString kManyFolder = QStringLiteral("/DCIM/Many");

QString item(int i)
{
    return QStringLiteral("item-%1.txt").arg(i, 3, 10, QLatin1Char('0'));
}

// A second command after a cancelled one: it shows its own wait at once and its sheet while
// the phone is slow, and its name is asked once the phone answers (the cancelled command's
// last item has ended by then: one queue). Exactly one name sheet shows, which is closed.
void secondCommandShowsItsSheet(Phones &p)
{
    ASSERT_TRUE(PhoneWithLists::slowDown(p.sim, "a", 1000));
    const auto quickAgain = qScopeGuard([&] { QFile::remove(p.sim.device("a") + "/faults.plist"); });
    ASSERT_TRUE(p.click(kManyFolder));
    ASSERT_TRUE(p.command("newFolder:"));
    EXPECT_TRUE(p.window.running());
    EXPECT_TRUE(waitUntil([&] {
        TransferStatusSheet *sheet = p.window.statusSheet();
        return sheet && sheet->isVisible() && sheet->statusSheetText->text() == "Creating Folder...";
    }, kLiveDeviceWaitMs));
    QFile::remove(p.sim.device("a") + "/faults.plist");
    ASSERT_TRUE(p.nameSheetShown());
    // Its name was asked once its wait ended; a name asked for the cancelled command would
    // show beside it.
    ASSERT_TRUE(waitUntil([&] { return !p.window.running(); }, kLiveDeviceWaitMs));
    int shown = 0;
    for (QInputDialog *sheet : p.window.findChildren<QInputDialog *>("nameSheet"))
        shown += sheet->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1);
    p.nameSheet()->reject();
    ASSERT_TRUE(p.settled());
}

// Each command's Cancel, pressed while it works through a folder of 300 items on a phone that
// answers each call in 20 ms (or while its one change waits on a slower phone): the sheet goes
// at once, the phone keeps every item the command had not begun, the browser lists what
// remains, nothing is said to have failed or succeeded, and the next command shows its sheet.
TEST(CommandsOnTheirPhone, CancelStopsACommandBeforeItsNextItem)
{
    const QString manyOf = QStringLiteral("/media") + kManyFolder;
    const struct
    {
        const char *name;
        bool folders;                                  // the 300 items are folders named as New Folder proposes
        int callMs;                                    // the phone's pace while the command runs
        std::function<bool(Phones &)> ask;             // the command, as the person asks it
        std::function<bool(Phones &)> underWay;        // when Cancel is pressed
        std::function<void(Phones &, int left)> kept;  // the phone afterwards; `left`: items in the folder at Cancel
    } cases[] = {
        {"delete", false, 20,
         [](Phones &p) {
             return p.click(kManyFolder + "/" + item(1)) && p.click(kManyFolder + "/" + item(kMany), Qt::ShiftModifier)
                 && p.command("trash:") && p.answer("eraseSheet", "Delete");
         },
         [manyOf](Phones &p) { return contents(p.sim.device("a") + manyOf).size() < kMany; },
         [manyOf](Phones &p, int left) {
             const int now = int(contents(p.sim.device("a") + manyOf).size());
             EXPECT_GE(now, left - 1);
             EXPECT_GT(now, 0);
         }},
        {"move", false, 20,
         [](Phones &p) {
             return p.click(kManyFolder + "/" + item(1)) && p.click(kManyFolder + "/" + item(kMany), Qt::ShiftModifier)
                    && p.dragChosenToMoved(kManyFolder);
         },
         [](Phones &p) { return !contents(p.sim.device("a") + "/media/DCIM/Moved").isEmpty(); },
         [manyOf](Phones &p, int left) {
             const int now = int(contents(p.sim.device("a") + manyOf).size());
             EXPECT_GE(now, left - 1);
             EXPECT_GT(now, 0);
             EXPECT_EQ(now + contents(p.sim.device("a") + "/media/DCIM/Moved").size(), kMany);
         }},
        // One change, asked of a phone that takes seconds a call: cancelled while it asks
        // whether the new name is taken, before the change itself.
        {"rename", false, 3000,
         [](Phones &p) {
             return p.click(kManyFolder + "/" + item(1)) && p.command("rename:") && p.typeName("renamed.txt");
         },
         [](Phones &) { return true; },
         [manyOf](Phones &p, int) {
             EXPECT_EQ(contents(p.sim.device("a") + manyOf).size(), kMany);
             EXPECT_FALSE(contents(p.sim.device("a") + manyOf).contains("renamed.txt"));
         }},
        // The free name is looked for past 300 taken ones; cancelled meanwhile, none is asked.
        {"new folder", true, 20, [](Phones &p) { return p.click(kManyFolder) && p.command("newFolder:"); },
         [](Phones &) { return true; },
         [manyOf](Phones &p, int) {
             EXPECT_EQ(contents(p.sim.device("a") + manyOf).size(), kMany);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Phones p(false);
        ASSERT_TRUE(p.ready);
        const QString many = p.sim.device("a") + manyOf;
        ASSERT_TRUE(QDir().mkpath(many));
        for (int i = 0; i < kMany; ++i) {
            if (c.folders)
                ASSERT_TRUE(QDir().mkpath(many + "/Untitled Folder" + (i ? QStringLiteral(" %1").arg(i) : QString())));
            else
                ASSERT_TRUE(writeLocal(many + "/" + item(i + 1), item(i + 1).toUtf8()));
        }
        ASSERT_TRUE(p.window.selectSourceListMode("FILE") && p.click("/DCIM") && p.click(kManyFolder));
        // Listed while the phone is quick.
        ASSERT_TRUE(waitUntil([&] {
            const QModelIndex folder = p.files().indexForPath(kManyFolder);
            return folder.isValid() && !p.files().isLoading(folder) && p.files().rowCount(folder) == kMany;
        }, kLiveDeviceWaitMs));
        ASSERT_TRUE(PhoneWithLists::slowDown(p.sim, "a", c.callMs));
        ASSERT_TRUE(c.ask(p));
        TransferStatusSheet *sheet = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (sheet = p.window.statusSheet()) && sheet->isVisible() && c.underWay(p); },
                              3 * kLiveDeviceWaitMs));
        sheet->statusCancelButton->click();
        const int left = int(contents(many).size());
        // The sheet goes with the click, not once the command has run its course.
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_FALSE(p.window.running());

        secondCommandShowsItsSheet(p);
        c.kept(p, left);
        // The folder shows what it holds now.
        EXPECT_TRUE(waitUntil([&] {
            const QModelIndex folder = p.files().indexForPath(kManyFolder);
            return folder.isValid() && !p.files().isLoading(folder) && p.files().rowCount(folder) == contents(many).size();
        }, kLiveDeviceWaitMs));
        EXPECT_FALSE(p.errorShown());
    }
}

} // namespace OnTheirPhone
