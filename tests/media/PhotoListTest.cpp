// The headless photo list over a simulated device: the load on the window's photo thread,
// albums, filters, sort, drags, double-clicks, thumbnails read from the device, and the
// models under the model tester.

#include "ControllerRig.h"
#include "FilesRig.h"
#include "MainThreadLockCheck.h"
#include "PhotoFixtures.h"
#include "TestWait.h"

#include "device/DeviceTimings.h"
#include "interfaces/WindowInterface.h"
#include "media/PhotoCatalogue.h"
#include "media/PhotoLoadThread.h"
#include "media/iPhotoDataController.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace PhotoFixtures;

namespace {

// The window side of the photo list: Photos mode, and the downloads it is handed.
class ListWindow : public WindowInterface
{
public:
    void updateStatus() override { ++statusUpdates; }
    void updateToolbar() override {}
    void displayDownloadError(int) override {}
    void doSMSSpinner(bool) override {}
    void doCallSpinner(bool) override {}
    void doNotesSpinner(bool) override {}
    void doAddressSpinner(bool) override {}
    void doBookmarkSpinner(bool) override {}
    void doVoicemailSpinner(bool) override {}
    void updateSMSArchive() override {}
    void updateCallArchive() override {}
    void updateVoicemailArchive() override {}
    void setSMSText(const QString &, bool, const FRSMSInfo *) override {}
    void setNoteText(const FRNoteInfo *) override {}
    void updatePlaybackUI() override {}
    bool isSMSMode() const override { return false; }
    bool isCallMode() const override { return false; }
    bool isNotesMode() const override { return false; }
    bool isAddressMode() const override { return false; }
    bool isBookmarkMode() const override { return false; }
    bool isPhotoMode() const override { return photoMode; }
    bool isVoicemailMode() const override { return false; }
    bool isMusicMode() const override { return false; }
    bool isPlayableMusicMode() const override { return false; }
    bool isWatchableMode() const override { return false; }
    void setRevealDownload() override {}
    void setSendToPreview() override { ++previews; }
    void setSendToEditor() override {}
    void setThreadRunning(bool running) override { threadRunning = running; }
    void initiateIndeterminateProgressAfterAFewSeconds(const QString &) override {}
    QStringList downloadFiles(const QList<DownloadItem> &items, const QString &path, bool makeUnique,
                              bool atRoot) override
    {
        downloads.append({items, path, makeUnique, atRoot});
        return {};
    }
    ListControllerInterface *dataController() const override { return nullptr; }
    void setLoading(bool) override {}

    struct Download
    {
        QList<DownloadItem> items;
        QString path;
        bool makeUnique, atRoot;
    };
    bool photoMode = true;
    int statusUpdates = 0;
    int previews = 0;
    bool threadRunning = true;
    QList<Download> downloads;
};

struct PhotoListRig
{
    explicit PhotoListRig(const Library &library = demoLibrary(), const QVariantMap &settings = {}) : files(settings)
    {
        EXPECT_TRUE(writeLibrary(files.media(), library));
        MainThreadLockWaits::clear();
    }
    // The list reads the phone on workers only: the main thread, the test's included, never
    // waits for the device lock while the list works (checked before the rig's own ending).
    ~PhotoListRig() { expectNoMainThreadLockWaits(); }

