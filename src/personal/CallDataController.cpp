#include "personal/CallDataController.h"

#include "personal/CallDataShared.h"
#include "personal/ListFolders.h"
#include "personal/LoadThreads.h"

#include "device/AppController.h"
#include "extract/ListMarks.h"
#include "interfaces/WindowInterface.h"
#include "platform/MainThread.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"
#include "shell/VarnekLogger.h"

#include <algorithm>

#include <QDir>
#include <QPointer>
#include <QSet>

#include <system_error>
#include <thread>

CallDataController::CallDataController(AppController *controller, QObject *parent)
    : QObject(parent)
    , mController(controller)
    , mModel(new RecordTableModel({{kTypeColumn, tr("Type")},
                                   {kDateColumn, tr("Date")},
                                   {kDurationColumn, tr("Duration")},
                                   {kNumberColumn, tr("Number")},
                                   {kNameColumn, tr("Name")}},
                                  this))
    , mShared(std::make_shared<Shared>())
    , mLoadThreads(std::make_shared<LoadThreads>())
{
}

CallDataController::~CallDataController()
{
    // Running listings stop at their next rows; loads find their result dropped.
    mShared->searchGeneration.fetch_add(1);
    mShared->loadEpoch.fetch_add(1);
}

void CallDataController::terminate()
{
    mTerminated = true;
    mShared->searchGeneration.fetch_add(1);
    mShared->loadEpoch.fetch_add(1);
    mLoadThreads->waitUntilIdle();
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
    if (mCallsThreadRunning != 0 && mCallsThreadRunning == generation) {
        if (mWindow && mWindow->isCallMode())
            spinnerAfterDelay();
        return;
    }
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
    if (mWindow && mWindow->isCallMode())
        spinnerAfterDelay();
}

void CallDataController::spinnerAfterDelay()
{
    MainThread::performAfterDelay(
        50,
        [this] {
            if (mWindow && isLoading())
                mWindow->doCallSpinner(true);
        },
        this);
}

void CallDataController::startLoad(int generation)
{
    const quint64 token = ++mNextToken;
    mCallsThreadRunning = generation;
    mLoadToken = token;
    QPointer<CallDataController> self(this);
    std::shared_ptr<Shared> shared = mShared;
    AppController *controller = mController;
    std::shared_ptr<LoadThreads> loads = mLoadThreads;
    loads->enter();
    try {
        std::thread([self, shared, controller, loads, generation, token] {
            int error = 0;
            VarnekLog("loadCallOnThread waiting on address lock");
            {
                // Callers are named from the contacts: a contacts load the window started
                // first ends before the calls are read.
                auto barrier = controller->waitUntilAddressesFinishAndLock();
                AppController::unlockAddresses(barrier);
            }
            const QString device = controller->connectedDeviceID();
            shared->setCacheDBName(device);
            ListingPtr listing;
            if (controller->cancellingBackup() || generation != controller->deviceInstance()) {
                VarnekLog("cancellingBackup in loadCallOnThread");
            } else {
                VarnekLog("loadCallOnThread proceeding");
                if (const RecordSnapshot<FRCallInfo> calls = controller->doGetCalls(&error))
                    listing = makeListing(*calls);
            }
            const bool current = controller->deviceConnected() && generation == controller->deviceInstance();
            MainThread::performOnMainThread([self, generation, token, listing, error] {
                if (self)
                    self->loadFinished(generation, token, listing, error);
            });
            if (current && ListFolders::isPlainName(device))
                QDir(getTempDir() + device).removeRecursively();
            loads->leave();
        }).detach();
    } catch (const std::system_error &failure) {
        VarnekLog("Could not start the calls load: %s", failure.what());
        loads->leave();
        mCallsThreadRunning = 0;
        mLoadToken = 0;
        if (mWindow)
            mWindow->doCallSpinner(false);
    }
}

void CallDataController::loadFinished(int generation, quint64 token, const ListingPtr &listing, int error)
{
    // After quit the device controller may be gone already.
    if (mTerminated)
        return;
    if (token == mLoadToken) {
        mLoadToken = 0;
        mCallsThreadRunning = 0;
    }
    if (!mController || !mController->deviceConnected() || generation != mController->deviceInstance()) {
        VarnekLog("decided not to update the calls table");
        if (mWindow && !isLoading())
            mWindow->doCallSpinner(false);
        return;
    }
    mCallError = error;
    mSnapshot = listing;
    updateTable(std::nullopt);
    if (mWindow)
        mWindow->updateCallArchive();
}

void CallDataController::flush()
{
    VarnekLog("calls flush");
    mShared->loadEpoch.fetch_add(1);
    mShared->searchGeneration.fetch_add(1);
    mSearching = false;
    mListingsRunning = 0;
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
    if (mController && !mSnapshot && mCallError != 0 && !mController->displayedDataError() && mWindow) {
        mController->setDisplayedDataError(true);
        mWindow->displayDownloadError(mCallError);
    }
    startListing(select);
    if (mWindow && !isLoading())
        mWindow->doCallSpinner(false);
}

