#include "device/DeviceFilesModel.h"

#include "device/AppController.h"
#include "device/DeviceNames.h"
#include "device/DevicePath.h"
#include "platform/FileNameBytes.h"
#include "device/FSNodeInfo.h"
#include "platform/QueuedCall.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QElapsedTimer>
#include <QMimeDatabase>

#include <algorithm>

namespace {

QString iconNameFor(const QString &name, int kind)
{
    if (kind == FSNodeInfo::kKindFolder)
        return QStringLiteral("folder");
    if (kind == FSNodeInfo::kKindLink)
        return QStringLiteral("inode-symlink");
    static const QMimeDatabase database;
    const QList<QMimeType> types = database.mimeTypesForFileName(name);
    return types.isEmpty() ? QStringLiteral("text-x-generic") : types.first().iconName();
}

} // namespace

DeviceFilesModel::DeviceFilesModel(AppController &device, QObject *parent)
    : QAbstractItemModel(parent), mDevice(device), mRoot(std::make_unique<Node>())
{
}

DeviceFilesModel::~DeviceFilesModel()
{
    stopListing();
}

void DeviceFilesModel::stopListing()
{
    {
        std::lock_guard guard(mQueueLock);
        mQuit = true;
        mQueue.clear();
    }
    mWake.notify_one();
    if (mWorker.joinable())
        mWorker.join();
}

DeviceFilesModel::Node *DeviceFilesModel::Node::folderAt(size_t at) const
{
    return at < folders.size() ? folders[at].get() : nullptr;
}

DeviceFilesModel::Node *DeviceFilesModel::folderOf(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return mRoot.get();
    return static_cast<const Node *>(parent.internalPointer())->folderAt(size_t(parent.row()));
}

DeviceFilesModel::Node *DeviceFilesModel::makeFolder(const QModelIndex &parent)
{
    if (!parent.isValid())
        return mRoot.get();
    auto *holder = static_cast<Node *>(parent.internalPointer());
    const size_t row = size_t(parent.row());
    if (holder->folders.size() <= row)
        holder->folders.resize(row + 1);
    std::unique_ptr<Node> &folder = holder->folders[row];
    if (!folder) {
        folder = std::make_unique<Node>();
        folder->parent = holder;
        folder->row = row;
    }
    return folder.get();
}

int DeviceFilesModel::kindOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return FSNodeInfo::kKindFolder; // the start folder
    return static_cast<const Node *>(index.internalPointer())->kinds[size_t(index.row())];
}

// Made when asked rather than kept per row: a folder's rows come in without a path each.
QString DeviceFilesModel::pathOf(const Node *node)
{
    return node->parent ? pathOf(node->parent, node->row) : QStringLiteral("/");
}

QString DeviceFilesModel::pathOf(const Node *folder, size_t row)
{
    QString path = pathOf(folder);
    if (folder->parent)
        path += QLatin1Char('/');
    return path + folder->nameAt(row);
}

QModelIndex DeviceFilesModel::indexOfNode(const Node *node) const
{
    if (!node || !node->parent)
        return {};
    return createIndex(int(node->row), 0, node->parent);
}

QModelIndex DeviceFilesModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0))
        return {};
    const Node *folder = folderOf(parent);
    if (!folder || size_t(row) >= folder->rowCount)
        return {};
    return createIndex(row, 0, folder);
}

QModelIndex DeviceFilesModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOfNode(static_cast<const Node *>(child.internalPointer()));
}

int DeviceFilesModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const Node *folder = folderOf(parent);
    return folder ? int(folder->rowCount) : 0;
}

int DeviceFilesModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool DeviceFilesModel::hasChildren(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return false;
    if (kindOf(parent) != FSNodeInfo::kKindFolder)
        return false;
    const Node *folder = folderOf(parent);
    return !folder || folder->state != Node::State::Loaded || folder->rowCount > 0;
}

bool DeviceFilesModel::canFetchMore(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return false;
    const Node *folder = folderOf(parent);
    return !mHeld && kindOf(parent) == FSNodeInfo::kKindFolder && (!folder || folder->state == Node::State::NotLoaded);
}

void DeviceFilesModel::fetchMore(const QModelIndex &parent)
{
    if (canFetchMore(parent))
        startListing(makeFolder(parent), false);
}

bool DeviceFilesModel::isLoading(const QModelIndex &parent) const
{
    if (mHeld && !parent.isValid())
        return true;
    const Node *folder = folderOf(parent);
    return folder && folder->state == Node::State::Loading;
}

