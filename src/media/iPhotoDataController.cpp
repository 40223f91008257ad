#include "media/iPhotoDataController.h"

#include "device/AppController.h"
#include "interfaces/WindowInterface.h"
#include "media/CameraLink.h"
#include "media/CameraParser.h"
#include "media/CameraParser5.h"
#include "media/PhotoThumbnails.h"
#include "personal/LoadThreads.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <system_error>
#include <thread>

// What the load, search and thumbnail workers share with the controller.
struct iPhotoDataController::Shared
{
    // Raised by every flush: a load or thumbnail begun before it brings nothing.
    std::atomic<quint64> epoch{0};
    // The device generation whose list is loaded (-1: none); read by the photo thread.
    std::atomic<int> loadedGeneration{-1};
    std::atomic<bool> stopLoading{false};
    // The newest search; an older one's result is dropped.
    std::atomic<quint64> searchGeneration{0};
    std::atomic<bool> quitting{false};
    // The thumbnail readers, which use the device controller: terminate waits for them.
    LoadThreads thumbnailReaders;
};

// A finished load, handed to the main thread whole.
struct iPhotoDataController::Loaded
{
    int generation = 0;
    quint64 epoch = 0;
    bool stopped = false;
    QList<FRPhotoInfoPtr> photos;
    QMap<QString, int> albums;
    int numCameraPhotos = 0;
};

namespace {

const QString kSortOrderingKey = QStringLiteral("NSTableView Sort Ordering %1");

// The records with albums, the album counts: the catalogue's album entries walked in order,
// "Library" and "Photos" taken as the photo library. An album's count is the number of listed
// photos in it, the rows it shows: its entry may name a photo twice, or photos that are not
// listed (bursts, system files), which no row shows.
std::shared_ptr<iPhotoDataController::Loaded> makeLoaded(PhotoCatalogue &catalogue,
                                                          const std::function<bool()> &stopped)
{
    auto loaded = std::make_shared<iPhotoDataController::Loaded>();
    QHash<qint64, QStringList> namesOfId;
    for (const PhotoAlbumEntry &album : catalogue.albums) {
        if (stopped())
            break;
        QString name = album.name;
        if (name == QLatin1String("Library") || name == QLatin1String("Photos"))
            name = PhotoAlbumName::PhotoLibrary;
        for (qint64 id : album.ids) {
            if (stopped())
                break;
            QStringList &names = namesOfId[id];
            if (!names.contains(name))
                names.append(name);
        }
        loaded->albums.insert(name, 0);
    }
    loaded->photos.reserve(catalogue.photos.size());
    // The records take the catalogue's entry blocks over instead of copying them.
    for (RecordFields &info : catalogue.photos) {
        if (stopped())
            break;
        const QStringList names = namesOfId.value(info.value(PhotoKey::PhotoID).toLongLong());
        for (const QString &name : names)
            ++loaded->albums[name];
        loaded->photos.append(FRPhotoInfo::infoWithFields(std::move(info), names));
    }
    loaded->numCameraPhotos = catalogue.numCameraPhotos;
    return loaded;
}

QVariantMap rowOf(const FRPhotoInfoPtr &photo)
{
    return {{iPhotoDataController::kThumbColumn, QString()},
            {iPhotoDataController::kDateColumn, photo->date()},
            {iPhotoDataController::kFileNameColumn, photo->fileName()},
            {iPhotoDataController::kIndexKey, photo->index()}};
}

} // namespace

iPhotoDataController::iPhotoDataController(AppController *controller, QObject *parent)
    : QObject(parent)
    , mController(controller)
    , mPhotoModel(new RecordTableModel({{kThumbColumn, tr("Thumb")},
                                        {kDateColumn, tr("Date")},
                                        {kFileNameColumn, tr("Description")}},
                                       this))
    , mAlbumModel(new RecordTableModel({{kAlbumColumn, tr("Albums")}}, this))
    , mShared(std::make_shared<Shared>())
{
    applySavedSort();
    // Delete, Copy From and Send To follow the photos chosen, dropped with their rows too.
    connect(mPhotoModel, &RecordTableModel::selectionDropped, this, [this] {
        if (mWindow)
            mWindow->updateToolbar();
    });
}

iPhotoDataController::~iPhotoDataController()
{
    terminate();
}

