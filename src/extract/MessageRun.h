#pragma once
// What one run of the messages (or WhatsApp) extraction shares between its rows: the device
// key, the mode (connected device or backup on disk), the archive handle and its transaction,
// and the way an attachment is found and recorded. Made and used on the run's thread, for the
// length of one run; its archive work runs under localLock (held a batch at a time).

#include "archive/ArchiveDB.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <vector>

class AppController;
class DeviceBackup;
class FRSMSInfo;
struct sqlite3;

struct MessageAttachments
{
    QVariantMap files;   // piece key -> bytes or path (fetched in this run)
    QStringList fileIDs; // local file paths of the shown attachments
    uint64_t size = 0;
};

struct MessageRun
{
    AppController *controller = nullptr;
    QString device;    // the archive key (without "thumbcache")
    QString folder;    // the database's folder: where the attachments were put
    // A backup on disk: the work folder's name inside the temporary folder, which the records
    // show their attachments from and whose cache names the thread pictures.
    QString workFolderName;
    bool connected = false;
    int64_t synctime = 0;
    std::shared_ptr<DeviceBackup> backup;

    // The device key and work folder of a run from its device argument: "thumbcache" and a
    // name gives both (the work folder by that key); any other argument is the archive key
    // itself, and the work folder is the one the database lies in.
    void setDeviceArgument(const QString &argument, const QString &databasePath);

    // Call once the run's transaction is open, before the first message is archived. When
    // the archive holds no message yet (read inside the transaction, so nothing else can add
    // one before it ends), a message can only have a twin among those this run writes: the
    // archive is asked only for a message whose date and HTML hash like one of those.
    // `messages` is the number of rows the run reads (it sizes the hashes' table).
    void noteWhetherArchiveIsEmpty(sqlite3 *archive, qint64 messages);
    bool startedEmpty() const { return mStartedEmpty; }
    // Another thread added messages while the run let the archive go between batches: from
    // now on every message is looked for in the archive. Call with nothing held back.
    void stopRelyingOnEmptyArchive();

    // The work-folder path of a piece key.
    QString localFile(const QString &key) const { return folder + QLatin1Char('/') + key; }

    // Finds an attachment (an iMessage file, a handwriting image, a WhatsApp medium): from the
    // piece cache, `bytes` (a card made from the database) or the work folder on a connected
    // device (then cached, and for images and videos their thumbnail's key marked, so a
    // thumbnail made earlier outlives the pruning), shown from the work folder for a backup
    // on disk. Records it in `into` when found.
    bool findAttachment(const QString &key, bool imageOrVideo, MessageAttachments &into,
                        const QByteArray &bytes = {}) const;
    // A message part's piece (older messages databases): the stored piece, else `data`
    // written to the work folder. Invalid when there is neither.
    QVariant partPiece(const QString &key, const QByteArray &data) const;
    // Writes a message into the archive unless its twin (by `html` and date) is there
    // already; answers whether it was written. On failure `*error` is set and `*failedStep`
    // says which step failed: 2 the duplicate check, 3 the write. In an archive that started
    // empty the messages are written kMessageBatch at a time (a twin is looked for among the
    // messages held back, then in the archive): a message held back counts as written, and
    // when writing it fails later, its attachments are let go as for any message not written.
    bool archiveMessage(const std::shared_ptr<FRSMSInfo> &record, const QString &html, int *error,
                        int *failedStep) const;
    // Brings the written-hash word of a message about to be archived into the cache while its
    // record is made: at a million messages the table is past the caches, and waiting for that
    // word was nearly all of archiveMessage's own time. Only a hint: nothing depends on it.
    void expect(qint64 date, const QString &html) const;
    // Writes the messages held back; call before the run's transaction ends. False (with the
    // error and step set) when one could not be written.
    bool finishWrites(int *error, int *failedStep) const;
    // Caches a fetched piece of a connected device and notes the cache files in use. The
    // piece's work-folder file goes once the cache holds the piece: a piece the cache refuses
    // (an archive that cannot be written) is shown, and its thumbnail made, from that file.
    void cachePiece(const QVariant &piece, const QString &key, bool pieceIsPath) const;

private:
    // The hash of a message's date and page in the written table (an archive that started empty).
    size_t writtenHash(qint64 date, const QString &html) const;
    size_t writtenWord(size_t hash) const { return (hash >> 12) & (mWritten.size() - 1); }
    // Whether a message held back has this date and page.
    bool heldBackHolds(qint64 date, const QString &html) const;

    bool mStartedEmpty = false;
    mutable bool mCheckedOnce = false;
    // The date and HTML hashes of the messages this run wrote, two bits of one word each: both
    // set means "perhaps written", which the messages held back and the archive then answer.
    mutable std::vector<uint64_t> mWritten;
    mutable std::vector<std::shared_ptr<FRSMSInfo>> mHeldBack;
};