QVariant DeviceFilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const auto *folder = static_cast<const Node *>(index.internalPointer());
    const size_t row = size_t(index.row());
    const int kind = folder->kinds[row];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return DeviceNames::fixSlashesAndColonsOut(folder->nameAt(row));
    case Qt::ToolTipRole:
        return DeviceNames::fixSlashesAndColonsOut(pathOf(folder, row));
    case PathRole:
        return pathOf(folder, row);
    case KindRole:
        return kind;
    case IconNameRole:
        return iconNameFor(folder->nameAt(row), kind == kKindPending ? FSNodeInfo::kKindFile : kind);
    case IsFolderRole:
        return kind == FSNodeInfo::kKindFolder;
    default:
        return {};
    }
}

Qt::ItemFlags DeviceFilesModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    const int kind = kindOf(index);
    if (kind == FSNodeInfo::kKindFolder)
        flags |= Qt::ItemIsDropEnabled;
    else if (kind != kKindPending)
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

QHash<int, QByteArray> DeviceFilesModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert(PathRole, "path");
    names.insert(KindRole, "kind");
    names.insert(IconNameRole, "iconName");
    names.insert(IsFolderRole, "isFolder");
    return names;
}

QString DeviceFilesModel::pathForIndex(const QModelIndex &index) const
{
    return index.isValid() ? pathOf(static_cast<const Node *>(index.internalPointer()), size_t(index.row()))
                           : QStringLiteral("/");
}

