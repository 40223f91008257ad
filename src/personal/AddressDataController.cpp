#include "personal/AddressDataController.h"

#include "personal/ListFolders.h"
#include "personal/LoadThreads.h"

#include "device/AppController.h"
#include "extract/AddressBookState.h"
#include "extract/ListMarks.h"
#include "interfaces/WindowInterface.h"
#include "platform/MainThread.h"
#include "shell/DataLocks.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <algorithm>
#include <system_error>
#include <thread>

struct AddressDataController::Shared
{
    std::atomic<quint64> searchGeneration{0};
};

namespace {

// "All" as the contact records name it, so a record is in it whatever its groups.
QString allName()
{
    return QCoreApplication::translate("FRAddressInfo", "All");
}

} // namespace

AddressDataController::AddressDataController(AppController *controller, QObject *parent)
    : QObject(parent)
    , mController(controller)
    , mModel(new RecordTableModel({{kPictureColumn, QString()}, {kDescriptionColumn, tr("Name")}}, this))
    , mGroupModel(new RecordTableModel({{kGroupColumn, tr("Group")}}, this))
    , mShared(std::make_shared<Shared>())
    , mLoadThreads(std::make_shared<LoadThreads>())
{
    setGroups({});
}

AddressDataController::~AddressDataController()
{
    mShared->searchGeneration.fetch_add(1);
}

void AddressDataController::terminate()
{
    mTerminated = true;
    mShared->searchGeneration.fetch_add(1);
    mLoadThreads->waitUntilIdle();
}

bool AddressDataController::hasData() const
{
    return mSnapshot && mController && mController->hasAddressDataAlready();
}

int AddressDataController::numAddresses() const
{
    return gNumAddresses.load();
}

AddressDataController::ListingPtr AddressDataController::makeListing(const QList<FRAddressInfoPtr> &contacts)
{
    auto listing = std::make_shared<ContactListing>();
    for (const FRAddressInfoPtr &contact : contacts) {
        if (!contact)
            continue;
        listing->records.append(contact);
        listing->rows.append({{kPictureColumn, QString()},
                              {QStringLiteral("pictureData"), contact->pictureData()},
                              {QStringLiteral("isCompany"), contact->isCompany()},
                              {QStringLiteral("displayName"), contact->displayName()},
                              {kDescriptionColumn, contact->description()},
                              {QStringLiteral("sortDescription"), contact->sortDescription()}});
        listing->searchTexts.append(contact->searchText());
    }
    return listing;
}

// --- Loading ----------------------------------------------------------------------------------

void AddressDataController::refreshAddresses()
{
    if (!mController || mTerminated)
        return;
    VarnekLog("refreshAddresses");
    const int generation = mController->deviceInstance();
    if (mAddressThreadRunning != 0 && mAddressThreadRunning == generation) {
        if (mWindow && mWindow->isAddressMode())
            spinnerAfterDelay();
        return;
    }
    mController->setDisplayedDataError(false);
    mSnapshot.reset();
    setGroups({});
    startListing(true);
    if (!mController->deviceConnected()) {
        VarnekLog("not connected so flush addresses");
        flush();
        return;
    }
    startLoad(generation);
    if (mWindow && mWindow->isAddressMode())
        spinnerAfterDelay();
}

void AddressDataController::spinnerAfterDelay()
{
    MainThread::performAfterDelay(
        50,
        [this] {
            if (mWindow && isLoading())
                mWindow->doAddressSpinner(true);
        },
        this);
}

