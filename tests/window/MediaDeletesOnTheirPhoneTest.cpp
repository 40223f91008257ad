// The deletions of Voice Memos mode go to the phone the memos were chosen on, and only to it.
// Two phones hold the same memo paths (a phone set up from another's backup does): a delete
// asked on phone A, then phone B chosen while it is still on its way, leaves B's recordings
// database, its journals and its audio byte for byte as they were. And a cancelled deletion
// leaves no Cancel behind: the next one shows its sheet. A quit stops a deletion and waits for it.

#include "LiveQuillon.h"
#include "PhoneHolds.h"
#include "PhoneWithLists.h"

#include "device/DeviceTimings.h"
#include "media/VoiceMemoParser.h"
#include "media/iTunesDataController.h"
#include "messages/SMSDataController.h"
#include "personal/LoadThreads.h"
#include "window/FRTableView.h"
#include "window/MainLists.h"
#include "window/TransferStatusSheet.h"

#include "../media/MediaFixtures.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

// Named: the unity build joins this file with others.
namespace MediaDeletesOnTheirPhone {

const QString kOtherPhone = QStringLiteral("00008020-other-phone");
const QString kDeleted = QStringLiteral("/var/mobile/Media/Recordings/20260102 090000.m4a");

// A phone's recordings (the database, its journals, the audio) with its voice memos, each
// phone's own bytes, and a shared-memory file beside the log as a phone in use has.
bool writePhoneRecordings(const QString &folder)
{
    return MediaFixtures::writeDemoMedia(folder + "/media")
        && MediaFixtures::writeFile(folder + "/media/Recordings/Recordings.db-shm", "shared memory of " + folder.toUtf8());
}

// Every file of a folder, name -> bytes.
QMap<QString, QByteArray> filesOf(const QString &folder)
{
    QMap<QString, QByteArray> found;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(info.filePath());
        found.insert(info.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return found;
}

std::string described(const QMap<QString, QByteArray> &files)
{
    QStringList lines;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        lines << QStringLiteral("%1: %2 bytes, hash %3").arg(it.key()).arg(it.value().size()).arg(qHash(it.value()));
    return lines.join(QLatin1Char('\n')).toStdString();
}

struct MemoPhones
{
    MemoPhones()
    {
        window.resize(1100, 700);
        ready = sim.attach("usb-phone", "a", {}, PhoneWithLists::personalData(), writePhoneRecordings) && q->shown()
            && PhoneWithLists::dontArchive(window)
            && sim.attach("usb-phone", "b", PhoneWithLists::asOtherPhone(), PhoneWithLists::personalData(), writePhoneRecordings)
            && waitUntil([&] { return window.devicesSubmenu()->actions().size() == 2; }, kLiveDeviceWaitMs);
    }

    iTunesDataController &media() const { return *q->lists->media(); }
    QString recordings(const QString &phone) const { return sim.device(phone) + "/media/Recordings"; }
    // Voice Memos mode with the phone's three memos listed.
    bool showMemos()
    {
        return window.selectSourceListMode("RECORDINGS")
            && waitUntil([&] { return media().shownRows().size() == 3 && !media().libraryLoadRunning(); },
                         3 * kLiveDeviceWaitMs);
    }
    // The memo `path` chosen and deleted, as the person does it.
    bool deleteMemo(const QString &path)
    {
        auto *table = window.findChild<FRTableView *>(QStringLiteral("recordingsTable"));
        const QList<MediaRow> rows = media().shownRows();
        int row = -1;
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).track->fullFileLocation() == path)
                row = i;
        if (!table || row < 0)
            return false;
        table->selectRow(row);
        window.validateCommands();
        window.performCommand(QStringLiteral("trash:"));
        auto *question = window.findChild<QMessageBox *>(QStringLiteral("eraseSheet"));
        if (!question)
            return false;
        for (QAbstractButton *button : question->buttons())
            if (button->text() == QStringLiteral("Delete")) {
                button->click();
                return true;
            }
        return false;
    }
    TransferStatusSheet *deletingShown() const
    {
        TransferStatusSheet *sheet = nullptr;
        waitUntil([&] {
            return (sheet = window.statusSheet()) && sheet->isVisible() && sheet->statusSheetText->text() == "Deleting...";
        }, kLiveDeviceWaitMs);
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }
    // Phone B from File > Connected Devices, as the person chooses it; false when it is not
    // there to choose.
    bool switchToB()
    {
        window.validateCommands();
        for (QAction *action : window.devicesSubmenu()->actions())
            if (action->text().contains("Other iPhone") && action->isEnabled()) {
                action->trigger();
                return true;
            }
        return false;
    }
    // Phone B shown. A delete under way on A ends its item there first (the database with
    // its journals, and the memos' audio), at A's pace.
    bool showsB()
    {
        return waitUntil([&] { return q->controller->connectedDeviceID() == kOtherPhone && window.opened(); },
                         3 * kLiveDeviceWaitMs)
            && PhoneWithLists::dontArchive(window);
    }
    bool chooseB() { return switchToB() && showsB(); }

