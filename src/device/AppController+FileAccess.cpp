// Device file access: which connection and start folder an operation uses, the path rules
// of the media area, the user area and the program's own folder, and the attribute queries
// (type, existence, size, date) every other file operation builds on.

#include "device/AppController.h"

#include "device/DevicePath.h"
#include "device/FileAccessSupport.h"
#include "device/MetadataSidecar.h"
#include "device/MobileDeviceFramework.h"
#include "platform/MainThread.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QSet>

#include <execinfo.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using FileAccess::utf8;
using Mode = DeviceFilesWindow::Mode;

namespace {

// The handle this thread last took from getAfc or getNormalAfc, and the connection
// generation at that moment.
struct PickedConnection
{
    AFCConnectionRef connection = nullptr;
    uint64_t generation = 0;
};
thread_local PickedConnection tPicked;

const QStringList &mediaPrefixes()
{
    static const QStringList prefixes{QStringLiteral("/User/Media/"), QStringLiteral("/var/mobile/Media/"),
                                      QStringLiteral("/private/var/mobile/Media/")};
    return prefixes;
}

} // namespace

bool FileAccess::isCompanionName(const QString &name)
{
    return name.endsWith(QLatin1String(MetadataSidecar::kCompanionSuffix));
}

bool FileAccess::isVisibleName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && name != QLatin1String(MetadataSidecar::kFileName) && !isCompanionName(name);
}

// ASCII bytes decode to themselves whatever surrounds them, so the ASCII names above compare
// alike on bytes.
bool FileAccess::isVisibleName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name != MetadataSidecar::kFileName
        && !name.ends_with(MetadataSidecar::kCompanionSuffix);
}

AFCError FileAccess::listDeviceFolder(AFCConnectionRef connection, const QString &path, QStringList &names)
{
    names.clear();
    FolderNames raw;
    const AFCError error = readDeviceFolder(connection, path, raw);
    if (error)
        return error;
    names.reserve(qsizetype(raw.size()));
    for (size_t i = 0; i < raw.size(); ++i)
        names << raw.name(i);
    return kAFCSuccess;
}

AFCError FileAccess::readDeviceFolder(AFCConnectionRef connection, const QString &path, FolderNames &names,
                                      const DeviceRequest &each)
{
    names = FolderNames();
    auto ask = [&each](const std::function<void()> &request) {
        if (!each) {
            request();
            return true;
        }
        return each(request);
    };
    AFCDirectoryRef directory = nullptr;
    AFCError opened = kAFCSuccess;
    if (!ask([&] { opened = AFCDirectoryOpen(connection, utf8(path).constData(), &directory); }))
        return kAFCUnknownError;
    if (opened || !directory)
        return opened ? opened : kAFCUnknownError;
    // Names are read a run at a time through one request: the library's read of a name costs
    // a fraction of what a request through `each` (the device lock, the checks) costs, and a
    // folder has up to hundreds of thousands of them. A run ends after about a millisecond (its
    // clock looked at every few names), so a slow phone's run holds about what a request would.
    // A few names are asked for before any is copied: each lies where the device's buffer has
    // it, often far from the one before, and their bytes are fetched meanwhile, where reading
    // them one by one waits for memory at every name. A name read stays where it is until the
    // folder is closed. A device that takes long for a name is read one name at a time, so its
    // run still ends after about a millisecond.
    constexpr int kNamesAtOnce = 16;
    constexpr auto kRunTime = std::chrono::milliseconds(1);
    constexpr auto kQuickName = std::chrono::microseconds(20);
    AFCError error = kAFCSuccess;
    bool ended = false;
    int atOnce = 1; // until the device's first name shows how quick it is
    auto readRun = [&] {
        auto now = std::chrono::steady_clock::now();
        const auto end = now + kRunTime;
        while (!ended) {
            const auto started = now;
            const char *read[kNamesAtOnce];
            int count = 0;
            while (count < atOnce) {
                char *name = nullptr;
                error = AFCDirectoryRead(connection, directory, &name);
                if (error || !name) {
                    ended = true;
                    break;
                }
                __builtin_prefetch(name);
                read[count++] = name;
            }
            for (int i = 0; i < count; ++i) {
                const char *name = read[i];
                const size_t length = std::strlen(name);
                if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
                    continue;
                if (names.bytes.size() + length > UINT32_MAX) {
                    error = kAFCUnknownError;
                    ended = true;
                    return;
                }
                names.spans.push_back({uint32_t(names.bytes.size()), uint32_t(length)});
                names.bytes.append(name, length);
            }
            now = std::chrono::steady_clock::now();
            atOnce = count > 0 && now - started < kQuickName * count ? kNamesAtOnce : 1;
            if (now >= end)
                return;
        }
    };
    while (!ended) {
        // Refused: the connection is gone and the folder with it, so nothing is closed.
        if (!ask(readRun)) {
            names = FolderNames();
            return kAFCUnknownError;
        }
    }
    ask([&] { AFCDirectoryClose(connection, directory); });
    if (error) {
        VarnekLog("AFCDirectoryRead err: %d (%s)", error, qUtf8Printable(path));
        names = FolderNames();
    }
    return error;
}

