// Opening archive databases: creation, the upgrade of every older layout, the one shared
// handle per key, and failures that must leave nothing behind.

#include "ArchiveRig.h"

#include "archive/ArchiveDB.h"
#include "archive/ArchiveSchema.h"
#include "device/KnownDeviceAnswers.h"
#include "archive/QNArchive.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/DataLocks.h"
#include "platform/MainThreadLockWaits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

const QStringList kMessageColumns = {"id", "date", "address", "text", "flags", "html", "sender",
                                     "grouptitle", "sendername", "recipientnames"};
const QStringList kCallColumns = {"id", "date", "address", "duration", "flags", "wa", "provider", "name"};

} // namespace

TEST(ArchiveDatabase, ANewArchiveOfTheConnectedDeviceGetsEveryTableAndJoinsTheList)
{
    ArchiveRig rig;
    int error = 0;
    // Made by its owner's "Archive".
    const ArchiveDBPtr db = rig.controller.openArchiveToAnswer("uid-phone", true, &error, nullptr);
    ASSERT_TRUE(db) << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(db->key(), "uid-phone");
    EXPECT_TRUE(QFileInfo::exists(rig.dbPath("uid-phone")));

    EXPECT_EQ(rig.columns("uid-phone", "message"), kMessageColumns);
    EXPECT_EQ(rig.columns("uid-phone", "call"), kCallColumns);
    EXPECT_EQ(rig.columns("uid-phone", "voicemail"),
              (QStringList{"id", "date", "address", "duration", "flags", "amr"}));
    EXPECT_EQ(rig.columns("uid-phone", "smsbackuppieces"),
              (QStringList{"smsid", "uuid", "data", "thumbnail", "path"}));
    EXPECT_EQ(rig.columns("uid-phone", "smspieces"), (QStringList{"uuid", "data", "path", "synctime"}));
    EXPECT_EQ(rig.columns("uid-phone", "synctimes"), (QStringList{"uuid", "synctime"}));
    EXPECT_EQ(rig.columns("uid-phone", "contacts"), (QStringList{"id", "name", "screenname", "image"}));
    EXPECT_EQ(rig.text("uid-phone", "SELECT value FROM props WHERE key='phonename'"), "Phone");
    EXPECT_EQ(rig.number("uid-phone", "SELECT COUNT(*) FROM amrs WHERE uuid='NEW'"), 1);
    EXPECT_TRUE(rig.controller.createdAMRDB("uid-phone"));

    ASSERT_TRUE(waitUntil([&] { return rig.controller.devices.size() == 1; }));
    EXPECT_EQ(rig.controller.devices[0]->displayname(), "Phone");
    EXPECT_TRUE(rig.controller.devices[0]->archiveThis());
    EXPECT_TRUE(rig.controller.currentDeviceArchiveExists());
    EXPECT_TRUE(rig.controller.shouldArchive("uid-phone"));
    EXPECT_FALSE(rig.controller.shouldArchive("uid-other"));
}

TEST(ArchiveDatabase, ANewArchiveItsFolderAndItsPiecesAreTheUsersAlone)
{
    ArchiveRig rig;
    const mode_t previous = umask(022);
    int error = 0;
    const ArchiveDBPtr db = rig.controller.getBackupDB(QString(), &error);
    const QString pieces = rig.controller.pieceFolderPathForDevice(QString(), true);
    umask(previous);
    ASSERT_TRUE(db) << error;
    const struct {
        QString path;
        mode_t mode;
    } expected[] = {{rig.dbPath("uid-phone"), 0600}, {rig.folder(), 0700}, {pieces, 0700}};
    for (const auto &item : expected) {
        struct stat status = {};
        ASSERT_EQ(stat(QFile::encodeName(item.path).constData(), &status), 0) << qPrintable(item.path);
        EXPECT_EQ(status.st_mode & 07777, item.mode) << qPrintable(item.path);
    }
}

