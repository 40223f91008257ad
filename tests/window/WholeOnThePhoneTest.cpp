// A write of several steps on the phone is one item. Two phones hold the same names
// ("Docs/song.txt", "Other/song.txt"), each its own bytes. A Replace answered to Copy To, to a
// drop from this computer or to a move in the browser, cut between its steps on phone A
// (another phone chosen, A unplugged, A unplugged and plugged in again), leaves A's song under
// its name, the new one or the old one, then and after A's next connection, which leaves no
// hidden item behind; phone B is never touched. A folder copied to A and cut in the middle
// (or cancelled) leaves nothing under the folder's name, then or after A's next connection,
// and its Cancel ends the sheet at once, before what was copied is taken off.

#include "BrowserPerson.h"
#include "LiveQuillon.h"
#include "LocalFileDrops.h"
#include "PhoneFolders.h"
#include "PhoneHolds.h"
#include "PhoneWithLists.h"
#include "WindowItems.h"

#include "device/DeviceFilesModel.h"
#include "device/DeviceTemporaries.h"
#include "window/ErrorSheet.h"
#include "window/QNAppListTableView.h"
#include "window/ICDragDropBrowser.h"
#include "window/TransferStatusSheet.h"

#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

// Both phones let go of any call they hold and plugged in again when a rig ends, so a check
// that failed mid-hold never leaves the program's quit waiting on the phone.
struct LetGoOfBothPhones
{
    const SimDevices &sim;
    ~LetGoOfBothPhones()
    {
        for (const char *phone : {"a", "b"}) {
            PhoneHolds::letGo(sim, phone);
            PhoneHolds::plugIn(sim, phone);
        }
    }
};

// Named: the unity build joins this file with others.
namespace WholeOnThePhone {

const QString kA = QStringLiteral("00008020-usb-phone");
const QString kB = QStringLiteral("00008020-other-phone");
const QByteArray kFresh = "the song from this computer";

QByteArray song(const QString &phone)
{
    return phone.toUtf8() + "'s song";
}

QByteArray otherSong(const QString &phone)
{
    return phone.toUtf8() + "'s other song";
}

// A phone's own "Docs/song.txt" and "Other/song.txt" in the program's folder of the phone.
bool writeSongs(const QString &device, const QString &phone)
{
    return writeFile(device + "/media/Fernlow/Docs/song.txt", song(phone))
        && writeFile(device + "/media/Fernlow/Other/song.txt", otherSong(phone));
}

using PhoneFolders::contents;
using PhoneFolders::described;

// Our hidden names in a folder of a device (the sidecar is the folder's own).
QStringList hiddenLeft(const QString &folder)
{
    QStringList hidden = hiddenNames(folder);
    hidden.removeAll(QStringLiteral(".metadata_file"));
    return hidden;
}

// The program with phone A shown in Disk mode, phone B attached beside it.
struct Phones
{
    Phones()
    {
        window.resize(1100, 700);
        ready = sim.attach("usb-phone", "a", {}, {}, [](const QString &folder) { return writeSongs(folder, "A"); })
            && q.shown() && PhoneWithLists::dontArchive(window)
            && sim.attach("usb-phone", "b", PhoneWithLists::asOtherPhone(), {},
                          [](const QString &folder) { return writeSongs(folder, "B"); })
            && waitUntil([&] { return window.devicesSubmenu()->actions().size() == 2; }, kLiveDeviceWaitMs)
            && window.selectSourceListMode("FILE") && person.click("/Docs");
    }

    QString fernlow(const QString &phone) const { return sim.device(phone) + QStringLiteral("/media/Fernlow"); }
    QString localSong() const { return local.path() + QStringLiteral("/song.txt"); }