bool FileAccess::mayWrite(const AppController &controller, const char *what)
{
    if (tTransferPin && tTransferPin->asked) {
        if (!askedOfAnother(controller))
            return true;
        VarnekLog("%s refused: asked of another phone, or of an earlier connection of this one", what);
        return false;
    }
    if (MainThread::isMainThread())
        return true;
#ifndef NDEBUG
    std::fprintf(stderr, "device write without its phone: %s on a worker that names no phone, at\n", what);
    void *frames[48];
    backtrace_symbols_fd(frames, backtrace(frames, 48), STDERR_FILENO);
    std::fflush(stderr);
    std::abort();
#else
    VarnekLog("%s refused: reached on a worker that names no phone", what);
    return false;
#endif
}

// --- Connections and folders -------------------------------------------------------------

bool AppController::afc2Mode()
{
    return mAfc2.load() && FileAccess::windowMode(*this) == Mode::Files
        && preferenceBool(QStringLiteral("ADVANCED_MODE"));
}

AFCConnectionRef AppController::getAfc()
{
    const Mode mode = FileAccess::windowMode(*this);
    std::lock_guard lock(mLock);
    // Under mLock: a later connection (another phone's) is opened under it, and only after
    // the generation it belongs to was raised.
    const bool refused = FileAccess::askedOfAnother(*this);
    AFCConnectionRef connection = refused ? nullptr : mConn;
    if (mode == Mode::FileSharing) {
        // Work pinned to a container (its choice, a copy's opening) never reaches another one.
        const std::optional<FileAccess::TransferPin> &pin = FileAccess::tTransferPin;
        const bool reopened = pin && pin->appContainer && pin->appContainer != mAppConnOpened;
        const bool otherChoice = pin && pin->appChoice && pin->appChoice != mAppConnChoice;
        connection = refused || reopened || otherChoice ? nullptr : mAppConn;
    }
    else if (!refused && afc2Mode() && mConn2)
        connection = mConn2;
    tPicked = {connection, mConnectionGeneration.load()};
    return connection;
}

AFCConnectionRef AppController::getNormalAfc()
{
    std::lock_guard lock(mLock);
    AFCConnectionRef connection = FileAccess::askedOfAnother(*this) ? nullptr : mConn;
    tPicked = {connection, mConnectionGeneration.load()};
    return connection;
}

bool AppController::connectionIsOpen(AFCConnectionRef connection) const
{
    if (!connection)
        return false;
    uint64_t opened = 0;
    if (connection == mConn)
        opened = mConnOpened;
    else if (connection == mConn2)
        opened = mConn2Opened;
    else if (connection == mAppConn)
        opened = mAppConnOpened;
    else
        return false;
    return !(tPicked.connection == connection && tPicked.generation < opened);
}

namespace {

// Where the browser starts on an app's container, and on the device's own file service.
QString appStartDir(AppController &controller)
{
    const bool documentsOnly = !controller.hasAllAppsCapability() && !preferenceBool(QStringLiteral("DEV_ALL_APPS_MODE"));
    if (!documentsOnly && preferenceBool(QStringLiteral("ALL_APPS_MODE")))
        return QStringLiteral("/");
    return QStringLiteral("/Documents/");
}

QString deviceStartDir()
{
    return preferenceBool(QStringLiteral("ADVANCED_MODE")) ? QStringLiteral("/") : QStringLiteral("/Fernlow/");
}

} // namespace

QString AppController::getStartDir(AFCConnectionRef connection)
{
    bool appConnection = false;
    {
        std::lock_guard lock(mLock);
        appConnection = connection && connection == mAppConn;
    }
    return appConnection ? appStartDir(*this) : deviceStartDir();
}

QString AppController::getStartDir()
{
    // The mode decides, as it decides getAfc()'s connection, so the device lock is not needed:
    // the window asks on every selection, and a transfer holds that lock for a whole file.
    // Apps mode without an open container has nothing under its start to reach either.
    return FileAccess::windowMode(*this) == Mode::FileSharing ? appStartDir(*this) : deviceStartDir();
}