QModelIndex DeviceFilesModel::indexForPath(const QString &browserPath) const
{
    const QStringList parts = DevicePath::normalized(browserPath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const Node *folder = mRoot.get();
    QModelIndex index;
    for (const QString &part : parts) {
        if (!folder)
            return {}; // a folder not listed has no rows yet
        // Names are compared as the device's bytes: no row is decoded but the one found.
        const QByteArray bytes = FileNameBytes::encode(part);
        const std::string_view wanted(bytes.constData(), size_t(bytes.size()));
        size_t row = 0;
        while (row < folder->rowCount && (folder->bytesAt(row) != wanted || folder->nameAt(row) != part))
            ++row;
        if (row == folder->rowCount)
            return {};
        index = createIndex(int(row), 0, folder);
        folder = folder->folderAt(row);
    }
    return index;
}

void DeviceFilesModel::reload()
{
    resetListings(false);
}

void DeviceFilesModel::holdUntilReload()
{
    if (!mHeld)
        resetListings(true);
}

void DeviceFilesModel::resetListings(bool held)
{
    beginResetModel();
    // Before the views hear of the reset: they ask at once whether to list the root.
    mHeld = held;
    mListing.clear();
    mRoot = std::make_unique<Node>();
    {
        std::lock_guard guard(mQueueLock);
        mQueue.clear();
        mDroppedUpTo = mNextTicket;
    }
    mDeliveries.clear();
    endResetModel();
}

void DeviceFilesModel::refreshFolder(const QString &browserPath)
{
    const QString path = DevicePath::normalized(browserPath);
    const QModelIndex index = indexForPath(path);
    Node *node = path == QLatin1String("/") ? mRoot.get() : index.isValid() ? folderOf(index) : nullptr;
    if (mHeld || !node || node->state == Node::State::NotLoaded) {
        // Listed when a view opens it, and then afresh: the controller's listing of it may
        // be older than the change (a refresh that listed it before a copy wrote there).
        mRelistWhenListed.insert(path);
        return;
    }
    if (node->state == Node::State::Loading)
        mListing.remove(node->ticket);
    node->replacing = node->replacing || node->rowCount > 0;
    startListing(node, true);
}

void DeviceFilesModel::removePath(const QString &browserPath)
{
    const QModelIndex index = indexForPath(browserPath);
    if (!index.isValid())
        return;
    auto *node = static_cast<Node *>(index.internalPointer());
    const size_t row = size_t(index.row());
    beginRemoveRows(indexOfNode(node), int(row), int(row));
    // The listing's names stay shared; the rows left keep their places in them.
    auto rows = std::make_shared<Rows>();
    rows->names = node->rows->names;
    rows->everyName = false;
    rows->places.reserve(node->rowCount - 1);
    for (size_t at = 0; at < node->rowCount; ++at) {
        if (at != row)
            rows->places.push_back(uint32_t(node->rows->place(at)));
    }
    node->rows = std::move(rows);
    node->kinds.erase(node->kinds.begin() + ptrdiff_t(row));
    if (row < node->folders.size()) {
        if (node->folders[row])
            forget(node->folders[row].get());
        node->folders.erase(node->folders.begin() + ptrdiff_t(row));
        for (size_t at = row; at < node->folders.size(); ++at) {
            if (node->folders[at])
                node->folders[at]->row = at;
        }
    }
    --node->rowCount;
    endRemoveRows();
    // Its later rows and kinds come by their places in the listing, which no longer match.
    if (node->state == Node::State::Loading)
        refreshFolder(pathOf(node));
}

void DeviceFilesModel::startListing(Node *node, bool relist)
{
    node->state = Node::State::Loading;
    node->ticket = ++mNextTicket;
    mListing.insert(node->ticket, node);
    const QString path = pathOf(node);
    relist = mRelistWhenListed.remove(path) || relist;
    {
        std::lock_guard guard(mQueueLock);
        if (mQuit)
            return;
        mQueue.push_back({node->ticket, path, relist});
        if (!mWorker.joinable()) {
            try {
                mWorker = std::thread([this] { runWorker(); });
            } catch (const std::system_error &error) {
                VarnekLog("file browser: no listing thread (%s)", error.what());
                mQueue.clear();
                mListing.remove(node->ticket);
                // Nothing can be listed: the folder shows empty rather than loading forever.
                node->state = Node::State::Loaded;
                return;
            }
        }
    }
    mWake.notify_one();
}

void DeviceFilesModel::forget(Node *node)
{
    if (node->state == Node::State::Loading)
        mListing.remove(node->ticket);
    for (auto &folder : node->folders) {
        if (folder)
            forget(folder.get());
    }
}

void DeviceFilesModel::runWorker()
{
    for (;;) {
        Job job;
        {
            std::unique_lock guard(mQueueLock);
            mWake.wait(guard, [this] { return mQuit || !mQueue.empty(); });
            if (mQuit)
                return;
            job = mQueue.front();
            mQueue.pop_front();
        }
        listFolder(job);
    }
}

bool DeviceFilesModel::dropped(uint64_t ticket)
{
    std::lock_guard guard(mQueueLock);
    return mQuit || ticket <= mDroppedUpTo;
}

void DeviceFilesModel::listFolder(const Job &job)
{
    const bool showHidden = preferenceBool(QStringLiteral("ADVANCED_MODE"));
    // The device changed under the cached listing: forget it, then list afresh.
    if (job.relist)
        mDevice.getDirectories(false);
    AppController::FolderListing listing;
    // A listing the model dropped (a reload at a switch, the window's end) stops at its next
    // request to the device, not at the end of the folder.
    listing.abandoned = [this, ticket = job.ticket] { return dropped(ticket); };
    if (mDevice.beginFolderListing(job.path, listing) != 0) {
        // The phone did not answer (or left): the folder keeps the rows it showed rather
        // than look empty, and the next refresh lists it again.
        post({Delivery::What::Finish, job.ticket, {}, 0, 0, {}});
        return;
    }

    // The rows: the children the browser shows, each with its place in the listing when
    // some are hidden.
    auto rows = std::make_shared<Rows>();
    rows->names = listing.names;
    const FolderNames &names = *listing.names;
    auto hidden = [&names](size_t i) {
        const std::string_view name = names.at(i);
        return name.empty() || name.front() == '.';
    };
    size_t firstHidden = 0;
    while (!showHidden && firstHidden < names.size() && !hidden(firstHidden))
        ++firstHidden;
    if (!showHidden && firstHidden < names.size()) {
        rows->everyName = false;
        rows->places.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            if (!hidden(i))
                rows->places.push_back(uint32_t(i));
        }
    }
    auto kindOf = [&listing](size_t place) {
        const int kind = listing.kinds[place];
        // An item whose information failed shows as a file; the next refresh reports it.
        return kind == AppController::kKindFailed ? FSNodeInfo::kKindFile : kind;
    };
    // The first rows come with their kinds (a change of kinds lays a list view out again,
    // all its rows); every other row follows at once, its kind pending unless the listing
    // came whole from the controller's cache.
    const size_t count = rows->count();
    const size_t first = std::min(count, size_t(kFirstBatch));
    if (first > 0)
        mDevice.resolveKinds(listing, 0, rows->place(first - 1) + 1);
    const size_t known = listing.pending == 0 ? count : first;
    rows->kinds.reserve(known);
    for (size_t row = 0; row < known; ++row)
        rows->kinds.push_back(kindOf(rows->place(row)));
    const std::shared_ptr<const Rows> shared = std::move(rows);
    // The first rows alone, so they show before the others are inserted.
    post({Delivery::What::Rows, job.ticket, shared, 0, first, {}});
    post({Delivery::What::Rows, job.ticket, shared, first, count, {}});

    // The remaining kinds, a batch of rows at a time, in the rows' order.
    for (size_t row = first; row < count && !dropped(job.ticket);) {
        const size_t end = std::min(count, row + size_t(kBatch));
        if (mDevice.resolveKinds(listing, shared->place(row), shared->place(end - 1) + 1) == AppController::kFileNoConnection)
            break;
        std::vector<int> kinds;
        kinds.reserve(end - row);
        for (size_t r = row; r < end; ++r)
            kinds.push_back(kindOf(shared->place(r)));
        post({Delivery::What::Kinds, job.ticket, {}, row, end, std::move(kinds)});
        row = end;
    }
    // Hidden children too, so the controller keeps the folder as listed.
    if (!dropped(job.ticket))
        mDevice.resolveKinds(listing, 0, listing.kinds.size());
    post({Delivery::What::Finish, job.ticket, {}, 0, 0, {}});
}