void CallDataController::startListing(const std::optional<QList<FRCallInfoPtr>> &select)
{
    const quint64 generation = mShared->searchGeneration.fetch_add(1) + 1;
    const ListingPtr snapshot = mSnapshot;
    if (!snapshot) {
        mSearching = false;
        showListing(nullptr, {}, select);
        return;
    }
    Listing::Request request;
    request.needle = Listing::searchForm(mCurrentSearchString);
    request.sortKey = sortKeyFor(mSortColumn);
    request.order = mSortOrder;
    std::shared_ptr<Shared> shared = mShared;
    request.cancelled = [shared, generation] { return shared->searchGeneration.load() != generation; };
    QPointer<CallDataController> self(this);
    ++mListingsRunning;
    const auto finish = [self, shared, snapshot, select, generation](const QList<int> &rows) {
        // After quit the window's status would ask a device controller that may be gone.
        if (!self || self->mTerminated)
            return;
        self->mListingsRunning = qMax(0, self->mListingsRunning - 1);
        if (shared->searchGeneration.load() != generation)
            return; // a newer listing owns the table
        self->mSearching = false;
        self->showListing(snapshot, rows, select);
    };
    Listing::buildOnWorker(snapshot->rows, snapshot->searchTexts, request, "calls", finish);
}

void CallDataController::showListing(const ListingPtr &snapshot, const QList<int> &rows,
                                     const std::optional<QList<FRCallInfoPtr>> &select)
{
    const int before = int(mDisplayed.size());
    mDisplayedSnapshot = snapshot;
    mDisplayed = snapshot ? rows : QList<int>();
    QList<QVariantMap> values;
    values.reserve(mDisplayed.size());
    for (int index : std::as_const(mDisplayed))
        values.append(snapshot->rows.at(index));
    mModel->setRows(values);
    mSelectedRows.clear();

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
    emit rowsSelected(selected, scrollTo);
    setSelectedRows(selected);
    if (mWindow) {
        mWindow->updateStatus();
        mWindow->updateToolbar();
    }
}

QList<FRCallInfoPtr> CallDataController::displayedCalls() const
{
    QList<FRCallInfoPtr> calls;
    if (!mDisplayedSnapshot)
        return calls;
    calls.reserve(mDisplayed.size());
    for (int index : mDisplayed)
        calls.append(mDisplayedSnapshot->records.at(index));
    return calls;
}

void CallDataController::sortBy(const QString &column, Qt::SortOrder order)
{
    mSortColumn = sortKeyFor(column) == QLatin1String("CallDateSort") ? kDateColumn : column;
    mSortOrder = order;
    startListing(std::nullopt);
}

void CallDataController::beginSearch(const QString &text)
{
    if (mSearching)
        return;
    mCurrentSearchString = text;
    mSearching = !text.isEmpty();
    startListing(std::nullopt);
}

void CallDataController::cancelFindString()
{
    mSearching = false;
    mCurrentSearchString.clear();
    mShared->searchGeneration.fetch_add(1);
    mListingsRunning = 0;
}

// --- Selection --------------------------------------------------------------------------------

void CallDataController::setSelectedRows(const QList<int> &rows)
{
    mSelectedRows.clear();
    for (int row : rows)
        if (row >= 0 && row < mDisplayed.size() && !mSelectedRows.contains(row))
            mSelectedRows.append(row);
    std::sort(mSelectedRows.begin(), mSelectedRows.end());
}

int CallDataController::getSelectedDeletableItemsCount() const
{
    return int(mSelectedRows.size());
}

QList<FRCallInfoPtr> CallDataController::rowsFor(const QList<int> &rows) const
{
    QList<FRCallInfoPtr> calls;
    if (!mDisplayedSnapshot)
        return calls;
    for (int row : rows)
        if (row >= 0 && row < mDisplayed.size())
            calls.append(mDisplayedSnapshot->records.at(mDisplayed.at(row)));
    return calls;
}

QList<FRCallInfoPtr> CallDataController::selectedCalls() const
{
    return mSelectedRows.isEmpty() ? displayedCalls() : rowsFor(mSelectedRows);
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
    QList<QVariantMap> rows = mModel->rowsForPrinting(mSelectedRows);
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
    if (isDeviceList())
        HiddenCalls::hide(id, true);
    replaceCalls(std::move(calls));
}

void CallDataController::addBackItem(const FRCallInfoPtr &call)
{
    if (!call)
        return;
    QList<FRCallInfoPtr> calls = mSnapshot ? mSnapshot->records : QList<FRCallInfoPtr>();
    calls.append(call);
    mNumTotalCalls.fetch_add(1);
    if (isDeviceList())
        HiddenCalls::hide(call->keyString(), false);
    replaceCalls(std::move(calls));
}