    // The phone titled `title` chosen with the toolbar's device popup, which stays usable while
    // a copy runs; a command still waiting on the phone is cancelled first, as the person must.
    bool switchTo(const QString &title)
    {
        QAction *item = nullptr;
        if (!waitUntil([&] {
                for (QAction *action : window.devicePopup()->menu()->actions())
                    if (action->text() == title)
                        item = action;
                return item != nullptr;
            }, kLiveDeviceWaitMs))
            return false;
        if (!window.devicePopup()->isEnabled() || !item->isEnabled()) {
            if (!person.cancelSheet())
                return false;
            if (!waitUntil([&] { return window.devicePopup()->isEnabled() && item->isEnabled(); }, kLiveDeviceWaitMs))
                return false;
        }
        item->trigger();
        return true;
    }
    bool shows(const QString &uid)
    {
        return waitUntil([&] { return q.controller->connectedDeviceID() == uid && window.opened(); }, 3 * kLiveDeviceWaitMs);
    }
    // Phone B shown, its archive question answered.
    bool showsB() { return shows(kB) && PhoneWithLists::dontArchive(window); }
    // Phone A shown again, chosen in File > Connected Devices by the person when another is
    // shown (once the menu takes a choice).
    bool backToA()
    {
        bool chosen = false;
        const bool back = waitUntil([&] {
            if (q.controller->connectedDeviceID() == kA)
                return window.opened();
            window.validateCommands();
            QAction *item = WindowItems::deviceItem(window, QStringLiteral("Test iPhone"));
            if (!chosen && item && item->isEnabled()) {
                item->trigger();
                chosen = true;
            }
            return false;
        }, 3 * kLiveDeviceWaitMs);
        if (!back) {
            QStringList items;
            for (QAction *action : window.devicesSubmenu()->actions())
                items << action->text() + (action->isEnabled() ? "" : " (off)") + (action->isChecked() ? " (checked)" : "");
            ADD_FAILURE() << "A not shown: chosen " << chosen << ", shown " << q.controller->connectedDeviceID().toStdString()
                          << ", opened " << window.opened() << ", running " << window.running() << ", status "
                          << q.controller->status() << ", menu " << items.join(", ").toStdString() << ", status sheet "
                          << (window.statusSheet() && window.statusSheet()->isVisible()
                                  ? window.statusSheet()->statusSheetText->text().toStdString()
                                  : std::string("none"))
                          << ", error sheet "
                          << (window.errorSheet()->attachedSheet()
                                  ? (window.errorSheet()->attachedSheet()->text() + " / "
                                     + window.errorSheet()->attachedSheet()->informativeText()).toStdString()
                                  : std::string("none"));
        }
        return back;
    }
    // The raised device generation: the phone shown was let go.
    bool letGoOf(int generation)
    {
        return waitUntil([&] { return q.controller->deviceInstance() != generation; }, kLiveDeviceWaitMs);
    }
    bool settled() { return waitUntil([&] { return !window.running(); }, 3 * kLiveDeviceWaitMs); }