void iPhotoDataController::terminate()
{
    mShared->quitting.store(true);
    mShared->epoch.fetch_add(1);
    mShared->searchGeneration.fetch_add(1);
    mShared->thumbnailReaders.waitUntilIdle();
}

// --- Loading ----------------------------------------------------------------------------------

std::function<void()> iPhotoDataController::photoLoad(int generation)
{
    // Everything the load needs, taken here on the main thread: the photo thread never reads
    // this object's fields, which the main thread may change meanwhile.
    const std::shared_ptr<Shared> shared = mShared;
    AppController *controller = mController;
    const bool hasWindow = mWindow != nullptr;
    QPointer<iPhotoDataController> self(this);
    const quint64 epoch = shared->epoch.load();
    return [shared, controller, hasWindow, self, epoch, generation] {
        std::shared_ptr<const Loaded> loaded;
        if (shared->loadedGeneration.load() != generation && controller) {
            const auto stopped = [&] {
                return shared->stopLoading.load() || shared->quitting.load() || shared->epoch.load() != epoch ||
                       controller->deviceInstance() != generation;
            };
            std::optional<PhotoCatalogue> catalogue = CameraParser5::getTracks(*controller, stopped);
            std::shared_ptr<Loaded> made = catalogue ? makeLoaded(*catalogue, stopped) : std::make_shared<Loaded>();
            made->generation = generation;
            made->epoch = epoch;
            made->stopped = stopped() || (catalogue && catalogue->stopped);
            loaded = made;
        }
        if (hasWindow)
            MainThread::performOnMainThread([self] {
                if (self && self->mWindow)
                    self->mWindow->setThreadRunning(false);
            });
        if (loaded && loaded->stopped)
            return; // a stopped load shows nothing
        MainThread::performOnMainThread([self, loaded, generation] {
            if (!self || !self->mController || self->mController->deviceInstance() != generation)
                return;
            if (loaded)
                self->loadFinished(loaded);
            else if (self->mLoaded && self->mWindow && self->mWindow->isPhotoMode())
                self->updatePhotoTable(false);
        });
    };
}

void iPhotoDataController::loadFinished(const std::shared_ptr<const Loaded> &loaded)
{
    if (loaded->epoch != mShared->epoch.load() || mShared->quitting.load())
        return; // flushed since the load began: what it read may be gone already
    mPhotos = loaded->photos;
    mAllAlbums = loaded->albums;
    mLoaded = true;
    mShared->loadedGeneration.store(loaded->generation);
    mNumCameraPhotos = loaded->numCameraPhotos;
    if (mWindow && mWindow->isPhotoMode())
        updatePhotoTable(true);
    else
        reloadAlbums();
}

void iPhotoDataController::flushPhotos()
{
    mShared->epoch.fetch_add(1);
    mShared->searchGeneration.fetch_add(1);
    mShared->loadedGeneration.store(-1);
    mSearching = false;
    mLoaded = false;
    mPhotos.clear();
    mAllAlbums.clear();
    mThumbs.clear();
    mWantedThumbs.clear();
    mAskedThumbs.clear();
    mNumCameraPhotos = 0;
    mDisplayedPhotos.clear();
    mPhotoModel->setRows({});
    reloadAlbums();
    updatePhotoTable(true);
}

void iPhotoDataController::stopLoadingPhotos()
{
    // The running load ends at its next look and, should it outlive the stop's wait, what
    // it brings is dropped: only a load begun after this may show.
    mShared->epoch.fetch_add(1);
    mShared->stopLoading.store(true);
    CameraParser::stopLoadingPhotos();
}

void iPhotoDataController::resumeLoadingPhotos()
{
    mShared->stopLoading.store(false);
    CameraParser::resumeLoadingPhotos();
}

bool iPhotoDataController::canDeletePhotos() const
{
    return mController && CameraLink::of(*mController).cameraReady();
}

// --- The table ----------------------------------------------------------------------------------

void iPhotoDataController::applySavedSort()
{
    const QVariantList saved =
        UserDefaults::standard().objectForKey(kSortOrderingKey.arg(kAutosaveName)).toList();
    const QVariantList first = saved.value(0).toList();
    const QString column = first.value(0).toString();
    if (AppController::tableHasSavedSort(kAutosaveName) &&
        (column == kDateColumn || column == kFileNameColumn || column == kThumbColumn)) {
        mSortColumn = column;
        mSortOrder = first.value(1).toBool() ? Qt::AscendingOrder : Qt::DescendingOrder;
    } else {
        mSortColumn = kDateColumn;
        mSortOrder = Qt::DescendingOrder;
    }
}

