#pragma once
// The device's file tree for the file browser (Disk and Apps modes), headless: a
// QAbstractItemModel that a QColumnView shows one folder per column.
//
// A folder's children are listed on the model's worker thread (the device controller's
// listing, FSNodeInfo) when a view first asks for them (canFetchMore/fetchMore), never on the
// main thread. The worker reads the folder's names and sorts them once, asks the kinds of the
// first rows and hands those rows over; then it hands over every other row at once, with its
// kind still pending (shown as a file), and asks the remaining kinds, which follow in batches
// that change the rows in place. So a folder of 100,000 files shows all its names about as
// fast as the device can list them. The worker takes the device lock a request at a time,
// and a listing the model dropped ends at its next request. Each hand-over is a queued call of immutable data; the
// main thread never waits for the worker. A folder's rows keep the listing's names in the one
// buffer the device's names were read into (FolderNames, shared with the controller's cache),
// each decoded only when a view asks for it; a row becomes a node of its own only once it is
// listed as a folder. The main thread takes what arrived in order (rows, kinds, the end of a
// listing), a slice at a time: after a few milliseconds it yields to the event loop and goes
// on in its next turn. Every listing carries a ticket: a folder re-listed (refreshFolder) or a
// model reset (reload) drops the results of older listings, so a view never gets rows of a
// listing it no longer shows.
//
// Rows are the visible children (dot files only in whole-disk mode), in the listing's
// case-insensitive order. Column 0 only. Roles: DisplayRole (the name with ":" shown as "/"),
// PathRole (browser path), KindRole (FSNodeInfo kinds; kKindPending until asked), IconNameRole
// (a freedesktop icon name; the view turns it into an icon), IsFolderRole. folderLoaded comes
// once every kind is in.
//
// Main thread only, apart from the worker, which touches nothing of the model but its queue.

#include "device/FolderNames.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QSet>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

class AppController;

class DeviceFilesModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles {
        PathRole = Qt::UserRole + 1,
        KindRole,
        IconNameRole,
        IsFolderRole,
    };
    static constexpr int kFirstBatch = 256;
    static constexpr int kBatch = 4096;
    static constexpr int kKindPending = -1; // the row's kind is not known yet

    explicit DeviceFilesModel(AppController &device, QObject *parent = nullptr);
    ~DeviceFilesModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The browser path of an index ("/" for the root, the invalid index).
    QString pathForIndex(const QModelIndex &index) const;
    // The index of a browser path among the rows listed so far (invalid for "/" or unknown).
    QModelIndex indexForPath(const QString &browserPath) const;
    // Whether the folder's listing is under way.
    bool isLoading(const QModelIndex &parent) const;

    // Forgets every listing; views ask again from the root (a device change, reloadData).
    void reload();
    // Forgets every listing and lists nothing until the next reload(): the controller's
    // refresh waits for the device, and rows listed meanwhile would be replaced under the
    // person's clicks. The root counts as loading meanwhile.
    void holdUntilReload();
    // Lists one folder again; its rows are replaced when the new listing arrives. A folder not
    // listed yet, or asked for while held, is listed afresh (past the controller's cache) once
    // a view opens it.
    void refreshFolder(const QString &browserPath);
    // An item the program itself removed from the device (a delete's item, as it is done):
    // its row goes now, with whatever is chosen of it, rather than when the folder's next
    // listing arrives, which a slow phone takes long to give. A folder whose listing is still
    // arriving is listed afresh, since that listing may hold the item.
    void removePath(const QString &browserPath);
    // Ends the listing worker and waits for it; nothing is listed afterwards. The worker reads
    // the controller and, through it, the window: their owner calls this before either goes.
    void stopListing();

signals:
    // The last batch of a folder's listing is in (main thread).
    void folderLoaded(const QString &browserPath);

