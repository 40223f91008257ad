#pragma once
// The photo list of Photos mode, headless: an album list (with member counts) beside a photo
// table (thumbnail, date, name), filtered by the selected albums and the search text and
// sorted by the table's column. The widget part (media/ui/PhotoListView) shows the two
// models and draws the thumbnails.
//
// Loading: the window's photo thread (media/PhotoLoadThread) runs the load photoLoad() makes
// for the device generation it started for. The load reads the catalogue (CameraParser5), makes
// every record complete (albums, search text) and hands the list to the main thread, which
// keeps it only when the device generation and the flush count are still those the load
// began with: a device switch or a flush during a load shows nothing old. No worker ever
// waits for the main thread.
//
// Thumbnails: requestThumbnails() with the rows in view; one worker reads them off the
// device (media/PhotoThumbnails) and hands each back; until then a row has none (the view
// draws "outline"). A flush drops what a worker still brings.
//
// A search or thumbnail worker that cannot start (the system refuses a thread) leaves the
// window as it was: the search filters in place (it reads no device), the rows keep their
// outline until a later request starts a worker.
//
// Threads: every member function on the main thread except the stop and resume requests
// (any thread); the load photoLoad() returns runs on the photo thread. The shown lists live on the main thread
// only; load, search and thumbnail workers work on snapshots, so the design's search and
// photo locks need no lock at all here.

#include "device/DownloadItem.h"
#include "interfaces/ListControllerInterface.h"
#include "media/FRPhotoInfo.h"
#include "media/PhotoSlotDecoder.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>

class AppController;
class RecordTableModel;
class WindowInterface;

class iPhotoDataController : public QObject, public ListControllerInterface
{
    Q_OBJECT

public:
    // Columns of the photo table and the album list.
    static inline const QString kThumbColumn = QStringLiteral("thumb");
    static inline const QString kDateColumn = QStringLiteral("date");
    static inline const QString kFileNameColumn = QStringLiteral("fileName");
    static inline const QString kAlbumColumn = QStringLiteral("albumName");
    // The row keys beside the columns: the record's "Index", the album's own name and count.
    static inline const QString kIndexKey = QStringLiteral("Index");
    static inline const QString kAlbumKey = QStringLiteral("albumKey");
    static inline const QString kAlbumCountKey = QStringLiteral("albumCount");
    // The table's autosave name, under which a sort the user chose is kept.
    static inline const QString kAutosaveName = QStringLiteral("photoTable");

    explicit iPhotoDataController(AppController *controller, QObject *parent = nullptr);
    ~iPhotoDataController() override;

    void setWindow(WindowInterface *window) { mWindow = window; }
    RecordTableModel *photoModel() const { return mPhotoModel; }
    RecordTableModel *albumModel() const { return mAlbumModel; }

    // --- The list-controller interface ---------------------------------------------------------
    Kind kind() const override { return Kind::Photos; }
    void flushPhotos() override;
    void stopLoadingPhotos() override;
    void resumeLoadingPhotos() override;
    void beginSearch(const QString &text) override;
    bool isFinding() const override { return mSearching; }
    void cancelFindString() override;
    int getSelectedItemsCount() const override { return int(selectedPhotos().size()); }
    int getSelectedDeletableItemsCount() const override;
    bool canDeletePhotos() const override;
    void doubleClick() override;
    int numDragging() const override { return int(mPathsToSave.size()); }
    QList<QVariantMap> dragItems() const override;
    // The selected photos as export items (Copy From, Send To Photos); none without a selection.
    QList<DownloadItem> selectedDownloadItems() const override;
    void terminate() override;

    // --- Loading (the photo thread) -----------------------------------------------------------
    // The load of device generation `generation`, to run on the photo thread: it reads the
    // list unless it is loaded already and hands it to the main thread, where the table is
    // updated when the window shows Photos. Made on the main thread.
    std::function<void()> photoLoad(int generation);
    // Whether a list is loaded (main thread).
    bool hasLoadedList() const { return mLoaded; }
    // The photos of this list's loaded list, and of them the camera items; 0 with none loaded.
    int numPhotos() const { return int(mPhotos.size()); }
    int numCameraPhotos() const { return mNumCameraPhotos; }
    // The status line's count.
    int itemCount(const QString &) const override { return numPhotos(); }

