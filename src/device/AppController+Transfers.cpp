// Transfers between the device and this computer: downloads of files and folders, uploads
// of files, folders and data, ranged reads, and their progress and stop.
//
// Every copy either completes or leaves nothing under its target's name: a download goes to a
// temporary name beside its target and an upload to a hidden temporary name beside its
// device target, each renamed into place only when every byte arrived (and the file closed
// cleanly). A lost connection or a kill mid-copy leaves no short file that looks whole, and
// a retry never meets a stale target that blocks it.
//
// Names are kept as bytes both ways (FileNameBytes): a name that is not UTF-8 is copied under
// the same bytes, never dropped. Uploads take regular files and folders only; a pipe, socket
// or device node is opened without blocking, recognised and skipped with a log line.

#include "device/AppController.h"

#include "device/DevicePath.h"
#include "device/DeviceTemporaries.h"
#include "device/FileAccessSupport.h"
#include "platform/FileNameBytes.h"
#include "device/FileNameShortener.h"
#include "device/LocalFileMetadata.h"
#include "device/MetadataSidecar.h"
#include "device/OverlappedFileIO.h"
#include "device/MobileDeviceFramework.h"
#include "platform/PropertyList.h"
#include "shell/OwnTemporaries.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using FileAccess::utf8;

namespace {

const QString kCompanionSuffix = QLatin1String(MetadataSidecar::kCompanionSuffix);

// A local path as the bytes the file system takes.
QByteArray localBytes(const QString &path)
{
    return FileNameBytes::encode(path);
}

// The mode a new file of the user's gets here: 0666 less the umask, read from the kernel's
// status; umask() itself would have to change the mask to read it, under other threads. A
// kernel that does not say gives the private 0600.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(0666 & ~mask);
        }
    }
    return 0600;
}

// A new, empty temporary file beside `target`; its path goes to `temporary`. Made 0600 by
// mkostemp and opened up only once it is renamed into place.
int createTemporaryBeside(const QString &target, QString &temporary)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 ? target.left(slash) : slash == 0 ? QStringLiteral("/") : QStringLiteral(".");
    QByteArray pattern = localBytes(folder) + "/.quillon-download-XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        temporary = FileNameBytes::decode(pattern);
    return fd;
}

// A hidden name for an upload in progress beside `path` on the device. It ends like a
// resource-fork companion, so listings hide it and deleting its folder takes it along.
QString partialUploadPath(const QString &path)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    const QString tag = QString::number(random() & 0xffffffffu, 16);
    return DevicePath::join(DevicePath::parent(path), QStringLiteral(".quillon-upload-") + tag + kCompanionSuffix);
}

// What a local item is, without following a last link unless asked: S_IFREG, S_IFDIR, ...,
// or 0 when it cannot be read.
mode_t localType(const QString &path, bool followLink)
{
    struct stat status {};
    const QByteArray bytes = localBytes(path);
    const int result = followLink ? ::stat(bytes.constData(), &status) : ::lstat(bytes.constData(), &status);
    return result == 0 ? (status.st_mode & S_IFMT) : 0;
}