    // B's songs as the test wrote them.
    void expectBUntouched() const
    {
        EXPECT_EQ(described(contents(fernlow("b") + "/Docs")), described({{"song.txt", song("B")}}));
        EXPECT_EQ(described(contents(fernlow("b") + "/Other")), described({{"song.txt", otherSong("B")}}));
    }

    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    // A test that failed while a phone held a call lets it go before the program quits, which
    // waits for the copy the phone holds.
    LetGoOfBothPhones letGo{sim};
    FRWindow &window = *q.window;
    BrowserPerson person{window};
    QTemporaryDir local;
    bool ready = false;
};

// --- Replace ------------------------------------------------------------------------------

// How the person brings a new song over A's "Docs/song.txt", up to the question.
struct Road
{
    const char *name;
    bool move;
    std::function<bool(Phones &)> ask;
};

const Road kRoads[] = {
    {"Copy To", false,
     [](Phones &p) {
         if (!writeFile(p.localSong(), kFresh) || !p.person.click("/Docs/song.txt") || !p.person.command("upload:"))
             return false;
         QFileDialog *panel = shownFilePanel(p.window);
         if (!panel)
             return false;
         chooseInPanel(panel, p.local.path(), p.localSong());
         return true;
     }},
    {"drop", false,
     [](Phones &p) {
         return writeFile(p.localSong(), kFresh) && p.person.click("/Docs/song.txt")
             && p.person.dropOn("/Docs/song.txt", {p.localSong()});
     }},
    {"move", true,
     [](Phones &p) {
         if (!p.person.click("/Other") || !p.person.click("/Other/song.txt"))
             return false;
         FRDraggingMatrix *from = p.person.columnOf("/Other");
         FRDraggingMatrix *root = p.person.columnOf("/");
         if (!from || !root)
             return false;
         QPointer<QDrag> drag(from->makeDrag());
         const bool dropped = drag
             && desktopDrop(root->viewport(), root->visualRect(p.person.files().indexForPath("/Docs")).center(), drag->mimeData())
             && waitUntil([&] { return !p.window.fileBrowser()->dropsDisabled(); }, kLiveDeviceWaitMs);
         delete drag.data();
         return dropped;
     }},
};

// Where the swap is held, between two of its requests: after the old song stepped aside (the
// new one not yet in its place), or after the new one took its name (the old one not yet
// removed). The program looks at the hidden name it puts the old song under once to find it
// free, once when the song is there, and once as it removes it.
struct Gap
{
    const char *name;
    int look;
    PhoneHolds::Hold hold() const { return {"AFCFileInfoOpen", "/Fernlow/Docs/.quillon-replaced-*", look}; }
};

const Gap kGaps[] = {{"the old song stepped aside", 2}, {"the new song in its place", 3}};

// A's songs: the one under "Docs/song.txt" is the old or the new, and nothing of the person's
// is lost (a moved song is under one of its two names).
void expectWhole(const Phones &p, const Road &road)
{
    const QMap<QString, QByteArray> docs = contents(p.fernlow("a") + "/Docs");
    const QByteArray now = docs.value("song.txt");
    if (!road.move) {
        EXPECT_TRUE(now == song("A") || now == kFresh) << described(docs);
        EXPECT_EQ(described(contents(p.fernlow("a") + "/Other")), described({{"song.txt", otherSong("A")}}));
        return;
    }
    const QMap<QString, QByteArray> other = contents(p.fernlow("a") + "/Other");
    const bool asBefore = now == song("A") && other.value("song.txt") == otherSong("A");
    const bool moved = now == otherSong("A") && !other.contains("song.txt");
    EXPECT_TRUE(asBefore || moved) << described(docs) << " / " << described(other);
}

// The person answers Replace with the swap held at `gap`; `cut` ends it there; then the
// phone goes on. Afterwards, and after A's next connection, A's song stands whole.
void replaceCut(const std::function<bool(Phones &, int generation)> &cut, bool checkBeforeNextConnection)
{
    for (const Road &road : kRoads) {
        for (const Gap &gap : kGaps) {
            SCOPED_TRACE(std::string(road.name) + ", held with " + gap.name);
            Phones p;
            ASSERT_TRUE(p.ready);
            const PhoneHolds::Hold hold = gap.hold();
            ASSERT_TRUE(PhoneHolds::hold(p.sim, "a", {hold}));
            ASSERT_TRUE(road.ask(p));
            ASSERT_TRUE(p.person.answer("replaceSheet", "Replace"));
            ASSERT_TRUE(PhoneHolds::holding(p.sim, "a", hold.entryPoint));

            ASSERT_TRUE(cut(p, p.q.controller->deviceInstance()));
            ASSERT_TRUE(p.settled());
            if (checkBeforeNextConnection)
                expectWhole(p, road);

            ASSERT_TRUE(p.backToA());
            EXPECT_TRUE(waitUntil([&] { return hiddenLeft(p.fernlow("a") + "/Docs").isEmpty(); }, kLiveDeviceWaitMs))
                << hiddenLeft(p.fernlow("a") + "/Docs").join(' ').toStdString();
            expectWhole(p, road);
            p.expectBUntouched();
        }
    }
}

// Phone B chosen while the swap waits on A: the swap ends on A first.
TEST(WholeOnThePhone, AReplaceCutByAnotherPhoneChosenLeavesTheItemUnderItsName)
{
    replaceCut([](Phones &p, int generation) {
        return p.switchTo("Other iPhone") && p.letGoOf(generation) && PhoneHolds::letGo(p.sim, "a") && p.showsB();
    }, true);
}

// A unplugged while the swap waits on it (phone B is shown in its place): the phone is gone in
// the middle; its next connection puts the song right.
TEST(WholeOnThePhone, AReplaceCutByAnUnplugIsPutRightAtTheNextConnection)
{
    replaceCut([](Phones &p, int generation) {
        return PhoneHolds::unplug(p.sim, "a") && p.letGoOf(generation) && PhoneHolds::letGo(p.sim, "a")
            && p.showsB() && p.settled() && PhoneHolds::plugIn(p.sim, "a");
    }, false);
}

// A unplugged and plugged in again while the swap still waits: the new connection is made
// while the old one's swap has not ended (its making waits for the device lock the swap holds).
TEST(WholeOnThePhone, AReplaceCutByAReplugIsPutRightOnTheNewConnection)
{
    replaceCut([](Phones &p, int generation) {
        return PhoneHolds::unplug(p.sim, "a") && p.letGoOf(generation) && PhoneHolds::plugIn(p.sim, "a")
            && PhoneHolds::letGo(p.sim, "a") && p.showsB();
    }, false);
}

// --- A folder copied to the phone ---------------------------------------------------------

constexpr int kAlbumFiles = 60;

QString item(int i)
{
    return QStringLiteral("item-%1.txt").arg(i, 3, 10, QLatin1Char('0'));
}

// "Album60" on this computer: 60 small files.
QString writeAlbum(const Phones &p)
{
    const QString album = p.local.path() + QStringLiteral("/Album60");
    for (int i = 1; i <= kAlbumFiles; ++i)
        if (!writeFile(album + "/" + item(i), item(i).toUtf8()))
            return {};
    return album;
}

// The album dropped on A's "Docs" and cut once three of its files are on the phone (the
// fourth held), in each way; nothing is ever under "Docs/Album60", and A's next connection
// takes off what was copied.
TEST(WholeOnThePhone, AFolderCopyCutInTheMiddleLeavesNothingUnderItsName)
{
    const struct
    {
        const char *name;
        std::function<bool(Phones &, int generation)> cut;
    } cuts[] = {
        {"another phone chosen",
         [](Phones &p, int generation) {
             return p.switchTo("Other iPhone") && p.letGoOf(generation) && PhoneHolds::letGo(p.sim, "a") && p.showsB();
         }},
        {"A unplugged",
         [](Phones &p, int generation) {
             return PhoneHolds::unplug(p.sim, "a") && p.letGoOf(generation) && PhoneHolds::letGo(p.sim, "a")
                 && p.showsB() && p.settled() && PhoneHolds::plugIn(p.sim, "a");
         }},
        {"A plugged in again",
         [](Phones &p, int generation) {
             return PhoneHolds::unplug(p.sim, "a") && p.letGoOf(generation) && PhoneHolds::plugIn(p.sim, "a")
                 && PhoneHolds::letGo(p.sim, "a") && p.showsB();
         }},
    };
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.name);
        Phones p;
        ASSERT_TRUE(p.ready);
        const QString album = writeAlbum(p);
        ASSERT_FALSE(album.isEmpty());
        ASSERT_TRUE(PhoneHolds::hold(p.sim, "a", {{"AFCFileRefOpen", "/Fernlow/Docs/*/.quillon-upload-*", 4}}));
        ASSERT_TRUE(p.person.dropOn("/Docs", {album}));
        ASSERT_TRUE(PhoneHolds::holding(p.sim, "a", "AFCFileRefOpen"));
        ASSERT_TRUE(c.cut(p, p.q.controller->deviceInstance()));
        ASSERT_TRUE(p.settled());
        EXPECT_FALSE(QFileInfo::exists(p.fernlow("a") + "/Docs/Album60"));