QString AppController::translatePath(const QString &path)
{
    QString tested = path;
    if (!tested.endsWith(QLatin1Char('/')))
        tested += QLatin1Char('/');
    for (const QString &prefix : mediaPrefixes()) {
        if (tested.startsWith(prefix))
            return DevicePath::normalized(path.mid(prefix.size() - 1));
    }
    return path;
}

bool AppController::pathIsInMediaFolder(const QString &path)
{
    if (!currentAppID().isEmpty())
        return false;
    if (!afc2Mode())
        return true;
    for (const QString &prefix : mediaPrefixes()) {
        if (DevicePath::hasFolderPrefix(path, prefix))
            return true;
    }
    return false;
}

bool AppController::pathIsInUserArea(const QString &path)
{
    for (const char *prefix : {"/User/", "/tmp/", "/var/", "/private/var/"}) {
        if (DevicePath::hasFolderPrefix(path, QLatin1String(prefix)))
            return true;
    }
    return false;
}

bool AppController::pathIsInFernlowArea(const QString &path)
{
    if (afc2Mode()) {
        for (const QString &prefix : mediaPrefixes()) {
            if (DevicePath::hasFolderPrefix(path, prefix + QStringLiteral("Fernlow/")))
                return true;
        }
        return false;
    }
    return DevicePath::hasFolderPrefix(path, QStringLiteral("/Fernlow/"));
}

// --- Attributes and tests -----------------------------------------------------------------

QString AppController::getFileAttribute(const char *key, const QString &path, AFCConnectionRef connection)
{
    if (mStopFindingSize.load() || !connection || !AFCFileInfoOpen)
        return {};
    std::lock_guard lock(mLock);
    if (!connectionIsOpen(connection))
        return {};
    AFCDictionaryRef info = nullptr;
    const AFCError error = AFCFileInfoOpen(connection, utf8(path).constData(), &info);
    if (error || !info) {
        if (error != kAFCObjectNotFoundError)
            VarnekLog("AFCFileInfoOpen err: %d (%s) \n", error, qUtf8Printable(path));
        forgetConnectionIfBroken(connection, error);
        return {};
    }
    QString value;
    for (;;) {
        char *name = nullptr;
        char *text = nullptr;
        if (AFCKeyValueRead(info, &name, &text) || !name || !text)
            break;
        if (std::strcmp(name, key) == 0) {
            value = QString::fromUtf8(text);
            break;
        }
    }
    AFCKeyValueClose(info);
    return value;
}

bool AppController::readItemInfo(const QString &path, AFCConnectionRef connection, ItemInfo &info)
{
    info = ItemInfo();
    if (mStopFindingSize.load() || !connection || !AFCFileInfoOpen)
        return false;
    std::lock_guard lock(mLock);
    if (!connectionIsOpen(connection))
        return false;
    AFCDictionaryRef dictionary = nullptr;
    const AFCError error = AFCFileInfoOpen(connection, utf8(path).constData(), &dictionary);
    if (error || !dictionary) {
        if (error != kAFCObjectNotFoundError)
            VarnekLog("AFCFileInfoOpen err: %d (%s) \n", error, qUtf8Printable(path));
        forgetConnectionIfBroken(connection, error);
        return false;
    }
    for (;;) {
        char *name = nullptr;
        char *text = nullptr;
        if (AFCKeyValueRead(dictionary, &name, &text) || !name || !text)
            break;
        if (std::strcmp(name, "st_ifmt") == 0)
            info.type = QString::fromLatin1(text);
        else if (std::strcmp(name, "st_size") == 0)
            info.size = std::strtoull(text, nullptr, 10);
        else if (std::strcmp(name, "st_mtime") == 0)
            info.modified = std::strtoull(text, nullptr, 10);
    }
    AFCKeyValueClose(dictionary);
    // An item without a type is unreadable, as getFileType answers.
    return !info.type.isEmpty();
}

QString AppController::getFileType(const QString &path, AFCConnectionRef connection)
{
    return getFileAttribute("st_ifmt", path, connection);
}

bool AppController::isDirectory(const QString &path)
{
    return isDirectory(path, getAfc());
}

bool AppController::isDirectory(const QString &path, AFCConnectionRef connection)
{
    mStopFindingSize.store(false);
    return getFileType(path, connection) == QLatin1String("S_IFDIR");
}

bool AppController::isSymLink(const QString &path)
{
    return isSymLink(path, getAfc());
}

bool AppController::isSymLink(const QString &path, AFCConnectionRef connection)
{
    mStopFindingSize.store(false);
    return getFileType(path, connection) == QLatin1String("S_IFLNK");
}