    TestHome home;
    SimDevices sim;
    // Ended by a test that quits, which then looks at the phones.
    std::optional<LiveQuillon> q{std::in_place, std::function<void(FRWindow &)>{}, true};
    // A test that failed while phone A held a call lets it go before the program quits, which
    // waits for the delete the phone holds.
    struct LetGo
    {
        const SimDevices &sim;
        ~LetGo()
        {
            PhoneHolds::letGo(sim, "a");
            PhoneHolds::plugIn(sim, "a");
        }
    } letGo{sim};
    FRWindow &window = *q->window;
    bool ready = false;
};

// A memo deleted on a slow phone A; once A's database has been replaced, the person cancels
// and chooses phone B while the delete still has A's old journals and the memo's audio to
// remove. B's recordings stay byte for byte, and B's memos list whole.
TEST(MediaDeletesOnTheirPhone, AVoiceMemoDeleteNeverReachesTheNextPhone)
{
    MemoPhones p;
    ASSERT_TRUE(p.ready);
    const QMap<QString, QByteArray> before = filesOf(p.recordings("b"));
    const QByteArray databaseOfA = filesOf(p.recordings("a")).value("Recordings.db");
    ASSERT_TRUE(before.contains("Recordings.db-wal") && before.contains("Recordings.db-shm"));
    ASSERT_TRUE(p.showMemos());
    ASSERT_TRUE(PhoneWithLists::slowDown(p.sim, "a", 600));
    ASSERT_TRUE(p.deleteMemo(kDeleted));
    TransferStatusSheet *sheet = p.deletingShown();
    ASSERT_TRUE(sheet);
    // The edited database has taken the old one's place on A: what is left is the delete's
    // last item, A's journals and the memo's audio. (Each call of A waits its turn with the
    // free-space requests.)
    ASSERT_TRUE(waitUntil([&] {
        const QByteArray now = filesOf(p.recordings("a")).value("Recordings.db");
        return !now.isEmpty() && now != databaseOfA;
    }, 6 * kLiveDeviceWaitMs));
    sheet->statusCancelButton->click();
    ASSERT_TRUE(p.chooseB());
    // B's memos are read under the lock A's delete holds to its end: listed, it has ended.
    ASSERT_TRUE(waitUntil([&] { return !p.media().shownRows().isEmpty() && !p.media().libraryLoadRunning(); },
                          3 * kLiveDeviceWaitMs));
    EXPECT_TRUE(filesOf(p.recordings("b")) == before)
        << "now:\n" << described(filesOf(p.recordings("b"))) << "\nbefore:\n" << described(before);
    EXPECT_EQ(p.media().shownRows().size(), 3);
}

// The phone `name` holds what `key` ("HeldOpens": device paths, "HeldCalls": entry points)
// names, until the fault file changes.
bool hold(SimDevices &sim, const QString &name, const char *key, const QString &held)
{
    QFile faults(sim.device(name) + QStringLiteral("/faults.plist"));
    return faults.open(QIODevice::WriteOnly)
           && faults.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                          "<key>%1</key><array><string>%2</string></array></dict></plist>")
                               .arg(QLatin1String(key), held)
                               .toUtf8())
                  > 0;
}

// What the phone `name` holds now ("" when nothing).
QString heldNow(SimDevices &sim, const QString &name)
{
    QFile marker(sim.device(name) + QStringLiteral("/held"));
    return marker.open(QIODevice::ReadOnly) ? QString::fromUtf8(marker.readAll()).trimmed() : QString();
}