        ASSERT_TRUE(p.backToA());
        EXPECT_TRUE(waitUntil([&] { return hiddenLeft(p.fernlow("a") + "/Docs").isEmpty(); }, kLiveDeviceWaitMs))
            << hiddenLeft(p.fernlow("a") + "/Docs").join(' ').toStdString();
        EXPECT_EQ(described(contents(p.fernlow("a") + "/Docs")), described({{"song.txt", song("A")}}));
        p.expectBUntouched();
    }
}

// Cancel of the album's copy once a few files are on a phone that answers every call in
// 10 ms: the sheet goes within half a second, while what was copied is still there to take
// off (its removal waits on the phone); nothing is under the folder's name, and once the
// phone goes on, nothing is left of it.
TEST(WholeOnThePhone, CancelOfAFolderCopyEndsItsSheetAtOnce)
{
    Phones p;
    ASSERT_TRUE(p.ready);
    const QString album = writeAlbum(p);
    ASSERT_FALSE(album.isEmpty());
    const QString docs = p.fernlow("a") + "/Docs";
    ASSERT_TRUE(PhoneHolds::hold(p.sim, "a", {{"AFCRemovePath", "/Fernlow/Docs/*/item-*"}}, 10));
    ASSERT_TRUE(p.person.dropOn("/Docs", {album}));
    // Its files land in a folder of their own, under a hidden name or not.
    const auto copied = [&] {
        qsizetype most = 0;
        for (const QFileInfo &folder : QDir(docs).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            most = std::max(most, finishedNames(folder.filePath()).size());
        return most;
    };
    ASSERT_TRUE(waitUntil([&] { return copied() >= 3; }, 3 * kLiveDeviceWaitMs));
    TransferStatusSheet *sheet = p.person.shownStatusSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(p.person.cancelSheet());
    EXPECT_TRUE(waitUntil([&] { return !sheet->isVisible() && !p.window.running(); }, 500));
    EXPECT_FALSE(QFileInfo::exists(docs + "/Album60"));
    EXPECT_EQ(p.window.errorSheet()->attachedSheet(), nullptr);

    ASSERT_TRUE(PhoneHolds::letGo(p.sim, "a"));
    EXPECT_TRUE(waitUntil([&] { return hiddenLeft(docs).isEmpty() && !QFileInfo::exists(docs + "/Album60"); },
                          kLiveDeviceWaitMs))
        << hiddenLeft(docs).join(' ').toStdString();
    EXPECT_EQ(described(contents(docs)), described({{"song.txt", song("A")}}));
}

} // namespace WholeOnThePhone

