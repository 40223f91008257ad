#include "personal/CallDataController.h"

#include "personal/CallDataShared.h"

#include "device/AppController.h"
#include "extract/ListMarks.h"
#include "interfaces/WindowInterface.h"
#include "shell/RecordTableModel.h"
#include "shell/VarnekLogger.h"

#include <QSet>

CallDataController::CallDataController(AppController *controller, QObject *parent)
    : RecordListController(controller,
                           new RecordTableModel({{kTypeColumn, tr("Type")},
                                                 {kDateColumn, tr("Date")},
                                                 {kDurationColumn, tr("Duration")},
                                                 {kNumberColumn, tr("Number")},
                                                 {kNameColumn, tr("Name")}}),
                           parent)
    , mShared(std::make_shared<Shared>())
{
}

CallDataController::~CallDataController()
{
    // Backup and archive loads find their result dropped.
    mShared->loadEpoch.fetch_add(1);
}

void CallDataController::terminate()
{
    mShared->loadEpoch.fetch_add(1);
    RecordListController::terminate();
}

void CallDataController::showSpinner(bool on)
{
    mWindow->doCallSpinner(on);
}

bool CallDataController::isShownInWindow() const
{
    return mWindow->isCallMode();
}

QString CallDataController::cacheDBName() const
{
    return mShared->cacheDBName();
}

bool CallDataController::hasData() const
{
    if (!mSnapshot)
        return false;
    return mArchiveList || (mController && mController->hasCallDataAlready());
}

bool CallDataController::isDeviceList() const
{
    return !mArchiveList;
}

CallDataController::ListingPtr CallDataController::makeListing(const QList<FRCallInfoPtr> &calls)
{
    auto listing = std::make_shared<CallListing>();
    listing->records.reserve(calls.size());
    listing->rows.reserve(calls.size());
    listing->searchTexts.reserve(calls.size());
    for (const FRCallInfoPtr &call : calls) {
        if (!call)
            continue;
        listing->records.append(call);
        const QVariant provider = call->CallProvider();
        listing->rows.append({{kTypeColumn, call->callTypeImageName()},
                              {kTypeWordsKey, call->CallStatus()},
                              {kProviderKey, provider.isValid() ? provider.toString() : QString()},
                              {kDateColumn, call->CallDate()},
                              {kDurationColumn, call->CallDuration()},
                              {kNumberColumn, call->CallNumber()},
                              {kNameColumn, call->CallName()},
                              {QStringLiteral("CallTypeSort"), call->CallTypeSort()},
                              {QStringLiteral("CallDateSort"), call->CallDateSort()},
                              {QStringLiteral("CallDurationSort"), call->CallDurationSort()},
                              {QStringLiteral("CallNumberSort"), call->CallNumberSort()},
                              {QStringLiteral("CallNameSort"), call->CallNameSort()}});
        listing->searchTexts.append(call->searchText());
    }
    return listing;
}

QString CallDataController::sortKeyFor(const QString &column)
{
    if (column == kTypeColumn || column == kDateColumn || column == kDurationColumn || column == kNumberColumn
        || column == kNameColumn)
        return column + QStringLiteral("Sort");
    return QStringLiteral("CallDateSort");
}

// --- Loading from the device ---------------------------------------------------------------------

void CallDataController::refreshCalls(bool force)
{
    if (!mController || mTerminated)
        return;
    VarnekLog("refreshCalls");
    const int generation = mController->deviceInstance();
    if (loadRunsFor(generation))
        return;
    if (!force && !mSnapshot)
        return;
    mController->setDisplayedDataError(false);
    if (force)
        mSnapshot.reset();
    mArchiveList = false;
    startListing(std::nullopt);
    if (!mController->deviceConnected()) {
        flush();
        return;
    }
    startLoad(generation);
    spinnerAfterDelayIfShown();
}

void CallDataController::startLoad(int generation)
{
    std::shared_ptr<Shared> shared = mShared;
    AppController *controller = mController;
    startLoadThread(generation, "calls", [this, shared, controller, generation](quint64 token) {
        int error = 0;
        VarnekLog("loadCallOnThread waiting on address lock");
        {
            // Callers are named from the contacts: a contacts load the window started
            // first ends before the calls are read.
            auto barrier = controller->waitUntilAddressesFinishAndLock();
            AppController::unlockAddresses(barrier);
        }
        shared->setCacheDBName(controller->connectedDeviceID());
        ListingPtr listing;
        if (controller->cancellingBackup() || generation != controller->deviceInstance()) {
            VarnekLog("cancellingBackup in loadCallOnThread");
        } else {
            VarnekLog("loadCallOnThread proceeding");
            if (const RecordSnapshot<FRCallInfo> calls = controller->doGetCalls(&error))
                listing = makeListing(*calls);
        }
        return MainThreadPart([this, generation, token, listing, error] {
            loadFinished(generation, token, listing, error);
        });
    });
}

