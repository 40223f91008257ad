#include "extract/MessageRun.h"

#include "archive/ArchiveSql.h"
#include "archive/PieceNames.h"
#include "backup/DeviceBackup.h"
#include "device/AppController.h"
#include "messages/FRSMSInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QSaveFile>

#include <algorithm>
#include <utility>

void MessageRun::setDeviceArgument(const QString &argument, const QString &databasePath)
{
    folder = QFileInfo(databasePath).absolutePath();
    if (argument.startsWith(QLatin1String("thumbcache"))) {
        device = argument.mid(10);
        workFolderName = argument;
    } else {
        // A backup's own device identifier: its archive is the device's, while its files lie
        // in a work folder named by the backup folder.
        device = argument;
        workFolderName = QFileInfo(folder).fileName();
    }
}

void MessageRun::noteWhetherArchiveIsEmpty(sqlite3 *archive, qint64 messages)
{
    mStartedEmpty = !ArchiveSql::hasRow(archive, "SELECT 1 FROM message LIMIT 1")
        && ArchiveSql::probe(archive, "SELECT 1 FROM message");
    // At least 32 bits a message (2^22 at the least, 2^28 at the most), two set by each: about
    // one message in 300 others is asked needlessly, whatever the count, so the asking grows
    // with it alone.
    size_t words = size_t(1) << 16;
    while (words < (size_t(1) << 22) && qint64(words) * 2 < messages)
        words <<= 1;
    mWritten.assign(mStartedEmpty ? words : 0, 0);
}

void MessageRun::stopRelyingOnEmptyArchive()
{
    mStartedEmpty = false;
    mWritten.clear();
    mWritten.shrink_to_fit();
}

bool MessageRun::archiveMessage(const std::shared_ptr<FRSMSInfo> &record, const QString &html, int *error,
                                int *failedStep) const
{
    const qint64 date = record->SMSEpochSeconds();
    const bool tracked = mStartedEmpty && !html.isEmpty();
    const size_t hash = tracked ? writtenHash(date, html) : 0;
    // Two bits of one word a message: about one message in 300 others is asked needlessly
    // (with one bit it was one in 30, and each asks the archive's index).
    const size_t word = tracked ? writtenWord(hash) : 0;
    const uint64_t bits = (uint64_t(1) << (hash & 63)) | (uint64_t(1) << ((hash >> 6) & 63));
    // The first message is always checked in the archive: that check also brings the
    // archive's indexes up to date.
    if (!tracked || !mCheckedOnce || (mWritten[word] & bits) == bits) {
        // A twin among the messages held back is found here; the archive holds all the others.
        if (tracked && heldBackHolds(date, html))
            return false;
        if (!tracked && !finishWrites(error, failedStep))
            return false;
        mCheckedOnce = true;
        const bool present = controller->checkForItem(html, date, QVariant(), QStringLiteral("message"), device, error);
        if (*error) {
            *failedStep = 2;
            return false;
        }
        if (present)
            return false;
    }
    if (tracked) {
        // Nothing but this run adds message rows to the archive (RunArchive looks between its
        // batches), and it started empty: the batched rows take consecutive row ids.
        mWritten[word] |= bits;
        mHeldBack.push_back(record);
        return mHeldBack.size() < size_t(AppController::kMessageBatch) || finishWrites(error, failedStep);
    }
    const bool written = controller->addSMSToBackup(*record, device, false, error, backup, connected);
    if (*error)
        *failedStep = 3;
    return written;
}

size_t MessageRun::writtenHash(qint64 date, const QString &html) const
{
    // Pages share their start (the head) and differ in their text near the end: the length and
    // the last characters tell most apart, for a third of the hashing of the whole page.
    constexpr qsizetype kHashedTail = 80;
    return qHashMulti(0, date, html.size(), QStringView(html).last(std::min(html.size(), kHashedTail)));
}

void MessageRun::expect(qint64 date, const QString &html) const
{
    if (mStartedEmpty && !html.isEmpty())
        __builtin_prefetch(&mWritten[writtenWord(writtenHash(date, html))]);
}

bool MessageRun::heldBackHolds(qint64 date, const QString &html) const
{
    QByteArray utf8;
    for (const std::shared_ptr<FRSMSInfo> &message : mHeldBack) {
        if (message->SMSEpochSeconds() != date)
            continue;
        if (utf8.isNull())
            utf8 = html.toUtf8();
        // As the archive stores the page: UTF-8 (extraction keeps it so).
        const QVariant page = message->fields().value(SMSKey::HTML);
        if ((page.typeId() == QMetaType::QByteArray ? page.toByteArray() : page.toString().toUtf8()) == utf8)
            return true;
    }
    return false;
}

bool MessageRun::finishWrites(int *error, int *failedStep) const
{
    if (mHeldBack.empty())
        return true;
    const std::vector<std::shared_ptr<FRSMSInfo>> batch = std::exchange(mHeldBack, {});
    const size_t written = size_t(controller->addSMSBatchToBackup(batch, device, error, backup, connected));
    if (!*error)
        return true;
    *failedStep = 3;
    for (size_t i = written; i < batch.size(); ++i)
        batch[i]->clearFiles();
    return false;
}

void MessageRun::cachePiece(const QVariant &piece, const QString &key, bool pieceIsPath) const
{
    const int cached = controller->addPieceToCache(piece, device, key, synctime, false);
    const bool isPath = pieceIsPath || (piece.isValid() && piece.typeId() == QMetaType::QString);
    if (cached != 0)
        return;
    if (isPath)
        controller->usedQnmdbFiles.append(key);
    if (isPath || piece.typeId() == QMetaType::QByteArray)
        QFile::remove(localFile(key));
}

bool MessageRun::findAttachment(const QString &key, bool imageOrVideo, MessageAttachments &into,
                                const QByteArray &bytes) const
{
    if (!PieceNames::isPlainName(key))
        return false;
    const QString local = localFile(key);
    if (!connected) {
        // A backup on disk: shown from the work folder, nothing fetched.
        into.fileIDs.append(local);
        return true;
    }
    bool cachedIsPath = false;
    QVariant piece;
    const uint64_t cached = controller->existsSMSPieceFromCache(key, QString(), false, &cachedIsPath);
    if (cached) {
        into.size += cached;
    } else {
        piece = !bytes.isEmpty() ? QVariant(bytes) : controller->getPieceFile(local, key, device, false, backup);
        if (!piece.isValid() || piece.isNull())
            return false;
        into.size += AppController::getPieceSize(piece);
        into.files.insert(key, piece);
    }
    into.fileIDs.append(local);
    cachePiece(piece, key, cached && cachedIsPath);
    if (imageOrVideo)
        controller->addPieceToCache(QVariant(), device, QStringLiteral("thumb_") + key, synctime, false);
    return true;
}

QVariant MessageRun::partPiece(const QString &key, const QByteArray &data) const
{
    if (!PieceNames::isPlainName(key))
        return {};
    const QString local = localFile(key);
    QVariant piece = controller->getPieceFile(local, key, device, !connected, backup);
    if ((!piece.isValid() || piece.isNull()) && !data.isEmpty()) {
        QSaveFile file(local);
        if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
            piece = data;
    }
    if (!piece.isValid() || piece.isNull())
        return {};
    return piece;
}