// The names in a local folder (as bytes, decoded), "." and ".." left out, sorted.
std::optional<QStringList> localFolderNames(const QString &path)
{
    DIR *dir = ::opendir(localBytes(path).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent *entry = ::readdir(dir)) {
        const qsizetype length = qsizetype(std::strlen(entry->d_name));
        if ((length == 1 && entry->d_name[0] == '.') || (length == 2 && entry->d_name[0] == '.' && entry->d_name[1] == '.'))
            continue;
        names << FileNameBytes::decode(entry->d_name, length);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A local name for a device item that no earlier item of the same folder download took:
// "-N" goes before the extension, and the base gives way so the name still fits.
QString uniqueLocalName(const QString &shortened, const QString &folder, const QSet<QString> &taken)
{
    if (!taken.contains(shortened))
        return shortened;
    const qsizetype dot = shortened.lastIndexOf(QLatin1Char('.'));
    QString base = dot > 0 ? shortened.left(dot) : shortened;
    const QString extension = dot > 0 ? shortened.mid(dot) : QString();
    for (int counter = 1;; ++counter) {
        const QString suffix = QStringLiteral("-%1").arg(counter) + extension;
        QString candidate = base + suffix;
        while (!base.isEmpty() && shortenedFileName(candidate) != candidate) {
            base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
            candidate = base + suffix;
        }
        if (!taken.contains(candidate) && localType(folder + QLatin1Char('/') + candidate, false) == 0)
            return candidate;
    }
}

const QStringList &bundleTypes()
{
    static const QStringList types{
        QStringLiteral("app"), QStringLiteral("pkg"), QStringLiteral("nib"), QStringLiteral("bundle"),
        QStringLiteral("plugin"), QStringLiteral("component"), QStringLiteral("rtfd"), QStringLiteral("dict"),
        QStringLiteral("sparsebundle"), QStringLiteral("kext"), QStringLiteral("menu"), QStringLiteral("prefPane"),
        QStringLiteral("help"), QStringLiteral("saver"), QStringLiteral("widgetplugin"), QStringLiteral("wdgt"),
        QStringLiteral("qtx"), QStringLiteral("pages"), QStringLiteral("key"), QStringLiteral("numbers")};
    return types;
}

} // namespace

AFCError FileAccess::readDeviceRange(AFCConnectionRef connection, const QString &path, uint64_t offset,
                                     uint64_t length, QByteArray &data)
{
    data.clear();
    AFCFileRef file = 0;
    AFCError error = AFCFileRefOpen(connection, utf8(path).constData(), kAFCFileModeRead, &file);
    if (error || !file) {
        VarnekLog("AFCFileRefOpen (3) err: %d %s", error, qUtf8Printable(path));
        return error ? error : kAFCUnknownError;
    }
    error = AFCFileRefSeek(connection, file, int64_t(offset), kAFCSeekSet);
    if (error) {
        VarnekLog("AFCFileRefSeek err: %d", error);
        AFCFileRefClose(connection, file);
        return error;
    }
    data.resize(qsizetype(length));
    uint64_t got = 0;
    while (got < length) {
        uint32_t chunk = uint32_t(std::min<uint64_t>(length - got, AppController::kTransferBufferSize));
        error = AFCFileRefRead(connection, file, data.data() + got, &chunk);
        if (error) {
            VarnekLog("AFCFileRefRead err: %d", error);
            break;
        }
        if (chunk == 0)
            break;
        got += chunk;
    }
    AFCFileRefClose(connection, file);
    if (error) {
        data.clear();
        return error;
    }
    data.truncate(qsizetype(got));
    return 0;
}

// --- Progress ------------------------------------------------------------------------------

void AppController::resetCopyOperation()
{
    mBytesTransferred.store(0);
    setCurrentFile(QStringLiteral(""));
    mStop.store(false);
}

QString AppController::currentFile()
{
    std::lock_guard lock(mCurrentFileLock);
    return mCurrentFile;
}

void AppController::setCurrentFile(const QString &name)
{
    std::lock_guard lock(mCurrentFileLock);
    mCurrentFile = name;
}

void AppController::cancelOperation()
{
    VarnekLog("cancelOperation");
    mStop.store(true);
}

namespace {

thread_local int tTransferScopes = 0;
// What the transfer on this thread left out, one line each: the item's name and why.
thread_local QStringList tSkipped;

QString transferText(const char *text)
{
    return QCoreApplication::translate("AppController", text);
}

// Whether `path` is one of our temporaries on the device or lies inside one (a folder staged
// under a hidden name): what a stopped copy left there goes whole (DeviceTemporaries), so a
// Cancel writes nothing more to it.
bool insideOurTemporary(const QString &path)
{
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(names.begin(), names.end(), [](const QString &name) { return DeviceTemporaries::isOurName(name); });
}

// Why an item of a device or local type is not copied; empty for what is copied.
QString notCopiedBecause(const QString &type)
{
    if (type == QLatin1String("S_IFLNK"))
        return transferText("a symbolic link");
    if (type == QLatin1String("S_IFIFO"))
        return transferText("a named pipe");
    if (type == QLatin1String("S_IFSOCK"))
        return transferText("a socket");
    if (type == QLatin1String("S_IFCHR") || type == QLatin1String("S_IFBLK"))
        return transferText("a device");
    return {};
}

QString localTypeName(mode_t type)
{
    switch (type) {
    case S_IFLNK:
        return QStringLiteral("S_IFLNK");
    case S_IFIFO:
        return QStringLiteral("S_IFIFO");
    case S_IFSOCK:
        return QStringLiteral("S_IFSOCK");
    case S_IFCHR:
        return QStringLiteral("S_IFCHR");
    case S_IFBLK:
        return QStringLiteral("S_IFBLK");
    default:
        return QStringLiteral("S_IFREG");
    }
}

void noteSkipped(const QString &path, const QString &why)
{
    VarnekLog("AppController: not copied: %s (%s)", qUtf8Printable(path), qUtf8Printable(why));
    if (tTransferScopes > 0)
        tSkipped << QStringLiteral("\u201c%1\u201d: %2").arg(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), why);
}

} // namespace