    bool connectAndLoad()
    {
        if (!files.connect())
            return false;
        list = std::make_unique<iPhotoDataController>(files.controller.get());
        list->setWindow(&window);
        photoTester = std::make_unique<QAbstractItemModelTester>(
            list->photoModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        albumTester = std::make_unique<QAbstractItemModelTester>(
            list->albumModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        return load();
    }

    bool load()
    {
        EXPECT_EQ(thread.start(list.get(), files.controller->deviceInstance()), PhotoLoadThread::Start::Started);
        return waitUntil([this] { return list->hasLoadedList() && !thread.running(); });
    }

    QStringList shownNames() const
    {
        QStringList names;
        for (const FRPhotoInfoPtr &photo : list->displayedPhotos())
            names << photo->fileName2();
        return names;
    }
    int albumRow(const QString &name) const { return int(list->albumNames().indexOf(name)); }

    FilesRig files;
    ListWindow window;
    std::unique_ptr<iPhotoDataController> list;
    std::unique_ptr<QAbstractItemModelTester> photoTester, albumTester;
    PhotoLoadThread thread;
};

const QStringList kAllNewestFirst{QStringLiteral("IMG_0011.PNG"),  QStringLiteral("IMG_0010.JPG"),
                                  QStringLiteral("IMG_0009.JPG"),  QStringLiteral("IMG_0102.JPG"),
                                  QStringLiteral("IMG_0003.MOV"),  QStringLiteral("IMG_0002.HEIC"),
                                  QStringLiteral("IMG_0001.JPG")};

} // namespace

TEST(PhotoList, LoadsWithTheFirstAlbumSelectedNewestFirst)
{
    PhotoListRig rig;
    ASSERT_TRUE(rig.connectAndLoad());
    EXPECT_EQ(rig.list->albumNames(),
              (QStringList{PhotoAlbumName::All, PhotoAlbumName::CameraRoll, PhotoAlbumName::Videos,
                           PhotoAlbumName::PhotoLibrary, QStringLiteral("Anna"), QStringLiteral("Trip"),
                           PhotoAlbumName::RecentlyDeleted, PhotoAlbumName::Phantom}));
    EXPECT_EQ(rig.list->currentAlbums(), QStringList{PhotoAlbumName::All});
    EXPECT_EQ(rig.shownNames(), kAllNewestFirst);
    EXPECT_EQ(rig.list->numPhotos(), 7);
    EXPECT_EQ(rig.list->numCameraPhotos(), 5);
    EXPECT_FALSE(rig.window.threadRunning);

    // The album list's rows: display names and the number of rows each shows (the catalogue's
    // own lists also name photos left out of the list, and a trashed video twice).
    const RecordTableModel *albums = rig.list->albumModel();
    ASSERT_EQ(albums->rowCount(), 8);
    EXPECT_EQ(albums->row(0).value(iPhotoDataController::kAlbumColumn).toString(), QStringLiteral("All  (7)"));
    EXPECT_EQ(albums->row(1).value(iPhotoDataController::kAlbumColumn).toString(), QStringLiteral("Camera Roll  (5)"));
    EXPECT_EQ(albums->row(3).value(iPhotoDataController::kAlbumColumn).toString(),
              QStringLiteral("Photo Library  (3)"));
    EXPECT_EQ(albums->row(7).value(iPhotoDataController::kAlbumColumn).toString(), QStringLiteral("Phantom  (1)"));

    // The table's rows are the records' cells.
    const RecordTableModel *photos = rig.list->photoModel();
    ASSERT_EQ(photos->rowCount(), 7);
    EXPECT_EQ(photos->row(4).value(iPhotoDataController::kFileNameColumn).toString(),
              QStringLiteral("\nName: IMG_0003.MOV\nDimensions: 1920 x 1080\nDuration: 5 Seconds"));
    // The temporary copies of the database are gone.
    EXPECT_TRUE(QDir(getTempDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(PhotoList, AlbumsFilterAsAUnionAndNoneShowsAll)
{
    PhotoListRig rig;
    ASSERT_TRUE(rig.connectAndLoad());
    rig.list->setSelectedAlbums({rig.albumRow(QStringLiteral("Anna")), rig.albumRow(PhotoAlbumName::Videos)});
    EXPECT_EQ(rig.shownNames(), (QStringList{QStringLiteral("IMG_0003.MOV"), QStringLiteral("IMG_0002.HEIC")}));
    rig.list->setSelectedAlbums({rig.albumRow(PhotoAlbumName::Phantom)});
    EXPECT_EQ(rig.shownNames(), QStringList{QStringLiteral("IMG_0010.JPG")});
    rig.list->setSelectedAlbums({});
    EXPECT_EQ(rig.shownNames(), kAllNewestFirst);

    // Searching narrows the albums' photos; an album drag takes them all regardless.
    rig.list->setSelectedAlbums({rig.albumRow(QStringLiteral("Trip"))});
    rig.list->beginSearch(QStringLiteral("img_0002"));
    ASSERT_TRUE(waitUntil([&] { return !rig.list->isFinding(); }));
    EXPECT_EQ(rig.shownNames(), QStringList{QStringLiteral("IMG_0002.HEIC")});
    ASSERT_TRUE(rig.list->writeAlbums({rig.albumRow(QStringLiteral("Trip"))}));
    EXPECT_EQ(rig.list->numDragging(), 3);
    const QList<DownloadItem> items = rig.list->namesOfPromisedFiles();
    ASSERT_EQ(items.size(), 3);
    // The edited photo goes as its rendered file, named as the JPEG it is.
    const auto edited = std::find_if(items.begin(), items.end(), [](const DownloadItem &item) {
        return item.proposedName == QLatin1String("IMG_0002.JPG");
    });
    ASSERT_NE(edited, items.end());
    EXPECT_EQ(edited->devicePath,
              QStringLiteral("/PhotoData/Mutations/DCIM/100APPLE/IMG_0002/Adjustments/FullSizeRender.jpg"));
    EXPECT_EQ(edited->kind, DownloadItem::Kind::MediaFile);
}

TEST(PhotoList, AUserAlbumNamedPhotosIsThePhotoLibrary)
{
    Library library;
    Asset one;
    one.id = 1;
    one.fileName = QStringLiteral("IMG_0001.JPG");
    Asset two = one;
    two.id = 2;
    two.fileName = QStringLiteral("IMG_0002.JPG");
    two.thumbnailIndex = 1;
    library.assets << one << two;
    library.albums << Album{100, QStringLiteral("Album"), QStringLiteral("Photos"), 2, {1}}
                   << Album{101, QStringLiteral("Album"), QStringLiteral("Trip"), 2, {2}};
    PhotoListRig rig(library);
    ASSERT_TRUE(rig.connectAndLoad());
    EXPECT_FALSE(rig.list->albumNames().contains(QStringLiteral("Photos")));
    // Its count is the photos it shows, from both entries.
    EXPECT_EQ(rig.list->albumCount(PhotoAlbumName::PhotoLibrary), 2);
    rig.list->setSelectedAlbums({rig.albumRow(PhotoAlbumName::PhotoLibrary)});
    EXPECT_EQ(rig.shownNames(), (QStringList{QStringLiteral("IMG_0002.JPG"), QStringLiteral("IMG_0001.JPG")}));
}

TEST(PhotoList, ASortTheUserChoseOutlivesAReload)
{
    PhotoListRig rig;
    ASSERT_TRUE(rig.connectAndLoad());
    rig.list->sortBy(iPhotoDataController::kFileNameColumn, Qt::AscendingOrder);
    EXPECT_EQ(rig.shownNames().first(), QStringLiteral("IMG_0001.JPG"));
    rig.list->flushPhotos();
    EXPECT_EQ(rig.list->photoModel()->rowCount(), 0);
    EXPECT_EQ(rig.list->numPhotos(), 0);
    ASSERT_TRUE(rig.load());
    EXPECT_EQ(rig.list->sortColumn(), iPhotoDataController::kFileNameColumn);
    EXPECT_EQ(rig.shownNames().first(), QStringLiteral("IMG_0001.JPG"));

    // Without a saved sort every load shows the newest first.
    UserDefaults::standard().removeObject(QStringLiteral("NSTableView Sort Ordering photoTable"));
    rig.list->flushPhotos();
    ASSERT_TRUE(rig.load());
    EXPECT_EQ(rig.shownNames(), kAllNewestFirst);
}

TEST(PhotoList, SelectionsDeletionsAndDoubleClicks)
{
    PhotoListRig rig;
    ASSERT_TRUE(rig.connectAndLoad());
    const QList<FRPhotoInfoPtr> shown = rig.list->displayedPhotos();
    // Camera items and orphans may be deleted; the trashed photo of yesterday is neither.
    rig.list->setSelectedRows({0, 1}); // IMG_0011 (camera), IMG_0010 (orphan)
    EXPECT_EQ(rig.list->getSelectedDeletableItemsCount(), 2);
    rig.list->setSelectedRows({0, 2});
    EXPECT_EQ(rig.list->getSelectedDeletableItemsCount(), 0);

    rig.list->setSelectedRows({6, 5});
    rig.list->doubleClick();
    ASSERT_EQ(rig.window.downloads.size(), 1);
    const ListWindow::Download &download = rig.window.downloads.first();
    EXPECT_EQ(download.path, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/From iPhone"));
    EXPECT_TRUE(QFileInfo(download.path).isDir());
    EXPECT_TRUE(download.makeUnique);
    EXPECT_TRUE(download.atRoot);
    EXPECT_EQ(rig.window.previews, 1);
    ASSERT_EQ(download.items.size(), 2);
    EXPECT_EQ(download.items.at(0).devicePath, QStringLiteral("/PhotoData/Mutations/DCIM/100APPLE/IMG_0002/Adjustments/FullSizeRender.jpg"));
    EXPECT_EQ(download.items.at(1).devicePath, QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"));

    // Nothing selected: a double-click exports nothing.
    rig.list->setSelectedRows({});
    rig.list->doubleClick();
    EXPECT_EQ(rig.window.downloads.size(), 1);
}

TEST(PhotoList, ThumbnailsComeFromTheNewestFileThatHoldsThem)
{
    PhotoListRig rig;
    ASSERT_TRUE(rig.connectAndLoad());
    const QList<FRPhotoInfoPtr> shown = rig.list->displayedPhotos();
    rig.list->requestThumbnails(0, int(shown.size()) - 1);
    ASSERT_TRUE(waitUntil([&] {
        for (const FRPhotoInfoPtr &photo : shown) {
            if (!rig.list->thumbnail(photo->index()))
                return false;
        }
        return true;
    }));
    for (const FRPhotoInfoPtr &photo : shown) {
        SCOPED_TRACE(photo->fileName2().toStdString());
        const PhotoPixels *pixels = rig.list->thumbnail(photo->index());
        const int slot = int(photo->camThumbOffset() / kSlot120);
        // The square PNG is only in the oldest file, which keeps a square picture whole;
        // every other photo comes from the newest file, cropped by 15 (26 for the video).
        const bool fallback = photo->fileName2() == QLatin1String("IMG_0011.PNG");
        const int trim = fallback ? 0 : photo->isMovie() ? 26 : 15;
        ASSERT_EQ(pixels->width, 120 - 2 * trim);
        const quint16 corner = quint16(uchar(pixels->words.at(0))) | quint16(uchar(pixels->words.at(1))) << 8;
        EXPECT_EQ(corner, pixelWord(slot, trim, trim));
    }
}

TEST(PhotoList, AShortLastSlotIsNoPicture)
{
    PhotoListRig rig;
    ASSERT_TRUE(rig.connectAndLoad());
    // The oldest file ends in the middle of the square PNG's slot.
    const QString file = rig.files.media(QStringLiteral("PhotoData/Thumbnails/120x120.ithmb"));
    QFile thumbs(file);
    ASSERT_TRUE(thumbs.resize(thumbs.size() - kSlot120 / 2));
    const FRPhotoInfoPtr square = rig.list->displayedPhotos().first();
    ASSERT_EQ(square->fileName2(), QStringLiteral("IMG_0011.PNG"));
    const FRPhotoInfoPtr other = rig.list->displayedPhotos().at(1);
    // Both rows asked of the list's thumbnail reader, which reads them in row order: once the
    // second has arrived, the first's read is over.
    rig.list->requestThumbnails(0, 1);
    ASSERT_TRUE(waitUntil([&] { return rig.list->thumbnail(other->index()) != nullptr; }));
    EXPECT_EQ(rig.list->thumbnail(square->index()), nullptr);
}

namespace {

Library namedLibrary(const QString &prefix, int count)
{
    Library library;
    for (int i = 1; i <= count; ++i) {
        Asset asset;
        asset.id = i;
        asset.fileName = QStringLiteral("%1_%2.JPG").arg(prefix).arg(i, 4, 10, QLatin1Char('0'));
        asset.thumbnailIndex = i - 1;
        library.assets << asset;
    }
    library.albums << Album{100, QStringLiteral("Album"), prefix, 2, {1}};
    return library;
}

} // namespace

TEST(PhotoList, ADeviceSwitchMidLoadShowsNoOldPhotosAndTheNewDeviceLoads)
{
    ControllerRig rig;
    // The start-up choice is put off: on a loaded machine it could come before slow A is even
    // listed, and take B. A is chosen below once both are listed, as a person chooses.
    deviceTimings().startupChoiceMs = 3600000;
    UserDefaults::standard().setObject(QStringLiteral("uid-a"), QStringLiteral("LAST_CONNECTED_DEVICE"));
    rig.sim.attach("a", "Phone A", "uid-a", false);
    ASSERT_TRUE(writeLibrary(rig.sim.root() + QStringLiteral("/a/media"), namedLibrary(QStringLiteral("A"), 3)));
    // Device A reads slowly: its catalogue takes seconds to copy.
    rig.sim.setFaults("a", {{QStringLiteral("Slow"), QVariantMap{{QStringLiteral("BytesPerSecond"), 20000}}}});
    rig.sim.attach("b", "Phone B", "uid-b", false);
    ASSERT_TRUE(writeLibrary(rig.sim.root() + QStringLiteral("/b/media"), namedLibrary(QStringLiteral("B"), 2)));
    rig.start();
    // Every wait below is for an event; its time is a give-up only. A's reads hold the device
    // for seconds at a time, which a machine loaded many times over stretches further: the
    // switch to B waits for the read under way.
    constexpr int kGiveUpMs = 60000;
    ASSERT_TRUE(waitUntil(
        [&] {
            return !rig.entry(QStringLiteral("uid-a"), AppController::kInterfaceUSB).isNull()
                   && !rig.entry(QStringLiteral("uid-b"), AppController::kInterfaceUSB).isNull();
        },
        kGiveUpMs));
    rig.controller->switchToDevice(rig.entry(QStringLiteral("uid-a"), AppController::kInterfaceUSB));
    ASSERT_TRUE(rig.waitForConnection(QStringLiteral("uid-a"), kGiveUpMs));

    ListWindow window;
    iPhotoDataController list(rig.controller.get());
    list.setWindow(&window);
    QAbstractItemModelTester tester(list.photoModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStringList everShown;
    QObject::connect(list.photoModel(), &QAbstractItemModel::modelReset, [&] {
        for (const FRPhotoInfoPtr &photo : list.displayedPhotos())
            everShown << photo->fileName2();
    });
    PhotoLoadThread thread;
    ASSERT_EQ(thread.start(&list, rig.controller->deviceInstance()), PhotoLoadThread::Start::Started);
    // A catalogue is copied into its phone's own folder inside the temporary folder.
    const auto copies = [] {
        QStringList found;
        QDirIterator it(getTempDir(), {QStringLiteral("photos-*")}, QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    ASSERT_TRUE(waitUntil([&] { return copies().size() == 1; }, kGiveUpMs)); // A's catalogue is being copied

    rig.controller->switchToDevice(rig.entry(QStringLiteral("uid-b"), AppController::kInterfaceUSB));
    ASSERT_TRUE(rig.waitForConnection(QStringLiteral("uid-b"), kGiveUpMs));
    // What the window does for a newly shown device: empty the list, load it in Photos mode.
    list.flushPhotos();
    ASSERT_EQ(thread.start(&list, rig.controller->deviceInstance()), PhotoLoadThread::Start::Started);
    ASSERT_TRUE(waitUntil([&] { return list.hasLoadedList(); }, kGiveUpMs));
    EXPECT_EQ(list.numPhotos(), 2);
    // A's load ends without leaving its copy behind, and shows nothing even then.
    ASSERT_TRUE(waitUntil([&] { return copies().isEmpty() && !thread.running(); }, kGiveUpMs));
    QCoreApplication::processEvents();
    for (const QString &name : std::as_const(everShown))
        EXPECT_TRUE(name.startsWith(QLatin1String("B_"))) << qPrintable(name);
    QStringList shown;
    for (const FRPhotoInfoPtr &photo : list.displayedPhotos())
        shown << photo->fileName2();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("B_0002.JPG"), QStringLiteral("B_0001.JPG")}));
}

TEST(PhotoList, AStopWaitsForTheLoadBoundedAndNeverHoldsBackTheNext)
{
    PhotoListRig rig;
    ASSERT_TRUE(rig.connectAndLoad());
    rig.list->flushPhotos();
    // Device calls so slow that the load cannot end within the stop's bound.
    rig.files.setFaults({{QStringLiteral("Slow"), QVariantMap{{QStringLiteral("CallDelayMilliseconds"), 300}}}});
    PhotoLoadThread::stopWaitMs = 200;
    const int generation = rig.files.controller->deviceInstance();
    ASSERT_EQ(rig.thread.start(rig.list.get(), generation), PhotoLoadThread::Start::Started);
    // One load of a device at a time: asked again, it runs after this one, unless stopped.
    EXPECT_EQ(rig.thread.start(rig.list.get(), generation), PhotoLoadThread::Start::Queued);
    EXPECT_FALSE(rig.thread.stop(rig.list.get()));               // given up at the bound
    PhotoLoadThread::stopWaitMs = 10000;
    EXPECT_FALSE(rig.thread.running());
    EXPECT_FALSE(rig.list->hasLoadedList());
    // The stopped load publishes nothing; the next one runs once the reads are quick again.
    rig.files.setFaults({});
    ASSERT_TRUE(rig.load());
    EXPECT_EQ(rig.list->numPhotos(), 7);
}
