#include "personal/BookmarkDataController.h"

#include "personal/ListFolders.h"
#include "personal/LoadThreads.h"

#include "device/AppController.h"
#include "extract/BookmarkState.h"
#include "interfaces/WindowInterface.h"
#include "platform/MainThread.h"
#include "shell/DataLocks.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"
#include "shell/RecordTreeModel.h"
#include "shell/VarnekLogger.h"

#include <algorithm>

#include <QDir>
#include <QPointer>

#include <functional>
#include <system_error>
#include <thread>

struct BookmarkDataController::Shared
{
    std::atomic<quint64> searchGeneration{0};
};

namespace {

RecordTreeModel::Node nodeOf(const FRWebTreeItemPtr &item, int depth)
{
    RecordTreeModel::Node node{{{BookmarkDataController::kLabelColumn, item->label()},
                                {BookmarkDataController::kNodeIDKey, item->ID()}},
                               {}};
    // Trees the extraction built are shallow; the cap only guards the recursion.
    if (depth < 64)
        for (int i = 0; i < item->numChildren(); ++i)
            if (const FRWebTreeItemPtr child = item->childAtIndex(i))
                node.children.append(nodeOf(child, depth + 1));
    return node;
}

bool treeHolds(const FRWebTreeItemPtr &item, int id, int depth)
{
    if (item->ID() == id)
        return true;
    if (depth >= 64)
        return false;
    for (int i = 0; i < item->numChildren(); ++i)
        if (const FRWebTreeItemPtr child = item->childAtIndex(i); child && treeHolds(child, id, depth + 1))
            return true;
    return false;
}

} // namespace

BookmarkDataController::BookmarkDataController(AppController *controller, QObject *parent)
    : QObject(parent)
    , mController(controller)
    , mModel(new RecordTableModel({{kLabelColumn, tr("Title")}, {kURLColumn, tr("Address")}}, this))
    , mGroupModel(new RecordTreeModel(kLabelColumn, this))
    , mShared(std::make_shared<Shared>())
    , mLoadThreads(std::make_shared<LoadThreads>())
{
    reloadGroups();
}

BookmarkDataController::~BookmarkDataController()
{
    mShared->searchGeneration.fetch_add(1);
}

void BookmarkDataController::terminate()
{
    mTerminated = true;
    mShared->searchGeneration.fetch_add(1);
    mLoadThreads->waitUntilIdle();
}

bool BookmarkDataController::hasData() const
{
    return mSnapshot && mController && mController->hasBookmarkDataAlready();
}

int BookmarkDataController::numBookmarks() const
{
    return gNumBookmarks.load();
}

BookmarkDataController::ListingPtr BookmarkDataController::makeListing(const QList<FRBookmarkInfoPtr> &bookmarks)
{
    auto listing = std::make_shared<BookmarkListing>();
    for (const FRBookmarkInfoPtr &bookmark : bookmarks) {
        if (!bookmark)
            continue;
        listing->records.append(bookmark);
        listing->rows.append({{kLabelColumn, bookmark->label()}, {kURLColumn, bookmark->url()}});
        listing->searchTexts.append(bookmark->searchText());
    }
    return listing;
}

// --- Loading ----------------------------------------------------------------------------------

void BookmarkDataController::refreshBookmarks()
{
    if (!mController || mTerminated)
        return;
    const int generation = mController->deviceInstance();
    if (mBookmarkThreadRunning != 0 && mBookmarkThreadRunning == generation) {
        if (mWindow && mWindow->isBookmarkMode())
            spinnerAfterDelay();
        return;
    }
    mController->setDisplayedDataError(false);
    mSnapshot.reset();
    reloadGroups();
    startListing(true);
    if (!mController->deviceConnected()) {
        flush();
        return;
    }
    startLoad(generation);
    if (mWindow && mWindow->isBookmarkMode())
        spinnerAfterDelay();
}

void BookmarkDataController::spinnerAfterDelay()
{
    MainThread::performAfterDelay(
        50,
        [this] {
            if (mWindow && isLoading())
                mWindow->doBookmarkSpinner(true);
        },
        this);
}

