// Where a part's attachment bytes are kept, saving them as a file, and thumbnails.

#include "messages/FRMMSInfo.h"

#include "archive/PieceNames.h"
#include "backup/Keybag.h"
#include "device/AppController.h"
#include "messages/MessageFileNames.h"
#include "messages/MessageThumbnails.h"
#include "platform/RegularFile.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

QVariant FRMMSInfo::mediaData(bool thumbnail) const
{
    const QString name = pieceName();
    if (name.isEmpty())
        return {};
    const QString workFolder = mParent->iTunesString();
    if (!thumbnail && !workFolder.isEmpty()) {
        const QString path = getTempDir() + workFolder + QLatin1Char('/') + name;
        const QVariantMap keys = mParent->keysNClasses();
        const auto keybag = mParent->keybag();
        if (keybag && keys.contains(name)) {
            const QVariantMap entry = keys.value(name).toMap();
            const auto plain = keybag->decryptFileToData(path, entry.value(QStringLiteral("key")).toByteArray(),
                                                         entry.value(QStringLiteral("class")).toUInt());
            return plain ? QVariant(*plain) : QVariant();
        }
        return QFileInfo(path).isFile() ? QVariant(path) : QVariant();
    }
    AppController *app = gSharedAppController.load();
    if (!app)
        return {};
    if (mParent->isBackup())
        return app->loadSMSPieceFromBackup(mParent->itemId(), mParent->device(), name, thumbnail);
    if (thumbnail) {
        std::lock_guard lock(mLock);
        if (!mHeldThumbnail.isEmpty())
            return mHeldThumbnail;
    }
    const QVariant cached =
        app->loadSMSPieceFromCache(name, thumbnail, workFolder.isEmpty() ? mParent->device() : workFolder);
    if (cached.isValid() || thumbnail || !workFolder.isEmpty())
        return cached;
    return uncachedFile(name);
}

QString FRMMSInfo::uncachedFile(const QString &name)
{
    // The extraction leaves an attachment the cache refused in the phone's temporary folder.
    if (!PieceNames::isPlainName(name))
        return {};
    const QString path = DeviceTempFolder::path() + name;
    return QFileInfo(path).isFile() ? path : QString();
}

bool FRMMSInfo::mediaExists(bool thumbnail) const
{
    const QString name = pieceName();
    if (name.isEmpty())
        return false;
    const QString workFolder = mParent->iTunesString();
    if (!thumbnail && !workFolder.isEmpty())
        return QFileInfo(getTempDir() + workFolder + QLatin1Char('/') + name).isFile();
    AppController *app = gSharedAppController.load();
    if (!app)
        return false;
    if (mParent->isBackup())
        return app->existsSMSPieceFromBackup(mParent->itemId(), mParent->device(), name, thumbnail);
    if (thumbnail) {
        std::lock_guard lock(mLock);
        if (!mHeldThumbnail.isEmpty())
            return true;
    }
    bool isPath = false;
    if (app->existsSMSPieceFromCache(name, workFolder.isEmpty() ? mParent->device() : workFolder, thumbnail, &isPath)
        > 0)
        return true;
    return !thumbnail && workFolder.isEmpty() && !uncachedFile(name).isEmpty();
}

namespace {

QByteArray bytesOf(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QByteArray)
        return stored.toByteArray();
    if (stored.typeId() == QMetaType::QString) {
        RegularFile file(stored.toString());
        return file.readAll().value_or(QByteArray());
    }
    return {};
}

} // namespace

QByteArray FRMMSInfo::mediaBytes() const { return bytesOf(mediaData(false)); }

QByteArray FRMMSInfo::thumbnailBytes() const { return bytesOf(mediaData(true)); }

namespace {

// Whether the file at `path` holds exactly `data` (a file of another kind never does).
bool holdsExactly(const QString &path, const QByteArray &data)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() != data.size())
        return false;
    RegularFile file(path);
    const auto bytes = file.readAll();
    return bytes && *bytes == data;
}

} // namespace