// --- Put right without a click ------------------------------------------------------------
// A write of several steps cut on phone A is put right as soon as A is attached again, with no
// click: A is not the phone shown (phone B is), and in Apps mode no app is chosen on it. And a
// write whose journal cannot be written does not begin: a sheet says why, and the phone's
// item is as it was.

namespace PutRightOnItsPhone {

const QString kA = QStringLiteral("00008020-usb-phone");
const QString kB = QStringLiteral("00008020-other-phone");
const QByteArray kFresh = "the song from this computer";
const QString kAppDocuments = QStringLiteral("/apps/com.example.notes/container/Documents");

QByteArray song(const QString &phone)
{
    return phone.toUtf8() + "'s song";
}

// Where the song lies: the device's files (Disk mode) or the notes app's Documents (Apps mode).
struct Mode
{
    const char *name;
    bool apps;
    QString folderOnPhone; // below the simulated phone's folder
    QString shownPath;     // the song as the browser shows it
    QString asideName;     // the hidden name the old song steps aside to, as the phone is asked
};

const Mode kDisk{"Disk mode", false, QStringLiteral("/media/Fernlow/Docs"), QStringLiteral("/Docs/song.txt"),
                 QStringLiteral("/Fernlow/Docs/.quillon-replaced-*")};
const Mode kApps{"Apps mode", true, kAppDocuments, QStringLiteral("/song.txt"),
                 QStringLiteral("/Documents/.quillon-replaced-*")};

bool writeSong(const QString &device, const QString &phone)
{
    return writeFile(device + kDisk.folderOnPhone + "/song.txt", song(phone))
        && writeFile(device + kApps.folderOnPhone + "/song.txt", song(phone));
}

// Our hidden names in a folder of a phone.
QStringList hiddenLeft(const QString &folder)
{
    QStringList hidden = hiddenNames(folder);
    hidden.removeAll(QStringLiteral(".metadata_file"));
    return hidden;
}

// The program with phone A shown in `mode` (the notes app chosen in Apps mode), phone B
// attached beside it.
struct Phones
{
    explicit Phones(const Mode &shown) : mode(shown)
    {
        window.resize(1100, 700);
        ready = sim.attach("usb-phone", "a", {}, {}, [](const QString &folder) { return writeSong(folder, "A"); })
            && q.shown() && PhoneWithLists::dontArchive(window)
            && sim.attach("usb-phone", "b", PhoneWithLists::asOtherPhone(), {},
                          [](const QString &folder) { return writeSong(folder, "B"); })
            && waitUntil([&] { return window.devicesSubmenu()->actions().size() == 2; }, kLiveDeviceWaitMs)
            && (mode.apps ? chooseNotesApp() : window.selectSourceListMode("FILE") && person.click("/Docs"));
    }

