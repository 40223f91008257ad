// Listing device folders for the file browser: one level at a time, with only the kinds of
// the children, cached until the next re-list or tear-down.

#include "device/AppController.h"

#include "device/DevicePath.h"
#include "device/FileAccessSupport.h"
#include "device/FolderNameOrder.h"
#include "device/MobileDeviceFramework.h"
#include "interfaces/FRWindowHub.h"
#include "platform/RadixOrder.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using FileAccess::utf8;

namespace {

constexpr int kKindFile = 0;
constexpr int kKindFolder = 1;
constexpr int kKindLink = 3;

// Codes that mean the device went away or locked; the refresh says nothing about them.
bool isQuietListingCode(int code)
{
    return code == int(kAMDNotConnectedError) || code == int(0xe800005c) || code == int(0xe8000084);
}

// The kind of the item at the device path `path` (bytes), or -1 with `error` set. Each call
// into the framework goes through `ask`; a refused one gives -1 with `refused` set, and
// nothing of the item is closed (its connection is gone).
int kindAt(const char *path, AFCConnectionRef connection, AFCError &error,
           const std::function<bool(const std::function<void()> &)> &ask, bool &refused)
{
    refused = false;
    AFCDictionaryRef info = nullptr;
    if (!ask([&] { error = AFCFileInfoOpen(connection, path, &info); })) {
        refused = true;
        return -1;
    }
    if (error || !info) {
        error = error ? error : kAFCUnknownError;
        return -1;
    }
    int kind = kKindFile;
    for (;;) {
        char *key = nullptr;
        char *value = nullptr;
        AFCError read = 0;
        if (!ask([&] { read = AFCKeyValueRead(info, &key, &value); })) {
            refused = true;
            return -1;
        }
        if (read || !key || !value)
            break;
        if (std::strcmp(key, "st_ifmt") != 0)
            continue;
        if (std::strcmp(value, "S_IFDIR") == 0)
            kind = kKindFolder;
        else if (std::strcmp(value, "S_IFLNK") == 0)
            kind = kKindLink;
        break;
    }
    if (!ask([&] { AFCKeyValueClose(info); })) {
        refused = true;
        return -1;
    }
    if (kind == kKindLink) {
        AFCDirectoryRef directory = nullptr;
        AFCError opened = 0;
        if (!ask([&] { opened = AFCDirectoryOpen(connection, path, &directory); })) {
            refused = true;
            return -1;
        }
        if (opened == 0 && directory) {
            if (!ask([&] { AFCDirectoryClose(connection, directory); })) {
                refused = true;
                return -1;
            }
            kind = kKindFolder;
        }
    }
    return kind;
}

// Every request made at once: the caller holds mLock.
bool askNow(const std::function<void()> &request)
{
    request();
    return true;
}

} // namespace

int AppController::getDirectories(bool load)
{
    {
        std::lock_guard lock(mLock);
        mPaths.clear();
        mLoadedPaths.clear();
        mLoadedPathAttributes.clear();
        ++mListingGeneration;
    }
    return load ? doGetDirectories() : 0;
}

int AppController::doGetDirectories()
{
    if (const int error = makeConnection())
        return error;
    return recurseDirectories(getStartDir(), 0);
}

// The kind of one item for the browser, from its information alone: a folder's children
// are read only when the folder itself is listed. A link counts as a folder when it leads
// to one. The caller holds mLock.
int AppController::itemKind(const QString &path, AFCConnectionRef connection, AFCError &error)
{
    bool refused = false;
    return kindAt(utf8(path).constData(), connection, error, askNow, refused);
}

bool AppController::listingRequest(const FolderListing &listing, const std::function<void()> &request, bool &stopped)
{
    if (stopped || (listing.abandoned && listing.abandoned())) {
        stopped = true;
        return false;
    }
    // A switch's set-up, a tear-down or a file command waiting for the device goes first:
    // the lock is fair, and this thread let it go after its last request.
    std::lock_guard lock(mLock);
    // Closed while mLock was free (a switch, an unplug, a quit): the tear-down put off by
    // the main thread ran when this thread took the lock.
    if (!connectionIsOpen(listing.connection)) {
        stopped = true;
        return false;
    }
    request();
    return true;
}

