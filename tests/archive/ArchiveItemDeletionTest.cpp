// The archive window's delete and undo as batches: one transaction each, row ids and
// attachments back on undo, and a batch whose COMMIT is refused left rolled back with the
// shared handle free for the next write.

#include "ArchiveRig.h"

#include "archive/ArchiveDB.h"
#include "archive/ArchiveItemDeletion.h"
#include "messages/FRSMSInfo.h"
#include "personal/FRCallInfo.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"

#include <QFile>
#include <QFileInfo>

using ArchiveItemDeletion::Kind;

namespace {

QVariantMap message(qint64 seconds, const QString &text)
{
    return {{SMSKey::Date, QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)},
            {SMSKey::Text, text},
            {SMSKey::HTML, QStringLiteral("<p>%1</p>").arg(text)},
            {SMSKey::Address, QStringLiteral("+15550100")},
            {SMSKey::Flags, 0},
            {SMSKey::RemoteID, 42}};
}

// Three messages: one with a file attachment and one with bytes in the database.
QList<FRSMSInfoPtr> storeThree(ArchiveRig &rig)
{
    for (const char *key : {"SHOW_SMS", "SHOW_WA", "SHOW_FB1"})
        UserDefaults::standard().setBool(true, QString::fromLatin1(key));
    const QString staged = getTempDir() + "clip.mov";
    writeFile(staged, "clip bytes");
    const QList<QPair<QString, QVariantMap>> rows = {
        {"with clip", {{"clip.mov", staged}}},
        {"with picture", {{"small.png", QByteArray("png bytes")}}},
        {"plain", {}},
    };
    qint64 seconds = 1400000000;
    for (const auto &[text, files] : rows) {
        FRSMSInfoPtr sms = FRSMSInfo::infoWithInfo(message(seconds++, text), nullptr);
        if (!files.isEmpty())
            sms->setFiles(files);
        int error = 0;
        EXPECT_TRUE(rig.controller.addSMSToBackup(*sms, "uid-phone", false, &error, nullptr, true)) << error;
    }
    QFile::remove(staged);
    int error = 0;
    const auto read = rig.controller.getSMSFromBackupFile(QString(), "uid-phone", nullptr, &error);
    EXPECT_TRUE(read && read->size() == 3) << error;
    return read.value_or(QList<FRSMSInfoPtr>{});
}

FRSMSInfoPtr withText(const QList<FRSMSInfoPtr> &list, const QString &text)
{
    for (const FRSMSInfoPtr &sms : list) {
        if (sms->SMSRawText() == text)
            return sms;
    }
    return nullptr;
}

QList<int> rowids(const QList<FRSMSInfoPtr> &list)
{
    QList<int> ids;
    for (const FRSMSInfoPtr &sms : list)
        ids << sms->itemId();
    return ids;
}

} // namespace

TEST(ArchiveItemDeletion, DeleteAndUndoOfMessagesRestoreRowIdsAndAttachments)
{
    for (const bool forReal : {false, true}) {
        SCOPED_TRACE(forReal ? "removed for good" : "tombstoned");
        ArchiveRig rig;
        auto &app = rig.controller;
        const QList<FRSMSInfoPtr> stored = storeThree(rig);
        const QList<FRSMSInfoPtr> doomed{withText(stored, "with clip"), withText(stored, "with picture")};
        ASSERT_TRUE(doomed[0] && doomed[1]);
        const QString clip = rig.folder() + "/uid-phone.qnxmdb/clip.mov";
        ASSERT_TRUE(QFileInfo::exists(clip));

        ArchiveItemDeletion::loadPiecesForUndo(app, "uid-phone", doomed);
        const auto outcome = ArchiveItemDeletion::deleteItems(app, Kind::Messages, "uid-phone", rowids(doomed), forReal);
        ASSERT_TRUE(outcome.committed) << qPrintable(outcome.failedStep);
        EXPECT_EQ(rig.number("uid-phone", "SELECT COUNT(*) FROM message WHERE address != '---DELETED---'"), 1);
        EXPECT_EQ(rig.number("uid-phone", "SELECT COUNT(*) FROM message"), forReal ? 1 : 3);
        EXPECT_EQ(rig.number("uid-phone", "SELECT COUNT(*) FROM smsbackuppieces"), 0);
        EXPECT_FALSE(QFileInfo::exists(clip));

        const auto undone = ArchiveItemDeletion::restoreMessages(app, "uid-phone", doomed);
        ASSERT_TRUE(undone.committed) << qPrintable(undone.failedStep);
        EXPECT_EQ(rig.number("uid-phone", "SELECT COUNT(*) FROM message"), 3);
        for (const FRSMSInfoPtr &sms : doomed)
            EXPECT_EQ(rig.text("uid-phone", QStringLiteral("SELECT text FROM message WHERE rowid=%1").arg(sms->itemId())),
                      sms->SMSRawText());
        EXPECT_EQ(readFile(clip), "clip bytes");
        EXPECT_EQ(app.loadSMSPieceFromBackup(doomed[1]->itemId(), "uid-phone", "small.png", false).toByteArray(),
                  "png bytes");
    }
}

