#include "personal/AddressDataController.h"

#include "device/AppController.h"
#include "extract/AddressBookState.h"
#include "extract/ListMarks.h"
#include "interfaces/WindowInterface.h"
#include "shell/DataLocks.h"
#include "shell/RecordTableModel.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// "All" as the contact records name it, so a record is in it whatever its groups.
QString allName()
{
    return QCoreApplication::translate("FRAddressInfo", "All");
}

} // namespace

AddressDataController::AddressDataController(AppController *controller, QObject *parent)
    : RecordListController(controller,
                           new RecordTableModel({{kPictureColumn, QString()}, {kDescriptionColumn, tr("Name")}}),
                           parent)
    , mGroupModel(new RecordTableModel({{kGroupColumn, tr("Group")}}, this))
{
    setGroups({});
    // A group chosen stands for its contacts: the commands follow it, dropped with the groups too.
    connect(mGroupModel, &RecordTableModel::selectionDropped, this, [this] {
        if (mWindow)
            mWindow->updateToolbar();
    });
}

AddressDataController::~AddressDataController() = default;

void AddressDataController::showSpinner(bool on)
{
    mWindow->doAddressSpinner(on);
}

bool AddressDataController::isShownInWindow() const
{
    return mWindow->isAddressMode();
}

bool AddressDataController::hasData() const
{
    return mSnapshot && mController && mController->hasAddressDataAlready();
}

int AddressDataController::numAddresses() const
{
    // This list's own contacts: a count the extraction keeps for the process may be of a
    // load this list never took in (another phone's, or one it dropped).
    const ListingPtr snapshot = mSnapshot;
    return snapshot ? int(snapshot->records.size()) : 0;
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
    if (loadRunsFor(generation))
        return;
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
    spinnerAfterDelayIfShown();
}

void AddressDataController::startLoad(int generation)
{
    // Calls and messages loads started after this one wait for it, even before its thread
    // holds the contacts lock.
    AddressLoads::markPending();
    AppController *controller = mController;
    startLoadThread(
        generation, "contacts",
        [this, controller, generation](quint64 token) {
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
            return MainThreadPart([this, generation, token, listing, groups, error] {
                loadFinished(generation, token, listing, groups, error);
            });
        },
        [] { AddressLoads::started(); });
}

void AddressDataController::loadFinished(int generation, quint64 token, const ListingPtr &listing,
                                         const QStringList &groups, int error)
{
    if (!acceptLoad(generation, token, "decided not to updateAddressTable"))
        return;
    mLoadError = error;
    mCountCleared = false;
    mSnapshot = listing;
    setGroups(listing ? groups : QStringList());
    updateAddressTable();
}

void AddressDataController::updateAddressTable()
{
    if (!mController || !mController->deviceConnected())
        return;
    showLoadErrorOnce(!mSnapshot, WindowInterface::LoadKind::Contacts);
    // "All" is chosen after every load.
    mGroupModel->setSelectedRows({0});
    emit groupsSelected(selectedGroupRows());
    startListing(true);
    if (mWindow && !isLoading())
        showSpinner(false);
}

void AddressDataController::flush()
{
    VarnekLog("address flush");
    dropListings();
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
}

// --- Listing ----------------------------------------------------------------------------------

QStringList AddressDataController::currentGroups() const
{
    QStringList names;
    for (int row : selectedGroupRows())
        if (row < mAllGroups.size())
            names.append(mAllGroups.at(row));
    return names;
}

void AddressDataController::startListing(bool scrollToTop, bool resort)
{
    Listing::Request request;
    const QStringList groups = currentGroups();
    if (const ListingPtr snapshot = mSnapshot; snapshot && !groups.isEmpty())
        request.keep = [snapshot, groups](int i) { return snapshot->records.at(i)->isInGroups(groups); };
    request.sortKey = QStringLiteral("sortDescription");
    request.order = mSortOrder;
    buildListing(
        std::move(request), "contacts",
        [this, scrollToTop](const ListingPtr &snapshot, const QList<int> &rows) {
            showListing(snapshot, rows, scrollToTop);
        },
        resort);
}

void AddressDataController::sortBy(const QString &, Qt::SortOrder order)
{
    mSortOrder = order;
    startListing(false, true);
}

// --- Selection --------------------------------------------------------------------------------

void AddressDataController::setSelectedGroups(const QList<int> &groupRows)
{
    mGroupModel->setSelectedRows(groupRows);
    startListing(true);
}

QList<FRAddressInfoPtr> AddressDataController::getSelectedAddresses() const
{
    if (selectedRows().isEmpty())
        return selectedGroupRows().isEmpty() ? QList<FRAddressInfoPtr>() : displayedAddresses();
    return rowsFor(selectedRows());
}

QString AddressDataController::getSelectedGroup() const
{
    return selectedGroupRows().isEmpty() ? QString() : mAllGroups.value(selectedGroupRows().first());
}

QList<QVariantMap> AddressDataController::objectsForPrinting() const
{
    QList<QVariantMap> rows;
    for (int row : mModel->rowsToPrint(selectedRows())) {
        QVariantMap values = mModel->row(row);
        if (mDisplayedSnapshot && row < mDisplayed.size()) {
            const FRAddressInfoPtr &contact = mDisplayedSnapshot->records.at(mDisplayed.at(row));
            values.insert(kPictureColumn, contact->pictureData());
            // The cell shows three detail lines; paper has room for every one (a second
            // e-mail address no longer goes missing).
            values.insert(kDescriptionColumn, contact->fullDescription(999));
        }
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
