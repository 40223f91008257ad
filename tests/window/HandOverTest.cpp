// A file handed to the running program by a later start (as "quillon file" does) while the
// window is busy, here with a Delete the phone holds up: the window keeps it, and once it is
// free copies it to the phone that was shown when it came. Should that phone be gone by then,
// nothing is copied anywhere and the person is told. (The window used to drop it without a
// word.) In Notes mode it becomes a note, once the notes the phone holds have loaded.

#include "BrowserPerson.h"
#include "LiveQuillon.h"
#include "NotesViewerRig.h"
#include "PhoneHolds.h"
#include "PhoneWithLists.h"

#include "platform/Paths.h"
#include "shell/FileHandOver.h"
#include "window/DevicesMenu.h"
#include "window/ErrorSheet.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

// Named: the unity build joins this file with others.
namespace HandOver {

const QByteArray kHanded = "handed over while the phone deleted\n";
const QString kOtherPhone = QStringLiteral("00008020-other-phone");

QByteArray handedOn(const SimDevices &sim, const QString &phone)
{
    QFile file(sim.device(phone) + "/media/Fernlow/handed.txt");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A later start hands `file` over, as it sends it: true once the listener has given it to the
// window (whether it took it or kept it is the test's to look at). That event is waited for,
// not the sender's own verdict: the sender gives the running program 5 s to read the message,
// which a loaded machine's main thread can overrun while the message still arrives, whole.
bool laterStartHandsOver(FileHandOver &listener, const QString &file)
{
    QSignalSpy received(&listener, &FileHandOver::filesReceived);
    std::atomic<bool> sent{false};
    std::thread secondStart([&] {
        FileHandOver::send(Paths::applicationSupport(), {file});
        sent = true;
    });
    const bool taken = waitUntil([&] { return !received.isEmpty(); }, kLiveDeviceWaitMs);
    // The sender ends once the listener has closed the connection, in this thread's loop.
    waitUntil([&] { return sent.load(); }, kLiveDeviceWaitMs);
    secondStart.join();
    return taken && received.first().first().toStringList() == QStringList{file};
}

// Whether the window's devices menu lists the phone `uid`.
bool listed(FRWindow &window, const QString &uid)
{
    const QList<DevicesMenu::Item> items = window.devicesMenu().items();
    return std::any_of(items.begin(), items.end(), [&](const DevicesMenu::Item &item) { return item.entry.uid() == uid; });
}

// Phone A shown in Disk mode, deleting its "readme.txt" while A holds the removal; the window
// takes the files handed over as the program does. Phone B, when there, is listed in the
// devices menu before the delete begins: the program looks at an attached phone through the
// device lock, which A's held removal holds, so B plugged in during it would be seen only once
// A lets go (as a person sees a phone plugged in while another is answering a call late).
struct DeleteUnderWay
{
    explicit DeleteUnderWay(bool withB)
    {
        window.resize(1100, 700);
        handOver.listen();
        window.takeHandOversFrom(&handOver);
        ready = sim.attach("usb-phone", "a") && q.shown() && PhoneWithLists::dontArchive(window)
                && (!withB
                    || (sim.attach("usb-phone", "b", PhoneWithLists::asOtherPhone())
                        && waitUntil([&] { return listed(window, kOtherPhone); }, kLiveDeviceWaitMs)))
                && window.selectSourceListMode("FILE") && person.click("/readme.txt") && holdRemovals()
                && person.command("trash:") && person.answer("eraseSheet", "Delete")
                && waitUntil([&] { return sim.held("a") == "AFCRemovePath"; }, kLiveDeviceWaitMs);
    }
    ~DeleteUnderWay() { sim.setFaults("a", {}); }

    bool holdRemovals() { return sim.setFaults("a", {{"HeldCalls", QStringList{"AFCRemovePath"}}}); }
    // A later start hands a file over: sent as it sends it, until the window has it.
    bool handOverAFile()
    {
        const QString file = local.path() + "/handed.txt";
        if (!writeFile(file, kHanded))
            return false;
        return laterStartHandsOver(handOver, file) && window.handOversKept() == 1;
    }
    QString told() const
    {
        QMessageBox *sheet = window.errorSheet()->attachedSheet();
        return sheet ? sheet->informativeText() : QString();
    }

    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    BrowserPerson person{window};
    FileHandOver handOver{Paths::applicationSupport()};
    QTemporaryDir local;
    bool ready = false;
};

TEST(HandOver, AFileHandedOverDuringADeleteIsCopiedAfterItToThePhoneShownWhenItCame)
{
    const struct
    {
        const char *name;
        bool withB;
        bool aGoes; // phone A goes out of reach before the delete ends
    } cases[] = {
        {"the phone stays", false, false},
        {"the phone goes", false, true},
        {"another phone is shown by then", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DeleteUnderWay d(c.withB);
        ASSERT_TRUE(d.ready);
        ASSERT_TRUE(d.handOverAFile());
        if (c.aGoes) {
            ASSERT_TRUE(writeFile(d.sim.device("a") + "/away", {}));
            // Give-ups as for any phone change (a loaded machine sees it late), not bounds.
            ASSERT_TRUE(waitUntil([&] { return d.q.controller->connectedDeviceID() != "00008020-usb-phone"; },
                                  3 * kLiveDeviceWaitMs));
            if (c.withB)
                ASSERT_TRUE(waitUntil([&] { return d.q.controller->connectedDeviceID() == kOtherPhone; },
                                      3 * kLiveDeviceWaitMs));
        }
        // The phone answers again: the delete ends, and the window is free.
        d.sim.setFaults("a", {});
        if (!c.aGoes) {
            EXPECT_TRUE(waitUntil([&] { return handedOn(d.sim, "a") == kHanded; }, 3 * kLiveDeviceWaitMs));
            EXPECT_FALSE(QFileInfo::exists(d.sim.device("a") + "/media/Fernlow/readme.txt"));
            continue;
        }
        // The other phone's archive question (a sheet too) is answered as the person would.
        EXPECT_TRUE(waitUntil([&] {
            if (d.window.archiveQuestion())
                PhoneWithLists::dontArchive(d.window);
            return d.told().contains("were not copied");
        }, 3 * kLiveDeviceWaitMs)) << qPrintable(d.told());
        EXPECT_EQ(d.window.handOversKept(), 0);
        EXPECT_EQ(handedOn(d.sim, "a"), QByteArray());
        if (c.withB)
            EXPECT_EQ(handedOn(d.sim, "b"), QByteArray());
    }
}

// Phone A shown in Disk mode, its "Docs" holding a song; the person drops another "song.txt" on
// "Docs" and is asked whether to replace it. A later start hands a file over while the question
// is up: it waits for the answer and for the copy answered, which goes first (its last step held
// on the phone shows it under way while the handed file still waits), and is copied after it.
// Taken in the moment between the answer and the start of the person's copy, it displaced that
// copy, and the person was told "Quillon is busy with another copy".
TEST(HandOver, AFileHandedOverDuringTheReplaceQuestionIsCopiedAfterTheCopyAnswered)
{
    const QByteArray fresh = "the song from this computer";
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    window.resize(1100, 700);
    BrowserPerson person{window};
    FileHandOver handOver{Paths::applicationSupport()};
    ASSERT_TRUE(handOver.listen());
    window.takeHandOversFrom(&handOver);
    ASSERT_TRUE(sim.attach("usb-phone", "a", {}, {}, [](const QString &device) {
        return writeFile(device + "/media/Fernlow/Docs/song.txt", "the phone's song");
    }));
    ASSERT_TRUE(q.shown() && PhoneWithLists::dontArchive(window) && window.selectSourceListMode("FILE"));
    const auto songOnA = [&] {
        QFile file(sim.device("a") + "/media/Fernlow/Docs/song.txt");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    QTemporaryDir local;
    const QString song = local.path() + "/song.txt";
    const QString handed = local.path() + "/handed.txt";
    ASSERT_TRUE(writeFile(song, fresh) && writeFile(handed, kHanded));
    ASSERT_TRUE(person.click("/Docs"));
    ASSERT_TRUE(person.dropOn("/Docs", {song}));
    ASSERT_TRUE(waitUntil([&] {
        auto *question = window.findChild<QMessageBox *>("replaceSheet");
        return question && question->isVisible();
    }, kLiveDeviceWaitMs));
    ASSERT_TRUE(laterStartHandsOver(handOver, handed));
    EXPECT_EQ(window.handOversKept(), 1);

    // The new song's bytes taking their hidden name in "Docs" is held: the person's copy is
    // under way, and the handed file still waits.
    ASSERT_TRUE(PhoneHolds::hold(sim, "a", {{"AFCRenamePath", "/Fernlow/Docs/.quillon-upload-*"}}));
    ASSERT_TRUE(person.answer("replaceSheet", "Replace"));
    ASSERT_TRUE(PhoneHolds::holding(sim, "a", "AFCRenamePath", 3 * kLiveDeviceWaitMs))
        << qPrintable(window.errorSheet()->attachedSheet() ? window.errorSheet()->attachedSheet()->informativeText()
                                                           : QString());
    EXPECT_EQ(window.handOversKept(), 1);
    EXPECT_EQ(handedOn(sim, "a"), QByteArray());

    ASSERT_TRUE(PhoneHolds::letGo(sim, "a"));
    EXPECT_TRUE(waitUntil([&] { return handedOn(sim, "a") == kHanded; }, 3 * kLiveDeviceWaitMs));
    EXPECT_EQ(songOnA(), fresh);
    EXPECT_EQ(window.handOversKept(), 0);
    EXPECT_TRUE(person.settled());
    EXPECT_EQ(window.errorSheet()->attachedSheet(), nullptr)
        << qPrintable(window.errorSheet()->attachedSheet()->informativeText());
}

// A phone being set up (its media area's service held as it starts) is not yet one to copy to:
// a file handed over meanwhile waits for the set-up, and is copied once it is over, or, the
// phone gone instead, said as not copied. (Taken at once, its copy's checks waited on the
// connection being made, and went without a word with it.)
TEST(HandOver, AFileHandedOverWhileThePhoneIsSetUpWaitsForTheSetUp)
{
    for (const bool phoneGoes : {false, true}) {
        SCOPED_TRACE(phoneGoes ? "the phone goes" : "the phone stays");
        TestHome home;
        SimDevices sim;
        LiveQuillon q;
        FRWindow &window = *q.window;
        FileHandOver handOver{Paths::applicationSupport()};
        ASSERT_TRUE(handOver.listen());
        window.takeHandOversFrom(&handOver);
        ASSERT_TRUE(sim.attach("usb-phone", "a", {}, {}, [](const QString &folder) {
            QFile faults(folder + "/faults.plist");
            return faults.open(QIODevice::WriteOnly)
                   && faults.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                   "<key>HeldServices</key><array><string>com.apple.afc</string></array></dict></plist>\n")
                          > 0;
        }));
        ASSERT_TRUE(waitUntil([&] { return sim.held("a") == "com.apple.afc"; }, kLiveStartWaitMs));

        QTemporaryDir local;
        const QString file = local.path() + "/handed.txt";
        ASSERT_TRUE(writeFile(file, kHanded));
        ASSERT_TRUE(laterStartHandsOver(handOver, file));
        EXPECT_EQ(window.handOversKept(), 1);

        if (phoneGoes)
            ASSERT_TRUE(writeFile(sim.device("a") + "/away", {}));
        ASSERT_TRUE(sim.setFaults("a", {}));
        if (!phoneGoes) {
            PhoneWithLists::dontArchive(window);
            EXPECT_TRUE(waitUntil([&] { return handedOn(sim, "a") == kHanded; }, 3 * kLiveDeviceWaitMs));
            continue;
        }
        EXPECT_TRUE(waitUntil([&] {
            QMessageBox *sheet = window.errorSheet()->attachedSheet();
            return sheet && sheet->informativeText().contains("the device they were for is no longer connected")
                   && sheet->informativeText().contains(file);
        }, 3 * kLiveDeviceWaitMs));
        EXPECT_EQ(window.handOversKept(), 0);
    }
}

// An older phone (older backup protocol, which takes notes) shown in Notes mode, its notes load
// held as it fetches them; a file handed over meanwhile, as a later start hands it.
TEST(HandOver, AFileHandedOverWhileNotesLoadBecomesANoteOnceTheyHaveLoaded)
{
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setInteger(5, QStringLiteral("LAST_SOURCE_INDEX")); // Notes
    LiveQuillon q;
    NotesOnShow notes(q);
    FRWindow &window = *q.window;
    FileHandOver handOver{Paths::applicationSupport()};
    ASSERT_TRUE(handOver.listen());
    window.takeHandOversFrom(&handOver);
    const QByteArray notesDb = database(fixtureText(QStringLiteral("devicedata/notes-5.sql")).toUtf8());
    ASSERT_FALSE(notesDb.isEmpty());
    ASSERT_TRUE(sim.attach(
        "usb-phone", "older", [](QByteArray &plist) { plist.replace("<string>2.0</string>", "<string>1.6</string>"); },
        {{"HomeDomain/Library/Notes/notes.db", notesDb}}));
    ASSERT_TRUE(sim.setFaults("older", {{"HeldServices", QStringList{"com.apple.mobilebackup"}}}));
    ASSERT_TRUE(q.shown());
    PhoneWithLists::dontArchive(window);
    ASSERT_TRUE(waitUntil([&] { return sim.held("older") == "com.apple.mobilebackup"; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(window.isNotesMode());

    QTemporaryDir local;
    const QString file = local.path() + "/todo.txt";
    ASSERT_TRUE(writeFile(file, "milk\n"));
    QSignalSpy imported(&window, &FRWindow::notesImported);
    ASSERT_TRUE(laterStartHandsOver(handOver, file));
    EXPECT_EQ(window.handOversKept(), 1);

    // The phone answers: its notes load, and then the file is a note of the edit queue.
    ASSERT_TRUE(sim.setFaults("older", {}));
    ASSERT_TRUE(waitUntil([&] { return !imported.isEmpty(); }, 3 * kLiveDeviceWaitMs))
        << qPrintable(window.errorSheet()->attachedSheet() ? window.errorSheet()->attachedSheet()->informativeText()
                                                           : QString());
    EXPECT_EQ(imported.first().first().toInt(), 1);
    EXPECT_EQ(window.syncList().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return notes.titles().contains("todo"); }, kLiveDeviceWaitMs)) << qPrintable(notes.titles().join(", "));
    EXPECT_EQ(window.handOversKept(), 0);
}

} // namespace HandOver