private:
    // A listing's rows as the worker hands them over: the listing's names in one buffer,
    // shared with the controller's cache, the places of those the browser shows, and the
    // kinds known when it was handed over. Immutable once handed over. A large folder has
    // neither hidden names nor known kinds past its first rows: it is handed over without a
    // place or a kind per row.
    struct Rows
    {
        SharedFolderNames names;
        bool everyName = true;        // every name is a row, in its place
        std::vector<uint32_t> places; // otherwise per row: its name's place in `names`
        std::vector<int> kinds;       // the first rows' kinds; the rows past them are pending

        size_t count() const { return everyName ? names->size() : places.size(); }
        size_t place(size_t row) const { return everyName ? row : places[row]; }
        int kind(size_t row) const { return row < kinds.size() ? kinds[row] : kKindPending; }
    };
    // A folder of the tree. An index's internal pointer is the folder holding its row; a row
    // becomes a folder of its own only once it is asked for its rows.
    struct Node
    {
        Node *parent = nullptr;
        size_t row = 0; // in the parent's rows
        enum class State { NotLoaded, Loading, Loaded } state = State::NotLoaded;
        uint64_t ticket = 0;
        bool replacing = false; // the rows listed before stay until the new listing arrives
        std::shared_ptr<const Rows> rows; // the listing the rows come from
        size_t rowCount = 0;              // rows inserted so far
        std::vector<int> kinds;           // per inserted row
        // By row, as far as the last row listed as a folder: a view's layout asks an index
        // of every row, each of which looks here for its parent.
        std::vector<std::unique_ptr<Node>> folders;

        std::string_view bytesAt(size_t at) const { return rows->names->at(rows->place(at)); }
        QString nameAt(size_t at) const { return rows->names->name(rows->place(at)); }
        Node *folderAt(size_t at) const;
    };
    struct Job
    {
        uint64_t ticket = 0;
        QString path;
        bool relist = false;
    };
    // What the worker handed over, taken by the main thread in the order it came.
    struct Delivery
    {
        enum class What { Rows, Kinds, Finish } what = What::Rows;
        uint64_t ticket = 0;
        std::shared_ptr<const Rows> rows; // Rows: rows[from, to) to insert
        size_t from = 0;
        size_t to = 0;
        std::vector<int> kinds; // Kinds: the kinds of the rows from `from` on
    };

    static QString pathOf(const Node *node);
    static QString pathOf(const Node *folder, size_t row);
    // The folder whose rows `parent` stands for (null: a row not asked for its rows yet).
    Node *folderOf(const QModelIndex &parent) const;
    Node *makeFolder(const QModelIndex &parent);
    int kindOf(const QModelIndex &index) const;
    QModelIndex indexOfNode(const Node *node) const;
    void startListing(Node *node, bool relist);
    void forget(Node *node);
    void resetListings(bool held);
    void runWorker();
    void listFolder(const Job &job);
    bool dropped(uint64_t ticket);
    void post(Delivery delivery);
    void receive(Delivery delivery);
    void takeDeliveries();
    void insertRows(Node *node, const std::shared_ptr<const Rows> &rows, size_t from, size_t to);
    void applyKinds(Node *node, size_t firstRow, const std::vector<int> &kinds);
    void finishListing(Node *node, uint64_t ticket);

    AppController &mDevice;
    std::unique_ptr<Node> mRoot;
    uint64_t mNextTicket = 0;
    QHash<uint64_t, Node *> mListing; // ticket -> folder awaiting rows
    std::deque<Delivery> mDeliveries; // arrived, not taken yet
    bool mTakeScheduled = false;      // a turn of the event loop will take the deliveries
    bool mHeld = false;               // holdUntilReload() until reload()
    QSet<QString> mRelistWhenListed;  // changed before they were listed: listed afresh

    std::mutex mQueueLock;
    std::condition_variable mWake;
    std::deque<Job> mQueue; // mQueueLock
    bool mQuit = false;     // mQueueLock
    uint64_t mDroppedUpTo = 0; // tickets up to this one were dropped by reload(); mQueueLock
    std::thread mWorker;
};