void AddressDataController::startLoad(int generation)
{
    const quint64 token = ++mNextToken;
    mAddressThreadRunning = generation;
    mLoadToken = token;
    // Calls and messages loads started after this one wait for it, even before its thread
    // holds the contacts lock.
    AddressLoads::markPending();
    QPointer<AddressDataController> self(this);
    AppController *controller = mController;
    std::shared_ptr<LoadThreads> loads = mLoadThreads;
    loads->enter();
    try {
        std::thread([self, controller, loads, generation, token] {
            int error = 0;
            ListingPtr listing;
            QStringList groups;
            {
                std::lock_guard contacts(addressLock);
                AddressLoads::started();
                VarnekLog("loadAddressesOnThread passed lock");
                if (generation == controller->deviceInstance()) {
                    if (const RecordSnapshot<FRAddressInfo> read = controller->doGetAddresses(&error)) {
                        listing = makeListing(*read);
                        // The groups of that run: only a contacts run replaces them, and this
                        // thread still holds the contacts lock.
                        std::lock_guard local(localLock);
                        for (const GBGroupPtr &group : std::as_const(gGroups))
                            if (group && !groups.contains(group->name()))
                                groups.append(group->name());
                    }
                    VarnekLog("done doGetAddresses");
                }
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
        VarnekLog("Could not start the contacts load: %s", failure.what());
        loads->leave();
        AddressLoads::started();
        mAddressThreadRunning = 0;
        mLoadToken = 0;
        if (mWindow)
            mWindow->doAddressSpinner(false);
    }
}

void AddressDataController::loadFinished(int generation, quint64 token, const ListingPtr &listing,
                                         const QStringList &groups, int error)
{
    // After quit the device controller may be gone already.
    if (mTerminated)
        return;
    if (token == mLoadToken) {
        mLoadToken = 0;
        mAddressThreadRunning = 0;
    }
    if (!mController || generation != mController->deviceInstance() || !mController->deviceConnected()) {
        VarnekLog("decided not to updateAddressTable");
        if (mWindow && !isLoading())
            mWindow->doAddressSpinner(false);
        return;
    }
    mAddressError = error;
    mSnapshot = listing;
    setGroups(listing ? groups : QStringList());
    updateAddressTable();
}

void AddressDataController::updateAddressTable()
{
    if (!mController || !mController->deviceConnected())
        return;
    if (!mSnapshot && mAddressError != 0 && !mController->displayedDataError() && mWindow) {
        mController->setDisplayedDataError(true);
        mWindow->displayDownloadError(mAddressError);
    }
    // "All" is chosen after every load.
    mSelectedGroupRows = {0};
    emit groupsSelected(mSelectedGroupRows);
    startListing(true);
    if (mWindow && !isLoading())
        mWindow->doAddressSpinner(false);
}

void AddressDataController::flush()
{
    VarnekLog("address flush");
    mShared->searchGeneration.fetch_add(1);
    mSearching = false;
    mListingsRunning = 0;
    mSnapshot.reset();
    setGroups({});
    showListing(nullptr, {}, true);
    if (mWindow)
        mWindow->updateStatus();
}

void AddressDataController::setGroups(const QStringList &names)
{
    QStringList sorted = names;
    sorted.removeAll(QString());
    std::sort(sorted.begin(), sorted.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    mAllGroups = QStringList{allName()} + sorted;
    QList<QVariantMap> rows;
    for (const QString &name : std::as_const(mAllGroups))
        rows.append({{kGroupColumn, name}});
    mGroupModel->setRows(rows);
    mSelectedGroupRows.clear();
}

// --- Listing ----------------------------------------------------------------------------------

QStringList AddressDataController::currentGroups() const
{
    QStringList names;
    for (int row : mSelectedGroupRows)
        if (row >= 0 && row < mAllGroups.size())
            names.append(mAllGroups.at(row));
    return names;
}

void AddressDataController::startListing(bool scrollToTop)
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
    const QStringList groups = currentGroups();
    if (!groups.isEmpty())
        request.keep = [snapshot, groups](int i) { return snapshot->records.at(i)->isInGroups(groups); };
    request.sortKey = QStringLiteral("sortDescription");
    request.order = mSortOrder;
    std::shared_ptr<Shared> shared = mShared;
    request.cancelled = [shared, generation] { return shared->searchGeneration.load() != generation; };
    QPointer<AddressDataController> self(this);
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
    Listing::buildOnWorker(snapshot->rows, snapshot->searchTexts, request, "contacts", finish);
}

void AddressDataController::showListing(const ListingPtr &snapshot, const QList<int> &rows, bool scrollToTop)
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

QList<FRAddressInfoPtr> AddressDataController::displayedAddresses() const
{
    QList<FRAddressInfoPtr> contacts;
    if (mDisplayedSnapshot)
        for (int index : mDisplayed)
            contacts.append(mDisplayedSnapshot->records.at(index));
    return contacts;
}

void AddressDataController::beginSearch(const QString &text)
{
    if (mSearching)
        return;
    mCurrentSearchString = text;
    mSearching = !text.isEmpty();
    startListing(false);
}

void AddressDataController::cancelFindString()
{
    mSearching = false;
    mCurrentSearchString.clear();
    mShared->searchGeneration.fetch_add(1);
    mListingsRunning = 0;
}

void AddressDataController::sortBy(const QString &, Qt::SortOrder order)
{
    mSortOrder = order;
    startListing(false);
}

// --- Selection --------------------------------------------------------------------------------

void AddressDataController::setSelectedRows(const QList<int> &rows)
{
    mSelectedRows.clear();
    for (int row : rows)
        if (row >= 0 && row < mDisplayed.size() && !mSelectedRows.contains(row))
            mSelectedRows.append(row);
    std::sort(mSelectedRows.begin(), mSelectedRows.end());
}

void AddressDataController::setSelectedGroups(const QList<int> &groupRows)
{
    QList<int> rows;
    for (int row : groupRows)
        if (row >= 0 && row < mAllGroups.size() && !rows.contains(row))
            rows.append(row);
    std::sort(rows.begin(), rows.end());
    mSelectedGroupRows = rows;
    startListing(true);
}

QList<FRAddressInfoPtr> AddressDataController::getSelectedAddresses() const
{
    if (mSelectedRows.isEmpty())
        return mSelectedGroupRows.isEmpty() ? QList<FRAddressInfoPtr>() : displayedAddresses();
    QList<FRAddressInfoPtr> contacts;
    for (int row : mSelectedRows)
        if (row < mDisplayed.size())
            contacts.append(mDisplayedSnapshot->records.at(mDisplayed.at(row)));
    return contacts;
}

QString AddressDataController::getSelectedGroup() const
{
    return mSelectedGroupRows.isEmpty() ? QString() : mAllGroups.value(mSelectedGroupRows.first());
}

QList<QVariantMap> AddressDataController::objectsForPrinting() const
{
    QList<QVariantMap> rows;
    for (int row : mModel->rowsToPrint(mSelectedRows)) {
        QVariantMap values = mModel->row(row);
        if (mDisplayedSnapshot && row < mDisplayed.size())
            values.insert(kPictureColumn, mDisplayedSnapshot->records.at(mDisplayed.at(row))->pictureData());
        rows.append(values);
    }
    return rows;
}

QString AddressDataController::toolTip(int row) const
{
    if (isLoading() || row < 0 || row >= mDisplayed.size())
        return {};
    QString text = mDisplayedSnapshot->records.at(mDisplayed.at(row))->fullDescription(30);
    text.chop(1);
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    return lineEnd < 0 ? QString() : text.mid(lineEnd + 1);
}

QList<QVariantMap> AddressDataController::dragItems() const
{
    QList<QVariantMap> items;
    for (const FRAddressInfoPtr &contact : mItemsToSave) {
        QVariantMap item = contact->info();
        item.insert(QStringLiteral("picture"), contact->pictureData());
        items.append(item);
    }
    return items;
}