void BookmarkDataController::startLoad(int generation)
{
    const quint64 token = ++mNextToken;
    mBookmarkThreadRunning = generation;
    mLoadToken = token;
    QPointer<BookmarkDataController> self(this);
    AppController *controller = mController;
    std::shared_ptr<LoadThreads> loads = mLoadThreads;
    loads->enter();
    try {
        std::thread([self, controller, loads, generation, token] {
            int error = 0;
            QList<FRWebTreeItemPtr> groups;
            ListingPtr listing;
            if (controller->doGetBookmarks(&error)) {
                // The records and their tree as that request kept them, read together.
                QList<FRBookmarkInfoPtr> records;
                {
                    std::lock_guard lock(bookmarkLock);
                    records = gBookmarks;
                    groups = gBookmarkGroups;
                }
                listing = makeListing(records);
            }
            const QString device = controller->connectedDeviceID();
            const bool current = generation == controller->deviceInstance();
            MainThread::performOnMainThread([self, generation, token, listing, groups, error] {
                if (self)
                    self->loadFinished(generation, token, listing, groups, error);
            });
            if (current && ListFolders::isPlainName(device))
                QDir(getTempDir() + device).removeRecursively();
            loads->leave();
        }).detach();
    } catch (const std::system_error &failure) {
        VarnekLog("Could not start the bookmarks load: %s", failure.what());
        loads->leave();
        mBookmarkThreadRunning = 0;
        mLoadToken = 0;
        if (mWindow)
            mWindow->doBookmarkSpinner(false);
    }
}

void BookmarkDataController::loadFinished(int generation, quint64 token, const ListingPtr &listing,
                                          const QList<FRWebTreeItemPtr> &groups, int error)
{
    // After quit the device controller may be gone already.
    if (mTerminated)
        return;
    if (token == mLoadToken) {
        mLoadToken = 0;
        mBookmarkThreadRunning = 0;
    }
    if (!mController || generation != mController->deviceInstance() || !mController->deviceConnected()) {
        if (mWindow && !isLoading())
            mWindow->doBookmarkSpinner(false);
        return;
    }
    mBookmarkError = error;
    mSnapshot = listing;
    joinGroups(listing ? groups : QList<FRWebTreeItemPtr>());
    updateBookmarkTable();
}

void BookmarkDataController::joinGroups(const QList<FRWebTreeItemPtr> &groups)
{
    // Here, on the main thread, is the only place the shared root changes.
    const FRWebTreeItemPtr root = FRWebTreeItem::flushRootItem();
    for (const FRWebTreeItemPtr &group : groups)
        if (group)
            root->addChild(group);
}

void BookmarkDataController::reloadGroups()
{
    const FRWebTreeItemPtr root = FRWebTreeItem::rootItem();
    mGroupModel->setRoots({nodeOf(root, 0)});
    // The choice survives when its node is still in the tree; else "All".
    if (mSelectedGroup == 0 || !treeHolds(root, mSelectedGroup, 0))
        mSelectedGroup = root->ID();
    emit groupsReloaded(mSelectedGroup);
}

void BookmarkDataController::updateBookmarkTable()
{
    if (!mController || !mController->deviceConnected())
        return;
    if (!mSnapshot && mBookmarkError != 0 && !mController->displayedDataError() && mWindow) {
        mController->setDisplayedDataError(true);
        mWindow->displayDownloadError(mBookmarkError);
    }
    reloadGroups();
    startListing(true);
    if (mWindow && !isLoading())
        mWindow->doBookmarkSpinner(false);
}

void BookmarkDataController::flush()
{
    mShared->searchGeneration.fetch_add(1);
    mSearching = false;
    mListingsRunning = 0;
    mSnapshot.reset();
    joinGroups({});
    reloadGroups();
    showListing(nullptr, {}, true);
    if (mWindow)
        mWindow->updateStatus();
}

// --- Listing ----------------------------------------------------------------------------------

