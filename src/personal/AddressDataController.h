#pragma once
// The contacts list of the main window's Contacts mode, headless: it loads the device's
// contacts on a worker (doGetAddresses, holding the contacts lock for the whole load, which
// is how the messages, calls and voicemail loads wait for names), shows them in a table
// beside the list of their groups, filters them by group and search and sorts them on a
// worker, and gives them out as vCards (Copy, Copy From, drags, double-click into the
// documents folder) and as text. The widget part (personal/ui/ContactsListView) connects the views to it.
//
// Threads: every member function on the main thread. The load thread and the listing
// threads hand immutable snapshots and listings back through queued calls; a newer device
// generation or listing drops an older one's result. The load marker is set and cleared on
// the main thread; the process-wide "contacts load pending" mark (extract/ListMarks.h) is set here
// before the thread starts and ended by the thread once it holds the contacts lock.

#include "personal/FRAddressInfo.h"
#include "personal/RecordListController.h"

class AddressDataController : public RecordListController<FRAddressInfo>
{
    Q_OBJECT

public:
    // The table's columns: the contact's picture (row key "pictureData" holds its bytes,
    // "isCompany" the placeholder to draw without one) and its name with detail lines.
    static inline const QString kPictureColumn = QStringLiteral("picture");
    static inline const QString kDescriptionColumn = QStringLiteral("description");
    static inline const QString kGroupColumn = QStringLiteral("groupName");

    using ContactListing = RecordListing<FRAddressInfo>;
    using ListingPtr = RecordListingPtr<FRAddressInfo>;

    explicit AddressDataController(AppController *controller, QObject *parent = nullptr);
    ~AddressDataController() override;

    RecordTableModel *groupModel() const { return mGroupModel; }

    // --- The list-controller interface ---------------------------------------------------------
    Kind kind() const override { return Kind::Contacts; }
    bool hasData() const override;
    void refreshAddresses() override;
    void flush() override;
    int getSelectedItemsCount() const override { return int(getSelectedAddresses().size()); }
    void addressDoubleClick() override;
    int numDragging() const override { return int(mItemsToSave.size()); }
    QList<QVariantMap> dragItems() const override;
    // Copy From: the vCards of getSelectedAddresses, one after another; nothing (and the user
    // told) when there are none.
    QVariant getExportData() const override;
    // The selected contacts' file name; with no contact row but one group row selected, the
    // group's, made safe; empty when nothing is selected.
    QString defaultExportName(int format) const override;

    int numAddresses() const;
    int itemCount(const QString &) const override { return mCountCleared ? 0 : numAddresses(); }
    // A stopped session takes its counts off the status line until the list loads again.
    void clearItemCount() override { mCountCleared = true; }
    QList<FRAddressInfoPtr> displayedAddresses() const { return displayedRecords(); }
    // "All" and the groups' names, sorted case-insensitively ("All" alone before a load ends).
    QStringList allGroups() const { return mAllGroups; }

    // --- Selection ----------------------------------------------------------------------------
    // A group choice: the listing shows the chosen groups' contacts (none chosen: all).
    void setSelectedGroups(const QList<int> &groupRows);
    // The chosen group rows, kept by the group model with the groups they index.
    QList<int> selectedGroupRows() const { return mGroupModel->selectedRows(); }
    // The selected contacts; every shown contact when no contact but a group is selected.
    QList<FRAddressInfoPtr> getSelectedAddresses() const;
    QString getSelectedGroup() const;
    // The selection when "PRINT_SELECTION" is on and a contact is selected, else every shown one;
    // "picture" holds the contact's picture data.
    QList<QVariantMap> objectsForPrinting() const override;
    // The tool tip of a row: its detail lines without the name.
    QString toolTip(int row) const;
    // The table sorts by the contacts' "sortDescription" (the only sortable column).
    void sortBy(const QString &column, Qt::SortOrder order);
    Qt::SortOrder sortOrder() const { return mSortOrder; }

    // A drag or Copy of contact rows or of group rows (every contact of those groups).
    struct DragContents
    {
        QByteArray vcards;
        QString text;
        QByteArray rtf;
        QString fileName; // the promised file
        bool hasRows = false;
    };
    DragContents writeRows(const QList<int> &rows);
    DragContents writeGroupRows(const QList<int> &groupRows);
    // Copy: the contacts of the rows (of the group list when `view` is it) as vCards, text and
    // rich text.
    bool tableViewWriteRowsWithIndexesToPasteboard(QObject *view, const QList<int> &rows, QMimeData *pasteboard) override;
    // The drop asks for the promised file: the dragged vCards written into `folder` under a
    // unique name. The names written.
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString &folder);

    static ListingPtr makeListing(const QList<FRAddressInfoPtr> &contacts);

signals:
    // The group list changed or its selection was set here.
    void groupsSelected(const QList<int> &groupRows);

private:
    void showSpinner(bool on) override;
    bool isShownInWindow() const override;
    void relist() override { startListing(false); }
    void startLoad(int generation);
    void loadFinished(int generation, quint64 token, const ListingPtr &listing, const QStringList &groups, int error);
    void updateAddressTable();
    // `resort`: only the order changed (RecordListController::buildListing).
    void startListing(bool scrollToTop, bool resort = false);
    void setGroups(const QStringList &names);
    void warnContacts() const;
    DragContents dragOf(const QList<FRAddressInfoPtr> &contacts, const QString &fileName);
    QStringList currentGroups() const;

    RecordTableModel *mGroupModel;

    QStringList mAllGroups;
    QList<FRAddressInfoPtr> mItemsToSave;
    QByteArray mExportData;
    QString mPromisedName;
    bool mCountCleared = false;
};