// Only the phone's own answer makes an archive of its file: with none, what its loads open is
// a file of caches, no archive, and nothing is archived into it; with "Don't Archive" the
// archive is made and marked so.
TEST(ArchiveDatabase, TheConnectedPhonesFileIsAnArchiveOnlyByItsAnswer)
{
    for (const std::optional<bool> answer : {std::optional<bool>(), std::optional<bool>(false)}) {
        SCOPED_TRACE(answer ? "Don't Archive" : "no answer");
        ArchiveRig rig;
        int error = 0;
        ASSERT_TRUE(answer ? rig.controller.openArchiveToAnswer("uid-phone", *answer, &error, nullptr)
                           : rig.controller.getBackupDB(QString(), &error));
        if (!answer) {
            EXPECT_TRUE(rig.columns("uid-phone", "props").isEmpty());
            EXPECT_FALSE(rig.controller.shouldArchive("uid-phone"));
            EXPECT_TRUE(QNArchive::getAllDevices().isEmpty());
            continue;
        }
        EXPECT_EQ(rig.text("uid-phone", "SELECT value FROM props WHERE key='archive'"), "NO");
        ASSERT_TRUE(waitUntil([&] { return rig.controller.devices.size() == 1; }));
        EXPECT_FALSE(rig.controller.shouldArchive("uid-phone"));
    }
}

TEST(ArchiveDatabase, ACacheDatabaseHasNoPropsAndIsNeverListed)
{
    ArchiveRig rig;
    int error = 0;
    ASSERT_TRUE(rig.controller.getBackupDB("thumbcacheBackupX", &error));
    EXPECT_FALSE(rig.columns("thumbcacheBackupX", "smspieces").isEmpty());
    EXPECT_TRUE(rig.columns("thumbcacheBackupX", "props").isEmpty());
    // Wait for the device's own archive to be listed, which proves the queue ran.
    ASSERT_TRUE(rig.controller.openArchiveToAnswer("uid-phone", true, &error, nullptr));
    ASSERT_TRUE(waitUntil([&] { return rig.controller.devices.size() == 1; }));
    EXPECT_EQ(rig.controller.devices[0]->uuid(), "uid-phone");
    EXPECT_EQ(QNArchive::getAllDevices().size(), 1);
}

struct UpgradeCase
{
    const char *fixture;
    bool seeded; // the cache tables are new or still hold their seed row
    qint64 messages;
};

TEST(ArchiveDatabase, EveryOlderLayoutIsUpgradedKeepingItsRows)
{
    const UpgradeCase cases[] = {
        {"archive/schema-1.sql", true, 2},
        {"archive/schema-2.sql", true, 1},
        {"archive/schema-3.sql", false, 1},
        {"archive/half-upgraded.sql", true, 0},
        {"controller/archive.sql", true, 2},
    };
    for (const UpgradeCase &c : cases) {
        SCOPED_TRACE(c.fixture);
        ArchiveRig rig;
        rig.loadFixture("uid-old", c.fixture);
        int error = 0;
        ASSERT_TRUE(rig.controller.getBackupDB("uid-old", &error)) << error;
        for (const QString &column : kMessageColumns)
            EXPECT_TRUE(rig.columns("uid-old", "message").contains(column)) << qPrintable(column);
        for (const QString &column : kCallColumns)
            EXPECT_TRUE(rig.columns("uid-old", "call").contains(column)) << qPrintable(column);
        EXPECT_TRUE(rig.columns("uid-old", "smsbackuppieces").contains("path"));
        EXPECT_TRUE(rig.columns("uid-old", "smsbackuppieces").contains("thumbnail"));
        EXPECT_TRUE(rig.columns("uid-old", "smspieces").contains("path"));
        EXPECT_FALSE(rig.columns("uid-old", "voicemail").isEmpty());
        EXPECT_FALSE(rig.columns("uid-old", "contacts").isEmpty());
        EXPECT_FALSE(rig.columns("uid-old", "synctimes").isEmpty());
        EXPECT_EQ(rig.number("uid-old", "SELECT COUNT(*) FROM message"), c.messages);
        EXPECT_EQ(rig.controller.createdAMRDB("uid-old"), c.seeded);
    }
}

TEST(ArchiveDatabase, AnUpgradedDatabaseKeepsItsNameAndFlag)
{
    ArchiveRig rig;
    rig.loadFixture("uid-old", "archive/schema-3.sql");
    int error = 0;
    ASSERT_TRUE(rig.controller.getBackupDB("uid-old", &error));
    EXPECT_EQ(rig.text("uid-old", "SELECT name FROM call"), "Ann");
    EXPECT_EQ(rig.text("uid-old", "SELECT sender FROM message"), "+15550100");
    EXPECT_EQ(rig.text("uid-old", "SELECT value FROM props WHERE key='archive'"), "NO");
    EXPECT_EQ(rig.number("uid-old", "SELECT length(amr) FROM voicemail"), 6);
}