    bool chooseNotesApp()
    {
        if (!window.selectSourceListMode("FILESHARING"))
            return false;
        int row = -1;
        if (!waitUntil([&] { return (row = WindowItems::rowHolding(window.appList(), "Notes Pro")) >= 0; }, kLiveDeviceWaitMs))
            return false;
        WindowItems::clickRow(window.appList(), row);
        return waitUntil([&] { return q.controller->currentAppID() == QLatin1String("com.example.notes"); }, kLiveDeviceWaitMs)
            && waitUntil([&] { return person.files().indexForPath(mode.shownPath).isValid(); }, kLiveDeviceWaitMs);
    }

    QString folder(const QString &phone) const { return sim.device(phone) + mode.folderOnPhone; }
    // The song from this computer dropped on A's song, the question answered Replace.
    bool replaceSong()
    {
        const QString local = home.writeFile("song.txt", kFresh);
        return person.click(mode.shownPath) && person.dropOn(mode.shownPath, {local})
            && person.answer("replaceSheet", "Replace");
    }
    bool showsB()
    {
        return waitUntil([&] { return q.controller->connectedDeviceID() == kB && window.opened(); }, 3 * kLiveDeviceWaitMs)
            && PhoneWithLists::dontArchive(window);
    }
    bool letGoOf(int generation)
    {
        return waitUntil([&] { return q.controller->deviceInstance() != generation; }, kLiveDeviceWaitMs);
    }
    bool settled() { return waitUntil([&] { return !window.running(); }, 3 * kLiveDeviceWaitMs); }