// A memo delete cancelled before it changed the phone, and the person deletes again at once,
// while the cancelled one still has the recordings: the window is free at once, the next
// delete shows its own sheet and goes through, and the list is read after it, not between
// the two (a read begun when the cancelled one let go could finish before the next one's
// change, and the list would show the deleted memo).
TEST(MediaDeletesOnTheirPhone, ACancelledMemoDeleteLeavesNoCancelForTheNext)
{
    MemoPhones p;
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.showMemos());
    const QMap<QString, QByteArray> before = filesOf(p.recordings("a"));
    // The first delete stops at the database, before anything of the phone changed.
    const QString database = QStringLiteral("/Recordings/Recordings.db");
    ASSERT_TRUE(hold(p.sim, "a", "HeldOpens", database));
    ASSERT_TRUE(p.deleteMemo(kDeleted));
    TransferStatusSheet *sheet = p.deletingShown();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return heldNow(p.sim, "a") == database; }, 3 * kLiveDeviceWaitMs));
    sheet->statusCancelButton->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(p.window.running());

    // The next delete stops where its upload takes its name, before the database is replaced;
    // the cancelled one goes on from the database and ends before it.
    ASSERT_TRUE(p.deleteMemo(kDeleted));
    EXPECT_TRUE(p.window.running());
    const QString rename = QStringLiteral("AFCRenamePath");
    ASSERT_TRUE(hold(p.sim, "a", "HeldCalls", rename));
    ASSERT_TRUE(p.deletingShown());
    ASSERT_TRUE(waitUntil([&] { return heldNow(p.sim, "a") == rename; }, 3 * kLiveDeviceWaitMs));
    // Only the upload under its hidden name is new: the cancelled delete changed nothing.
    QMap<QString, QByteArray> now = filesOf(p.recordings("a"));
    now.removeIf([](const auto &file) { return file.key().startsWith(".quillon-upload-"); });
    EXPECT_TRUE(now == before) << "now:\n" << described(now) << "\nbefore:\n" << described(before);
    EXPECT_EQ(p.media().shownRows().size(), 3);
    EXPECT_FALSE(p.media().libraryLoadRunning());

    QFile::remove(p.sim.device("a") + "/faults.plist");
    ASSERT_TRUE(waitUntil([&] { return !p.window.running() && p.media().shownRows().size() == 2; }, 3 * kLiveDeviceWaitMs))
        << "running " << p.window.running() << " rows " << p.media().shownRows().size() << " file there "
        << QFile::exists(p.recordings("a") + "/20260102 090000.m4a") << " loading " << p.media().libraryLoadRunning();
    EXPECT_FALSE(QFile::exists(p.recordings("a") + "/20260102 090000.m4a"));
    EXPECT_TRUE(QFile::exists(p.recordings("a") + "/20260101 090000.m4a"));
}

// The voice memos the program reads on phone `name` as it reads them: the database and the log
// that stands beside it, copied off the phone and opened together. Their paths, in order.
std::string memosReadOn(SimDevices &sim, const QString &name)
{
    const QString recordings = sim.device(name) + QStringLiteral("/media/Recordings/Recordings.db");
    QTemporaryDir copy;
    const QString local = copy.path() + QStringLiteral("/iPhoneRecordings.db");
    if (!QFile::copy(recordings, local))
        return "(no database)";
    if (QFile::exists(recordings + QStringLiteral("-wal")))
        QFile::copy(recordings + QStringLiteral("-wal"), local + QStringLiteral("-wal"));
    const auto memos = VoiceMemoParser::readTracks(local, VoiceMemoParser::Generation::Older);
    if (!memos)
        return "(unreadable)";
    QStringList paths;
    for (const FRMediaTrackInfoPtr &memo : *memos)
        paths << memo->fullFileLocation();
    paths.sort();
    return paths.join(QStringLiteral(", ")).toStdString();
}