void iPhotoDataController::updatePhotoTable(bool selectFirstAlbum)
{
    if (!mController || !mController->deviceConnected()) {
        mNumRows = 0;
        return;
    }
    applySavedSort();
    showListing(createPhotosListing(mCurrentAlbums, true));
    reloadAlbums();
    if (mNumRows != mPhotoModel->rowCount()) {
        emit rowsSelected({}, mPhotoModel->rowCount() > 0 ? 0 : -1);
        selectFirstAlbum = true;
    }
    if (selectFirstAlbum && !mAlbumNames.isEmpty()) {
        const bool onlyFirst = mCurrentAlbums == QStringList{mAlbumNames.first()};
        if (!(mNumCameraPhotos != 0 && onlyFirst))
            setSelectedAlbums({0});
        emit albumsSelected({0});
    }
    mNumRows = mPhotoModel->rowCount();
    if (mWindow)
        mWindow->updateStatus();
}

QList<FRPhotoInfoPtr> iPhotoDataController::createPhotosListing(const QStringList &albums, bool matchSearch) const
{
    QList<FRPhotoInfoPtr> listing;
    for (const FRPhotoInfoPtr &photo : mPhotos) {
        if (matchSearch && !mCurrentSearchString.isEmpty() && !photo->matchesSearchFor(mCurrentSearchString))
            continue;
        if (!albums.isEmpty() && !photo->isInAlbums(albums))
            continue;
        listing.append(photo);
    }
    sortList(listing);
    return listing;
}

void iPhotoDataController::sortList(QList<FRPhotoInfoPtr> &photos) const
{
    const bool ascending = mSortOrder == Qt::AscendingOrder;
    if (mSortColumn == kFileNameColumn) {
        std::stable_sort(photos.begin(), photos.end(), [ascending](const FRPhotoInfoPtr &a, const FRPhotoInfoPtr &b) {
            const int c = a->sortFileName().compare(b->sortFileName(), Qt::CaseInsensitive);
            return ascending ? c < 0 : c > 0;
        });
        return;
    }
    std::stable_sort(photos.begin(), photos.end(), [ascending](const FRPhotoInfoPtr &a, const FRPhotoInfoPtr &b) {
        const int c = a->compare(*b);
        return ascending ? c < 0 : c > 0;
    });
}

void iPhotoDataController::showListing(QList<FRPhotoInfoPtr> listing)
{
    mDisplayedPhotos = std::move(listing);
    QList<QVariantMap> rows;
    rows.reserve(mDisplayedPhotos.size());
    for (const FRPhotoInfoPtr &photo : std::as_const(mDisplayedPhotos))
        rows.append(rowOf(photo));
    mPhotoModel->setRows(rows);
    emit rowsSelected({}, -1);
}

QString iPhotoDataController::cameraRollName()
{
    return tr("Camera Roll");
}

QString iPhotoDataController::displayName(const QString &albumName)
{
    static const std::pair<const QString &, const char *> builtIns[] = {
        {PhotoAlbumName::PhotoLibrary, "Photo Library"}, {PhotoAlbumName::All, "All"},
        {PhotoAlbumName::MyPhotoStream, "My Photo Stream"}, {PhotoAlbumName::Videos, "Videos"},
        {PhotoAlbumName::Panoramas, "Panoramas"}, {PhotoAlbumName::Favorites, "Favorites"},
        {PhotoAlbumName::RecentlyDeleted, "Recently Deleted"}, {PhotoAlbumName::Phantom, "Phantom"},
    };
    if (albumName == PhotoAlbumName::CameraRoll)
        return cameraRollName();
    for (const auto &[name, text] : builtIns) {
        if (albumName == name)
            return tr(text);
    }
    return albumName;
}

void iPhotoDataController::reloadAlbums()
{
    QStringList names = mAllAlbums.keys();
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    mAlbumNames = names;
    QList<QVariantMap> rows;
    rows.reserve(names.size());
    for (const QString &name : std::as_const(names)) {
        const int count = mAllAlbums.value(name);
        rows.append({{kAlbumColumn, QStringLiteral("%1  (%2)").arg(displayName(name)).arg(count)},
                     {kAlbumKey, name},
                     {kAlbumCountKey, count}});
    }
    mAlbumModel->setRows(rows);
    // Albums that are gone are no longer a filter.
    QStringList still;
    for (const QString &name : std::as_const(mCurrentAlbums)) {
        if (mAlbumNames.contains(name))
            still.append(name);
    }
    mCurrentAlbums = still;
}