    const Mode &mode;
    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    LetGoOfBothPhones letGo{sim};
    FRWindow &window = *q.window;
    BrowserPerson person{window};
    bool ready = false;
};

// A Replace held on A with the old song stepped aside (its name empty), cut there; A then
// attached again while B stays shown. A's song is back under its name, old or new, with no
// hidden item beside it, and nobody chose A or its app; B is untouched and still shown.
TEST(PutRightOnItsPhone, AReplaceCutByAnUnplugOrAReplugIsPutRightWithoutAClick)
{
    const struct
    {
        const char *name;
        bool plugInAfterBIsShown; // else plugged in again while the replace still waits
    } cuts[] = {{"unplugged, plugged in once B is shown", true}, {"unplugged and plugged in again at once", false}};
    for (const Mode *mode : {&kDisk, &kApps}) {
        for (const auto &cut : cuts) {
            SCOPED_TRACE(std::string(mode->name) + ", " + cut.name);
            Phones p(*mode);
            ASSERT_TRUE(p.ready);
            // The second look at the hidden name: the old song is there, the new not yet in place.
            const PhoneHolds::Hold steppedAside{"AFCFileInfoOpen", mode->asideName, 2};
            ASSERT_TRUE(PhoneHolds::hold(p.sim, "a", {steppedAside}));
            ASSERT_TRUE(p.replaceSong());
            ASSERT_TRUE(PhoneHolds::holding(p.sim, "a", steppedAside.entryPoint));
            ASSERT_FALSE(QFileInfo::exists(p.folder("a") + "/song.txt")) << "held with the song's name empty";

            const int generation = p.q.controller->deviceInstance();
            ASSERT_TRUE(PhoneHolds::unplug(p.sim, "a"));
            ASSERT_TRUE(p.letGoOf(generation));
            if (cut.plugInAfterBIsShown) {
                ASSERT_TRUE(PhoneHolds::letGo(p.sim, "a"));
                ASSERT_TRUE(p.showsB());
                ASSERT_TRUE(p.settled());
                ASSERT_TRUE(PhoneHolds::plugIn(p.sim, "a"));
            } else {
                ASSERT_TRUE(PhoneHolds::plugIn(p.sim, "a"));
                ASSERT_TRUE(PhoneHolds::letGo(p.sim, "a"));
                ASSERT_TRUE(p.showsB());
            }

            EXPECT_TRUE(waitUntil([&] {
                const QByteArray now = PhoneFolders::contents(p.folder("a")).value("song.txt");
                return (now == song("A") || now == kFresh) && hiddenLeft(p.folder("a")).isEmpty();
            }, 3 * kLiveDeviceWaitMs))
                << PhoneFolders::described(PhoneFolders::contents(p.folder("a")));
            EXPECT_EQ(p.q.controller->connectedDeviceID().toStdString(), kB.toStdString()) << "A was put right without being chosen";
            EXPECT_EQ(PhoneFolders::contents(p.folder("b")).value("song.txt"), song("B"));
            EXPECT_TRUE(hiddenLeft(p.folder("b")).isEmpty());
            // The window is free again: A may be chosen.
            EXPECT_TRUE(p.settled());
        }
    }
}

// With the journal's place taken (a folder there: nothing can be written down), a Replace of
// A's song is refused before its first step, by a sheet that says why; the song, and the
// folder it lies in, are as they were.
TEST(PutRightOnItsPhone, AReplaceWhoseJournalCannotBeWrittenIsRefusedAndTouchesNothing)
{
    for (const Mode *mode : {&kDisk, &kApps}) {
        SCOPED_TRACE(mode->name);
        Phones p(*mode);
        ASSERT_TRUE(p.ready);
        QFile::remove(DeviceTemporaries::journalPath());
        ASSERT_TRUE(QDir().mkpath(DeviceTemporaries::journalPath()));
        ASSERT_TRUE(p.replaceSong());

        QMessageBox *sheet = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (sheet = qobject_cast<QMessageBox *>(p.window.errorSheet()->attachedSheet())); },
                              3 * kLiveDeviceWaitMs));
        EXPECT_TRUE(sheet->informativeText().contains("could not write down") || sheet->text().contains("could not write down"))
            << sheet->text().toStdString() << " / " << sheet->informativeText().toStdString();
        EXPECT_EQ(PhoneFolders::contents(p.folder("a")).value("song.txt"), song("A"));
        EXPECT_TRUE(hiddenLeft(p.folder("a")).isEmpty()) << hiddenLeft(p.folder("a")).join(' ').toStdString();
        ASSERT_TRUE(QDir(DeviceTemporaries::journalPath()).removeRecursively());
    }
}

} // namespace PutRightOnItsPhone
