#include "device/DeviceFilesModel.h"

#include "device/AppController.h"
#include "device/DeviceNames.h"
#include "device/DevicePath.h"
#include "device/FSNodeInfo.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QElapsedTimer>
#include <QMimeDatabase>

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
    {
        std::lock_guard guard(mQueueLock);
        mQuit = true;
        mQueue.clear();
    }
    mWake.notify_one();
    if (mWorker.joinable())
        mWorker.join();
}

DeviceFilesModel::Node *DeviceFilesModel::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : mRoot.get();
}

// Made when asked rather than kept per row: a folder's rows come in without a path each.
QString DeviceFilesModel::pathOf(const Node *node)
{
    if (!node->parent)
        return QStringLiteral("/");
    QString path = pathOf(node->parent);
    if (node->parent->parent)
        path += QLatin1Char('/');
    return path + node->name;
}

QModelIndex DeviceFilesModel::indexOfNode(const Node *node) const
{
    if (!node || node == mRoot.get() || !node->parent)
        return {};
    const auto &siblings = node->parent->children;
    for (size_t row = 0; row < siblings.size(); ++row) {
        if (siblings[row].get() == node)
            return createIndex(int(row), 0, const_cast<Node *>(node));
    }
    return {};
}

QModelIndex DeviceFilesModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0))
        return {};
    const Node *node = nodeOf(parent);
    if (size_t(row) >= node->children.size())
        return {};
    return createIndex(row, 0, node->children[size_t(row)].get());
}

QModelIndex DeviceFilesModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOfNode(nodeOf(child)->parent);
}

int DeviceFilesModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(nodeOf(parent)->children.size());
}

int DeviceFilesModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool DeviceFilesModel::hasChildren(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return false;
    const Node *node = nodeOf(parent);
    if (node->kind != FSNodeInfo::kKindFolder)
        return false;
    return node->state != Node::State::Loaded || !node->children.empty();
}

bool DeviceFilesModel::canFetchMore(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return false;
    const Node *node = nodeOf(parent);
    return node->kind == FSNodeInfo::kKindFolder && node->state == Node::State::NotLoaded;
}

void DeviceFilesModel::fetchMore(const QModelIndex &parent)
{
    if (canFetchMore(parent))
        startListing(nodeOf(parent), false);
}

bool DeviceFilesModel::isLoading(const QModelIndex &parent) const
{
    return nodeOf(parent)->state == Node::State::Loading;
}

QVariant DeviceFilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const Node *node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return DeviceNames::fixSlashesAndColonsOut(node->name);
    case Qt::ToolTipRole:
        return DeviceNames::fixSlashesAndColonsOut(pathOf(node));
    case PathRole:
        return pathOf(node);
    case KindRole:
        return node->kind;
    case IconNameRole:
        return iconNameFor(node->name, node->kind == kKindPending ? FSNodeInfo::kKindFile : node->kind);
    case IsFolderRole:
        return node->kind == FSNodeInfo::kKindFolder;
    default:
        return {};
    }
}

Qt::ItemFlags DeviceFilesModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    const int kind = nodeOf(index)->kind;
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
    return pathOf(nodeOf(index));
}