int AppController::recurseDirectories(const QString &path, int depth)
{
    if (const int error = makeConnection())
        return error;
    const AFCConnectionRef connection = getAfc();
    if (!connection)
        return kFileNoConnection;
    const QString folder = DevicePath::normalized(path);

    if (depth != 0) {
        AFCError error = 0;
        int kind = -1;
        {
            std::lock_guard lock(mLock);
            if (!connectionIsOpen(connection))
                return kFileNoConnection;
            kind = itemKind(folder, connection, error);
        }
        if (kind < 0) {
            VarnekLog("AFCFileInfoOpen err: %d (%s)", error, qUtf8Printable(folder));
            mListingError.store(kFileListing);
            return kFileListing;
        }
        if (folder != DevicePath::normalized(getStartDir(connection))) {
            std::lock_guard lock(mLock);
            mPaths.insert(folder, kind);
        }
        return 0;
    }
    FolderListing listing;
    const int error = listFolderNames(folder, connection, listing);
    if (error || listing.names->empty())
        return error;
    return resolveKinds(listing, 0, listing.kinds.size());
}

// Reads the folder's names (a run of names a request, no information asked, mLock taken for
// each), sorts them once and records the folder itself. `connection` is the current one;
// `listing` keeps what its caller set of it (`abandoned`).
int AppController::listFolderNames(const QString &folder, AFCConnectionRef connection, FolderListing &listing)
{
    std::function<bool()> abandoned = std::move(listing.abandoned);
    listing = FolderListing();
    listing.abandoned = std::move(abandoned);
    listing.folder = folder;
    listing.connection = connection;
    {
        std::lock_guard lock(mLock);
        listing.generation = mListingGeneration;
    }
    const QString start = DevicePath::normalized(getStartDir(connection));

    FolderNames raw;
    bool stopped = false;
    const AFCError result = FileAccess::readDeviceFolder(
        connection, folder, raw,
        [this, &listing, &stopped](const std::function<void()> &request) { return listingRequest(listing, request, stopped); });
    if (stopped)
        return kFileNoConnection;
    if (result == kAFCNotADirectoryError) {
        const int kind = isSymLink(folder, connection) ? kKindLink : kKindFile;
        std::lock_guard lock(mLock);
        mPaths.insert(folder, kind);
        return 0;
    }
    if (result) {
        // Kept to this listing: the next refresh reports it, and nothing else is blocked.
        VarnekLog("AFCDirectoryOpen err: %d (%s)", result, qUtf8Printable(folder));
        mListingError.store(kFileListing);
        // A connection the phone stopped answering on is not listed on again: the listing
        // after it connects afresh instead of failing on it once the phone answers again.
        std::lock_guard lock(mLock);
        forgetConnectionIfBroken(connection, int(result));
        return kFileListing;
    }
    if (folder != start) {
        std::lock_guard lock(mLock);
        mPaths.insert(folder, kKindFolder);
    }
    VarnekLog("loading directory %s", qUtf8Printable(folder));
    _fetchAttributesForPath(folder);

    // One sort for the whole folder, each name decoded once, in its sorted place.
    listing.names = std::make_shared<const FolderNames>(FolderNameOrder::sortedVisibleNames(std::move(raw)));
    listing.prefix = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
    listing.kinds.assign(listing.names->size(), kKindPending);
    listing.pending = listing.names->size();
    std::lock_guard lock(mLock);
    if (listing.generation == mListingGeneration) {
        listing.cache = std::make_shared<ListedFolder>();
        listing.cache->names = listing.names;
        listing.cache->kinds.assign(listing.names->size(), int8_t(kKindPending));
        listing.cache->complete = listing.names->empty();
        mLoadedPaths.insert(folder, listing.cache);
    }
    return 0;
}

int AppController::beginFolderListing(const QString &browserPath, FolderListing &listing)
{
    std::function<bool()> abandoned = std::move(listing.abandoned);
    listing = FolderListing();
    listing.abandoned = std::move(abandoned);
    if (mStatus.load() == kStatusAway) {
        if (mShowMessage.exchange(false)) {
            onMain([this] {
                if (mWindow)
                    window()->showErrorOnMain();
            });
        }
        return kFileNoConnection;
    }
    if (!getNormalAfc())
        return kFileNoConnection;
    // Apps mode lists the open container alone: with none open there is nothing to list,
    // whatever an earlier container (or the Disk's root, at the same path) left in the cache.
    if (FileAccess::windowMode(*this) == DeviceFilesWindow::Mode::FileSharing && !getAfc())
        return kFileNoConnection;

    const QString folder = DevicePath::join(getStartDir(), browserPath.mid(1));
    {
        std::lock_guard lock(mLock);
        const auto cached = mLoadedPaths.constFind(folder);
        if (cached != mLoadedPaths.cend() && cached.value()->complete) {
            const ListedFolder &listed = *cached.value();
            listing.folder = folder;
            listing.prefix = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
            listing.names = listed.names;
            listing.generation = mListingGeneration;
            listing.kinds.assign(listed.kinds.cbegin(), listed.kinds.cend());
            return 0;
        }
    }
    if (const int error = makeConnection())
        return error;
    const AFCConnectionRef connection = getAfc();
    if (!connection)
        return kFileNoConnection;
    const int error = listFolderNames(folder, connection, listing);
    if (listing.names->empty() && !listing.cache)
        VarnekLog("getNode path not found: %s", qUtf8Printable(folder));
    return error;
}