AppController::TransferScope::TransferScope(AppController &controller) : mController(controller)
{
    // The stop flag is not cleared here: the transfer's starter cleared it on the main thread
    // before this thread began, and a Cancel pressed since (before this thread got going)
    // belongs to this transfer.
    if (tTransferScopes++ == 0) {
        tSkipped.clear();
        // What the copy was asked for stays pinned; the container it begins with joins it.
        FileAccess::TransferPin pin = FileAccess::tTransferPin.value_or(
            FileAccess::TransferPin{FileAccess::windowMode(mController)});
        std::lock_guard lock(mController.mLock);
        pin.appContainer = mController.mAppConnOpened;
        FileAccess::tTransferPin = pin;
    }
}

void AppController::TransferScope::skipUnnamed(const QString &path)
{
    VarnekLog("AppController: not copied, no name: %s", qUtf8Printable(path));
    tSkipped << QStringLiteral("\u201c%1\u201d: %2").arg(path, transferText("it has no name to copy it under"));
}

qsizetype AppController::TransferScope::skippedCount() const
{
    return tSkipped.size();
}

QString AppController::TransferScope::skippedReport() const
{
    if (tSkipped.isEmpty())
        return {};
    constexpr qsizetype kListed = 20;
    QStringList lines = tSkipped.mid(0, kListed);
    if (tSkipped.size() > kListed)
        lines << transferText("and %1 more").arg(tSkipped.size() - kListed);
    return transferText("These items were not copied:") + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

AppController::TransferScope::~TransferScope()
{
    if (--tTransferScopes == 0) {
        mController.mStop.store(false);
        FileAccess::tTransferPin.reset();
    }
}

bool AppController::transferStopped() const
{
    return tTransferScopes > 0 && mStop.load();
}

// --- Downloads -----------------------------------------------------------------------------

int AppController::downloadFile(const QString &path, const QString &localPath, bool createStub, bool atRoot)
{
    // Connected before the connection is chosen: closed connections (a Wi-Fi device that came
    // back) are opened again here, not reported as missing.
    if (!createStub && !path.isEmpty() && !localPath.isEmpty() && !transferStopped()) {
        if (const int error = makeConnection())
            return error;
    }
    const AFCConnectionRef connection = getAfc();
    const QString source = atRoot || path.isEmpty() ? path : DevicePath::join(getStartDir(connection), path);
    return _downloadFile(source, localPath, createStub, connection);
}

int AppController::_downloadFile(const QString &path, const QString &localPath, bool createStub)
{
    return _downloadFile(path, localPath, createStub, getNormalAfc());
}

int AppController::_downloadFile(const QString &path, const QString &localPath, bool createStub,
                                 AFCConnectionRef connection, Companion companion)
{
    if (path.isEmpty() || localPath.isEmpty())
        return kFileMissingArgument;
    if (transferStopped())
        return kFileStopped;
    VarnekLog("AppController: Downloading: %s to %s", qUtf8Printable(path), qUtf8Printable(localPath));

    QString target = localPath;
    while (target.size() > 1 && target.endsWith(QLatin1Char('/')))
        target.chop(1);
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    target = target.left(slash + 1) + shortenedFileName(target.mid(slash + 1));
    setCurrentFile(target.mid(target.lastIndexOf(QLatin1Char('/')) + 1));

    if (createStub) {
        // Under the same bytes the contents are written to: a name that is not UTF-8 must not
        // get a placeholder twin under another name.
        const QByteArray local = localBytes(target);
        const bool relative = !path.startsWith(QLatin1Char('/'));
        if (!relative && connection && isDirectory(path, connection))
            return ::mkdir(local.constData(), 0777) == 0 || localType(target, false) == S_IFDIR ? 0 : kFileNoConnection;
        const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            return kFileLocalOpen;
        ::close(fd);
        return 0;
    }

    if (const int error = makeConnection())
        return error;
    {
        std::lock_guard lock(mLock);
        if (!connectionIsOpen(connection))
            return kFileNoConnection;
    }
    mStopFindingSize.store(false);
    // Type, size and date in one request: a tree of small files costs one per file.
    ItemInfo info;
    if (!readItemInfo(path, connection, info))
        return kFileNotFound;
    // What has no contents of its own to copy (a link, a pipe, a device) is left out and
    // named at the end; a pipe would never end, and a link may lead out of the tree.
    if (const QString why = notCopiedBecause(info.type); !why.isEmpty()) {
        noteSkipped(path, why);
        return 0;
    }
    if (info.type == QLatin1String("S_IFDIR")) {
        const int error = downloadDirectory(path, target, connection, info.modified);
        if (error)
            return error;
        checkForAndFixBundle(target);
        return 0;
    }
    const uint64_t expected = info.size;

    int result = 0;
    bool stopped = false;
    QString temporary;
    {
        std::lock_guard lock(mLock);
        if (!connectionIsOpen(connection))
            return kFileNoConnection;
        AFCFileRef file = 0;
        const AFCError opened = AFCFileRefOpen(connection, utf8(path).constData(), kAFCFileModeRead, &file);
        if (opened || !file) {
            VarnekLog("AFCFileRefOpen err: %d (%s)\n", opened, qUtf8Printable(path));
            forgetConnectionIfBroken(connection, opened);
            return opened ? opened : kAFCUnknownError;
        }
        const int fd = createTemporaryBeside(target, temporary);
        if (fd < 0) {
            VarnekLog("fopen (%s) fails\n", qUtf8Printable(target));
            AFCFileRefClose(connection, file);
            return kFileLocalOpen;
        }
        const OwnTemporaries::Noted noted(temporary);
        // A large file is written while the device sends its next piece.
        OverlappedFileIO::Writer writer(fd, kTransferBufferSize,
                                        OverlappedFileIO::worthOverlapping(expected, kTransferBufferSize));
        uint64_t copied = 0;
        for (;;) {
            if (transferStopped()) {
                stopped = true;
                break;
            }
            if (mTransferAbort.load() > 0) {
                result = kFileNoConnection;
                break;
            }
            uint32_t length = uint32_t(kTransferBufferSize);
            const AFCError error = AFCFileRefRead(connection, file, writer.piece(), &length);
            if (error) {
                VarnekLog("AFCFileRefRead err: %d", error);
                result = error;
                break;
            }
            if (length == 0)
                break;
            if (!writer.write(length)) {
                result = kFileLocalWrite;
                break;
            }
            copied += length;
            addBytesTransferred(length);
        }
        AFCFileRefClose(connection, file);
        forgetConnectionIfBroken(connection, result);
        if (!writer.finish() && !result)
            result = kFileLocalWrite;
        if (::close(fd) != 0 && !result)
            result = kFileLocalWrite;
        // The device said "end of file" before the size it gave: never a truncated success.
        if (!result && !stopped && copied < expected) {
            VarnekLog("AFCFileRefRead err: %d (%llu of %llu bytes)", int(kAFCReadError),
                      static_cast<unsigned long long>(copied), static_cast<unsigned long long>(expected));
            result = kAFCReadError;
        }
        if (result || stopped) {
            ::unlink(localBytes(temporary).constData());
        } else {
            const QString companionPath = path + kCompanionSuffix;
            bool ok = false;
            const uint64_t forkSize = companion == Companion::Absent
                ? 0
                : getFileAttribute("st_size", companionPath, connection).toULongLong(&ok);
            if (ok && forkSize > kMaxCompanionRead) {
                VarnekLog("resource fork of %s too large (%llu bytes), not kept", qUtf8Printable(target),
                          static_cast<unsigned long long>(forkSize));
            } else if (ok && forkSize > 0) {
                QByteArray fork;
                if (FileAccess::readDeviceRange(connection, companionPath, 0, forkSize, fork) == 0
                    && !LocalFileMetadata::setResourceFork(temporary, fork))
                    VarnekLog("resource fork not kept for %s", qUtf8Printable(target));
            }
            // Readable as any new file of the user's only once it is whole.
            ::chmod(localBytes(temporary).constData(), newFileMode());
            if (::rename(localBytes(temporary).constData(), localBytes(target).constData()) != 0) {
                VarnekLog("fopen (%s) fails\n", qUtf8Printable(target));
                ::unlink(localBytes(temporary).constData());
                result = kFileLocalWrite;
            }
        }
    }
    if (result)
        return result;
    if (stopped)
        return kFileStopped;
    copyAttributesToPath(target, path, info.modified);
    return 0;
}

int AppController::downloadDirectory(const QString &path, const QString &localPath)
{
    makeConnection(); // a failure leaves no connection, which the download reports
    return downloadDirectory(path, localPath, getAfc());
}

int AppController::downloadDirectory(const QString &path, const QString &localPath, AFCConnectionRef connection,
                                     uint64_t modified)
{
    VarnekLog("downloadDir: %s", qUtf8Printable(path));
    const mode_t existing = localType(localPath, true);
    if (existing && existing != S_IFDIR) {
        VarnekLog("exists and isn't dir");
        return kFileExists;
    }
    if (!existing && ::mkdir(localBytes(localPath).constData(), 0777) != 0 && !QDir().mkpath(localPath))
        return kFileNoConnection;
    if (!connection)
        return kFileNoConnection;

    QStringList names;
    QSet<QString> companions;
    {
        std::lock_guard lock(mLock);
        if (!connectionIsOpen(connection))
            return kFileNoConnection;
        QStringList all;
        // An unreadable folder, or one whose listing broke off, is a failed download, not an
        // empty or a shorter one.
        if (const AFCError error = FileAccess::listDeviceFolder(connection, path, all)) {
            VarnekLog("AFCDirectoryOpen err: %d (%s)", error, qUtf8Printable(path));
            forgetConnectionIfBroken(connection, error);
            return error;
        }
        for (const QString &entry : std::as_const(all)) {
            // The device's snapshots are copies of what the folder already holds.
            if (entry == QLatin1String("Snapshots"))
                noteSkipped(DevicePath::join(path, entry), transferText("snapshots are not copied"));
            else if (FileAccess::isVisibleName(entry))
                names << entry;
            else if (FileAccess::isCompanionName(entry))
                companions.insert(entry);
        }
    }
    int result = 0;
    // Long names are shortened to fit the local file system; two that shorten alike must not
    // land on one file.
    QSet<QString> taken;
    for (const QString &name : std::as_const(names)) {
        // Device names never step out of the target folder.
        if (name.contains(QLatin1Char('/')))
            continue;
        const QString local = uniqueLocalName(shortenedFileName(name), localPath, taken);
        taken.insert(local);
        // The listing tells which files have a companion: the others are not asked for one.
        const Companion fork = companions.contains(name + kCompanionSuffix) ? Companion::Present : Companion::Absent;
        result = _downloadFile(DevicePath::join(path, name), localPath + QLatin1Char('/') + local, false, connection, fork);
        if (result)
            break;
    }
    // A stopped folder is thrown away by its copy: its dates are not asked of the phone.
    if (result == kFileStopped || transferStopped())
        return kFileStopped;
    copyAttributesToPath(localPath, path, modified);
    return result;
}

void AppController::checkForAndFixBundle(const QString &localPath)
{
    const QFileInfo info(localPath);
    if (!info.isDir() || info.isSymLink())
        return;
    for (const QString &layout : {QStringLiteral("/Contents/Info.plist"), QStringLiteral("/Info.plist")}) {
        const auto plist = PropertyList::fromFile(localPath + layout);
        if (!plist)
            continue;
        const QString executable = plist->toMap().value(QStringLiteral("CFBundleExecutable")).toString();
        // The name comes from the device: a plain name inside the bundle, nothing else.
        if (executable.isEmpty() || executable.contains(QLatin1Char('/')) || executable == QLatin1String(".")
            || executable == QLatin1String(".."))
            break;
        const QString folder = layout.startsWith(QLatin1String("/Contents/")) ? QStringLiteral("/Contents/MacOS/")
                                                                              : QStringLiteral("/");
        const QByteArray file = QFile::encodeName(localPath + folder + executable);
        struct stat status {};
        if (::lstat(file.constData(), &status) == 0 && S_ISREG(status.st_mode))
            ::chmod(file.constData(), (status.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
        break;
    }
    if (bundleTypes().contains(info.suffix()))
        setBundleBit(localPath);
}

bool AppController::setBundleBit(const QString &localPath)
{
    return LocalFileMetadata::setBundleMarker(localPath);
}

// --- Uploads -------------------------------------------------------------------------------

AFCConnectionRef AppController::writeConnectionFor(QString &path)
{
    if (afc2Mode() && pathIsInMediaFolder(path)) {
        path = translatePath(path);
        return getNormalAfc();
    }
    return getAfc();
}

int AppController::uploadFile(const QString &localPath, const QString &relativePath)
{
    const QString path = DevicePath::join(getStartDir(), relativePath);
    // Stopped before it began: the folder it was to go to is not touched either.
    if (transferStopped())
        return kFileStopped;
    updateModificationDate(DevicePath::parent(path));
    return _uploadFile(localPath, path);
}

int AppController::_uploadFile(const QString &localPath, const QString &path)
{
    if (transferStopped())
        return kFileStopped;
    if (!FileAccess::mayWrite(*this, "Upload"))
        return kFileNoConnection;
    VarnekLog("AppController: Uploading %s to %s", qUtf8Printable(localPath), qUtf8Printable(path));
    setCurrentFile(localPath.mid(localPath.lastIndexOf(QLatin1Char('/')) + 1));
    if (const int error = makeConnection())
        return error;
    QString devicePath = path;
    const AFCConnectionRef connection = writeConnectionFor(devicePath);
    if (!connection)
        return kFileNoConnection;
    if (_fileExistsOniPhone(devicePath, nullptr, connection))
        return kFileExists;
    // Each step on the phone is one call: a Cancel during one is seen before the next.
    if (transferStopped())
        return kFileStopped;
    const mode_t type = localType(localPath, false);
    const mode_t target = type == S_IFLNK ? localType(localPath, true) : type;
    if (target == S_IFDIR) {
        // A linked folder may lead back up the tree; it is not followed.
        if (type == S_IFLNK) {
            noteSkipped(localPath, transferText("a link to a folder"));
            return 0;
        }
        return uploadDir(localPath, path);
    }
    if (target != S_IFREG) {
        // A pipe, socket or device node has no end to copy to (or never answers at all).
        if (target == 0) {
            VarnekLog("fopen (%s) fails", qUtf8Printable(localPath));
            return kFileLocalOpen;
        }
        noteSkipped(localPath, notCopiedBecause(localTypeName(target)));
        return 0;
    }

    if (const int error = _writeFile(localPath, devicePath, connection, false)) {
        if (error != kFileNotRegular)
            return error;
        // Replaced by something else since it was looked at.
        noteSkipped(localPath, transferText("not a regular file"));
        return 0;
    }
    // Stopped once the file had its name: one inside a folder being made goes with the folder;
    // one under its own name is whole, and its dates and creator go with it.
    if (transferStopped() && insideOurTemporary(devicePath))
        return kFileStopped;
    if (pathIsInFernlowArea(path)) {
        const QByteArray fork = LocalFileMetadata::resourceFork(localPath);
        if (!fork.isEmpty()) {
            if (const int error = _writeData(fork, devicePath + kCompanionSuffix, connection))
                VarnekLog("resource fork not written: %d", error);
        }
    }
    copyAttributesFromPath(localPath, path);
    return transferStopped() ? kFileStopped : 0;
}

int AppController::uploadDir(const QString &localPath, const QString &path)
{
    if (transferStopped())
        return kFileStopped;
    if (const int error = _newFolder(path)) {
        VarnekLog("newFolder failed: %d", error);
        return error;
    }
    const std::optional<QStringList> entries = localFolderNames(localPath);
    if (!entries) {
        VarnekLog("opendir (%s) fails", qUtf8Printable(localPath));
        return kFileLocalOpen;
    }
    int result = 0;
    for (const QString &entry : *entries) {
        result = _uploadFile(localPath + QLatin1Char('/') + entry, DevicePath::join(path, entry));
        if (result)
            break;
    }
    // A Cancel ends the folder here: it is staged under a hidden name and goes whole, so its
    // dates and sidecar would be written for nothing, each a call the person waits for.
    if (result == kFileStopped || (transferStopped() && insideOurTemporary(path)))
        return kFileStopped;
    copyAttributesFromPath(localPath, path);
    _writeMetadataFileForPath(path);
    return result;
}

int AppController::_writeFile(const QString &localPath, const QString &path, AFCConnectionRef connection, bool isRsrc)
{
    if (!FileAccess::mayWrite(*this, "Write"))
        return kFileNoConnection;
    if (transferStopped())
        return kFileStopped;
    const QByteArray local = localBytes(localPath);
    // Never blocks on open (a pipe with no writer would wait for good); what is not a regular
    // file is left alone.
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        VarnekLog("fopen (%s) fails", local.constData());
        return kFileLocalOpen;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        VarnekLog("AppController: not uploading %s: not a regular file", local.constData());
        ::close(fd);
        return kFileNotRegular;
    }
    if (isRsrc && status.st_size == 0) {
        ::close(fd);
        return 0;
    }
    if (!connection) {
        ::close(fd);
        return kFileNoConnection;
    }
    std::lock_guard lock(mLock);
    if (!connectionIsOpen(connection)) {
        ::close(fd);
        return kFileNoConnection;
    }
    AFCFileRef file = 0;
    const QByteArray device = utf8(path);
    const QString partialPath = partialUploadPath(path);
    const QByteArray partial = utf8(partialPath);
    // Noted before it exists: a run killed mid-copy leaves it to the device's next connection.
    const DeviceTemporaries::Entry noted{FileAccess::phoneOfWork(*this), temporaryServiceOf(connection), partialPath};
    // A journal that cannot be written: the write does not begin.
    if (!DeviceTemporaries::begin(noted)) {
        ::close(fd);
        return DeviceTemporaries::kJournalUnwritable;
    }
    const AFCError opened = AFCFileRefOpen(connection, partial.constData(), kAFCFileModeWrite, &file);
    if (opened || !file) {
        VarnekLog("AFCFileRefOpen (2) err: %d (%s)", opened, device.constData());
        DeviceTemporaries::end(noted, false); // if anything was made, the next connection removes it
        forgetConnectionIfBroken(connection, opened);
        ::close(fd);
        return opened ? opened : kAFCUnknownError;
    }
    int result = 0;
    bool stopped = false;
    {
        // A large file's next piece is read while the device takes the one before.
        OverlappedFileIO::Reader reader(fd, kTransferBufferSize,
                                        OverlappedFileIO::worthOverlapping(uint64_t(status.st_size), kTransferBufferSize));
        for (;;) {
            if (transferStopped()) {
                stopped = true;
                break;
            }
            if (mTransferAbort.load() > 0) {
                result = kFileNoConnection;
                break;
            }
            const char *piece = nullptr;
            const ssize_t got = reader.next(piece);
            if (got < 0) {
                VarnekLog("fread (%s) fails", local.constData());
                result = kFileLocalOpen;
                break;
            }
            if (got == 0)
                break;
            const AFCError error = AFCFileRefWrite(connection, file, piece, uint32_t(got));
            if (error) {
                VarnekLog("AFCFileRefWrite err: %d", error);
                result = error;
                break;
            }
            addBytesTransferred(uint64_t(got));
        }
    } // the reader's thread ends before the file closes
    ::close(fd);
    // The device may keep the last bytes until the close: a close that fails is a failed copy.
    const AFCError closed = AFCFileRefClose(connection, file);
    if (closed && !result && !stopped) {
        VarnekLog("AFCFileRefClose err: %d (%s)", closed, device.constData());
        result = closed;
    }
    if (!result && !stopped) {
        const AFCError moved = AFCRenamePath(connection, partial.constData(), device.constData());
        if (moved) {
            VarnekLog("AFCRenamePath (upload) err: %d (%s)", moved, device.constData());
            result = moved;
        }
    }
    // Only the hidden partial file is ever left to remove; the target is never written short.
    bool gone = !result && !stopped;
    if (!gone)
        gone = AFCRemovePath(connection, partial.constData()) == 0;
    DeviceTemporaries::end(noted, gone);
    forgetConnectionIfBroken(connection, result);
    return result ? result : stopped ? kFileStopped : 0;
}

int AppController::_writeData(const QByteArray &data, const QString &path, AFCConnectionRef connection)
{
    if (!connection || !FileAccess::mayWrite(*this, "Write"))
        return kFileNoConnection;
    std::lock_guard lock(mLock);
    if (!connectionIsOpen(connection))
        return kFileNoConnection;
    const QByteArray device = utf8(path);
    AFCFileRef file = 0;
    const AFCError opened = AFCFileRefOpen(connection, device.constData(), kAFCFileModeWrite, &file);
    if (opened || !file) {
        VarnekLog("AFCFileRefOpen (4) err: %d (%s)", opened, device.constData());
        return kFileNoConnection;
    }
    int result = 0;
    for (qsizetype offset = 0; offset < data.size();) {
        const uint32_t chunk = uint32_t(std::min<qsizetype>(data.size() - offset, qsizetype(kTransferBufferSize)));
        const AFCError error = AFCFileRefWrite(connection, file, data.constData() + offset, chunk);
        if (error) {
            VarnekLog("AFCFileRefWrite err: %d", error);
            result = error;
            break;
        }
        offset += chunk;
    }
    const AFCError closed = AFCFileRefClose(connection, file);
    if (closed && !result) {
        VarnekLog("AFCFileRefClose err: %d (%s)", closed, device.constData());
        result = closed;
    }
    if (result)
        AFCRemovePath(connection, device.constData());
    return result;
}

int AppController::_uploadData(const QByteArray &data, const QString &path)
{
    VarnekLog("AppController: Uploading data to %s", qUtf8Printable(path));
    QString devicePath = path;
    const AFCConnectionRef connection = writeConnectionFor(devicePath);
    if (!connection)
        return kFileNoConnection;
    return _writeData(data, devicePath, connection);
}

QByteArray AppController::getDataFromFile(const QString &path, uint64_t offset, uint64_t length, const QString &name)
{
    return getDataFromFile(path, offset, length, name, getNormalAfc());
}

QByteArray AppController::getDataFromFile(const QString &path, uint64_t offset, uint64_t length, const QString &name,
                                          AFCConnectionRef connection)
{
    if (length == 0 || transferStopped())
        return {};
    QByteArray data("");
    if (!name.isEmpty())
        setCurrentFile(name);
    if (!connection)
        return data;
    std::lock_guard lock(mLock);
    if (!connectionIsOpen(connection))
        return data;
    mStopFindingSize.store(false);
    bool ok = false;
    const uint64_t size = getFileAttribute("st_size", path, connection).toULongLong(&ok);
    if (!ok || offset >= size)
        return data;
    // Never allocate more than the file holds, nor more than one read may hand out.
    const uint64_t wanted = std::min({length, size - offset, kMaxRangedRead});
    QByteArray read;
    if (FileAccess::readDeviceRange(connection, path, offset, wanted, read))
        return data;
    addBytesTransferred(uint64_t(read.size()));
    return read.isNull() ? data : read;
}