TEST(ArchiveDatabase, TheSameKeyGivesTheSameHandleUntilTheCacheIsClosed)
{
    ArchiveRig rig;
    int error = 0;
    const ArchiveDBPtr first = rig.controller.getBackupDB("uid-phone", &error);
    const ArchiveDBPtr again = rig.controller.getBackupDB(QString(), &error);
    EXPECT_EQ(first, again);
    rig.controller.closeBackupDBs();
    const ArchiveDBPtr reopened = rig.controller.getBackupDB("uid-phone", &error);
    ASSERT_TRUE(reopened);
    EXPECT_NE(reopened, first);
    EXPECT_EQ(rig.controller.mBackupDBs.size(), 1u);
}

// The quit empties the handle cache while a writer is half-way through its transaction under
// the archive lock (a load's batch, a merge): the main thread waits for nothing, and the
// writer's rows are in the file once it commits, its handle closed after it.
TEST(ArchiveDatabase, TheQuitNeverWaitsForAWriterAndLosesNothingOfIt)
{
    ArchiveRig rig;
    int error = 0;
    ASSERT_TRUE(rig.controller.getBackupDB("uid-phone", &error));
    std::promise<void> begun;
    std::promise<void> finish;
    std::thread writer([&, finishing = finish.get_future()] {
        std::lock_guard local(localLock);
        const ArchiveDBPtr db = rig.controller.getBackupDB("uid-phone", &error);
        sqlite3_exec(db->handle(), "BEGIN; INSERT INTO message (text) VALUES ('written at the quit');", nullptr,
                     nullptr, nullptr);
        begun.set_value();
        // Let go after a while whatever happens: a quit that waits for the lock is noted, not hung.
        finishing.wait_for(std::chrono::seconds(2));
        sqlite3_exec(db->handle(), "COMMIT", nullptr, nullptr, nullptr);
    });
    begun.get_future().wait();
    MainThreadLockWaits::clear();
    rig.controller.closeBackupDBs();
    const std::vector<MainThreadLockWaits::Wait> waits = MainThreadLockWaits::noted();
    EXPECT_TRUE(waits.empty()) << MainThreadLockWaits::describe(waits);
    finish.set_value();
    writer.join();
    EXPECT_TRUE(waitUntil([&] { return rig.controller.mBackupDBs.size() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return !ArchiveRig::processHasOpen(rig.dbPath("uid-phone")); }));
    EXPECT_EQ(rig.number("uid-phone", "SELECT COUNT(*) FROM message WHERE text = 'written at the quit'"), 1);
}

TEST(ArchiveDatabase, ClosingReallyClosesAHandleWithKeptStatements)
{
    ArchiveRig rig;
    int error = 0;
    ArchiveDBPtr db = rig.controller.getBackupDB(QString(), &error);
    ASSERT_TRUE(db);
    // A writer's kept statement and a forgotten probe are both still prepared.
    ASSERT_EQ(sqlite3_prepare_v2(db->handle(), "SELECT text, date FROM message WHERE date=? and html=? LIMIT 1",
                                 -1, &db->kept(ArchiveDB::CheckMessage), nullptr),
              SQLITE_OK);
    sqlite3_stmt *forgotten = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->handle(), "SELECT * FROM call", -1, &forgotten, nullptr), SQLITE_OK);
    ASSERT_TRUE(ArchiveRig::processHasOpen(rig.dbPath("uid-phone")));

    rig.controller.closeBackupDBs();
    // A thread that still holds the handle keeps using it.
    EXPECT_EQ(sqlite3_step(db->kept(ArchiveDB::CheckMessage)), SQLITE_DONE);
    EXPECT_TRUE(ArchiveRig::processHasOpen(rig.dbPath("uid-phone")));
    db.reset();
    EXPECT_FALSE(ArchiveRig::processHasOpen(rig.dbPath("uid-phone")));
}