void CallDataController::loadFinished(int generation, quint64 token, const ListingPtr &listing, int error)
{
    if (!acceptLoad(generation, token, "decided not to update the calls table"))
        return;
    mLoadError = error;
    mSnapshot = listing;
    updateTable(std::nullopt);
    if (mWindow)
        mWindow->updateCallArchive();
}

void CallDataController::flush()
{
    VarnekLog("calls flush");
    mShared->loadEpoch.fetch_add(1);
    dropListings();
    mSnapshot.reset();
    if (isDeviceList() && mController)
        HiddenCalls::clear();
    showListing(nullptr, {}, std::nullopt);
    if (mWindow)
        mWindow->updateStatus();
}

// --- Listing ----------------------------------------------------------------------------------

void CallDataController::updateTable(const std::optional<QList<FRCallInfoPtr>> &select)
{
    showLoadErrorOnce(!mSnapshot, WindowInterface::LoadKind::CallLog);
    startListing(select);
    if (mWindow && !isLoading())
        showSpinner(false);
}

void CallDataController::startListing(const std::optional<QList<FRCallInfoPtr>> &select,
                                      bool resort)
{
    Listing::Request request;
    request.sortKey = sortKeyFor(mSortColumn);
    request.order = mSortOrder;
    buildListing(
        std::move(request), "calls",
        [this, select](const ListingPtr &snapshot, const QList<int> &rows) {
            showListing(snapshot, rows, select);
        },
        resort);
}

void CallDataController::showListing(const ListingPtr &snapshot, const QList<int> &rows,
                                     const std::optional<QList<FRCallInfoPtr>> &select)
{
    const int before = int(mDisplayed.size());
    setDisplayed(snapshot, rows);

    QList<int> selected;
    int scrollTo = -1;
    if (select && !select->isEmpty()) {
        QSet<QString> wanted;
        for (const FRCallInfoPtr &call : *select)
            if (call)
                wanted.insert(call->keyString());
        for (int row = 0; row < mDisplayed.size(); ++row)
            if (wanted.contains(mDisplayedSnapshot->records.at(mDisplayed.at(row))->keyString()))
                selected.append(row);
        if (!selected.isEmpty())
            scrollTo = selected.first();
    } else if (mDisplayed.size() != before && !mDisplayed.isEmpty()) {
        scrollTo = 0;
    }
    announceRows(selected, scrollTo);
}

void CallDataController::sortBy(const QString &column, Qt::SortOrder order)
{
    mSortColumn = sortKeyFor(column) == QLatin1String("CallDateSort") ? kDateColumn : column;
    mSortOrder = order;
    startListing(std::nullopt, true);
}

// --- Selection --------------------------------------------------------------------------------

int CallDataController::getSelectedDeletableItemsCount() const
{
    return int(selectedRows().size());
}

QList<FRCallInfoPtr> CallDataController::selectedCalls() const
{
    return selectedRows().isEmpty() ? displayedCalls() : rowsFor(selectedRows());
}

QList<FRCallInfoPtr> CallDataController::getSelectedItems()
{
    const QList<FRCallInfoPtr> calls = selectedCalls();
    mExportData = exportText(calls);
    return calls;
}

QList<QVariantMap> CallDataController::objectsForPrinting() const
{
    // Paper shows the type in words where the window draws its arrow.
    QList<QVariantMap> rows = mModel->rowsForPrinting(selectedRows());
    for (QVariantMap &row : rows)
        row.insert(kTypeColumn, row.value(kTypeWordsKey));
    return rows;
}

QList<QVariantMap> CallDataController::dragItems() const
{
    QList<QVariantMap> items;
    for (const FRCallInfoPtr &call : mPathsToSave)
        items.append(call->info());
    return items;
}

// --- Edits -----------------------------------------------------------------------------------

void CallDataController::replaceCalls(QList<FRCallInfoPtr> calls)
{
    mSnapshot = makeListing(calls);
}

void CallDataController::deleteItem(const FRCallInfoPtr &call)
{
    if (!call || !mSnapshot)
        return;
    const QString id = call->keyString();
    QList<FRCallInfoPtr> calls = mSnapshot->records;
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (calls.at(i)->keyString() == id) {
            calls.removeAt(i);
            mNumTotalCalls.fetch_sub(1);
            break;
        }
    if (isDeviceList() && mController)
        HiddenCalls::hide(mController->connectedDeviceID(), id, true);
    replaceCalls(std::move(calls));
}

void CallDataController::addBackItem(const FRCallInfoPtr &call)
{
    if (!call)
        return;
    QList<FRCallInfoPtr> calls = mSnapshot ? mSnapshot->records : QList<FRCallInfoPtr>();
    calls.append(call);
    mNumTotalCalls.fetch_add(1);
    if (isDeviceList() && mController)
        HiddenCalls::hide(mController->connectedDeviceID(), call->keyString(), false);
    replaceCalls(std::move(calls));
}
