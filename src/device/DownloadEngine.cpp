#include "device/DownloadEngine.h"

#include "device/AppController.h"
#include "device/DevicePath.h"
#include "device/FileAccessSupport.h"
#include "platform/FileNameBytes.h"
#include "device/FileNameShortener.h"
#include "interfaces/FileOpener.h"
#include "interfaces/TransferWindow.h"
#include "device/LocalFileMetadata.h"
#include "media/BookParser.h"
#include "media/MetaDates.h"
#include "personal/LoadThreads.h"
#include "platform/QueuedCall.h"
#include "shell/OwnTemporaries.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <optional>

#include <cerrno>
#include <utility>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray localBytes(const QString &path)
{
    return FileNameBytes::encode(path);
}

// What is at a local path, without following a last link: S_IFREG, S_IFDIR, ..., or 0.
mode_t localType(const QString &path)
{
    struct stat status {};
    return ::lstat(localBytes(path).constData(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

bool isEmptyFolder(const QString &path)
{
    return localType(path) == S_IFDIR && QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System);
}

bool removeLocal(const QString &path)
{
    const mode_t type = localType(path);
    if (type == 0)
        return true;
    if (type == S_IFDIR)
        return QDir(path).removeRecursively();
    return ::unlink(localBytes(path).constData()) == 0;
}

bool containsCaseInsensitive(const QStringList &names, const QString &name)
{
    for (const QString &taken : names) {
        if (taken.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// "name-N.ext" ("name-N" without an extension).
QString withSuffix(const QString &name, int counter)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name + QStringLiteral("-%1").arg(counter);
    return name.left(dot) + QStringLiteral("-%1").arg(counter) + name.mid(dot);
}

// Puts the whole item `staged` at `target`, which it replaces. A target that is an empty
// folder or a file is replaced in one step; anything else is swapped with the staged item and
// then removed, so the old item is gone only once the new one stands in its place.
bool commitStaged(const QString &staged, const QString &target)
{
    const QByteArray from = localBytes(staged);
    const QByteArray to = localBytes(target);
    const mode_t stagedType = localType(staged);
    const mode_t targetType = localType(target);
    const bool plainRename = targetType == 0 || (stagedType == S_IFDIR && isEmptyFolder(target))
        || (stagedType != S_IFDIR && targetType != S_IFDIR);
    if (plainRename)
        return ::rename(from.constData(), to.constData()) == 0;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        if (!removeLocal(staged))
            VarnekLog("replaced item not removed: %s", qUtf8Printable(staged));
        return true;
    }
    // A file system without the exchange: the old item steps aside first.
    const QString aside = staged + QStringLiteral(".old");
    if (::rename(to.constData(), localBytes(aside).constData()) != 0)
        return false;
    if (::rename(from.constData(), to.constData()) != 0) {
        ::rename(localBytes(aside).constData(), to.constData());
        return false;
    }
    removeLocal(aside);
    return true;
}

// Puts the whole item `staged` under `name` in `dest`, where nothing was when the name was
// chosen: whatever got there since (a file the person saved meanwhile) is never replaced, and
// the item takes the next free name instead. The path it went to, or empty.
QString commitNew(const QString &staged, const QString &dest, QString name)
{
    for (int tries = 0; tries < 8; ++tries) {
        const QString target = dest + QLatin1Char('/') + name;
        const QByteArray to = localBytes(target);
        if (::renameat2(AT_FDCWD, localBytes(staged).constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the flag: a look just before the rename.
            if (localType(target) == 0 && ::rename(localBytes(staged).constData(), to.constData()) == 0)
                return target;
        } else if (errno != EEXIST) {
            return {};
        }
        name = DownloadEngine::createUniqueNameForDownload(name, dest);
    }
    return {};
}

// A fresh hidden folder beside the final names, of a name the start-up recognises as ours.
QString makeStagingFolder(const QString &dest)
{
    QByteArray pattern = localBytes(dest + QStringLiteral("/.quillon-download-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return {};
    return FileNameBytes::decode(pattern);
}

} // namespace

DownloadEngine::DownloadEngine(AppController &device, TransferWindow &window, QObject *parent)
    : QObject(parent), mDevice(device), mWindow(window), mWorkers(std::make_shared<LoadThreads>())
{
}

DownloadEngine::~DownloadEngine()
{
    stopAndWait();
}

bool DownloadEngine::stopAndWait()
{
    if (mThreadRunning.load())
        mDevice.cancelOperation();
    return mWorkers->waitUntilIdle();
}

QString DownloadEngine::localNameFor(const QString &name)
{
    QString local = name;
    local.replace(QLatin1Char('/'), QLatin1Char('_'));
    local.remove(QChar(0));
    if (local.isEmpty())
        local = QStringLiteral("Untitled");
    else if (local == QLatin1String(".") || local == QLatin1String(".."))
        local.fill(QLatin1Char('_'));
    return shortenedFileName(local);
}

QString DownloadEngine::createUniqueNameForDownload(const QString &name, const QString &folder)
{
    if (folder.isNull())
        return name;
    QString candidate = name;
    for (int counter = 1; counter <= 9999 && localType(folder + QLatin1Char('/') + candidate); ++counter)
        candidate = withSuffix(name, counter);
    return candidate;
}

QString DownloadEngine::uniqueInBatch(const QString &name, const QStringList &taken, int &counter)
{
    QString candidate = name;
    while (containsCaseInsensitive(taken, candidate))
        candidate = withSuffix(candidate, ++counter);
    return candidate;
}

bool DownloadEngine::isReadOnlyFile(const QString &path)
{
    static const QStringList types = {QStringLiteral("app"), QStringLiteral("jpg"), QStringLiteral("png"),
                                      QStringLiteral("pdf"), QStringLiteral("gif"), QStringLiteral("mov"),
                                      QStringLiteral("mp4"), QStringLiteral("avi"), QStringLiteral("mpg"),
                                      QStringLiteral("m4v"), QStringLiteral("m4a")};
    return types.contains(QFileInfo(path).suffix().toLower());
}

void DownloadEngine::setSendToiTunes(std::function<void(const QStringList &files)> handOver)
{
    mSendToiTunes = std::move(handOver);
}

void DownloadEngine::setRevealPath(const QString &path)
{
    std::lock_guard lock(mWrittenLock);
    mFilesToReveal = path.isNull() ? QStringList() : QStringList{path};
}

QStringList DownloadEngine::writtenFiles() const
{
    std::lock_guard lock(mWrittenLock);
    return mWritten;
}

QStringList DownloadEngine::downloadFiles(const QList<DownloadItem> &items, const QString &path, bool makeUnique,
                                          bool atRoot)
{
    VarnekLog("downloadFiles: with %ld objects", long(items.size()));
    mCurrentJustNames.clear();
    if (items.isEmpty() || path.isEmpty())
        return {};
    if (mThreadRunning.load() || mSheetOpen) {
        VarnekLog("downloadFiles: a transfer is running");
        return {};
    }
    // A new call (not the same one again after the replace sheet) starts without answers.
    const bool again = !mCurrentDownloadFiles.isEmpty() && mCurrentDownloadFiles == items;
    if (!again) {
        mReplaceAll = false;
        mReplaceApproved.clear();
        // The copy is of this phone's items, whatever is chosen by the time it runs.
        mCurrentAsked = AskedFor::now(mDevice);
    }

    QList<Accepted> accepted;
    QStringList taken;
    int counter = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const DownloadItem &item = items.at(i);
        QString proposed;
        switch (item.kind) {
        case DownloadItem::Kind::Record:
            if (!item.record) {
                VarnekLog("downloadFiles: an item of no kind");
                return {};
            }
            proposed = item.record->uniqueFileName();
            break;
        case DownloadItem::Kind::MediaFile:
            proposed = item.proposedName.isEmpty() ? DevicePath::lastComponent(item.devicePath) : item.proposedName;
            break;
        case DownloadItem::Kind::DevicePath:
            proposed = DevicePath::lastComponent(item.devicePath);
            break;
        }
        QString name = uniqueInBatch(localNameFor(proposed), taken, counter);
        bool replacing = false;
        if (localType(path + QLatin1Char('/') + name)) {
            if (makeUnique) {
                VarnekLog("make unique, exists: %s", qUtf8Printable(name));
                QString unique = name;
                for (int n = 1; n <= 9999
                     && (localType(path + QLatin1Char('/') + unique) || containsCaseInsensitive(taken, unique));
                     ++n)
                    unique = withSuffix(name, n);
                VarnekLog("make unique: %s, now %s", qUtf8Printable(name), qUtf8Printable(unique));
                name = unique;
            } else if (mReplaceAll || mReplaceApproved.contains(item.key())) {
                replacing = true;
            } else {
                mCurrentDownloadFiles = items;
                mCurrentDownloadDest = path;
                mCurrentMakeUnique = false;
                mCurrentDownloadFromRoot = atRoot;
                mAskedIndex = int(i);
                askReplace(item, name);
                return {};
            }
        }
        taken << name;
        mCurrentJustNames.insert(item.key(), name);
        accepted.append({item, name, replacing});
    }
    mCurrentDownloadFiles.clear();

    for (Accepted &one : accepted) {
        if (one.item.kind == DownloadItem::Kind::Record)
            one.item.record->setFinalFileName(one.name);
    }

    mMaximumBlocks.store(0);
    // Here, not on the worker: a Cancel (or the quit's stop) that comes before the worker got
    // going stops it rather than being cleared by it.
    mDevice.resetCopyOperation();
    mThreadRunning.store(true);
    mWindow.setThreadRunning(true);
    mWindow.startTransferProgress(tr("Copying From %1...").arg(mDevice.deviceClassOrDefault()));
    const bool started = LoadThreads::start(mWorkers, "copy from", [this, accepted, path, atRoot, asked = mCurrentAsked] {
        FileAccess::beginTransferIn(asked);
        run(accepted, path, atRoot);
    });
    if (!started) {
        // Nothing was written yet: the worker writes everything.
        mThreadRunning.store(false);
        mWindow.setThreadRunning(false);
        mWindow.reportError(tr("Copy From Device"), tr("An error occurred copying your file from the device."), 0);
        return {};
    }
    QStringList names;
    for (const Accepted &one : std::as_const(accepted))
        names << one.name;
    return names;
}

bool DownloadEngine::isLoneSymbolicLink(const QList<Accepted> &accepted, bool atRoot)
{
    if (accepted.size() != 1 || accepted.first().item.kind != DownloadItem::Kind::DevicePath)
        return false;
    const QString &item = accepted.first().item.devicePath;
    return mDevice.isSymLink(atRoot ? item : DevicePath::join(mDevice.getStartDir(), item));
}

void DownloadEngine::askReplace(const DownloadItem &item, const QString &name)
{
    Q_UNUSED(item);
    mSheetOpen = true;
    const QString text = tr("An item named \"%1\" already exists in this location. Do you want to replace it with the one you are copying?").arg(name);
    QPointer<DownloadEngine> self(this);
    mWindow.askReplace(QString(), text, {tr("Cancel"), tr("Skip"), tr("Replace"), tr("Replace All")},
                       [self](int button) {
                           if (self)
                               self->answerReplace(button);
                       });
}

void DownloadEngine::answerReplace(int button)
{
    mSheetOpen = false;
    if (mAskedIndex < 0 || mAskedIndex >= mCurrentDownloadFiles.size())
        return;
    const DownloadItem asked = mCurrentDownloadFiles.at(mAskedIndex);
    switch (button) {
    case 1: // Skip
        VarnekLog("Skipping %s", qUtf8Printable(asked.key()));
        mCurrentDownloadFiles.removeAt(mAskedIndex);
        break;
    case 2: // Replace: the old item goes only once its replacement is whole
        VarnekLog("Chose to replace %s", qUtf8Printable(asked.key()));
        mReplaceApproved.insert(asked.key());
        break;
    case 3: // Replace All
        mReplaceAll = true;
        break;
    default: // Cancel
        mCurrentDownloadFiles.clear();
        mAskedIndex = -1;
        return;
    }
    mAskedIndex = -1;
    QPointer<DownloadEngine> self(this);
    mWindow.startAnswered(250, [self, this] {
        if (!self)
            return;
        // Asked about one phone's items: answered once another is chosen, it copies nothing.
        if (!mCurrentAsked.stillCurrent(mDevice)) {
            VarnekLog("downloadFiles: the phone asked of went while the replace question was up");
            mCurrentDownloadFiles.clear();
            return;
        }
        const QList<DownloadItem> items = mCurrentDownloadFiles;
        if (!items.isEmpty())
            downloadFiles(items, mCurrentDownloadDest, mCurrentMakeUnique, mCurrentDownloadFromRoot);
    });
}

void DownloadEngine::giveMediaDate(const QString &devicePath, const QString &localPath)
{
    // The photo's own date where its list knows one; the file's bytes (a JPEG's own date
    // among them) stay as the device holds them.
    const QDateTime date = MetaDates::value(devicePath);
    if (date.isValid() && !LocalFileMetadata::setModificationDate(localPath, date))
        VarnekLog("Could not date %s", qUtf8Printable(localPath));
}

QString DownloadEngine::writeItem(const Accepted &accepted, const QString &dest, bool atRoot, int *result)
{
    // Made whole in a hidden folder beside its final name and moved there in one rename: a
    // kill or a failure meanwhile leaves nothing under a final name, only the hidden folder,
    // which the next start removes.
    const QString staging = makeStagingFolder(dest);
    if (staging.isEmpty()) {
        *result = AppController::kFileLocalWrite;
        return {};
    }
    const OwnTemporaries::Noted noted(staging);
    const QString staged = staging + QLatin1Char('/') + accepted.name;
    const QString &path = accepted.item.devicePath;
    if (accepted.item.kind == DownloadItem::Kind::Record) {
        *result = accepted.item.record->writeDownload(staged);
    } else {
        *result = mDevice.downloadFile(path, staged, false, atRoot);
        const bool folder = localType(staged) == S_IFDIR;
        if (!*result && folder && accepted.item.zipFolder && !BookParser::makeZipFromDirectory(staged))
            *result = AppController::kFileLocalWrite;
        if (!*result && !folder && accepted.item.kind == DownloadItem::Kind::MediaFile)
            giveMediaDate(path, staged);
    }
    QString written;
    // Nothing staged after a success: the item was left out (a pipe, a device), and said.
    if (!*result && localType(staged)) {
        const QString target = dest + QLatin1Char('/') + accepted.name;
        written = accepted.replacing ? (commitStaged(staged, target) ? target : QString())
                                     : commitNew(staged, dest, accepted.name);
        if (written.isEmpty()) {
            VarnekLog("fopen (%s) fails", qUtf8Printable(target));
            *result = AppController::kFileLocalWrite;
        }
    }
    QDir(staging).removeRecursively();
    return written;
}

void DownloadEngine::run(QList<Accepted> accepted, QString dest, bool atRoot)
{
    VarnekLog("Thread starting");
    // Ends before the running flag is cleared, after which the controller may go.
    std::optional<AppController::TransferScope> transfer(std::in_place, mDevice);

    QStringList written;
    int missingCount = 0;
    int code = 0;
    bool failed = false;
    // The device is first asked here, never on the main thread: a phone that stops answering
    // holds this worker until the reply bound, and the copy ends with its error.
    if (isLoneSymbolicLink(accepted, atRoot)) {
        mWindow.reportError(tr("Symbolic Link"), tr("The file is a symbolic link. It cannot be downloaded by Quillon."), 0);
        failed = true; // a failure of its own, reported: nothing is written, nothing more said
        accepted.clear();
    }

    // Each size is a request to the device: a Cancel meanwhile ends the walk at once.
    uint64_t total = 0;
    for (const Accepted &one : std::as_const(accepted)) {
        if (mDevice.operationCancelled())
            break;
        if (one.item.kind == DownloadItem::Kind::Record)
            total += one.item.record->downloadSize();
        else
            total += mDevice.getFileSize(one.item.devicePath, atRoot);
    }
    mMaximumBlocks.store(double(total / 65536));

    for (const Accepted &one : std::as_const(accepted)) {
        // Tested before each item: after a Cancel, at most the item under way is written.
        if (mDevice.operationCancelled()) {
            code = AppController::kFileStopped;
            failed = true;
            break;
        }
        int result = 0;
        const QString target = writeItem(one, dest, atRoot, &result);
        if (result == AppController::kFileNotFound) {
            // A missing file is not among the written ones; the file it was to replace stays.
            ++missingCount;
            VarnekLog("Quillon didn't find a file for %s, (expected it at %s)", qUtf8Printable(one.item.devicePath),
                      qUtf8Printable(dest + QLatin1Char('/') + one.name));
            continue;
        }
        if (result) {
            code = result;
            failed = true;
            break;
        }
        if (!target.isEmpty())
            written << target;
    }

    if (failed) {
        const bool readOnlyArea = mDevice.afc2Mode() && !accepted.isEmpty()
            && (accepted.first().item.devicePath.startsWith(QLatin1String("/dev"))
                || accepted.first().item.devicePath.startsWith(QLatin1String("/Developer")));
        // The connection closed under the copy, or the device answered that it is gone.
        const bool deviceGone = code == AppController::kFileNoConnection || code == int(kAMDNotConnectedError);
        if (code == AppController::kFileStopped || code == 0) {
            // Quiet.
        } else if (deviceGone) {
            mWindow.reportError(tr("Copy From Device"),
                                tr("Quillon was unable to download %1 because the phone disconnected.")
                                    .arg(accepted.size() > 1 ? tr("your files") : tr("your file")),
                                0);
        } else if (readOnlyArea) {
            mWindow.reportError(tr("Not Readable"), tr("Unable to read the file. This directory is not readable."), 0);
        } else if (code == AppController::kFileLocalWrite) {
            mWindow.reportError(tr("Copy From Device"),
                                tr("An error occurred copying your file from the device. The destination disk may be full."), 0);
        } else if (code == 10) {
            mWindow.reportError(tr("Copy From Device"),
                                tr("An error occurred copying your file from the device. You may not have permission to access this file."), 0);
        } else {
            mWindow.reportError(tr("Copy From Device"), tr("An error occurred copying your file from the device."), code);
        }
    }
    if (const QString skipped = transfer->skippedReport(); !skipped.isEmpty())
        mWindow.reportError(tr("Some Items Were Not Copied"), skipped, 0);
    if (missingCount == 1)
        mWindow.reportError(tr("Error Saving File"), tr("The item was not saved because it could not be found on the device."), 0);
    else if (missingCount > 1)
        mWindow.reportError(tr("Error Saving Files"),
                            tr("One or more of the selected item was not saved because it could not be found on the device."), 0);

    {
        std::lock_guard lock(mWrittenLock);
        mWritten = failed ? QStringList() : written;
        mFilesToReveal = failed ? QStringList() : written;
    }
    QMetaObject::invokeMethod(this, QueuedCall([this, failed] {
        if (failed) {
            mRevealDownload = mSendToPreview = mSendToEditor = false;
            mSendToiTunes = nullptr;
        }
        emit finished();
    }), Qt::QueuedConnection);
    transfer.reset();
    VarnekLog("Thread finished");
    mThreadRunning.store(false);
    mWindow.setThreadRunning(false);
}

QStringList DownloadEngine::downloadAndWait(const QList<DownloadItem> &items, const QString &folder, bool atRoot)
{
    bool ended = false;
    const QMetaObject::Connection connection = connect(this, &DownloadEngine::finished, this, [&ended] { ended = true; });
    const QStringList names = downloadFiles(items, folder, true, atRoot);
    QStringList paths;
    if (!names.isEmpty()) {
        QEventLoop loop;
        connect(this, &DownloadEngine::finished, &loop, &QEventLoop::quit);
        if (!ended)
            loop.exec();
        paths = writtenFiles();
    }
    disconnect(connection);
    return paths;
}

void DownloadEngine::finishTransfer()
{
    QStringList files;
    {
        std::lock_guard lock(mWrittenLock);
        files.swap(mFilesToReveal);
    }
    // A hand-over belongs to the transfer it was asked for, even one that wrote nothing.
    const auto handOver = std::exchange(mSendToiTunes, nullptr);
    if (files.isEmpty())
        return;
    FileOpener *opener = FileOpener::opener();
    if (handOver) {
        VarnekLog("add %s to iTunes", qUtf8Printable(files.join(QStringLiteral(", "))));
        mRevealDownload = false;
        handOver(files);
    } else if (mSendToPreview) {
        opener->previewFiles(files);
        mRevealDownload = mSendToPreview = false;
    } else if (mSendToEditor) {
        for (const QString &file : std::as_const(files))
            opener->openFile(file);
        mRevealDownload = mSendToPreview = mSendToEditor = false;
    } else if (mRevealDownload) {
        if (files.size() == 1 && isReadOnlyFile(files.first()))
            opener->openFile(files.first());
        else
            opener->revealFiles({files.first()});
        mRevealDownload = false;
    }
}