TEST(ArchiveDatabase, ReadersWithoutTheArchiveLockOutliveTheHandlesClosingUnderThem)
{
    // Message parts are read without the archive lock, so that drawing never waits for it;
    // meanwhile every archive change closes the cached handles.
    ArchiveRig rig;
    int error = 0;
    ASSERT_TRUE(rig.controller.getBackupDB("uid-phone", &error)) << error;
    rig.exec("uid-phone",
             "INSERT INTO smsbackuppieces (smsid, uuid, data) VALUES (7, 'piece', x'0102030405')");
    const QByteArray piece("\x01\x02\x03\x04\x05", 5);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                if (rig.controller
                        .loadSMSPieceFromBackup(7, QStringLiteral("uid-phone"),
                                                QStringLiteral("piece"), false)
                        .toByteArray() != piece)
                    ++wrong;
                ++reads;
            }
        });
    }
    for (int round = 0; round < 100; ++round) {
        const ArchiveDBPtr before = rig.controller.getBackupDB("uid-phone", &error);
        NotificationCenter::defaultCenter().postNotificationName(NotificationNames::QNArchiveEdited,
                                                                 nullptr);
        // Closed and opened again by the next reader or by this look.
        const bool closed =
            waitUntil([&] { return rig.controller.getBackupDB("uid-phone", &error) != before; });
        EXPECT_TRUE(closed) << "round " << round;
        if (!closed)
            break;
    }
    done = true;
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ArchiveDatabase, ThreadsOpeningTheSameKeyAtOnceShareOneHandle)
{
    ArchiveRig rig;
    KnownDeviceAnswers::keep("uid-phone", true); // the phone answered "Archive"
    constexpr int kThreads = 8;
    std::vector<ArchiveDBPtr> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            int error = 0;
            results[i] = rig.controller.getBackupDB("uid-phone", &error);
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (const auto &result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result, results[0]);
    }
    EXPECT_EQ(rig.controller.mBackupDBs.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return rig.controller.devices.size() == 1; }));
    waitUntil([] { return false; }, 100); // a second listing would arrive meanwhile
    EXPECT_EQ(rig.controller.devices.size(), 1);
}