void BookmarkDataController::startListing(bool scrollToTop)
{
    const quint64 generation = mShared->searchGeneration.fetch_add(1) + 1;
    const ListingPtr snapshot = mSnapshot;
    if (!snapshot) {
        mSearching = false;
        showListing(nullptr, {}, scrollToTop);
        return;
    }
    Listing::Request request;
    request.needle = Listing::searchForm(mCurrentSearchString);
    const int group = mSelectedGroup;
    if (group != FRWebTreeItem::rootItem()->ID())
        request.keep = [snapshot, group](int i) { return group != 0 && snapshot->records.at(i)->isInGroup(group); };
    request.sortKey = mSortColumn;
    request.order = mSortOrder;
    std::shared_ptr<Shared> shared = mShared;
    request.cancelled = [shared, generation] { return shared->searchGeneration.load() != generation; };
    QPointer<BookmarkDataController> self(this);
    ++mListingsRunning;
    const auto finish = [self, shared, snapshot, generation, scrollToTop](const QList<int> &rows) {
        // After quit the window's status would ask a device controller that may be gone.
        if (!self || self->mTerminated)
            return;
        self->mListingsRunning = qMax(0, self->mListingsRunning - 1);
        if (shared->searchGeneration.load() != generation)
            return;
        self->mSearching = false;
        self->showListing(snapshot, rows, scrollToTop);
    };
    Listing::buildOnWorker(snapshot->rows, snapshot->searchTexts, request, "bookmarks", finish);
}

void BookmarkDataController::showListing(const ListingPtr &snapshot, const QList<int> &rows, bool scrollToTop)
{
    mDisplayedSnapshot = snapshot;
    mDisplayed = snapshot ? rows : QList<int>();
    QList<QVariantMap> values;
    values.reserve(mDisplayed.size());
    for (int index : std::as_const(mDisplayed))
        values.append(snapshot->rows.at(index));
    mModel->setRows(values);
    mSelectedRows.clear();
    emit rowsSelected({}, scrollToTop && !mDisplayed.isEmpty() ? 0 : -1);
    if (mWindow) {
        mWindow->updateStatus();
        mWindow->updateToolbar();
    }
}

QList<FRBookmarkInfoPtr> BookmarkDataController::displayedBookmarks() const
{
    QList<FRBookmarkInfoPtr> bookmarks;
    if (mDisplayedSnapshot)
        for (int index : mDisplayed)
            bookmarks.append(mDisplayedSnapshot->records.at(index));
    return bookmarks;
}

void BookmarkDataController::beginSearch(const QString &text)
{
    if (mSearching)
        return;
    mCurrentSearchString = text;
    mSearching = !text.isEmpty();
    startListing(false);
}

void BookmarkDataController::cancelFindString()
{
    mSearching = false;
    mCurrentSearchString.clear();
    mShared->searchGeneration.fetch_add(1);
    mListingsRunning = 0;
}

void BookmarkDataController::sortBy(const QString &column, Qt::SortOrder order)
{
    mSortColumn = column == kLabelColumn || column == kURLColumn ? column : QString();
    mSortOrder = order;
    startListing(false);
}

// --- Selection --------------------------------------------------------------------------------

void BookmarkDataController::setSelectedRows(const QList<int> &rows)
{
    mSelectedRows.clear();
    for (int row : rows)
        if (row >= 0 && row < mDisplayed.size() && !mSelectedRows.contains(row))
            mSelectedRows.append(row);
    std::sort(mSelectedRows.begin(), mSelectedRows.end());
}

void BookmarkDataController::setSelectedGroup(int nodeID)
{
    mSelectedGroup = nodeID;
    startListing(true);
}

QList<FRBookmarkInfoPtr> BookmarkDataController::getSelectedBookmarks() const
{
    if (mSelectedRows.isEmpty())
        return mSelectedGroup != 0 ? displayedBookmarks() : QList<FRBookmarkInfoPtr>();
    QList<FRBookmarkInfoPtr> bookmarks;
    for (int row : mSelectedRows)
        if (row < mDisplayed.size())
            bookmarks.append(mDisplayedSnapshot->records.at(mDisplayed.at(row)));
    return bookmarks;
}

QList<QVariantMap> BookmarkDataController::objectsForPrinting() const
{
    return mModel->rowsForPrinting(mSelectedRows);
}

QString BookmarkDataController::toolTip(int row) const
{
    if (isLoading() || row < 0 || row >= mDisplayed.size())
        return {};
    return mDisplayedSnapshot->records.at(mDisplayed.at(row))->date();
}

QList<QVariantMap> BookmarkDataController::dragItems() const
{
    QList<QVariantMap> items;
    for (const FRBookmarkInfoPtr &bookmark : mPathsToSave)
        items.append(bookmark->info());
    return items;
}
