// Putting rows into an archive and taking them out again: the duplicate check, messages
// with their attachments, calls and voicemail, the archive view's deletes and their undo,
// the device name, attachment thumbnails and archived contact names.
//
// Callers hold localLock (extraction also holds an open transaction around many calls);
// the operations that take it themselves say so.

#include "device/AppController.h"

#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveSql.h"
#include "archive/PieceFiles.h"
#include "archive/PieceNames.h"
#include "archive/QNArchive.h"
#include "backup/DeviceBackup.h"
#include "backup/Keybag.h"
#include "messages/FRSMSInfo.h"
#include "personal/FRCallInfo.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "shell/DataLocks.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <memory>
#include <vector>

namespace {

const QString kTombstone = QStringLiteral("---DELETED---");

bool isArchiveTable(const QString &table)
{
    return table == QLatin1String("message") || table == QLatin1String("call")
        || table == QLatin1String("voicemail");
}

// Prepares a kept statement of the handle when it is not prepared yet.
int prepareKept(const ArchiveDBPtr &db, ArchiveDB::Kept which, const char *sql)
{
    sqlite3_stmt *&statement = db->kept(which);
    if (statement)
        return SQLITE_OK;
    const int rc = sqlite3_prepare_v2(db->handle(), sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return rc;
}

void bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    if (text.isNull()) {
        sqlite3_bind_null(statement, index);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// The UTF-8 texts bound to one statement, held until it has run: SQLite then reads them in
// place instead of making a copy of each. ASCII texts, nearly every address and most message
// texts, are their own UTF-8 and are copied one after another into shared blocks: a batch of
// messages binds a hundred texts, and a buffer of its own for each cost the allocator more than
// the conversion did. Any other text is converted as QString does it, into its own buffer.
template <size_t N = 8>
class HeldTexts
{
public:
    void bind(sqlite3_stmt *statement, int index, const QString &text)
    {
        if (text.isNull()) {
            sqlite3_bind_null(statement, index);
            return;
        }
        if (const char *ascii = holdAscii(text)) {
            sqlite3_bind_text(statement, index, ascii, int(text.size()), SQLITE_STATIC);
            return;
        }
        bindUtf8(statement, index, text.toUtf8());
    }
    void bindUtf8(sqlite3_stmt *statement, int index, QByteArray utf8)
    {
        if (utf8.isNull()) {
            sqlite3_bind_null(statement, index);
            return;
        }
        const QByteArray &held = mHeld.at(mCount++) = std::move(utf8); // at(): more binds than room never write past it
        sqlite3_bind_text(statement, index, held.constData(), int(held.size()), SQLITE_STATIC);
    }

private:
    static constexpr qsizetype kBlock = 16 << 10;

    // The text's copy in a block when it is ASCII and short enough, else null. A block is
    // never moved or grown, so what was bound from it stays in place.
    const char *holdAscii(const QString &text)
    {
        const qsizetype size = text.size();
        if (size > kBlock / 8)
            return nullptr;
        if (mBlocks.empty() || kBlock - mUsed < size + 1) {
            mBlocks.emplace_back(new char[size_t(kBlock)]); // left uncleared: only written parts are read
            mUsed = 0;
        }
        char *out = mBlocks.back().get() + mUsed;
        const QChar *in = text.constData();
        char16_t any = 0;
        for (qsizetype i = 0; i < size; ++i) {
            any |= in[i].unicode();
            out[i] = char(in[i].unicode());
        }
        if (any >= 0x80)
            return nullptr;
        out[size] = '\0';
        mUsed += size + 1;
        return out;
    }

    std::array<QByteArray, N> mHeld;
    size_t mCount = 0;
    std::vector<std::unique_ptr<char[]>> mBlocks;
    qsizetype mUsed = 0;
};

// Resets a statement on every way out of a scope.
struct ResetOnExit
{
    sqlite3_stmt *statement;
    ~ResetOnExit()
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

// The remote id of a record as the 64-bit number the archive stores.
qint64 remoteNumber(const QVariant &remote)
{
    return remote.typeId() == QMetaType::QString ? leadingInteger(remote.toString()) : remote.toLongLong();
}

// What a message row stores, read from the record's entries in one go: extraction writes
// 100,000s of rows, and asking the record key by key took its lock and copied a value for
// each column. Each column reads as the record's own accessor of it does.
struct MessageColumns
{
    qint64 remote = 0;
    int32_t flags = 0;
    QString address, text, sender, groupTitle, recipientNames, senderName;
    QByteArray html; // UTF-8
    QStringList fileIDs;

    explicit MessageColumns(const FRSMSInfo &sms)
    {
        const RecordFields fields = sms.fields();
        const auto textOf = [&fields](const QString &key) {
            const QVariant *value = fields.lookup(key);
            return value ? value->toString() : QString();
        };
        // As keyOrBlank: a missing or null entry reads "Unknown".
        const auto orUnknown = [&fields](const QString &key) {
            const QVariant *value = fields.lookup(key);
            return value && value->isValid() && !value->isNull() ? value->toString() : QStringLiteral("Unknown");
        };
        const QVariant *remoteValue = fields.lookup(SMSKey::RemoteID);
        remote = remoteValue && remoteValue->isValid() && !remoteValue->isNull() ? remoteNumber(*remoteValue) : 0;
        const QVariant *flagsValue = fields.lookup(SMSKey::Flags);
        flags = flagsValue ? recordInt32(*flagsValue) : 0;
        address = orUnknown(SMSKey::Address);
        text = orUnknown(SMSKey::Text);
        // Extraction keeps the page in UTF-8 already; other records hold it as text.
        if (const QVariant *page = fields.lookup(SMSKey::HTML))
            html = page->typeId() == QMetaType::QByteArray ? page->toByteArray() : page->toString().toUtf8();
        // As SMSNumberSpecific: the sender of a received message, else the address.
        sender = flags & SMSFlag::Sent ? QString() : textOf(SMSKey::Sender);
        if (sender.isEmpty())
            sender = address;
        groupTitle = textOf(SMSKey::GroupTitle);
        recipientNames = textOf(SMSKey::RecipientNames);
        senderName = textOf(SMSKey::SenderName);
        if (const QVariant *ids = fields.lookup(SMSKey::FilesIDs))
            fileIDs = ids->toStringList();
    }
};

// The ten columns of a message row, bound from parameter `first` on.
template <size_t N>
void bindMessage(sqlite3_stmt *insert, int first, const MessageColumns &columns, qint64 date, HeldTexts<N> &texts)
{
    sqlite3_bind_int64(insert, first, columns.remote);
    sqlite3_bind_int64(insert, first + 1, date);
    texts.bind(insert, first + 2, columns.address);
    texts.bind(insert, first + 3, columns.text);
    sqlite3_bind_int(insert, first + 4, columns.flags);
    texts.bindUtf8(insert, first + 5, columns.html);
    texts.bind(insert, first + 6, columns.sender);
    texts.bind(insert, first + 7, columns.groupTitle);
    texts.bind(insert, first + 8, columns.recipientNames);
    texts.bind(insert, first + 9, columns.senderName);
}

constexpr int kMessageColumns = 10;
constexpr int kHeldTextsPerMessage = 6;

// "INSERT INTO message (...) VALUES (?, ...), ..." for `rows` messages.
QByteArray insertMessagesSql(int rows)
{
    QByteArray sql = "INSERT INTO message (id, date, address, text, flags, html, sender, grouptitle, recipientnames, "
                     "sendername) VALUES ";
    for (int i = 0; i < rows; ++i)
        sql += i == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    return sql;
}

} // namespace

bool AppController::checkForItem(const QString &item, int64_t date, const QVariant &otherValue,
                                 const QString &table, const QString &device, int *error)
{
    Q_UNUSED(otherValue);
    int openError = 0;
    const ArchiveDBPtr db = getBackupDB(device, &openError);
    if (!db) {
        VarnekLog("Error opening Backup %s DB file (%d)", qUtf8Printable(table), openError);
        if (error)
            *error = openError;
        return false;
    }
    std::lock_guard local(localLock);
    sqlite3 *handle = db->handle();
    if (!db->kept(ArchiveDB::CheckMessage) && !MainThread::isMainThread())
        ArchiveSchema::upkeepIndexes(handle, db->key());
    // The row id comes along so that a found row is the one removed below.
    for (auto [which, sql] : {std::pair{ArchiveDB::CheckMessage,
                                        "SELECT text, date, rowid FROM message WHERE date=? and html=? LIMIT 1"},
                              std::pair{ArchiveDB::CheckVoicemail,
                                        "SELECT rowid FROM voicemail WHERE date=? and address=? LIMIT 1"},
                              std::pair{ArchiveDB::CheckCall,
                                        "SELECT rowid FROM call WHERE date=? and address=? LIMIT 1"}}) {
        const int rc = prepareKept(db, which, sql);
        if (rc != SQLITE_OK) {
            VarnekLog("sqlite3_exec: Local SMS prepare check Error %d %s", rc, sqlite3_errmsg(handle));
            // Unchecked is not absent: the caller must not store a twin on its word.
            if (error)
                *error = rc;
            return false;
        }
    }
    const bool message = table == QLatin1String("message");
    sqlite3_stmt *statement = db->kept(message ? ArchiveDB::CheckMessage
                                       : table == QLatin1String("call") ? ArchiveDB::CheckCall
                                                                         : ArchiveDB::CheckVoicemail);
    ResetOnExit reset{statement};
    sqlite3_bind_int64(statement, 1, date);
    bindText(statement, 2, item.isNull() ? QString(QStringLiteral("")) : item);
    if (const int rc = sqlite3_step(statement); rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE && error)
            *error = rc;
        return false;
    }
    if (message && item.isEmpty()) {
        // Archived before its content was known: the row found is replaced by the caller.
        const qint64 rowid = sqlite3_column_int64(statement, 2);
        SqlStatement remove(handle, "DELETE FROM message WHERE rowid=?");
        remove.bind(1, rowid);
        const int rc = remove.ok() ? remove.step() : remove.rc();
        if (rc != SQLITE_DONE) {
            VarnekLog("sqlite3_exec: Local SMS Delete Error %d %s", rc, sqlite3_errmsg(handle));
            return true;
        }
        SqlStatement pieces(handle, "DELETE FROM smsbackuppieces WHERE smsid=?");
        pieces.bind(1, rowid);
        if (pieces.ok())
            pieces.step();
        return false;
    }
    return true;
}

bool AppController::securePieceFile(const QString &path, const QString &name, const QString &device,
                                    const QString &destination, const DeviceBackupPtr &backup)
{
    if (QFileInfo(destination).isFile())
        return true;
    QString error;
    // A piece the connected phone's session brought lies in that phone's own folder; a
    // backup on this computer never takes a file from there.
    const QString temp = backup ? QString() : DeviceTempFolder::path() + name;
    if (!temp.isEmpty() && QFileInfo(temp).isFile()) {
        if (PieceFiles::copyIntoPlace(temp, destination, &error))
            return true;
        VarnekLog("Error copying file for add message piece to archive with path 2 Error %s", qUtf8Printable(error));
        return false;
    }
    const QString cached = QDir(pieceFolderPathForDevice(device, false)).filePath(name);
    if (QFileInfo(cached).isFile()) {
        if (PieceFiles::copyIntoPlace(cached, destination, &error))
            return true;
        VarnekLog("Error copying file for add message piece to archive with path Error %s", qUtf8Printable(error));
        return false;
    }
    // A file of the device backup: a link into the backup folder, or the file itself.
    const QFileInfo info(path);
    const QString source = info.isSymLink() ? info.symLinkTarget() : path;
    if (source.isEmpty() || !QFileInfo(source).isFile())
        return false;
    if (backup && backup->encrypted()) {
        const QVariantMap entry = backup->keysNClasses().value(name).toMap();
        const auto keybag = backup->keybag();
        if (entry.isEmpty() || !keybag) {
            VarnekLog("Can't decrypt large file for add linked message piece to archive with path");
            return false;
        }
        if (!keybag->decryptFile(source, destination, entry.value(QStringLiteral("key")).toByteArray(),
                                 entry.value(QStringLiteral("class")).toUInt())) {
            VarnekLog("Error decrypting large file for add linked message piece to archive with path");
            return false;
        }
        return true;
    }
    if (!PieceFiles::copyIntoPlace(source, destination, &error)) {
        VarnekLog("Error copying file for add linked message piece to archive with path Error %s",
                  qUtf8Printable(error));
        return false;
    }
    return true;
}

bool AppController::addSMSToBackup(FRSMSInfo &sms, const QString &device, bool preserveID, int *error,
                                   const DeviceBackupPtr &backup, bool processingCurrentDevice)
{
    int localError = 0;
    int *err = error ? error : &localError;
    const ArchiveDBPtr db = getBackupDB(device, err);
    if (!db)
        return false;
    std::lock_guard local(localLock);
    sqlite3 *handle = db->handle();
    const qint64 date = sms.SMSEpochSeconds();

    if (preserveID) {
        // Undo: the tombstone of the same row goes (found by its row id: an old row's stored
        // date may differ from the repaired date the record carries).
        SqlStatement remove(handle, "DELETE FROM message WHERE rowid=? AND address=?");
        remove.bindInt(1, sms.itemId());
        remove.bind(2, kTombstone);
        const int rc = remove.ok() ? remove.step() : remove.rc();
        if (rc != SQLITE_DONE) {
            VarnekLog("sqlite3_exec: Local SMS undo Delete Error %d %s", rc, sqlite3_errmsg(handle));
            return false;
        }
    }
    const ArchiveDB::Kept which = preserveID ? ArchiveDB::AddMessageKeepingRow : ArchiveDB::AddMessage;
    int rc = prepareKept(db, which,
                         preserveID ? "INSERT INTO message (id, date, address, text, flags, html, sender, grouptitle, "
                                      "recipientnames, sendername, ROWID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                                    : "INSERT INTO message (id, date, address, text, flags, html, sender, grouptitle, "
                                      "recipientnames, sendername) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    QStringList keys;
    if (rc == SQLITE_OK) {
        sqlite3_stmt *insert = db->kept(which);
        const MessageColumns columns(sms);
        HeldTexts texts; // outlives the reset below
        ResetOnExit reset{insert};
        bindMessage(insert, 1, columns, date, texts);
        if (preserveID)
            sqlite3_bind_int(insert, 11, sms.itemId());
        rc = sqlite3_step(insert);
        keys = columns.fileIDs;
    }
    if (rc != SQLITE_DONE) {
        VarnekLog("sqlite3_exec: 1 Backup Add Error %d %s", rc, sqlite3_errmsg(handle));
        *err = kAddMessageFailed;
        return false;
    }
    return addSMSPieces(db, sqlite3_last_insert_rowid(handle), sms, keys, device, err, backup,
                        processingCurrentDevice);
}

bool AppController::addSMSPieces(const ArchiveDBPtr &db, qint64 smsid, FRSMSInfo &sms, const QStringList &keys,
                                 const QString &device, int *err, const DeviceBackupPtr &backup,
                                 bool processingCurrentDevice)
{
    if (keys.isEmpty())
        return true;
    sqlite3 *handle = db->handle();
    int rc = SQLITE_OK;
    if ((rc = prepareKept(db, ArchiveDB::BackPiece, "INSERT INTO smsbackuppieces (smsid, uuid, data) VALUES (?, ?, ?)"))
        != SQLITE_OK) {
        VarnekLog("sqlite3_exec: 2 Prepare Add sms piece to backup Error %d %s", rc, sqlite3_errmsg(handle));
        *err = kPrepareAddPieceFailed;
        return false;
    }
    if ((rc = prepareKept(db, ArchiveDB::BackPiecePath,
                          "INSERT INTO smsbackuppieces (smsid, uuid, path) VALUES (?, ?, ?)"))
        != SQLITE_OK) {
        VarnekLog("sqlite3_exec: 2 Prepare Add sms piece to backup with path Error %d %s", rc, sqlite3_errmsg(handle));
        *err = kPrepareAddPiecePathFailed;
        return false;
    }
    const QVariantMap files = sms.files();
    for (const QString &key : keys) {
        const QString uuid = key.section(QLatin1Char('/'), -1);
        QVariant piece = files.value(uuid);
        if (!piece.isValid())
            piece = getPieceFile(key, uuid, device, !processingCurrentDevice, backup);
        if (!piece.isValid() || piece.isNull())
            continue;
        if (piece.typeId() == QMetaType::QByteArray) {
            sqlite3_stmt *statement = db->kept(ArchiveDB::BackPiece);
            const QByteArray data = piece.toByteArray(); // read in place: outlives the reset
            ResetOnExit reset{statement};
            sqlite3_bind_int64(statement, 1, smsid);
            bindText(statement, 2, uuid);
            sqlite3_bind_blob64(statement, 3, data.constData(), sqlite3_uint64(data.size()), SQLITE_STATIC);
            if ((rc = sqlite3_step(statement)) != SQLITE_DONE) {
                VarnekLog("sqlite3_exec: 2 Add sms backup piece Error %d %s", rc, sqlite3_errmsg(handle));
                *err = kAddPieceFailed;
                return false;
            }
            continue;
        }
        const QString path = piece.toString();
        const QString name = QFileInfo(path).fileName();
        if (!PieceNames::isPlainName(name)) {
            VarnekLog("Skipping a message piece without a usable file name");
            continue;
        }
        const QString folder = pieceFolderPathForDevice(device, true);
        const QString destination = QDir(folder).filePath(name);
        // The file is secured before its row is written: a row never points at nothing.
        if (!securePieceFile(path, name, device, destination, backup)) {
            if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
                continue; // nothing to archive: skipped like a piece that cannot be found
            *err = kPieceFileFailed;
            return false;
        }
        sqlite3_stmt *statement = db->kept(ArchiveDB::BackPiecePath);
        ResetOnExit reset{statement};
        sqlite3_bind_int64(statement, 1, smsid);
        bindText(statement, 2, uuid);
        bindText(statement, 3, QFileInfo(folder).fileName() + QLatin1Char('/') + name);
        if ((rc = sqlite3_step(statement)) != SQLITE_DONE) {
            VarnekLog("sqlite3_exec: 2 Add sms backup piece with path Error %d %s", rc, sqlite3_errmsg(handle));
            *err = kAddPiecePathFailed;
            return false;
        }
    }
    sms.clearFiles();
    return true;
}

int AppController::addSMSBatchToBackup(const std::vector<std::shared_ptr<FRSMSInfo>> &messages, const QString &device, int *error,
                                       const DeviceBackupPtr &backup, bool processingCurrentDevice)
{
    int localError = 0;
    int *err = error ? error : &localError;
    const auto oneByOne = [&](size_t from) {
        int written = int(from);
        for (size_t i = from; i < messages.size(); ++i, ++written) {
            if (!addSMSToBackup(*messages[i], device, false, err, backup, processingCurrentDevice) || *err)
                break;
        }
        return written;
    };
    if (messages.size() != size_t(kMessageBatch))
        return oneByOne(0);
    const ArchiveDBPtr db = getBackupDB(device, err);
    if (!db)
        return 0;
    std::lock_guard local(localLock);
    sqlite3 *handle = db->handle();
    int rc = prepareKept(db, ArchiveDB::AddMessageBatch, insertMessagesSql(kMessageBatch).constData());
    if (rc != SQLITE_OK)
        return oneByOne(0);
    std::vector<QStringList> keys(messages.size());
    {
        sqlite3_stmt *insert = db->kept(ArchiveDB::AddMessageBatch);
        HeldTexts<kMessageBatch * kHeldTextsPerMessage> texts; // outlives the reset below
        ResetOnExit reset{insert};
        for (size_t i = 0; i < messages.size(); ++i) {
            const MessageColumns columns(*messages[i]);
            bindMessage(insert, int(i) * kMessageColumns + 1, columns, messages[i]->SMSEpochSeconds(), texts);
            keys[i] = columns.fileIDs;
        }
        rc = sqlite3_step(insert);
    }
    if (rc != SQLITE_DONE) {
        // Only this statement was undone while the transaction stands: the messages go one by
        // one, so that the failing one and those before it end as they would have alone.
        if (!sqlite3_get_autocommit(handle))
            return oneByOne(0);
        VarnekLog("sqlite3_exec: 1 Backup Add Error %d %s", rc, sqlite3_errmsg(handle));
        *err = kAddMessageFailed;
        return 0;
    }
    // One statement gave the rows consecutive row ids (the caller's precondition).
    const qint64 first = sqlite3_last_insert_rowid(handle) - qint64(messages.size()) + 1;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (!addSMSPieces(db, first + qint64(i), *messages[i], keys[i], device, err, backup, processingCurrentDevice))
            return int(i);
    }
    return int(messages.size());
}

bool AppController::addCallOrVoicemail(const FRCallInfo &call, const QString &device, bool preserveID,
                                       int *error, bool voicemail)
{
    int localError = 0;
    if (!error)
        error = &localError;
    const ArchiveDBPtr db = getBackupDB(device, error);
    if (!db)
        return false;
    // Every failure below leaves its SQLite code: the runs end on a set error, and without
    // one a record that was never stored would pass for stored.
    std::lock_guard local(localLock);
    sqlite3 *handle = db->handle();
    const QDateTime when = call.CallNSDate();
    const qint64 date = when.isValid() ? when.toSecsSinceEpoch() : 0;
    const char *table = voicemail ? "voicemail" : "call";
    if (preserveID) {
        SqlStatement remove(handle, QStringLiteral("DELETE FROM %1 WHERE rowid=? AND address=?").arg(QLatin1String(table)));
        remove.bindInt(1, call.itemId());
        remove.bind(2, kTombstone);
        const int rc = remove.ok() ? remove.step() : remove.rc();
        if (rc != SQLITE_DONE) {
            VarnekLog(voicemail ? "sqlite3_exec: Local voicemail undo Delete Error %d %s"
                                : "sqlite3_exec: Local call undo Delete Error %d %s",
                      rc, sqlite3_errmsg(handle));
            *error = rc;
            return false;
        }
    }
    SqlStatement insert;
    if (voicemail)
        insert.prepare(handle, preserveID ? "INSERT INTO voicemail (ROWID, id, date, address, duration, flags, amr) "
                                            "VALUES (?, ?, ?, ?, ?, ?, ?)"
                                          : "INSERT INTO voicemail (id, date, address, duration, flags, amr) "
                                            "VALUES (?, ?, ?, ?, ?, ?)");
    else
        insert.prepare(handle, preserveID ? "INSERT INTO call (id, date, address, duration, flags, provider, name, "
                                            "ROWID) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
                                          : "INSERT INTO call (id, date, address, duration, flags, provider, name) "
                                            "VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!insert.ok()) {
        VarnekLog(voicemail ? "sqlite3_exec: 2 Prepare Add voicemail to backup Error %d %s"
                            : "sqlite3_exec: 2 Prepare Add call to backup Error %d %s",
                  insert.rc(), sqlite3_errmsg(handle));
        *error = insert.rc();
        return false;
    }
    int index = 1;
    if (voicemail && preserveID)
        insert.bindInt(index++, call.itemId());
    insert.bind(index++, remoteNumber(call.remoteId()));
    insert.bindDouble(index++, double(date));
    insert.bind(index++, call.CallNumber());
    insert.bindInt(index++, call.CallSeconds());
    insert.bindInt(index++, call.CallFlags());
    if (voicemail) {
        insert.bind(index++, call.amr());
    } else {
        const QVariant provider = call.CallProvider();
        insert.bind(index++, provider.isValid() ? provider.toString() : QString());
        const QVariant name = call.CallDBName();
        insert.bind(index++, name.isValid() ? name.toString() : QString());
        if (preserveID)
            insert.bindInt(index++, call.itemId());
    }
    const int rc = insert.step();
    if (rc != SQLITE_DONE) {
        VarnekLog(voicemail ? "sqlite3_exec: 2 Add voicemail to backup Error %d %s"
                            : "sqlite3_exec: 2 Add call to backup Error %d %s",
                  rc, sqlite3_errmsg(handle));
        *error = rc;
        return false;
    }
    return true;
}

bool AppController::addCallToBackup(const FRCallInfo &call, const QString &device, bool preserveID, int *error)
{
    return addCallOrVoicemail(call, device, preserveID, error, false);
}

bool AppController::addVoicemailToBackup(const FRCallInfo &voicemail, const QString &device, bool preserveID,
                                         int *error)
{
    return addCallOrVoicemail(voicemail, device, preserveID, error, true);
}

QStringList AppController::backupPieceFiles(int rowid, const QString &device)
{
    QStringList paths;
    int error = 0;
    const ArchiveDBPtr db = getBackupDB(device, &error);
    if (!db) {
        VarnekLog("Error opening SMS Backup DB file for find and delete part files: (%d) %s", error, "");
        return paths;
    }
    std::lock_guard local(localLock);
    SqlStatement select(db->handle(), "SELECT path from smsbackuppieces where smsid=? and path != ''");
    if (!select.ok())
        return paths;
    select.bindInt(1, rowid);
    while (select.step() == SQLITE_ROW) {
        const QString relative = PieceNames::checkedRelativePath(ArchiveSql::text(select.get(), 0));
        if (!relative.isEmpty())
            paths << QDir(archiveFolderPath()).filePath(relative);
    }
    return paths;
}

void AppController::sendBackupPieceFilesToTemp(int rowid, const QString &device)
{
    // Moved, not deleted: an undo finds them in the temporary folder.
    for (const QString &path : backupPieceFiles(rowid, device))
        safeMoveToTemp(path);
}

bool AppController::deleteLocalItem(int rowid, const QString &table, const QString &device)
{
    return deleteLocal(rowid, table, device, false);
}

bool AppController::deleteLocalItemForReal(int rowid, const QString &table, const QString &device)
{
    return deleteLocal(rowid, table, device, true);
}

bool AppController::deleteLocal(int rowid, const QString &table, const QString &device, bool forReal)
{
    if (!isArchiveTable(table))
        return false;
    int error = 0;
    const ArchiveDBPtr db = getBackupDB(device, &error);
    if (!db) {
        VarnekLog("Error opening SMS Backup DB file for delete: (%d) %s", error, "");
        return false;
    }
    std::lock_guard local(localLock);
    sqlite3 *handle = db->handle();
    const bool message = table == QLatin1String("message");
    // The attachment files are moved only once the database has changed: a failed change
    // keeps the files where the rows say they are.
    const QStringList pieceFiles = message ? backupPieceFiles(rowid, device) : QStringList();

    int rc = ArchiveSql::exec(handle, "SAVEPOINT deletelocal");
    if (rc == SQLITE_OK && !forReal && table == QLatin1String("voicemail")) {
        SqlStatement clear(handle, "UPDATE voicemail SET amr=? WHERE ROWID=?");
        clear.bind(1, QByteArray("", 0));
        clear.bindInt(2, rowid);
        const int code = clear.ok() ? clear.step() : clear.rc();
        if (code != SQLITE_DONE) {
            VarnekLog("sqlite3_exec: 2 Add AMR Error %d %s", code, sqlite3_errmsg(handle));
            ArchiveSql::exec(handle, "ROLLBACK TO deletelocal; RELEASE deletelocal;");
            return false;
        }
    }
    const auto run = [&](const char *sql, bool tombstone) {
        QString text = QString::fromLatin1(sql);
        text.replace(QLatin1String("%1"), table); // a table name of the fixed three
        SqlStatement statement(handle, text);
        if (!statement.ok())
            return statement.rc();
        int index = 1;
        if (tombstone)
            for (int i = 0; i < (message ? 4 : 1); ++i)
                statement.bind(index++, kTombstone);
        statement.bindInt(index, rowid);
        const int code = statement.step();
        return code == SQLITE_DONE ? SQLITE_OK : code;
    };
    if (rc == SQLITE_OK) {
        if (forReal)
            rc = run("DELETE FROM %1 WHERE rowid=?", false);
        else if (message)
            rc = run("UPDATE %1 SET text=?, html=?, address=?, sender=? WHERE rowid=?", true);
        else
            rc = run("UPDATE %1 SET address=? WHERE rowid=?", true);
        if (rc == SQLITE_OK && message)
            rc = run("DELETE FROM smsbackuppieces WHERE smsid=?", false);
    }
    if (rc != SQLITE_OK) {
        VarnekLog(forReal ? "sqlite3_exec: Local DELETE %s Error %d %s" : "sqlite3_exec: Local Clear %s Error %d %s",
                  qUtf8Printable(table), rc, sqlite3_errmsg(handle));
        ArchiveSql::exec(handle, "ROLLBACK TO deletelocal; RELEASE deletelocal;");
        return false;
    }
    rc = ArchiveSql::exec(handle, "RELEASE deletelocal");
    if (rc != SQLITE_OK) {
        VarnekLog(forReal ? "sqlite3_exec: Local DELETE %s Error %d %s" : "sqlite3_exec: Local Clear %s Error %d %s",
                  qUtf8Printable(table), rc, sqlite3_errmsg(handle));
        return false;
    }
    for (const QString &path : pieceFiles)
        safeMoveToTemp(path);
    return true;
}

void AppController::loadSMSPiecesIntoMemoryForUndo(FRSMSInfo &sms, const QString &device)
{
    int error = 0;
    const ArchiveDBPtr db = getBackupDB(device, &error);
    if (!db) {
        VarnekLog("Error getting SMS Backup DB file for pieces: (%d) %s", error, "");
        return;
    }
    std::lock_guard local(localLock);
    SqlStatement select(db->handle(), "SELECT uuid, data, path from smsbackuppieces WHERE smsid=?");
    if (!select.ok()) {
        VarnekLog("sqlite3_exec: prepare sms pieces query error (%d) %s", select.rc(), sqlite3_errmsg(db->handle()));
        return;
    }
    select.bindInt(1, sms.itemId());
    QVariantMap files;
    while (select.step() == SQLITE_ROW) {
        const QString uuid = ArchiveSql::text(select.get(), 0);
        const QByteArray data = ArchiveSql::blob(select.get(), 1);
        const QString relative = PieceNames::checkedRelativePath(ArchiveSql::text(select.get(), 2));
        if (!data.isEmpty())
            files.insert(uuid, data);
        else if (!relative.isEmpty())
            files.insert(uuid, QDir(archiveFolderPath()).filePath(relative));
    }
    if (!files.isEmpty())
        sms.setFiles(files);
}

void AppController::addProps(const ArchiveDBPtr &db, const QString &key, const QString &name, bool answer)
{
    if (!db)
        return;
    QString uid;
    {
        std::lock_guard local(localLock);
        if (ArchiveSql::probe(db->handle(), "SELECT * FROM props WHERE key='phonename'"))
            return;
        VarnekLog("create props later");
        // The answer is stored either way: an archive without it is a file its device's
        // caches made, which archives nothing until its owner answers.
        if (ArchiveSchema::addPropsTable(db->handle(), name.isNull() ? deviceName() : name,
                                         answer)
            != SQLITE_OK)
            return;
        uid = key.isEmpty() ? connectedDeviceID() : key;
    }
    // The list belongs to the main thread. Called there (a backup chosen to be archived), the
    // archive is listed before the caller goes on, so the load that follows finds the device
    // archived; a worker reads it (waiting for another writer of the file holds no window)
    // and hands it over, queued, never waiting for the main thread.
    const auto archive = readArchiveForList(uid, false);
    if (MainThread::isMainThread()) {
        if (archive)
            listArchiveOnMain(archive, false);
        onMain([] { NotificationCenter::defaultCenter().postNotificationName(QStringLiteral("QNArchiveEdited"), nullptr); });
        return;
    }
    onMain([this, archive] {
        if (archive)
            listArchiveOnMain(archive, false);
        NotificationCenter::defaultCenter().postNotificationName(QStringLiteral("QNArchiveEdited"), nullptr);
    });
}

bool AppController::writeThumbnailToBackup(int rowid, const QString &device, const QString &uuid,
                                           const QByteArray &thumbnail)
{
    std::lock_guard local(localLock);
    int error = 0;
    const ArchiveDBPtr db = getBackupDB(device, &error);
    if (!db) {
        VarnekLog("Error getting SMS Backup DB file for pieces: (%d) %s", error, "");
        return false;
    }
    SqlStatement update(db->handle(), "UPDATE smsbackuppieces SET thumbnail=? WHERE smsid=? AND uuid=?");
    if (!update.ok()) {
        VarnekLog("sqlite3_exec: 2 Prepare Add sms piece to backup Error %d %s", update.rc(),
                  sqlite3_errmsg(db->handle()));
        return false;
    }
    update.bind(1, thumbnail);
    update.bindInt(2, rowid);
    update.bind(3, uuid);
    const int rc = update.step();
    if (rc != SQLITE_DONE) {
        VarnekLog("sqlite3_exec: 3 Add sms backup piece Error %d %s", rc, sqlite3_errmsg(db->handle()));
        return false;
    }
    return true;
}

int AppController::addContactToCache(const QVariantMap &contact, const QString &forKey, const QString &toDB,
                                     bool update)
{
    std::lock_guard local(localLock);
    int error = ArchiveSchema::kNoKey;
    const ArchiveDBPtr db = getBackupDB(toDB, &error);
    if (!db)
        return error;
    sqlite3 *handle = db->handle();
    SqlStatement check(handle, "SELECT id FROM contacts WHERE id=? LIMIT 1");
    if (!check.ok()) {
        VarnekLog("sqlite3_exec: 2 Prepare check in contact cache Error %d %s", check.rc(), sqlite3_errmsg(handle));
        return check.rc();
    }
    check.bind(1, forKey);
    const bool present = check.step() == SQLITE_ROW;
    if (contact.isEmpty() || (present && !update))
        return 0;
    const QString name = contact.value(QStringLiteral("name")).toString();
    const QByteArray image = contact.value(QStringLiteral("image")).toByteArray();
    SqlStatement write;
    if (!present) {
        if (write.prepare(handle, "INSERT INTO contacts (id, name, image) VALUES (?, ?, ?)") != SQLITE_OK) {
            VarnekLog("sqlite3_exec: 2 Prepare Add to cache Error %d %s", write.rc(), sqlite3_errmsg(handle));
            return write.rc();
        }
        write.bind(1, forKey);
        write.bind(2, name);
        write.bind(3, image);
    } else if (!image.isEmpty()) {
        if (write.prepare(handle, "UPDATE contacts SET name=?, image=? where id=?") != SQLITE_OK) {
            VarnekLog("sqlite3_exec: 2 Prepare update contact cache Error %d %s", write.rc(), sqlite3_errmsg(handle));
            return write.rc();
        }
        write.bind(1, name);
        write.bind(2, image);
        write.bind(3, forKey);
    } else {
        if (write.prepare(handle, "UPDATE contacts SET name=? where id=?") != SQLITE_OK) {
            VarnekLog("sqlite3_exec: 5 Prepare update contact cache Error %d %s", write.rc(), sqlite3_errmsg(handle));
            return write.rc();
        }
        write.bind(1, name);
        write.bind(2, forKey);
    }
    const int rc = write.step();
    if (rc != SQLITE_DONE) {
        VarnekLog(present ? "sqlite3_step: 2 update contact cache Error %d %s"
                          : "sqlite3_step: 2 Add item to contact cache Error %d %s",
                  rc, sqlite3_errmsg(handle));
        return rc;
    }
    return 0;
}