TEST(ArchiveDatabase, NoKeyAndNoDeviceOpensNothingAndLeavesTheErrorAlone)
{
    ArchiveRig rig{QString()};
    int error = 12345;
    EXPECT_FALSE(rig.controller.getBackupDB(QString(), &error));
    EXPECT_EQ(error, 12345);
    EXPECT_TRUE(rig.controller.getBackupFilePath(QString()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(rig.folder()) && !QDir(rig.folder()).isEmpty());
}

TEST(ArchiveDatabase, KeysThatLeadOutOfTheArchiveFolderAreRefused)
{
    ArchiveRig rig;
    for (const char *key : {"../outside", "a/b", "..", "."}) {
        SCOPED_TRACE(key);
        int error = 0;
        EXPECT_FALSE(rig.controller.getBackupDB(key, &error));
        EXPECT_EQ(error, ArchiveSchema::kNoKey);
    }
    EXPECT_FALSE(QFileInfo::exists(rig.home.path() + "/outside.db"));
}

TEST(ArchiveDatabase, AFailedCreationLeavesNoEmptyArchiveBehind)
{
    ArchiveRig rig;
    // The journal's place is taken, so the creation transaction cannot start.
    ASSERT_TRUE(QDir().mkpath(rig.dbPath("uid-phone") + "-journal"));
    int error = 0;
    EXPECT_FALSE(rig.controller.getBackupDB(QString(), &error));
    EXPECT_EQ(error, ArchiveSchema::kCreateBase);
    EXPECT_FALSE(QFileInfo::exists(rig.dbPath("uid-phone")));
    EXPECT_TRUE(QNArchive::getAllDevices().isEmpty());
}

// A pipe (or a folder) in the archive's place is never opened, which would wait for a writer
// that never comes: it is moved aside, kept for a look, and a new file takes its place, an
// archive only by its phone's answer.
TEST(ArchiveDatabase, APipeInTheArchivesPlaceIsSetAsideAtOnce)
{
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered Archive" : "never answered");
        ArchiveRig rig;
        if (answered)
            KnownDeviceAnswers::keep("uid-phone", true);
        ASSERT_TRUE(QDir().mkpath(rig.folder()));
        ASSERT_EQ(mkfifo(QFile::encodeName(rig.dbPath("uid-phone")).constData(), 0600), 0);
        int error = 0;
        EXPECT_TRUE(rig.controller.getBackupDB(QString(), &error)) << error;
        const auto listed = QNArchive::getAllDevices();
        const QStringList aside = QDir(rig.folder()).entryList({"uid-phone.db.damaged-*"}, QDir::System);
        ASSERT_EQ(aside.size(), 1);
        struct stat status = {};
        ASSERT_EQ(stat(QFile::encodeName(rig.folder() + "/" + aside.first()).constData(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        EXPECT_TRUE(QFileInfo(rig.dbPath("uid-phone")).isFile());
        EXPECT_EQ(listed.size(), answered ? 1 : 0);
    }
}

TEST(ArchiveDatabase, TheStartUpListKeepsAnArchiveWithAHotJournalOrAWriterAtWork)
{
    ArchiveRig rig;
    // A writer killed mid-transaction: the database with pages it already wrote and the
    // journal that undoes them, and no process holding either.
    rig.loadFixture("uid-source", "controller/archive.sql");
    rig.exec("uid-source", "CREATE TABLE filler (x BLOB);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64)"
                           " INSERT INTO filler SELECT randomblob(4000) FROM n;");
    sqlite3 *writer = rig.openRaw("uid-source");
    ASSERT_EQ(sqlite3_exec(writer, "PRAGMA cache_size=1; BEGIN; UPDATE filler SET x = randomblob(4000);"
                                   "UPDATE props SET value = 'Half written' WHERE key = 'phonename';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(QFile::copy(rig.dbPath("uid-source"), rig.dbPath("uid-hot")));
    ASSERT_TRUE(QFile::copy(rig.dbPath("uid-source") + "-journal", rig.dbPath("uid-hot") + "-journal"));
    sqlite3_close(writer);
    ASSERT_TRUE(QFile::remove(rig.dbPath("uid-source")));

    // Another connection in the middle of a write when the list is built.
    rig.loadFixture("uid-busy", "controller/archive.sql");
    sqlite3 *busy = rig.openRaw("uid-busy");
    ASSERT_EQ(sqlite3_exec(busy, "BEGIN EXCLUSIVE; INSERT INTO message (text) VALUES ('three');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    auto listing = std::async(std::launch::async, [] { return QNArchive::getAllDevices(); });
    const auto done = [&] { return listing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // The writer commits once the list has the file open too.
    waitUntil([&] { return done() || ArchiveRig::descriptorsOn(rig.dbPath("uid-busy")) > 1; }, 10000);
    ASSERT_EQ(sqlite3_exec(busy, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(busy);
    ASSERT_TRUE(waitUntil(done, 20000));

    QStringList listed;
    for (const auto &archive : listing.get())
        listed << archive->uuid() + ": " + QString::number(archive->numMessages());
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"uid-busy: 3", "uid-hot: 2"}));
}

// A damaged archive met by the start-up list is set aside and replaced by one made with the
// answer kept for its phone beside the known devices: "Archive" or "Don't Archive" as it was
// given. Where no answer is kept (defaults from before answers were kept there, a value that
// is no yes or no, or a backup's cache, which names no phone), the new file has no props: it is
// no archive, nothing is archived into it, and its phone is asked.
TEST(ArchiveDatabase, ADamagedArchiveIsReplacedWithTheAnswerKeptForItsPhone)
{
    const struct
    {
        const char *name;
        const char *key;
        QVariant kept; // under the key, in "KnownDeviceArchiveAnswers"; invalid: nothing kept
        const char *archive; // props 'archive' of the new file; null: no props at all
    } cases[] = {
        {"Archive", "uid-phone", true, "YES"},
        {"Don't Archive", "uid-phone", false, "NO"},
        {"nothing kept", "uid-phone", QVariant(), nullptr},
        {"a value that is no answer", "uid-phone", QVariantMap{{"archive", true}}, nullptr},
        {"a backup's cache", "thumbcacheBackupX", true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveRig rig;
        rig.connect(QString());
        if (c.kept.isValid())
            UserDefaults::standard().setObject(QVariantMap{{c.key, c.kept}}, "KnownDeviceArchiveAnswers");
        writeFile(rig.dbPath(c.key), QByteArray("these bytes were an archive once\n").repeated(300));

        const auto listed = QNArchive::getAllDevices();
        EXPECT_FALSE(QDir(rig.folder()).entryList({QString::fromLatin1(c.key) + ".db.damaged-*"}).isEmpty());
        ASSERT_TRUE(QFileInfo::exists(rig.dbPath(c.key)));
        if (!c.archive) {
            EXPECT_TRUE(listed.isEmpty());
            EXPECT_TRUE(rig.columns(c.key, "props").isEmpty());
            continue;
        }
        ASSERT_EQ(listed.size(), 1);
        EXPECT_TRUE(listed.first()->answered());
        EXPECT_EQ(listed.first()->archiveThis(), QLatin1String(c.archive) == QLatin1String("YES"));
        EXPECT_EQ(rig.text(c.key, "SELECT value FROM props WHERE key='archive'"), QLatin1String(c.archive));
    }
}