int AppController::resolveKinds(FolderListing &listing, size_t from, size_t to)
{
    to = std::min(to, listing.kinds.size());
    if (from >= to || !listing.pending)
        return 0;
    const FolderNames &names = *listing.names;
    // Asked in the order the device listed the names, not the browser's: the device finds
    // each item where it found the one before, which keeps a large folder's lookups near.
    std::vector<uint32_t> pending, offsets;
    pending.reserve(to - from);
    offsets.reserve(to - from);
    for (size_t i = from; i < to; ++i) {
        if (listing.kinds[i] == kKindPending) {
            pending.push_back(uint32_t(i));
            offsets.push_back(names.spans[i].offset);
        }
    }
    std::vector<uint32_t> order = radixOrder(offsets);
    for (uint32_t &place : order)
        place = pending[place];
    // The device's own bytes after the folder's: no name is decoded to be asked about.
    QByteArray path = utf8(listing.prefix);
    const qsizetype prefixLength = path.size();
    int error = 0;
    bool stopped = false;
    auto ask = [this, &listing, &stopped](const std::function<void()> &request) {
        return listingRequest(listing, request, stopped);
    };
    for (const uint32_t i : order) {
        const std::string_view name = names.at(i);
        path.truncate(prefixLength);
        path.append(name.data(), qsizetype(name.size()));
        AFCError childError = 0;
        bool refused = false;
        const int kind = kindAt(path.constData(), listing.connection, childError, ask, refused);
        if (refused)
            return kFileNoConnection;
        --listing.pending;
        // The cache's readers hold mLock; a tear-down may have emptied the caches meanwhile.
        std::lock_guard lock(mLock);
        ListedFolder *const cache = listing.generation == mListingGeneration ? listing.cache.get() : nullptr;
        if (kind < 0) {
            VarnekLog("AFCFileInfoOpen err: %d (%s)", childError, qUtf8Printable(listing.path(i)));
            mListingError.store(kFileListing);
            forgetConnectionIfBroken(listing.connection, int(childError));
            listing.kinds[i] = kKindFailed;
            if (cache)
                cache->kinds[i] = int8_t(kKindFailed);
            if (!error)
                error = kFileListing;
            continue;
        }
        listing.kinds[i] = kind;
        if (cache)
            cache->kinds[i] = int8_t(kind);
    }
    std::lock_guard lock(mLock);
    ListedFolder *const cache = listing.generation == mListingGeneration ? listing.cache.get() : nullptr;
    if (!listing.pending && cache) {
        // Children whose information failed are left out, as a missing item is.
        const bool allListed = std::all_of(listing.kinds.cbegin(), listing.kinds.cend(), [](int kind) { return kind >= 0; });
        if (!allListed) {
            auto listed = std::make_shared<FolderNames>();
            listed->bytes = listing.names->bytes;
            std::vector<int8_t> kinds;
            for (size_t i = 0; i < listing.kinds.size(); ++i) {
                if (listing.kinds[i] >= 0) {
                    listed->spans.push_back(listing.names->spans[i]);
                    kinds.push_back(int8_t(listing.kinds[i]));
                }
            }
            cache->names = std::move(listed);
            cache->kinds = std::move(kinds);
        }
        cache->complete = true;
        // Another listing of the folder may have taken the entry's place meanwhile.
        mLoadedPaths.insert(listing.folder, listing.cache);
    }
    return error;
}

QStringList AppController::getPathsForDir(const QString &browserPath)
{
    FolderListing listing;
    beginFolderListing(browserPath, listing);
    // A connection that closed half-way gives no half listing.
    if (resolveKinds(listing, 0, listing.kinds.size()) == kFileNoConnection)
        return {};
    QStringList paths;
    paths.reserve(qsizetype(listing.names->size()));
    for (size_t i = 0; i < listing.kinds.size(); ++i) {
        if (listing.kinds[i] >= 0)
            paths << listing.path(i);
    }
    return paths;
}