// A memo delete cut right after the edited database took the old one's place on phone A
// (`unplug`: A unplugged; else another phone chosen). A's memos, read as the program reads
// them, no longer hold the deleted one, then and once A is connected again, when the list
// shows two.
void memoDeleteCutRightAfterItsDatabaseIsReplaced(bool unplug)
{
    const std::string kept = "/var/mobile/Media/Recordings/20260101 090000.m4a, /var/mobile/Media/Recordings/20260103 090000.m4a";
    MemoPhones p;
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.showMemos());
    // Held where the edited database takes the old one's name; then, that rename let go, at
    // the next look the delete takes at the recordings.
    ASSERT_TRUE(PhoneHolds::hold(p.sim, "a", {{"AFCRenamePath", "/Recordings/.quillon-replacing-*"}}));
    ASSERT_TRUE(p.deleteMemo(kDeleted));
    ASSERT_TRUE(PhoneHolds::holding(p.sim, "a", "AFCRenamePath", 3 * kLiveDeviceWaitMs));
    ASSERT_TRUE(PhoneHolds::hold(p.sim, "a", {{"AFCFileInfoOpen", "/Recordings/*", 1}}));
    ASSERT_TRUE(PhoneHolds::holding(p.sim, "a", "AFCFileInfoOpen"));
    ASSERT_TRUE(QDir(p.recordings("a")).entryList({".quillon-replacing-*"}, QDir::Files | QDir::Hidden).isEmpty())
        << "the database is not replaced yet";

    const int before = p.q->controller->deviceInstance();
    if (unplug) {
        ASSERT_TRUE(PhoneHolds::unplug(p.sim, "a"));
    } else {
        TransferStatusSheet *sheet = p.deletingShown();
        ASSERT_TRUE(sheet);
        sheet->statusCancelButton->click();
        ASSERT_TRUE(p.switchToB());
    }
    ASSERT_TRUE(waitUntil([&] { return p.q->controller->deviceInstance() != before; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(PhoneHolds::letGo(p.sim, "a"));
    ASSERT_TRUE(p.showsB());
    ASSERT_TRUE(waitUntil([&] { return !p.window.running(); }, 3 * kLiveDeviceWaitMs));
    EXPECT_EQ(memosReadOn(p.sim, "a"), kept);

    // A's next connection.
    if (unplug)
        ASSERT_TRUE(PhoneHolds::plugIn(p.sim, "a"));
    ASSERT_TRUE(PhoneWithLists::choose(*p.q, "Test iPhone", "00008020-usb-phone"));
    ASSERT_TRUE(p.window.selectSourceListMode("RECORDINGS"));
    EXPECT_TRUE(waitUntil([&] { return p.media().shownRows().size() == 2 && !p.media().libraryLoadRunning(); },
                          3 * kLiveDeviceWaitMs))
        << p.media().shownRows().size() << " memos listed";
    for (const MediaRow &row : p.media().shownRows())
        EXPECT_NE(row.track->fullFileLocation(), kDeleted);
    EXPECT_TRUE(waitUntil([&] {
        return QDir(p.recordings("a")).entryList({".quillon-*"}, QDir::Files | QDir::Hidden).isEmpty();
    }, kLiveDeviceWaitMs)) << QDir(p.recordings("a")).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    EXPECT_EQ(memosReadOn(p.sim, "a"), kept);
}

TEST(MediaDeletesOnTheirPhone, AMemoDeleteCutByAnotherPhoneRightAfterItsDatabaseIsReplacedStaysDone)
{
    memoDeleteCutRightAfterItsDatabaseIsReplaced(false);
}

TEST(MediaDeletesOnTheirPhone, AMemoDeleteCutByAnUnplugRightAfterItsDatabaseIsReplacedStaysDone)
{
    memoDeleteCutRightAfterItsDatabaseIsReplaced(true);
}

// A memo delete on phone A cut by an unplug at each of its steps on the phone, then A attached
// again while phone B stays shown. With no click, nothing of ours is left in A's recordings,
// and A's memos, read as the program reads them (the database and its log), are all three
// while the edited database had not taken the old one's place (the newest memo lives only in
// the log, which was set aside), and the two kept once it had. A log the phone made anew
// while ours stood aside (nothing in it yet) does not keep ours away.
TEST(MediaDeletesOnTheirPhone, AMemoDeleteCutAtEachStepLeavesNothingOfOursAndLosesNoRow)
{
    const std::string all = "/var/mobile/Media/Recordings/20260101 090000.m4a, /var/mobile/Media/Recordings/20260102 "
                            "090000.m4a, /var/mobile/Media/Recordings/20260103 090000.m4a";
    const std::string kept = "/var/mobile/Media/Recordings/20260101 090000.m4a, /var/mobile/Media/Recordings/20260103 090000.m4a";
    const struct
    {
        const char *name;
        PhoneHolds::Hold hold;
        bool logMadeAnew;
        const std::string &memos;
    } steps[] = {
        {"the edited database on its way", {"AFCRenamePath", "/Recordings/*", 1}, false, all},
        {"the edited database up, the journals in place", {"AFCRenamePath", "/Recordings/*", 2}, false, all},
        {"the old log aside", {"AFCRenamePath", "/Recordings/*", 3}, false, all},
        {"both journals aside", {"AFCRenamePath", "/Recordings/*", 4}, false, all},
        {"both journals aside, the phone's log made anew", {"AFCRenamePath", "/Recordings/*", 4}, true, all},
        {"the database replaced", {"AFCRemovePath", "/Recordings/.quillon-replaced-*", 1}, false, kept},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        MemoPhones p;
        ASSERT_TRUE(p.ready);
        ASSERT_TRUE(p.showMemos());
        ASSERT_TRUE(PhoneHolds::hold(p.sim, "a", {step.hold}));
        ASSERT_TRUE(p.deleteMemo(kDeleted));
        ASSERT_TRUE(PhoneHolds::holding(p.sim, "a", step.hold.entryPoint, 3 * kLiveDeviceWaitMs));
        if (step.logMadeAnew) {
            ASSERT_FALSE(QFile::exists(p.recordings("a") + "/Recordings.db-wal"));
            ASSERT_TRUE(MediaFixtures::writeFile(p.recordings("a") + "/Recordings.db-wal", ""));
        }
        const int before = p.q->controller->deviceInstance();
        ASSERT_TRUE(PhoneHolds::unplug(p.sim, "a"));
        ASSERT_TRUE(waitUntil([&] { return p.q->controller->deviceInstance() != before; }, kLiveDeviceWaitMs));
        ASSERT_TRUE(PhoneHolds::letGo(p.sim, "a"));
        ASSERT_TRUE(p.showsB());
        ASSERT_TRUE(PhoneHolds::plugIn(p.sim, "a"));

        const auto ours = [&] {
            QStringList names = QDir(p.recordings("a")).entryList({".quillon-*", "RecordingsTemp.db"}, QDir::Files | QDir::Hidden);
            return names;
        };
        EXPECT_TRUE(waitUntil([&] { return ours().isEmpty() && memosReadOn(p.sim, "a") == step.memos; },
                              3 * kLiveDeviceWaitMs))
            << ours().join(' ').toStdString() << "\nmemos: " << memosReadOn(p.sim, "a");
        EXPECT_EQ(p.q->controller->connectedDeviceID().toStdString(), kOtherPhone.toStdString());
        EXPECT_EQ(memosReadOn(p.sim, "b"), all);
    }
}

// A memo delete held by a stalled phone when the person quits: the quit stops it, as Cancel
// does, and waits for it, since the device controller it writes through goes after the quit.
// The phone answers only once the quit has waited its bound and counts the delete as still
// running (the lists' loads end well within the bound); the delete then ends without changing
// the phone.
TEST(MediaDeletesOnTheirPhone, AQuitStopsADeleteAndWaitsForIt)
{
    MemoPhones p;
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.showMemos());
    // The messages are read from the phone too: read before, their load never waits behind the
    // stalled phone at the quit.
    ASSERT_TRUE(waitUntil([&] { return !p.q->lists->messages()->isLoading(); }, 3 * kLiveDeviceWaitMs));
    const QMap<QString, QByteArray> before = filesOf(p.recordings("a"));
    const QString database = QStringLiteral("/Recordings/Recordings.db");
    ASSERT_TRUE(hold(p.sim, "a", "HeldOpens", database));
    ASSERT_TRUE(p.deleteMemo(kDeleted));
    ASSERT_TRUE(waitUntil([&] { return heldNow(p.sim, "a") == database; }, 3 * kLiveDeviceWaitMs));
    deviceTimings().quitLoadsWaitMs = 3000;
    AnswersOnceTheQuitGivesUp phone(p.sim, "a");
    p.q.reset(); // the quit, and the program's end after it
    EXPECT_TRUE(phone.waitedFor()) << "the quit did not wait for the delete";
    const QMap<QString, QByteArray> after = filesOf(p.recordings("a"));
    EXPECT_TRUE(after == before) << "now:\n" << described(after) << "\nbefore:\n" << described(before);
}

} // namespace MediaDeletesOnTheirPhone