// Worker side: the main thread takes it in a later turn of its event loop.
void DeviceFilesModel::post(Delivery delivery)
{
    QMetaObject::invokeMethod(
        this, QueuedCall([this, delivery = std::move(delivery)]() mutable { receive(std::move(delivery)); }),
        Qt::QueuedConnection);
}

void DeviceFilesModel::receive(Delivery delivery)
{
    if (!mListing.contains(delivery.ticket))
        return; // a listing the model no longer waits for
    mDeliveries.push_back(std::move(delivery));
    if (!mTakeScheduled) {
        mTakeScheduled = true;
        QMetaObject::invokeMethod(this, &DeviceFilesModel::takeDeliveries, Qt::QueuedConnection);
    }
}

// Takes the deliveries in order until a slice of the event loop's turn is used up; the rest
// waits for the next turn, so timers, input and painting come in between.
void DeviceFilesModel::takeDeliveries()
{
    constexpr qint64 kSliceMs = 8;
    mTakeScheduled = false;
    QElapsedTimer slice;
    slice.start();
    while (!mDeliveries.empty() && slice.elapsed() < kSliceMs) {
        // Out of the queue while it is worked on: a slot may reload the model meanwhile.
        Delivery delivery = std::move(mDeliveries.front());
        mDeliveries.pop_front();
        Node *node = mListing.value(delivery.ticket);
        if (!node)
            continue;
        switch (delivery.what) {
        case Delivery::What::Rows:
            // Rows cost nothing each to insert (they share the listing's names): a slice
            // takes any number.
            insertRows(node, delivery.rows, delivery.from, delivery.to);
            break;
        case Delivery::What::Kinds:
            applyKinds(node, delivery.from, delivery.kinds);
            break;
        case Delivery::What::Finish:
            finishListing(node, delivery.ticket);
            break;
        }
    }
    if (!mDeliveries.empty() && !mTakeScheduled) {
        mTakeScheduled = true;
        QMetaObject::invokeMethod(this, &DeviceFilesModel::takeDeliveries, Qt::QueuedConnection);
    }
}

void DeviceFilesModel::insertRows(Node *node, const std::shared_ptr<const Rows> &rows, size_t from, size_t to)
{
    const QModelIndex parent = indexOfNode(node);
    if (from == 0 && node->replacing) {
        node->replacing = false;
        if (node->rowCount > 0) {
            beginRemoveRows(parent, 0, int(node->rowCount) - 1);
            for (auto &folder : node->folders) {
                if (folder)
                    forget(folder.get());
            }
            node->folders.clear();
            node->rowCount = 0;
            node->kinds.clear();
            node->rows.reset();
            endRemoveRows();
        }
    }
    // A listing's rows come in order, each once.
    if (to <= from || from != node->rowCount)
        return;
    node->rows = rows;
    beginInsertRows(parent, int(from), int(to) - 1);
    // Rows past the listing's known kinds are pending: filled in one go, as a large folder's
    // rows are nearly all pending.
    node->kinds.resize(to, kKindPending);
    const size_t known = std::min(to, rows->kinds.size());
    for (size_t row = from; row < known; ++row)
        node->kinds[row] = rows->kinds[row];
    node->rowCount = to;
    endInsertRows();
}

void DeviceFilesModel::applyKinds(Node *node, size_t firstRow, const std::vector<int> &kinds)
{
    if (kinds.empty() || firstRow + kinds.size() > node->rowCount)
        return;
    std::copy(kinds.begin(), kinds.end(), node->kinds.begin() + ptrdiff_t(firstRow));
    const QModelIndex parent = indexOfNode(node);
    emit dataChanged(index(int(firstRow), 0, parent), index(int(firstRow + kinds.size() - 1), 0, parent));
}

void DeviceFilesModel::finishListing(Node *node, uint64_t ticket)
{
    mListing.remove(ticket);
    node->replacing = false;
    node->state = Node::State::Loaded;
    emit folderLoaded(pathOf(node));
}