QVariant AppController::getNode(const QString &relativePath)
{
    const QString path = DevicePath::join(getStartDir(), relativePath);
    std::lock_guard lock(mLock);
    const auto found = mPaths.constFind(path);
    if (found != mPaths.cend())
        return found.value();
    // A child of a listed folder, once the device told its kind.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const auto folder = mLoadedPaths.constFind(slash <= 0 ? QStringLiteral("/") : path.left(slash));
    if (folder == mLoadedPaths.cend())
        return {};
    const qsizetype place = folder.value()->find(path.mid(slash + 1));
    const int kind = place < 0 ? -1 : folder.value()->kinds[size_t(place)];
    return kind >= 0 ? QVariant(kind) : QVariant();
}

std::optional<QStringList> AppController::getPhotoDirectory(const QString &folder)
{
    FolderListing listing;
    listing.connection = getNormalAfc();
    if (!listing.connection)
        return std::nullopt;
    FolderNames names;
    bool stopped = false;
    if (FileAccess::readDeviceFolder(listing.connection, folder, names,
                                     [this, &listing, &stopped](const std::function<void()> &request) {
                                         return listingRequest(listing, request, stopped);
                                     }))
        return std::nullopt;
    QStringList paths;
    paths.reserve(qsizetype(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        paths << DevicePath::join(folder, names.name(i));
    return paths;
}

void AppController::refreshDirectories(std::function<void()> then)
{
    if (!dev() || !connectedStatus()) {
        if (DeviceFilesWindow *window = FileAccess::filesWindow(*this))
            window->reloadData();
        if (then)
            then();
        return;
    }
    updateStatusMessage();
    if (DeviceFilesWindow *window = FileAccess::filesWindow(*this))
        window->reloadPending();
    {
        std::lock_guard guard(mRefreshLock);
        if (then)
            mRefreshThens.push_back(std::move(then));
        if (mRefreshWaiting)
            return;
        mRefreshWaiting = true;
    }
    mDeviceThreads.detach([this] { refreshDirectoriesOnWorker(); });
}

void AppController::refreshDirectoriesOnWorker()
{
    // The device lock is taken a request at a time: a switch or an unplug meanwhile closes
    // the connection and the listing ends at its next request.
    const int instance = deviceInstance();
    std::vector<std::function<void()>> thens;
    {
        std::lock_guard guard(mRefreshLock);
        mRefreshWaiting = false;
        thens.swap(mRefreshThens);
    }
    auto finish = [this, thens = std::move(thens)](std::function<void(DeviceFilesWindow *)> report) {
        onMain([this, thens, report] {
            if (report)
                report(FileAccess::filesWindow(*this));
            for (const auto &then : thens)
                then();
        });
    };

    const int listingError = mListingError.exchange(0);
    const int error = mErrorCode.load() ? mErrorCode.load() : listingError;
    if (error) {
        VarnekLog("mErrorCode on refreshDirectories: %d", error);
        // The browser lists again (it waits for this refresh) and says what it can.
        finish([this, error](DeviceFilesWindow *window) {
            if (error == int(kAMDPasswordProtectedError) || error == int(kAMDDeviceLockedError)) {
                if (FRWindowHub *hub = this->window())
                    hub->reportPassCodeError(error);
            } else if (!isQuietListingCode(error) && window) {
                window->reportCantGetDirectoriesError(error);
            }
            if (window)
                window->reloadData();
        });
        return;
    }
    if (getStartDir() == QLatin1String("/Fernlow/") && !_fileExistsOniPhone(QStringLiteral("/Fernlow/"))) {
        // Made on the phone this refresh began on, or on none.
        const FileAccess::PinnedTo pin(AskedFor::ofConnection(*this, instance));
        _newFolder(QStringLiteral("/Fernlow/"));
        // The manual ships beside the program where the install has it.
        const QString manual = QCoreApplication::applicationDirPath()
            + QStringLiteral("/../share/quillon/Quillon Manual.pdf");
        if (QFileInfo::exists(manual)) {
            const QString name = QCoreApplication::translate("AppController", "/Welcome To Quillon.pdf");
            _uploadFile(manual, DevicePath::join(QStringLiteral("/Fernlow/"), name));
        }
    }
    // An app chosen but not yet opened: what is listed meanwhile is no container of the
    // person's choice, and the opening's own refresh speaks for the one they chose.
    const bool choiceSettled = appChoiceSettled();
    int listed = getDirectories(true);
    mListingError.store(0);
    // Ended by a switch or an unplug: the next device's refresh speaks for it.
    if (instance != deviceInstance() || !dev() || !choiceSettled || !appChoiceSettled())
        listed = 0;
    finish([listed](DeviceFilesWindow *window) {
        if (listed && window)
            window->reportCantGetDirectoriesError(listed);
        if (window)
            window->reloadData();
    });
}
