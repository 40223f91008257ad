#pragma once
// The call history list, headless: the main window's Call Log mode and, as a second
// instance, the call-history archive window's list. It loads the calls on a worker (the
// device's through doGetCalls once the contacts are read, so callers are named; or a backup
// on disk's, or an archive's), searches and sorts them on a worker, feeds a RecordTableModel,
// and gives the calls out as the tab-separated "Call History.txt" (Copy, drags, Export,
// double-click on several rows) or as a call-back on double-click of one. The widget part
// (personal/ui/CallListView) connects the table to it.
//
// Threads: every member function on the main thread, except the CallListController side
// (cacheDBName, setNumTotalCalls, numTotalCalls: any thread). Load, listing and backup
// threads never touch this object: they hand immutable snapshots and listings to the main
// thread, where a newer generation (device, load or search) drops an older one's result.
// The load marker is set and cleared on the main thread only.
//
// Order of a device load: refreshCalls -> (spinner after 0.05 s) -> worker: contacts barrier,
// doGetCalls, snapshot -> main: loadFinished -> updateTable -> listing worker -> main: rows
// shown, selection, status and toolbar updated.

#include "personal/CallListController.h"
#include "personal/FRCallInfo.h"
#include "personal/RecordListController.h"

#include <atomic>
#include <memory>
#include <optional>
#include <variant>

class DeviceBackup;

class CallDataController : public RecordListController<FRCallInfo>, public CallListController
{
    Q_OBJECT

public:
    // The table's columns (row keys). Each row also holds "CallProvider" (the full provider
    // identifier, for the icon drawn beside the direction image) and the sort keys.
    static inline const QString kTypeColumn = QStringLiteral("CallType");
    // The type in words ("Missed Video"), as the text export and printouts give it.
    static inline const QString kTypeWordsKey = QStringLiteral("CallTypeWords");
    static inline const QString kDateColumn = QStringLiteral("CallDate");
    static inline const QString kDurationColumn = QStringLiteral("CallDuration");
    static inline const QString kNumberColumn = QStringLiteral("CallNumber");
    static inline const QString kNameColumn = QStringLiteral("CallName");
    static inline const QString kProviderKey = QStringLiteral("CallProvider");

    using CallListing = RecordListing<FRCallInfo>;
    using ListingPtr = RecordListingPtr<FRCallInfo>;
    // A backup on disk, or an archive's device identifier.
    using Source = std::variant<std::shared_ptr<DeviceBackup>, QString>;

    explicit CallDataController(AppController *controller, QObject *parent = nullptr);
    ~CallDataController() override;

    // --- The list-controller interface ---------------------------------------------------------
    Kind kind() const override { return Kind::Calls; }
    bool hasData() const override;
    void refreshCalls(bool force) override;
    void flush() override;
    // Quit, as for every list; backup and archive loads still running are dropped too.
    void terminate() override;
    int getSelectedItemsCount() const override { return int(selectedRows().size()); }
    int getSelectedDeletableItemsCount() const override;
    void doubleClick() override;
    int numDragging() const override { return mPathsToSave.isEmpty() ? 0 : 1; }
    QList<QVariantMap> dragItems() const override;
    // Copy From: the export text of the selection (every shown call when none is selected),
    // saved as "Call History.txt".
    QVariant getExportData() const override { return exportText(selectedCalls()); }
    QString defaultExportName(int) const override { return saveName(); }

    // --- CallListController (any thread) --------------------------------------------------------
    QString archiveTableName() const override { return QStringLiteral("call"); }
    QString cacheDBName() const override;
    void setNumTotalCalls(int total) override { mNumTotalCalls.store(total); }
    int numTotalCalls() const override { return mNumTotalCalls.load(); }
    // The status line's count: the calls listed.
    int itemCount(const QString &) const override { return numTotalCalls(); }
    void clearItemCount() override { setNumTotalCalls(0); }

    // --- State ----------------------------------------------------------------------------------
    // A load runs (the marker of refreshCalls or of an archive load).
    bool isLoading() const override { return RecordListController::isLoading() || mBackupLoadsRunning > 0; }
    ListingPtr snapshot() const { return mSnapshot; }
    QList<FRCallInfoPtr> displayedCalls() const { return displayedRecords(); }