void iPhotoDataController::setSelectedAlbums(const QList<int> &rows)
{
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QStringList albums;
    for (int row : std::as_const(sorted)) {
        if (row >= 0 && row < mAlbumNames.size())
            albums.append(mAlbumNames.at(row));
    }
    mCurrentAlbums = albums;
    showListing(createPhotosListing(mCurrentAlbums, true));
    emit rowsSelected({}, mDisplayedPhotos.isEmpty() ? -1 : 0);
}

void iPhotoDataController::setSelectedRows(const QList<int> &rows)
{
    mPhotoModel->setSelectedRows(rows);
    // Send To, Delete and Copy From depend on the selection: the toolbar is told now, not at
    // the next menu opened.
    if (mWindow)
        mWindow->updateToolbar();
}

QList<int> iPhotoDataController::selectedRows() const
{
    return mPhotoModel->selectedRows();
}

QList<FRPhotoInfoPtr> iPhotoDataController::selectedPhotos() const
{
    QList<FRPhotoInfoPtr> photos;
    for (int row : mPhotoModel->selectedRows())
        if (row < mDisplayedPhotos.size())
            photos.append(mDisplayedPhotos.at(row));
    return photos;
}

QList<FRPhotoInfoPtr> iPhotoDataController::getSelectedItems() const
{
    const QList<FRPhotoInfoPtr> chosen = selectedPhotos();
    return chosen.isEmpty() ? mDisplayedPhotos : chosen;
}

QList<QVariantMap> iPhotoDataController::objectsForPrinting() const
{
    return mPhotoModel->rowsForPrinting(mPhotoModel->selectedRows());
}

int iPhotoDataController::getSelectedDeletableItemsCount() const
{
    const QList<FRPhotoInfoPtr> chosen = selectedPhotos();
    for (const FRPhotoInfoPtr &photo : chosen)
        if (!photo->isCameraItem() && !photo->isOrphan())
            return 0;
    return int(chosen.size());
}

void iPhotoDataController::sortBy(const QString &column, Qt::SortOrder order)
{
    const QString key = column == kThumbColumn ? kDateColumn : column;
    UserDefaults::standard().setObject(QVariantList{QVariantList{key, order == Qt::AscendingOrder}},
                                       kSortOrderingKey.arg(kAutosaveName));
    mSortColumn = key;
    mSortOrder = order;
    QList<FRPhotoInfoPtr> listing = mDisplayedPhotos;
    sortList(listing);
    showListing(listing);
}

int iPhotoDataController::indexInTable(const FRPhotoInfo &photo) const
{
    const int index = photo.index();
    for (int row = 0; row < mDisplayedPhotos.size(); ++row) {
        if (mDisplayedPhotos.at(row)->index() == index)
            return row;
    }
    return 0;
}

// --- Search -------------------------------------------------------------------------------------

void iPhotoDataController::beginSearch(const QString &text)
{
    if (mSearching)
        return;
    mCurrentSearchString = text;
    mSearching = true;
    const quint64 generation = mShared->searchGeneration.fetch_add(1) + 1;
    const std::shared_ptr<Shared> shared = mShared;
    QPointer<iPhotoDataController> self(this);
    const QList<FRPhotoInfoPtr> photos = mPhotos;
    const QStringList albums = mCurrentAlbums;
    try {
        std::thread([self, shared, generation, photos, albums, text] {
            QList<FRPhotoInfoPtr> found;
            for (const FRPhotoInfoPtr &photo : photos) {
                if (shared->searchGeneration.load() != generation)
                    return;
                if ((text.isEmpty() || photo->matchesSearchFor(text)) && (albums.isEmpty() || photo->isInAlbums(albums)))
                    found.append(photo);
            }
            MainThread::performOnMainThread([self, shared, generation, found] {
                if (!self || shared->searchGeneration.load() != generation)
                    return;
                self->mSearching = false;
                QList<FRPhotoInfoPtr> listing = found;
                self->sortList(listing);
                self->showListing(listing);
            });
        }).detach();
    } catch (const std::system_error &failure) {
        // The records are in memory: filtering them here costs a moment, never a device read.
        VarnekLog("The photo search could not start a thread: %s", failure.what());
        mSearching = false;
        showListing(createPhotosListing(mCurrentAlbums, true));
    }
}