QModelIndex DeviceFilesModel::indexForPath(const QString &browserPath) const
{
    const QStringList parts = DevicePath::normalized(browserPath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const Node *node = mRoot.get();
    QModelIndex index;
    for (const QString &part : parts) {
        const Node *found = nullptr;
        for (size_t row = 0; row < node->children.size(); ++row) {
            if (node->children[row]->name == part) {
                found = node->children[row].get();
                index = createIndex(int(row), 0, const_cast<Node *>(found));
                break;
            }
        }
        if (!found)
            return {};
        node = found;
    }
    return index;
}

void DeviceFilesModel::reload()
{
    beginResetModel();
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
    Node *node = path == QLatin1String("/") ? mRoot.get() : nodeOf(indexForPath(path));
    if (node == mRoot.get() && path != QLatin1String("/"))
        return; // not listed yet: it is listed when a view opens it
    if (node->state == Node::State::NotLoaded)
        return;
    if (node->state == Node::State::Loading)
        mListing.remove(node->ticket);
    node->replacing = node->replacing || !node->children.empty();
    startListing(node, true);
}

void DeviceFilesModel::startListing(Node *node, bool relist)
{
    node->state = Node::State::Loading;
    node->ticket = ++mNextTicket;
    mListing.insert(node->ticket, node);
    {
        std::lock_guard guard(mQueueLock);
        mQueue.push_back({node->ticket, pathOf(node), relist});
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
    for (auto &child : node->children)
        forget(child.get());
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
    mDevice.beginFolderListing(job.path, listing);

    // The rows: the children the browser shows, each with its place in the listing.
    auto entries = std::make_shared<std::vector<Entry>>();
    std::vector<size_t> places;
    entries->reserve(listing.kinds.size());
    places.reserve(listing.kinds.size());
    for (size_t i = 0; i < listing.kinds.size(); ++i) {
        const QString &name = listing.names.at(qsizetype(i));
        if (!showHidden && (name.isEmpty() || name.startsWith(QLatin1Char('.'))))
            continue;
        places.push_back(i);
        entries->push_back({name, listing.kinds[i]});
    }
    auto kindOf = [&listing](size_t place) {
        const int kind = listing.kinds[place];
        // An item whose information failed shows as a file; the next refresh reports it.
        return kind == AppController::kKindFailed ? FSNodeInfo::kKindFile : kind;
    };
    // The first rows come with their kinds; every other row follows at once, its kind pending.
    const size_t first = std::min(entries->size(), size_t(kFirstBatch));
    if (first > 0) {
        mDevice.resolveKinds(listing, 0, places[first - 1] + 1);
        for (size_t row = 0; row < first; ++row)
            (*entries)[row].kind = kindOf(places[row]);
    }
    std::shared_ptr<const std::vector<Entry>> rows = std::move(entries);
    // The first rows alone, so they show before the others are inserted.
    post({Delivery::What::Rows, job.ticket, rows, 0, first, {}});
    post({Delivery::What::Rows, job.ticket, rows, first, rows->size(), {}});

    // The remaining kinds, a batch of rows at a time, in the rows' order.
    for (size_t row = first; row < rows->size() && !dropped(job.ticket);) {
        const size_t end = std::min(rows->size(), row + size_t(kBatch));
        if (mDevice.resolveKinds(listing, places[row], places[end - 1] + 1) == AppController::kFileNoConnection)
            break;
        std::vector<int> kinds;
        kinds.reserve(end - row);
        for (size_t r = row; r < end; ++r)
            kinds.push_back(kindOf(places[r]));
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
    QMetaObject::invokeMethod(this, [this, delivery = std::move(delivery)]() mutable { receive(std::move(delivery)); },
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
    constexpr size_t kRowsAtOnce = 1024;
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
        case Delivery::What::Rows: {
            const size_t to = std::min(delivery.to, delivery.from + kRowsAtOnce);
            insertRows(node, *delivery.rows, delivery.from, to);
            delivery.from = to;
            if (delivery.from < delivery.to && mListing.contains(delivery.ticket))
                mDeliveries.push_front(std::move(delivery));
            break;
        }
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

void DeviceFilesModel::insertRows(Node *node, const std::vector<Entry> &entries, size_t from, size_t to)
{
    const QModelIndex parent = indexOfNode(node);
    if (from == 0 && node->replacing) {
        node->replacing = false;
        if (!node->children.empty()) {
            beginRemoveRows(parent, 0, int(node->children.size()) - 1);
            for (auto &child : node->children)
                forget(child.get());
            node->children.clear();
            endRemoveRows();
        }
    }
    if (to > from) {
        const int first = int(node->children.size());
        beginInsertRows(parent, first, first + int(to - from) - 1);
        node->children.reserve(entries.size());
        for (size_t i = from; i < to; ++i) {
            auto child = std::make_unique<Node>();
            child->parent = node;
            child->name = entries[i].name;
            child->kind = entries[i].kind;
            node->children.push_back(std::move(child));
        }
        endInsertRows();
    }
}

void DeviceFilesModel::applyKinds(Node *node, size_t firstRow, const std::vector<int> &kinds)
{
    if (kinds.empty() || firstRow + kinds.size() > node->children.size())
        return;
    for (size_t i = 0; i < kinds.size(); ++i)
        node->children[firstRow + i]->kind = kinds[i];
    const QModelIndex parent = indexOfNode(node);
    emit dataChanged(index(int(firstRow), 0, parent), index(int(firstRow + kinds.size() - 1), 0, parent));
}

void DeviceFilesModel::finishListing(Node *node, uint64_t ticket)
{
    mListing.remove(ticket);
    node->state = Node::State::Loaded;
    emit folderLoaded(pathOf(node));
}
