// The messages request over the files this phone's session brought: the piece cache and the
// cache's piece folder are cleaned only after both runs went through.

#include "LiveRig.h"
#include "SqlDatabase.h"

#include "archive/ArchiveFolder.h"
#include "backup/BackupSessionFlags.h"
#include "device/AppController.h"
#include "messages/FRSMSInfo.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>

#include <future>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

const QString kMessageRows = QStringLiteral(
    "INSERT INTO handle VALUES(1,'+15551234567');"
    "INSERT INTO chat_handle_join VALUES(1,1);"
    "INSERT INTO message VALUES(1,'Hello','SMS',1,600000000,0,NULL,0,1);"
    "INSERT INTO chat_message_join VALUES(1,1);");

const QString kWhatsApp = QStringLiteral(
    "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZMESSAGEDATE REAL, ZFROMJID TEXT, ZTOJID TEXT, ZTEXT TEXT, "
    "ZISFROMME INTEGER, ZCHATSESSION INTEGER);"
    "INSERT INTO ZWAMESSAGE VALUES(1,600000300,'447700900123@s.whatsapp.net',NULL,'Hi from WA',0,1);");

// Runs `sql` on the archive at `path`, as the archive's own writers do.
bool exec(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    bool done = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    sqlite3_busy_timeout(db, 10000);
    done = done && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

const QString kSMS = QStringLiteral("HomeDomain/Library/SMS/sms.db");
const QString kChats = QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite");

} // namespace

TEST(MessageRequest, TheCacheIsPrunedOnlyAfterBothRunsWentThrough)
{
    enum class Chats { Good, Damaged, None };
    struct Case
    {
        const char *name;
        bool messages; // the messages database is there
        Chats chats;
        bool quit;     // the quit flag stops the messages run
        bool pruned;
        int error;
        int listed; // -1: no list
    };
    const Case cases[] = {
        {"both runs went through", true, Chats::Good, false, true, 0, 2},
        {"no WhatsApp on the device", true, Chats::None, false, true, 0, 1},
        {"WhatsApp's store is damaged", true, Chats::Damaged, false, false, 0, 1},
        {"the messages run was stopped", true, Chats::Good, true, false, AppController::kExtractionCancelled, -1},
        {"no messages database came", false, Chats::Good, false, false, 0, 1},
    };
    LiveRig live;
    setArchiveLocation(live.rig.home.path() + QStringLiteral("/archive"));
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_WA"));
    live.attach({});
    AppController &app = *live.rig.controller;
    int error = 0;
    ASSERT_TRUE(app.openArchiveToAnswer(LiveRig::kUid, true, &error, nullptr)) << error;
    ASSERT_TRUE(waitUntil([&] { return app.shouldArchive(LiveRig::kUid); }));
    const QString archive = archiveFolderPath() + QLatin1Char('/') + LiveRig::kUid + QStringLiteral(".db");
    const QString personal = live.deviceFolder() + QStringLiteral("/personal/");
    const auto count = [&](const QString &sql) { return sqlRows(archive, sql).value(0).toInt(); };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        for (const QString &name : {kSMS, kChats})
            QFile::remove(personal + name);
        ASSERT_TRUE(exec(archive, "DELETE FROM smspieces WHERE uuid != 'NEW'"));
        ASSERT_TRUE(exec(archive, "DELETE FROM synctimes"));
        QDir().mkpath(personal + QStringLiteral("HomeDomain/Library/SMS"));
        QDir().mkpath(personal + QStringLiteral("AppDomainGroup-group.net.whatsapp.WhatsApp.shared"));
        if (test.messages)
            writeSqlDatabase(personal + kSMS, fixtureText("devicedata/messages-40.sql") + kMessageRows);
        if (test.chats == Chats::Good)
            writeSqlDatabase(personal + kChats, kWhatsApp);
        if (test.chats == Chats::Damaged) {
            QFile damaged(personal + kChats);
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
            damaged.write("SQLite format 3 but not really a database at all");
        }
        // A piece no run marks any more, a profile picture, and a file of the cache's piece
        // folder that no run names.
        ASSERT_TRUE(exec(archive, "INSERT INTO smspieces (uuid, data) VALUES ('stale-piece', X'01')"));
        ASSERT_TRUE(exec(archive, "INSERT INTO smspieces (uuid, data) VALUES ('WAPHOTO1234', X'02')"));
        ASSERT_TRUE(exec(archive, "INSERT INTO synctimes (uuid, synctime) VALUES ('stale-piece', 5)"));
        const QString orphan = app.pieceFolderPathForDevice(LiveRig::kUid, false) + QStringLiteral("/orphan.jpg");
        QDir().mkpath(QFileInfo(orphan).absolutePath());
        QFile orphanFile(orphan);
        ASSERT_TRUE(orphanFile.open(QIODevice::WriteOnly));
        orphanFile.write("unnamed");
        orphanFile.close();

        // Each case is a new session of the phone, as a refresh makes one.
        app.flushBackup();
        std::future<int> session = live.request();
        ASSERT_EQ(live.wait(session), 1);
        gBail.store(test.quit);
        int error = 0;
        const auto list = app.doGetSMS(&error);
        gBail.store(false);

        EXPECT_EQ(error, test.error);
        EXPECT_EQ(list ? int(list->size()) : -1, test.listed);
        EXPECT_EQ(count("SELECT COUNT(*) FROM smspieces WHERE uuid='stale-piece'"), test.pruned ? 0 : 1);
        EXPECT_EQ(QFile::exists(orphan), !test.pruned);
        EXPECT_EQ(count("SELECT COUNT(*) FROM smspieces WHERE uuid='WAPHOTO1234'"), 1);
        EXPECT_EQ(app.hasSMSDataAlready(), test.error == 0);
    }
}