    // --- The table ------------------------------------------------------------------------------
    // The selected rows, or every shown row when none is selected.
    QList<FRCallInfoPtr> selectedCalls() const;
    // selectedCalls, with the export text (one CallDetails line per call, joined by "\n")
    // rebuilt from them for a double-click.
    QList<FRCallInfoPtr> getSelectedItems();
    static QString saveName();
    // The selection when "PRINT_SELECTION" is on and something is selected, else every shown call.
    QList<QVariantMap> objectsForPrinting() const override;
    // Sorts by the column's sort key (CallTypeSort, CallDateSort, ...); rebuilt on a worker.
    void sortBy(const QString &column, Qt::SortOrder order);
    QString sortColumn() const { return mSortColumn; }
    Qt::SortOrder sortOrder() const { return mSortOrder; }
    static QString sortKeyFor(const QString &column);

    // The call-back of one call: "skype:" with the number as shown for a Skype call,
    // "facetime:" for a video call, "tel:" otherwise, with the number's letters and digits;
    // the number percent-encoded. Empty when nothing is left to call.
    static QString callBackURL(const FRCallInfo &call);

    // A drag or Copy of rows: the export text, and the promise of "Call History.txt".
    struct DragContents
    {
        QString text;
        bool hasRows = false;
    };
    DragContents writeRows(const QList<int> &rows);
    // Copy: the rows as a drag of them carries them, without the files.
    bool tableViewWriteRowsWithIndexesToPasteboard(QObject *view, const QList<int> &rows, QMimeData *pasteboard) override;
    // The drop asks for the promised file: the export text written into `folder` under a
    // unique "Call History.txt". The names written.
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString &folder);

    // --- The archive role -------------------------------------------------------------------------
    // Loads the calls of a backup on disk (an encrypted one must be unlocked, else it lists
    // nothing) or of an archive, reselecting `selection` (by whole call id) afterwards.
    void loadBackup(const Source &source, const QList<FRCallInfoPtr> &selection = {});
    // A finished backup of the device: its calls go into the device's archive (on a thread of
    // its own; the listed backup takes its fresh keybag first).
    void processCallDataForThread(const QString &backupPath);
    // The calls of a backup on disk (worker thread; takes the backup lock). Names come from
    // the backup's own contacts; cacheDBName becomes "callbackup" + the folder's name.
    QList<FRCallInfoPtr> processCallData(DeviceBackup &backup, int *error);
    // Rebuilds the listing; `select` rows (by whole call id) are selected afterwards.
    void updateTable(const std::optional<QList<FRCallInfoPtr>> &select);
    // The edit queue deletes and restores rows: matched by the whole "Call ID"; the device's
    // calls kept for the connection leave them out too (extract/ListMarks.h), so a refresh
    // keeps them hidden.
    void deleteItem(const FRCallInfoPtr &call);
    void addBackItem(const FRCallInfoPtr &call);

    // Builds the snapshot of calls (rows, sort keys, search texts). Any thread.
    static ListingPtr makeListing(const QList<FRCallInfoPtr> &calls);

private:
    struct Shared;
    void showSpinner(bool on) override;
    bool isShownInWindow() const override;
    void relist() override { startListing(std::nullopt); }
    void startLoad(int generation);
    void loadFinished(int generation, quint64 token, const ListingPtr &listing, int error);
    // `resort`: only the order changed (RecordListController::buildListing).
    void startListing(const std::optional<QList<FRCallInfoPtr>> &select, bool resort = false);
    void showListing(const ListingPtr &snapshot, const QList<int> &rows,
                     const std::optional<QList<FRCallInfoPtr>> &select);
    void replaceCalls(QList<FRCallInfoPtr> calls);
    QString exportText(const QList<FRCallInfoPtr> &calls) const;
    bool isDeviceList() const;

    std::shared_ptr<Shared> mShared;

    QList<FRCallInfoPtr> mPathsToSave;
    QString mExportData;
    int mBackupLoadsRunning = 0;
    bool mArchiveList = false; // loaded from a backup or an archive, never from the device
    std::atomic<int> mNumTotalCalls{0};
    QString mSortColumn = kDateColumn;
};
