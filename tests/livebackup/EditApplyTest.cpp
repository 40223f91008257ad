// The edit queue applied to a simulated device of the older protocol: its messages, calls and
// notes databases fetched, the queue run on the copies, the copies restored, the device
// restarting when asked. Nothing reaches the device when a step before the restore fails, nor
// when an edit was made on another phone or connection.

#include "LiveRig.h"
#include "SqlDatabase.h"

#include "backup/BackupSessionFlags.h"
#include "messages/FRSMSInfo.h"
#include "personal/FRCallInfo.h"
#include "personal/FRNoteInfo.h"
#include "personal/SyncApply.h"
#include "personal/SyncList.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"

#include <QDirIterator>
#include <QFile>

#include <sqlite3.h>

#include <future>

#include <gtest/gtest.h>

namespace {

const QVariantMap kOlderDevice{
    {QStringLiteral("Domains"),
     QVariantMap{{QStringLiteral("com.apple.mobile.backup"), QVariantMap{{QStringLiteral("Version"), QStringLiteral("1.6")}}}}},
    {QStringLiteral("RestartSeconds"), 0.3}};

const char *kMessages = "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                        "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '9');"
                        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, "
                        "text TEXT);"
                        "INSERT INTO message VALUES (1, '555', 1600000001, 'keep'), (2, '555', 1600000002, 'delete me');";
const char *kCalls = "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                     "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '4');"
                     "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER);"
                     "INSERT INTO call VALUES (705032704, '111', 1), (5000000000, '222', 2);";
const char *kNotes = "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                     "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '5');"
                     "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT, contains_cjk INTEGER, "
                     "modification_date INTEGER, author TEXT, content_type INTEGER);"
                     "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
                     "CREATE TABLE NoteChanges (record INTEGER, type INTEGER);"
                     "INSERT INTO Note VALUES (1, 'Keep', 'k', 0, 1, '', 0), (2, 'Change', 'c', 0, 2, '', 0),"
                     " (3, 'Delete', 'd', 0, 3, '', 0);"
                     "INSERT INTO note_bodies VALUES (1, 'keep'), (2, 'change'), (3, 'delete');";

QByteArray bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The records as the lists make them of the rows above.
FRSMSInfoPtr message(const QString &id, const QString &text)
{
    return FRSMSInfo::infoWithInfo({{SMSKey::SMSID, id},
                                    {SMSKey::OnPhone, true},
                                    {SMSKey::Flags, "0"},
                                    {SMSKey::Address, "555"},
                                    {SMSKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + id.toLongLong())},
                                    {SMSKey::Text, text}},
                                   nullptr);
}

FRCallInfoPtr call(const QString &id, const QString &number, qint64 date)
{
    return FRCallInfo::infoWithInfo({{CallKey::CallID, id},
                                     {CallKey::OnPhone, true},
                                     {CallKey::Number, number},
                                     {CallKey::Date, QDateTime::fromSecsSinceEpoch(date)}},
                                    nullptr);
}

// A note of the database above (its modification date its row id), or one made here.
FRNoteInfoPtr note(qint64 id, const QString &title, const QString &body)
{
    return FRNoteInfo::infoWithInfo({{NoteKey::NoteID, QString::number(id)},
                                     {NoteKey::Title, title},
                                     {NoteKey::Summary, title},
                                     {NoteKey::Body, body},
                                     {NoteKey::Date, QDateTime::fromSecsSinceEpoch(978307200 + (id > 0 ? id : 50))}});
}

