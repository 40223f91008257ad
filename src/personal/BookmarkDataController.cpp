#include "personal/BookmarkDataController.h"

#include "device/AppController.h"
#include "extract/BookmarkState.h"
#include "interfaces/WindowInterface.h"
#include "shell/DataLocks.h"
#include "shell/RecordTableModel.h"
#include "shell/RecordTreeModel.h"
#include "shell/VarnekLogger.h"

#include <algorithm>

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
    : RecordListController(controller, new RecordTableModel({{kLabelColumn, tr("Title")}, {kURLColumn, tr("Address")}}),
                           parent)
    , mGroupModel(new RecordTreeModel(kLabelColumn, this))
{
    reloadGroups();
}

BookmarkDataController::~BookmarkDataController() = default;

void BookmarkDataController::showSpinner(bool on)
{
    mWindow->doBookmarkSpinner(on);
}

bool BookmarkDataController::isShownInWindow() const
{
    return mWindow->isBookmarkMode();
}

bool BookmarkDataController::hasData() const
{
    return mSnapshot && mController && mController->hasBookmarkDataAlready();
}

int BookmarkDataController::numBookmarks() const
{
    // This list's own bookmarks, as for the contacts list.
    const ListingPtr snapshot = mSnapshot;
    return snapshot ? int(snapshot->records.size()) : 0;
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
    if (loadRunsFor(generation))
        return;
    mController->setDisplayedDataError(false);
    mSnapshot.reset();
    reloadGroups();
    startListing(true);
    if (!mController->deviceConnected()) {
        flush();
        return;
    }
    startLoad(generation);
    spinnerAfterDelayIfShown();
}

void BookmarkDataController::startLoad(int generation)
{
    AppController *controller = mController;
    startLoadThread(generation, "bookmarks", [this, controller, generation](quint64 token) {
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
        return MainThreadPart([this, generation, token, listing, groups, error] {
            loadFinished(generation, token, listing, groups, error);
        });
    });
}

void BookmarkDataController::loadFinished(int generation, quint64 token, const ListingPtr &listing,
                                          const QList<FRWebTreeItemPtr> &groups, int error)
{
    if (!acceptLoad(generation, token))
        return;
    mLoadError = error;
    mCountCleared = false;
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
    showLoadErrorOnce(!mSnapshot, WindowInterface::LoadKind::Bookmarks);
    reloadGroups();
    startListing(true);
    if (mWindow && !isLoading())
        showSpinner(false);
}

void BookmarkDataController::flush()
{
    dropListings();
    mSnapshot.reset();
    joinGroups({});
    reloadGroups();
    showListing(nullptr, {}, true);
    if (mWindow)
        mWindow->updateStatus();
}

// --- Listing ----------------------------------------------------------------------------------

void BookmarkDataController::startListing(bool scrollToTop, bool resort)
{
    Listing::Request request;
    const int group = mSelectedGroup;
    if (const ListingPtr snapshot = mSnapshot; snapshot && group != FRWebTreeItem::rootItem()->ID())
        request.keep = [snapshot, group](int i) { return group != 0 && snapshot->records.at(i)->isInGroup(group); };
    request.sortKey = mSortColumn;
    request.order = mSortOrder;
    buildListing(
        std::move(request), "bookmarks",
        [this, scrollToTop](const ListingPtr &snapshot, const QList<int> &rows) {
            showListing(snapshot, rows, scrollToTop);
        },
        resort);
}

void BookmarkDataController::sortBy(const QString &column, Qt::SortOrder order)
{
    mSortColumn = column == kLabelColumn || column == kURLColumn ? column : QString();
    mSortOrder = order;
    startListing(false, true);
}

// --- Selection --------------------------------------------------------------------------------

void BookmarkDataController::setSelectedGroup(int nodeID)
{
    mSelectedGroup = nodeID;
    startListing(true);
}

QList<FRBookmarkInfoPtr> BookmarkDataController::getSelectedBookmarks() const
{
    if (selectedRows().isEmpty())
        return mSelectedGroup != 0 ? displayedBookmarks() : QList<FRBookmarkInfoPtr>();
    return rowsFor(selectedRows());
}

QList<QVariantMap> BookmarkDataController::objectsForPrinting() const
{
    return mModel->rowsForPrinting(selectedRows());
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