QString FRMMSInfo::saveMediaToPath(const QString &folder, const QString &name) const
{
    if (mType == Text || folder.isEmpty())
        return {};
    const QVariant stored = mediaData(false);
    if (!stored.isValid())
        return {};
    const QByteArray source = bytesOf(stored);
    if (source.isEmpty() && stored.typeId() != QMetaType::QByteArray)
        return {};
    // Voice notes in the phone's own codecs become M4A; the file's bytes are known before a
    // name is chosen, so an export repeated into the same folder finds its earlier copy.
    const QString extension = QFileInfo(pieceName()).suffix().toLower();
    QByteArray data = source;
    if (mType == Audio && (extension == QLatin1String("amr") || extension == QLatin1String("opus"))) {
        QTemporaryDir scratch(QDir(folder).filePath(QStringLiteral(".quillon-convert-XXXXXX")));
        const QString converted = scratch.filePath(QStringLiteral("voice.m4a"));
        if (!scratch.isValid() || source.isEmpty()
            || !(extension == QLatin1String("amr") ? convertMovieToMP4(source, converted)
                                                   : convertOpusToMP4(source, converted)))
            return {};
        RegularFile file(converted);
        data = file.readAll().value_or(QByteArray());
        if (data.isEmpty())
            return {};
    }
    const QString fileName = MessageFileNames::safeFileName(name.isEmpty() ? saveName() : name);
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? fileName : fileName.left(fileName.size() - suffix.size() - 1);
    QDir dir(folder);
    QString path;
    for (int n = 0; n < 5000; ++n) {
        const QString candidate = dir.filePath(
            n == 0 ? fileName
                   : stem + QStringLiteral("-%1").arg(n) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
        if (holdsExactly(candidate, data))
            return candidate;
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty())
        return {};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return {};
    const QDateTime date = SMSNSDate();
    QFile written(path);
    if (written.open(QIODevice::ReadWrite)) {
        written.setFileTime(date, QFileDevice::FileModificationTime);
        written.setFileTime(date, QFileDevice::FileAccessTime);
    }
    return path;
}

bool FRMMSInfo::generateThumb()
{
    if (mType != Image && mType != Video)
        return false;
    if (mContents.isEmpty())
        return true;
    if (mediaExists(true)) {
        mHasThumb.store(true);
        return false;
    }
    QByteArray thumbnail;
    if (mType == Video) {
        if (!preferenceBool(QStringLiteral("nothumbs")))
            thumbnail = MessageThumbnails::videoThumbnail(mediaData(false), pieceName());
    } else {
        thumbnail = MessageThumbnails::pictureThumbnail(mediaBytes());
    }
    if (thumbnail.isEmpty()) {
        // An icon's bubble is sized by its title, not as a picture: its row is measured anew.
        if (!mShowAsIcon.exchange(true)) {
            std::lock_guard lock(mLock);
            if (mDrawn)
                mDrawn->rowWidth = -1;
        }
        mHasThumb.store(true);
        return true;
    }
    mShowAsIcon.store(false);
    if (AppController *app = gSharedAppController.load()) {
        if (mParent->isBackup()) {
            if (!app->writeThumbnailToBackup(mParent->itemId(), mParent->device(), pieceName(), thumbnail))
                VarnekLog(mType == Image ? "Failed to write %s image thumbnail to backup"
                                         : "Failed to write %s thumbnail to backup",
                          qPrintable(pieceName()));
        } else {
            const QString workFolder = mParent->iTunesString();
            if (app->addPieceToCache(thumbnail, workFolder.isEmpty() ? mParent->device() : workFolder,
                                     QStringLiteral("thumb_") + pieceName(), mParent->synctime(), false)
                != 0) {
                // A cache that cannot be written (a read-only archive): the bubble draws the
                // thumbnail from memory for as long as the part lives.
                std::lock_guard lock(mLock);
                mHeldThumbnail = thumbnail;
            }
        }
    }
    mHasThumb.store(true);
    return true;
}