bool AppController::_fileExistsOniPhone(const QString &path, bool *isDirectory, AFCConnectionRef connection)
{
    mStopFindingSize.store(false);
    const QString type = getFileType(path, connection);
    if (isDirectory)
        *isDirectory = type == QLatin1String("S_IFDIR");
    return !type.isNull();
}

bool AppController::_fileExistsOniPhone(const QString &path, bool *isDirectory)
{
    return _fileExistsOniPhone(path, isDirectory, getAfc());
}

bool AppController::fileExistsOniPhone(const QString &relativePath, bool *isDirectory)
{
    return _fileExistsOniPhone(DevicePath::join(getStartDir(), relativePath), isDirectory);
}

uint64_t AppController::_getFileSize(const QString &path, AFCConnectionRef connection)
{
    return _getFileSize(path, connection, Companion::Unknown);
}

uint64_t AppController::_getFileSize(const QString &path, AFCConnectionRef connection, Companion companion)
{
    // A copy's Cancel stops its sizing too: a folder of thousands of files is thousands of
    // requests, which held the copy's sheet until the walk was over.
    if (mStopFindingSize.load() || transferStopped())
        return 0;
    ItemInfo info;
    const bool known = readItemInfo(path, connection, info);
    if (info.type == QLatin1String("S_IFDIR"))
        return _getDirectorySize(path);
    const uint64_t size = known ? info.size : 0;
    if (companion == Companion::Absent)
        return size;
    const QString fork = getFileAttribute("st_size", path + QLatin1String(MetadataSidecar::kCompanionSuffix), connection);
    return size + fork.toULongLong();
}

uint64_t AppController::_getDirectorySize(const QString &path)
{
    const AFCConnectionRef connection = getAfc();
    if (!connection)
        return 0;
    QStringList names;
    QSet<QString> companions;
    {
        // The lock a request at a time, as a listing takes it: held for a whole folder of
        // thousands of names on a slow phone, it kept a switch's tear-down and the next
        // phone's set-up waiting for the read, and a stopped walk read on to its end.
        const FileAccess::DeviceRequest each = [this, connection](const std::function<void()> &request) {
            if (mStopFindingSize.load() || transferStopped())
                return false;
            std::lock_guard lock(mLock);
            if (!connectionIsOpen(connection))
                return false;
            request();
            return true;
        };
        FolderNames raw;
        if (FileAccess::readDeviceFolder(connection, path, raw, each))
            return 0;
        QStringList all;
        all.reserve(qsizetype(raw.size()));
        for (size_t i = 0; i < raw.size(); ++i)
            all << raw.name(i);
        for (const QString &entry : std::as_const(all)) {
            // Companions are counted with their files.
            if (FileAccess::isVisibleName(entry) || entry == QLatin1String(MetadataSidecar::kFileName))
                names << entry;
            else if (FileAccess::isCompanionName(entry))
                companions.insert(entry);
        }
    }
    uint64_t total = 0;
    for (const QString &name : names) {
        if (mStopFindingSize.load() || transferStopped())
            return 0;
        // The listing tells which files have a companion: no request for the others.
        const bool fork = companions.contains(name + QLatin1String(MetadataSidecar::kCompanionSuffix));
        total += _getFileSize(DevicePath::join(path, name), connection, fork ? Companion::Present : Companion::Absent);
    }
    return total;
}

uint64_t AppController::getFileSize(const QString &path, bool atRoot)
{
    return getFileSize(path, atRoot, getAfc());
}

uint64_t AppController::getFileSize(const QString &path, bool atRoot, AFCConnectionRef connection)
{
    mStopFindingSize.store(false);
    return _getFileSize(atRoot ? path : DevicePath::join(getStartDir(connection), path), connection);
}

QDateTime AppController::_getFileDate(const QString &path, AFCConnectionRef connection)
{
    if (mStopFindingSize.load())
        return {};
    bool ok = false;
    const qulonglong nanoseconds = getFileAttribute("st_mtime", path, connection).toULongLong(&ok);
    if (!ok)
        return {};
    return QDateTime::fromSecsSinceEpoch(qint64(nanoseconds / 1000000000ull));
}

QDateTime AppController::getFileDate(const QString &path, bool atRoot)
{
    return getFileDate(path, atRoot, getAfc());
}

QDateTime AppController::getFileDate(const QString &path, bool atRoot, AFCConnectionRef connection)
{
    mStopFindingSize.store(false);
    return _getFileDate(atRoot ? path : DevicePath::join(getStartDir(connection), path), connection);
}
