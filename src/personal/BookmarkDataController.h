#pragma once
// The Safari list of the main window's Bookmarks mode, headless: it loads the open pages,
// history and bookmarks on a worker (doGetBookmarks), hangs their group tree under the shared
// root FRWebTreeItem (on the main thread only, where the outline reads it), shows the
// records of the chosen group that match the search (listed and sorted on a worker), opens
// web addresses in the browser on double-click and gives the records out as ".webloc" files
// (through the window's export engine), links and text. The widget part
// (personal/ui/BookmarksListView) connects the outline and the table to it.
//
// Threads: every member function on the main thread; load and listing threads hand
// immutable snapshots back through queued calls, dropped when the device changed or a newer
// listing began. The load marker is set and cleared on the main thread.

#include "device/DownloadItem.h"
#include "personal/FRBookmarkInfo.h"
#include "personal/FRWebTreeItem.h"
#include "personal/RecordListController.h"

class RecordTreeModel;

class BookmarkDataController : public RecordListController<FRBookmarkInfo>
{
    Q_OBJECT

public:
    static inline const QString kLabelColumn = QStringLiteral("label");
    static inline const QString kURLColumn = QStringLiteral("url");
    // Outline nodes carry their "label" and their node number "ID".
    static inline const QString kNodeIDKey = QStringLiteral("ID");
    // At most this many bookmarks open at once on a double-click.
    static constexpr int kMaxOpened = 20;

    using BookmarkListing = RecordListing<FRBookmarkInfo>;
    using ListingPtr = RecordListingPtr<FRBookmarkInfo>;

    explicit BookmarkDataController(AppController *controller, QObject *parent = nullptr);
    ~BookmarkDataController() override;

    RecordTreeModel *groupModel() const { return mGroupModel; }

    // --- The list-controller interface ---------------------------------------------------------
    Kind kind() const override { return Kind::Bookmarks; }
    bool hasData() const override;
    void refreshBookmarks() override;
    void flush() override;
    int getSelectedItemsCount() const override { return int(getSelectedBookmarks().size()); }
    void bookmarkDoubleClick() override;
    int numDragging() const override { return int(mPathsToSave.size()); }
    QList<QVariantMap> dragItems() const override;
    // Copy From: the selected bookmarks (getSelectedBookmarks) as the export engine writes
    // them, named uniquely among themselves.
    QList<DownloadItem> selectedDownloadItems() const override;

    int numBookmarks() const;
    int itemCount(const QString &) const override { return mCountCleared ? 0 : numBookmarks(); }
    // A stopped session takes its counts off the status line until the list loads again.
    void clearItemCount() override { mCountCleared = true; }
    QList<FRBookmarkInfoPtr> displayedBookmarks() const { return displayedRecords(); }

    // --- Selection ----------------------------------------------------------------------------
    // The outline's choice: a node number (the root's lists every record; 0: none, an empty table).
    void setSelectedGroup(int nodeID);
    int selectedGroup() const { return mSelectedGroup; }
    // Every shown row when no row but a group is selected, else the selected rows.
    QList<FRBookmarkInfoPtr> getSelectedBookmarks() const;
    QList<QVariantMap> objectsForPrinting() const override;
    // The tool tip of a row: its date.
    QString toolTip(int row) const;
    void sortBy(const QString &column, Qt::SortOrder order);
    QString sortColumn() const { return mSortColumn; }
    Qt::SortOrder sortOrder() const { return mSortOrder; }

    // Whether a double-click opens the address: http, https and ftp only.
    static bool isOpenable(const QString &url);

    // A drag or Copy of rows: the addresses as text, the labels linked as rich text, and the
    // promise of one ".webloc" file each (unique names within the drag).
    struct DragContents
    {
        QString text;
        QByteArray rtf;
        QStringList promisedFiles;
        bool hasRows = false;
    };
    DragContents writeRows(const QList<int> &rows);
    // Copy: the rows as a drag of them carries them, without the files.
    bool tableViewWriteRowsWithIndexesToPasteboard(QObject *view, const QList<int> &rows, QMimeData *pasteboard) override;
    // The dragged bookmarks as the export engine writes them.
    QList<DownloadItem> promisedItems() const;
    // A drop into `folder`: the window's export engine writes the files. Their final names.
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString &folder);

    static ListingPtr makeListing(const QList<FRBookmarkInfoPtr> &bookmarks);

signals:
    // The outline was rebuilt: select the node `nodeID` and expand its first rows.
    void groupsReloaded(int nodeID);

private:
    void showSpinner(bool on) override;
    bool isShownInWindow() const override;
    void relist() override { startListing(false); }
    void startLoad(int generation);
    void loadFinished(int generation, quint64 token, const ListingPtr &listing,
                      const QList<FRWebTreeItemPtr> &groups, int error);
    void updateBookmarkTable();
    void joinGroups(const QList<FRWebTreeItemPtr> &groups);
    void reloadGroups();
    // `resort`: only the order changed (RecordListController::buildListing).
    void startListing(bool scrollToTop, bool resort = false);
    // Copies of `bookmarks` whose ".webloc" names differ from one another ("Home",
    // "Home-1"); the listed records keep their own.
    static QList<FRBookmarkInfoPtr> namedCopies(const QList<FRBookmarkInfoPtr> &bookmarks);

    RecordTreeModel *mGroupModel;

    int mSelectedGroup = 0;
    QList<FRBookmarkInfoPtr> mPathsToSave;
    QString mSortColumn;
    bool mCountCleared = false;
};