void iPhotoDataController::cancelFindString()
{
    mSearching = false;
    mCurrentSearchString.clear();
    mShared->searchGeneration.fetch_add(1);
}

// --- Thumbnails ---------------------------------------------------------------------------------

void iPhotoDataController::requestThumbnails(int first, int last)
{
    first = std::max(first, 0);
    // The row after the visible ones too, so scrolling by one shows a picture at once.
    last = std::min<int>(last + 1, int(mDisplayedPhotos.size()) - 1);
    QList<FRPhotoInfoPtr> wanted;
    for (int row = first; row <= last; ++row) {
        const FRPhotoInfoPtr &photo = mDisplayedPhotos.at(row);
        if (!mAskedThumbs.contains(photo->index()) && photo->hasCamThumbOffset())
            wanted.append(photo);
    }
    if (wanted.isEmpty())
        return;
    // What is in view now goes first; rows scrolled away wait behind it.
    for (const FRPhotoInfoPtr &photo : std::as_const(mWantedThumbs)) {
        if (!wanted.contains(photo))
            wanted.append(photo);
    }
    mWantedThumbs = wanted;
    startThumbnailWorker();
}

const PhotoPixels *iPhotoDataController::thumbnail(int index) const
{
    const auto found = mThumbs.constFind(index);
    return found == mThumbs.constEnd() ? nullptr : &found.value();
}

void iPhotoDataController::startThumbnailWorker()
{
    if (mThumbWorkerRunning || mWantedThumbs.isEmpty() || !mController || mShared->quitting.load())
        return;
    // Small batches, so a scroll is answered after a few reads.
    const QList<FRPhotoInfoPtr> batch = mWantedThumbs.mid(0, 8);
    mWantedThumbs = mWantedThumbs.mid(batch.size());
    for (const FRPhotoInfoPtr &photo : batch)
        mAskedThumbs.insert(photo->index());
    mThumbWorkerRunning = true;
    const std::shared_ptr<Shared> shared = mShared;
    const quint64 epoch = shared->epoch.load();
    QPointer<iPhotoDataController> self(this);
    AppController *controller = mController;
    const int generation = controller->deviceInstance();
    shared->thumbnailReaders.enter();
    try {
        std::thread([self, shared, epoch, batch, controller, generation] {
            for (const FRPhotoInfoPtr &photo : batch) {
                if (shared->epoch.load() != epoch || shared->quitting.load() ||
                    controller->deviceInstance() != generation)
                    break;
                PhotoPixels pixels = PhotoThumbnails::load(*controller, *photo);
                const int index = photo->index();
                MainThread::performOnMainThread([self, epoch, index, pixels] {
                    if (self)
                        self->thumbnailArrived(epoch, index, pixels);
                });
            }
            shared->thumbnailReaders.leave();
            MainThread::performOnMainThread([self] {
                if (!self)
                    return;
                self->mThumbWorkerRunning = false;
                self->startThumbnailWorker();
            });
        }).detach();
        mThumbStartFailed = false;
    } catch (const std::system_error &failure) {
        // Reading here would hold the window for every device read. The rows keep their outline
        // and are asked for again by the view's next request; one log line per run of refusals.
        if (!mThumbStartFailed)
            VarnekLog("The thumbnail reader could not start a thread: %s", failure.what());
        mThumbStartFailed = true;
        shared->thumbnailReaders.leave();
        mThumbWorkerRunning = false;
        for (const FRPhotoInfoPtr &photo : batch)
            mAskedThumbs.remove(photo->index());
        mWantedThumbs.clear();
    }
}

void iPhotoDataController::thumbnailArrived(quint64 epoch, int index, const PhotoPixels &pixels)
{
    if (epoch != mShared->epoch.load() || pixels.isNull())
        return;
    mThumbs.insert(index, pixels);
    for (int row = 0; row < mDisplayedPhotos.size(); ++row) {
        if (mDisplayedPhotos.at(row)->index() == index) {
            emit thumbnailReady(row);
            break;
        }
    }
}