struct ApplyRig
{
    ApplyRig(const QByteArray &messages = database(kMessages))
    {
        live.attach({{"HomeDomain/Library/SMS/sms.db", messages},
                     {"HomeDomain/Library/CallHistory/call_history.db", database(kCalls)},
                     {"HomeDomain/Library/Notes/notes.db", database(kNotes)}},
                    kOlderDevice);
        live.rig.controller->clearBackupCancel();
    }
    QString onDevice(const QString &path) const { return live.deviceFolder() + "/personal/HomeDomain/" + path; }
    // The phone connected now, as the window stamps the edits made on it.
    EditPhone phone() const
    {
        const AppController &app = *live.rig.controller;
        return {app.connectedDeviceID(), app.deviceInstance(), app.deviceName()};
    }
    SyncApply::Outcome fetchAndRun(const SyncList &list)
    {
        std::atomic<bool> cancel{false};
        AppController &app = *live.rig.controller;
        auto run = std::async(std::launch::async, [&] {
            return SyncApply::fetchAndRun(app, list.entries(), list.filesToGet(false), cancel);
        });
        EXPECT_TRUE(waitUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
        return run.get();
    }
    int restore(const SyncList &list)
    {
        AppController &app = *live.rig.controller;
        auto run = std::async(std::launch::async, [&] {
            return SyncApply::restore(app, list.filesToGet(false), list.determineifRebootRequired());
        });
        EXPECT_TRUE(waitUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
        return run.get();
    }
    QMap<QString, QByteArray> deviceBytes() const
    {
        QMap<QString, QByteArray> out;
        for (const QString &path : {SyncList::kSMSDB, SyncList::kCallDB, SyncList::kNotesDB})
            out.insert(path, bytes(onDevice(path)));
        return out;
    }

    LiveRig live;
};

} // namespace

TEST(EditApply, TheDeviceTakesEveryQueuedEditAndRestarts)
{
    ApplyRig rig;
    const EditPhone phone = rig.phone();
    SyncList list;
    ASSERT_TRUE(list.queueMessageDeletion(message("2", "delete me"), phone));
    ASSERT_TRUE(list.queueCallDeletion(call("5000000000", "222", 2), phone));
    list.queueNoteAddition(note(-7, "Added", "<div>added</div>"), phone);
    list.queueNoteUpdate(note(2, "Changed", "changed"), note(2, "Change", "change"), phone);
    list.queueNoteDeletion(note(3, "Delete", "delete"), phone);

    const SyncApply::Outcome outcome = rig.fetchAndRun(list);
    ASSERT_EQ(outcome.stage, SyncApply::Stage::Done) << outcome.code << qPrintable(rig.live.log());
    // The added note's row id comes back for the list, which nothing here touched.
    EXPECT_EQ(outcome.newNoteIds, (QList<QPair<qint64, qint64>>{{-7, 4}}));
    // Before the restore the device has its old databases.
    EXPECT_EQ(sqlRows(rig.onDevice(SyncList::kSMSDB), "SELECT ROWID FROM message"), (QStringList{"1", "2"}));

    AppController &app = *rig.live.rig.controller;
    ASSERT_EQ(rig.restore(list), 0) << qPrintable(rig.live.log());
    // Asked to restart, the device leaves and comes back.
    EXPECT_TRUE(waitUntil([&] { return app.connectedDevices().isEmpty(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return app.connectedDevices().size() == 1; }, 10000));

    for (const QString &path : {SyncList::kSMSDB, SyncList::kCallDB, SyncList::kNotesDB})
        EXPECT_EQ(sqlRows(rig.onDevice(path), "PRAGMA integrity_check"), QStringList{"ok"}) << qPrintable(path);
    EXPECT_EQ(sqlRows(rig.onDevice(SyncList::kSMSDB), "SELECT ROWID, text FROM message"), QStringList{"1|keep"});
    // The call with the same low 32 bits stays.
    EXPECT_EQ(sqlRows(rig.onDevice(SyncList::kCallDB), "SELECT ROWID FROM call"), QStringList{"705032704"});
    EXPECT_EQ(sqlRows(rig.onDevice(SyncList::kNotesDB), "SELECT Note.ROWID, title, data FROM Note, note_bodies "
                                                     "WHERE note_id = Note.ROWID ORDER BY Note.ROWID"),
              (QStringList{"1|Keep|keep", "2|Changed|changed", "4|Added|<div>added</div>"}));
}

// A list loads while the Apply waits for its restore (the lists' loads come on their own: a
// reconnection, a mode shown): its session copies the phone's databases again into the
// phone's folder. The restore still sends the edited copies, not the phone's own again.
TEST(EditApply, AListsLoadBetweenTheEntriesAndTheRestoreLeavesTheEditsToTheRestore)
{
    ApplyRig rig;
    const EditPhone phone = rig.phone();
    SyncList list;
    ASSERT_TRUE(list.queueMessageDeletion(message("2", "delete me"), phone));
    list.queueNoteDeletion(note(3, "Delete", "delete"), phone);
    ASSERT_EQ(rig.fetchAndRun(list).stage, SyncApply::Stage::Done) << qPrintable(rig.live.log());

    AppController &app = *rig.live.rig.controller;
    auto load = std::async(std::launch::async, [&] { return app.getBackupData(); });
    ASSERT_TRUE(waitUntil([&] { return load.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
    ASSERT_EQ(load.get(), 1) << qPrintable(rig.live.log());
    ASSERT_EQ(sqlRows(DeviceTempFolder::path() + QStringLiteral("notes.db"), "SELECT count(*) FROM Note"),
              QStringList{"3"}) << "the list's session brought the phone's own notes";

    ASSERT_EQ(rig.restore(list), 0) << qPrintable(rig.live.log());
    EXPECT_TRUE(waitUntil([&] { return app.connectedDevices().isEmpty(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return app.connectedDevices().size() == 1; }, 10000));
    EXPECT_EQ(sqlRows(rig.onDevice(SyncList::kSMSDB), "SELECT ROWID FROM message"), QStringList{"1"});
    EXPECT_EQ(sqlRows(rig.onDevice(SyncList::kNotesDB), "SELECT ROWID FROM Note ORDER BY ROWID"),
              (QStringList{"1", "2"}));
}

TEST(EditApply, AFailingEntryOrADamagedCopyLeavesTheDeviceAsItWas)
{
    struct Case
    {
        const char *name;
        bool damagedMessages;
        QString missingMessage;
        SyncApply::Stage stage;
        int code;
    };
    const Case cases[] = {
        {"a message the device no longer has", false, "99", SyncApply::Stage::Match, SyncApply::kEditNotMatched},
        {"a messages database that is no database", true, "2", SyncApply::Stage::Check, SyncApply::kDatabaseDamaged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ApplyRig rig(c.damagedMessages ? QByteArray("SQLite format 3\0garbage that is not a database", 48)
                                       : database(kMessages));
        const QMap<QString, QByteArray> before = rig.deviceBytes();
        const EditPhone phone = rig.phone();
        SyncList list;
        list.queueNoteDeletion(note(3, "Delete", "delete"), phone);
        list.queueMessageDeletion(message(c.missingMessage, "delete me"), phone);
        list.queueCallDeletion(call("705032704", "111", 1), phone);
        const SyncApply::Outcome outcome = rig.fetchAndRun(list);
        EXPECT_EQ(outcome.stage, c.stage);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_TRUE(outcome.newNoteIds.isEmpty());
        // No restore follows a failed stage: the device's files are byte for byte the same.
        EXPECT_EQ(rig.deviceBytes(), before);
    }
}

TEST(EditApply, AnEditOfAnotherPhoneOrConnectionIsRefusedBeforeAnythingIsFetched)
{
    ApplyRig rig;
    const QMap<QString, QByteArray> before = rig.deviceBytes();
    const EditPhone here = rig.phone();
    ASSERT_FALSE(here.deviceID.isEmpty());
    struct Case
    {
        const char *name;
        EditPhone phone;
        SyncApply::Refusal refusal;
    };
    const Case cases[] = {
        {"another phone", {QStringLiteral("00008020-another-phone"), here.generation, QStringLiteral("Other")},
         SyncApply::Refusal::OtherPhone},
        {"this phone before it was connected again", {here.deviceID, here.generation - 1, here.name},
         SyncApply::Refusal::OtherConnection},
        {"no phone at all", {}, SyncApply::Refusal::OtherPhone},
    };
    // Wherever a fetch could put it: the phone's own folder (where Apply fetches) or any other
    // in the run's temporary folder.
    const auto fetchedCopies = [] {
        QStringList found;
        QDirIterator it(getTempDir(), {QStringLiteral("call_history.db*")},
                        QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    ASSERT_TRUE(DeviceTempFolder::path().startsWith(getTempDir()));
    ASSERT_NE(DeviceTempFolder::path(), getTempDir()) << "no phone's folder is open";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &copy : fetchedCopies())
            QFile::remove(copy);
        SyncList list;
        // The first edit is this phone's; the one of the other names the refusal.
        list.queueNoteDeletion(note(3, "Delete", "delete"), here);
        ASSERT_TRUE(list.queueCallDeletion(call("705032704", "111", 1), c.phone));
        const SyncApply::Outcome outcome = rig.fetchAndRun(list);
        EXPECT_EQ(outcome.stage, SyncApply::Stage::Phone);
        EXPECT_EQ(outcome.code, SyncApply::kEditNotMatched);
        EXPECT_EQ(outcome.refusal, c.refusal);
        ASSERT_TRUE(outcome.unmatched);
        EXPECT_EQ(outcome.unmatched->kind, SyncEntry::Kind::CallToDelete);
        // Nothing was fetched, nothing written.
        EXPECT_EQ(fetchedCopies(), QStringList());
        EXPECT_EQ(rig.deviceBytes(), before);
    }
}