    // --- The table (main thread) -----------------------------------------------------------------
    // Rebuilds the shown list; `selectFirstAlbum` selects the first album.
    void updatePhotoTable(bool selectFirstAlbum);
    QList<FRPhotoInfoPtr> displayedPhotos() const { return mDisplayedPhotos; }
    QList<FRPhotoInfoPtr> loadedPhotos() const { return mPhotos; }
    // Album names as the catalogue gives them, sorted as the album list shows them.
    QStringList albumNames() const { return mAlbumNames; }
    int albumCount(const QString &name) const { return mAllAlbums.value(name); }
    QStringList currentAlbums() const { return mCurrentAlbums; }
    // The album list's selection changed.
    void setSelectedAlbums(const QList<int> &rows);
    // The photo table's selection changed. The chosen rows are kept by the photo model, with
    // the rows they index: whatever empties or replaces the shown rows leaves none chosen.
    void setSelectedRows(const QList<int> &rows);
    QList<int> selectedRows() const;
    // The records of the chosen rows, in row order; none when no row is chosen.
    QList<FRPhotoInfoPtr> selectedPhotos() const;
    // The selected records, or every shown one when none is selected, in row order.
    QList<FRPhotoInfoPtr> getSelectedItems() const;
    QList<QVariantMap> objectsForPrinting() const override;
    // The table's sort: "date" (and "dateSort", "thumb") by date, "fileName" by file name.
    // A sort the user chose is kept in the user defaults and outlives loads and runs.
    void sortBy(const QString &column, Qt::SortOrder order);
    QString sortColumn() const { return mSortColumn; }
    Qt::SortOrder sortOrder() const { return mSortOrder; }
    // The record's row in the shown list, 0 when it is not shown.
    int indexInTable(const FRPhotoInfo &photo) const;
    // The album list's text of an album name.
    static QString displayName(const QString &albumName);
    static QString cameraRollName();

    // --- Exports and drags (iPhotoDataController+Exports.cpp) -----------------------------------
    // The records at `rows` of `list` (ascending, inside the list), each with its export name
    // made unique against `chosen`, which grows by them; their dates are recorded for exports.
    QList<std::pair<FRPhotoInfoPtr, QString>> getPhotosByIndexSet(const QList<int> &rows,
                                                                  const QList<FRPhotoInfoPtr> &list,
                                                                  QStringList *chosen) const;
    // What the export engine copies for these records (device paths from the device's root).
    QList<DownloadItem> exportItems(const QList<FRPhotoInfoPtr> &photos) const;
    // A drag of table rows, or of whole albums (all their photos, whatever is searched).
    bool writeRows(const QList<int> &rows);
    bool writeAlbums(const QList<int> &albumRows);
    // The drag's export items (the view copies them where the drop asks).
    QList<DownloadItem> namesOfPromisedFiles() const { return exportItems(mPathsToSave); }
    // The double-click folder: "From <device class>" in the pictures folder.
    QString doubleClickFolder() const;

    // --- Thumbnails --------------------------------------------------------------------------------
    // The rows from `first` to `last` of the shown list are in view: their thumbnails are read.
    void requestThumbnails(int first, int last);
    // The decoded thumbnail of a record (by "Index"), or null when none is read (yet).
    const PhotoPixels *thumbnail(int index) const;

    // A finished load as the photo thread hands it over (iPhotoDataController.cpp).
    struct Loaded;

signals:
    // The widget part selects these album rows (the album list) or rows (the photo table).
    void albumsSelected(const QList<int> &rows);
    void rowsSelected(const QList<int> &rows, int scrollTo);
    // A thumbnail arrived for the shown row `row`.
    void thumbnailReady(int row);

private:
    struct Shared;
    void loadFinished(const std::shared_ptr<const Loaded> &loaded);
    QList<FRPhotoInfoPtr> createPhotosListing(const QStringList &albums, bool matchSearch) const;
    void showListing(QList<FRPhotoInfoPtr> listing);
    void sortList(QList<FRPhotoInfoPtr> &photos) const;
    void reloadAlbums();
    void startThumbnailWorker();
    void thumbnailArrived(quint64 epoch, int index, const PhotoPixels &pixels);
    void applySavedSort();

    AppController *mController;
    WindowInterface *mWindow = nullptr;
    RecordTableModel *mPhotoModel;
    RecordTableModel *mAlbumModel;
    std::shared_ptr<Shared> mShared;

    bool mLoaded = false;
    QList<FRPhotoInfoPtr> mPhotos;          // the loaded records
    int mNumCameraPhotos = 0;
    QList<FRPhotoInfoPtr> mDisplayedPhotos; // the shown rows, in table order
    QMap<QString, int> mAllAlbums;          // album name -> member count
    QStringList mAlbumNames;                // sorted as shown
    QStringList mCurrentAlbums;
    QList<FRPhotoInfoPtr> mPathsToSave;
    QString mCurrentSearchString;
    bool mSearching = false;
    int mNumRows = 0;
    QString mSortColumn = kDateColumn;
    Qt::SortOrder mSortOrder = Qt::DescendingOrder;

    QHash<int, PhotoPixels> mThumbs;      // by "Index"
    QList<FRPhotoInfoPtr> mWantedThumbs;  // next batch, newest request first
    QSet<int> mAskedThumbs;               // read or being read
    bool mThumbWorkerRunning = false;
    bool mThumbStartFailed = false;      // the last worker could not start
};