TEST(ArchiveItemDeletion, CallsAndVoicemailComeBackUnderTheirRowIds)
{
    for (const Kind kind : {Kind::Calls, Kind::Voicemail}) {
        const QString table = ArchiveItemDeletion::tableFor(kind);
        SCOPED_TRACE(qPrintable(table));
        ArchiveRig rig;
        auto &app = rig.controller;
        QList<FRCallInfoPtr> calls;
        for (int i = 0; i < 3; ++i) {
            const QVariantMap info = {{CallKey::CallID, i + 1}, {CallKey::RemoteID, 70 + i},
                                      {CallKey::Number, QStringLiteral("+1555010%1").arg(i)},
                                      {CallKey::Date, QDateTime::fromSecsSinceEpoch(1400000000 + i, Qt::UTC)},
                                      {CallKey::Duration, 10}, {CallKey::Flags, 1}, {CallKey::AMR, QByteArray("#!AMR\n")}};
            int error = 0;
            const FRCallInfoPtr call = FRCallInfo::infoWithInfo(info, nullptr);
            ASSERT_TRUE(kind == Kind::Voicemail ? app.addVoicemailToBackup(*call, "uid-phone", false, &error)
                                                : app.addCallToBackup(*call, "uid-phone", false, &error));
        }
        for (int rowid = 1; rowid <= 3; ++rowid) {
            QVariantMap info = {{CallKey::CallID, rowid}, {CallKey::RemoteID, 69 + rowid},
                                {CallKey::Number, QStringLiteral("+1555010%1").arg(rowid - 1)},
                                {CallKey::Date, QDateTime::fromSecsSinceEpoch(1400000000 + rowid - 1, Qt::UTC)},
                                {CallKey::Duration, 10}, {CallKey::Flags, 1}, {CallKey::AMR, QByteArray("#!AMR\n")}};
            calls << FRCallInfo::infoWithInfo(info, nullptr);
        }
        const QList<FRCallInfoPtr> doomed{calls[0], calls[2]};
        const auto outcome = ArchiveItemDeletion::deleteItems(app, kind, "uid-phone", {1, 3}, false);
        ASSERT_TRUE(outcome.committed);
        EXPECT_EQ(rig.number("uid-phone", QStringLiteral("SELECT COUNT(*) FROM %1 WHERE address='---DELETED---'").arg(table)), 2);
        ASSERT_TRUE(ArchiveItemDeletion::restoreCalls(app, kind, "uid-phone", doomed).committed);
        EXPECT_EQ(rig.number("uid-phone", QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), 3);
        EXPECT_EQ(rig.text("uid-phone", QStringLiteral("SELECT address FROM %1 WHERE rowid=3").arg(table)), "+15550102");
        EXPECT_EQ(rig.number("uid-phone", QStringLiteral("SELECT id FROM %1 WHERE rowid=1").arg(table)), 70);
    }
}

// A reader on a second connection keeps the COMMIT from taking the file: the batch is rolled
// back whole, its attachment stays in place, and the shared handle is free again, so the
// next write is committed rather than swallowed by a transaction left open.
TEST(ArchiveItemDeletion, ACommitRefusedByAnotherConnectionRollsBackAndKeepsEverything)
{
    ArchiveRig rig;
    auto &app = rig.controller;
    const QList<FRSMSInfoPtr> stored = storeThree(rig);
    const QString clip = rig.folder() + "/uid-phone.qnxmdb/clip.mov";
    int error = 0;
    const ArchiveDBPtr shared = app.getBackupDB("uid-phone", &error);
    ASSERT_TRUE(shared);
    // The archive's own wait for a busy file is long; the test does not sit it out.
    sqlite3_busy_timeout(shared->handle(), 0);

    sqlite3 *reader = rig.openRaw("uid-phone");
    sqlite3_busy_timeout(reader, 0);
    sqlite3_stmt *reading = nullptr;
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT rowid FROM message", -1, &reading, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);

    const auto outcome = ArchiveItemDeletion::deleteItems(app, Kind::Messages, "uid-phone", rowids(stored), false);
    EXPECT_FALSE(outcome.committed);
    EXPECT_EQ(outcome.failedStep, "COMMIT");
    EXPECT_EQ(outcome.code, SQLITE_BUSY);
    EXPECT_TRUE(sqlite3_get_autocommit(shared->handle())) << "a transaction was left open on the shared handle";
    EXPECT_TRUE(QFileInfo::exists(clip));

    sqlite3_finalize(reading);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(rig.number("uid-phone", "SELECT COUNT(*) FROM message WHERE address='---DELETED---'"), 0);
    EXPECT_EQ(rig.number("uid-phone", "SELECT COUNT(*) FROM smsbackuppieces"), 2);

    // The next change through the same handle reaches the file.
    ASSERT_TRUE(ArchiveItemDeletion::deleteItems(app, Kind::Messages, "uid-phone", {withText(stored, "plain")->itemId()},
                                                 false)
                    .committed);
    EXPECT_EQ(rig.number("uid-phone", "SELECT COUNT(*) FROM message WHERE address='---DELETED---'"), 1);
    sqlite3_busy_timeout(shared->handle(), kArchiveBusyTimeoutMs);
}

// An item that cannot be changed takes the whole batch back with it.
TEST(ArchiveItemDeletion, AFailingItemRollsTheWholeBatchBack)
{
    ArchiveRig rig;
    auto &app = rig.controller;
    const QList<FRSMSInfoPtr> stored = storeThree(rig);
    // The archive refuses to let one message go, after another already went in the batch.
    rig.exec("uid-phone", "CREATE TRIGGER refuse BEFORE DELETE ON message WHEN old.text = 'with clip' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const QList<int> ids{withText(stored, "plain")->itemId(), withText(stored, "with clip")->itemId()};
    const auto outcome = ArchiveItemDeletion::deleteItems(app, Kind::Messages, "uid-phone", ids, true);
    EXPECT_FALSE(outcome.committed);
    EXPECT_EQ(outcome.failedStep, "delete");
    EXPECT_EQ(rig.number("uid-phone", "SELECT COUNT(*) FROM message"), 3);
    EXPECT_TRUE(QFileInfo::exists(rig.folder() + "/uid-phone.qnxmdb/clip.mov"));
}
