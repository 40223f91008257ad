// Photos mode in the window: the mode loads the list on the window's photo thread, the album
// list and the table follow the controller, the rows draw thumbnails read from the device with
// their badges (drawn on copies), and the pictures are libswscale's pixels; Photos shown as the
// program starts lists each phone that arrives. With QUILLON_SCREENSHOT_DIR set, the mode's
// view is saved there as photos-mode.png.

#include "ChildChecks.h"
#include "DesktopHandlerRig.h"
#include "FilesRig.h"
#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "PhotoFixtures.h"
#include "RefusedThreads.h"
#include "TestWait.h"
#include "ToolbarItems.h"

#include "device/MobileDeviceRunLoopSource.h"
#include "media/CameraLink.h"
#include "media/FRPhotoInfo.h"
#include "media/PhotoCatalogue.h"
#include "media/PhotoSlotDecoder.h"
#include "media/iPhotoDataController.h"
#include "media/ui/PhotoImage.h"
#include "media/ui/PhotoListView.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "shell/AppDelegate.h"
#include "shell/RecordTableModel.h"
#include "window/FRTableView.h"
#include "window/ErrorSheet.h"
#include "window/CommandRules.h"
#include "window/FRWindow.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSplitter>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace PhotoFixtures;

TEST(PhotosView, BadgesAreDrawnOnCopiesAndThePixelsAreTheSlots)
{
    const QByteArray slot = thumbnailFile(1, 28800, 120, 120);
    const PhotoPixels pixels = PhotoSlotDecoder::convertImage(slot, 120, 120, 15);
    const QImage thumb = PhotoImage::wrap(pixels);
    ASSERT_EQ(thumb.size(), QSize(90, 90));
    EXPECT_EQ(thumb.format(), QImage::Format_RGB555);
    // Each pixel as 24-bit colour is the slot's word widened as libswscale widens it
    // (the top bits repeated into the low ones).
    for (const QPoint at : {QPoint(0, 0), QPoint(89, 0), QPoint(17, 63), QPoint(89, 89)}) {
        const quint16 word = pixelWord(0, at.x() + 15, at.y() + 15);
        const auto widen = [](int five) { return (five << 3) | (five >> 2); };
        EXPECT_EQ(thumb.pixel(at), qRgb(widen((word >> 10) & 31), widen((word >> 5) & 31), widen(word & 31)));
    }
    const QImage before = thumb.copy();

    const struct
    {
        const char *name;
        QVariantMap info;
        bool changed;
    } cases[] = {
        {"still", {{PhotoKey::FullFile, QStringLiteral("DCIM/100APPLE/IMG_1.JPG")}}, false},
        {"video", {{PhotoKey::FullFile, QStringLiteral("DCIM/100APPLE/IMG_1.MOV")}}, true},
        {"burst 16", {{PhotoKey::FullFile, QStringLiteral("DCIM/100APPLE/IMG_1.JPG")}, {PhotoKey::Burst, 16}}, true},
        {"burst 8", {{PhotoKey::FullFile, QStringLiteral("DCIM/100APPLE/IMG_1.JPG")}, {PhotoKey::Burst, 8}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FRPhotoInfo photo(c.info);
        const QImage first = PhotoImage::badged(thumb, photo);
        const QImage second = PhotoImage::badged(thumb, photo);
        EXPECT_EQ(first, second); // drawing again draws the same, not a badge over a badge
        EXPECT_EQ(thumb, before); // and never into the thumbnail
        EXPECT_EQ(first != thumb, c.changed);
        if (c.changed) {
            EXPECT_EQ(std::max(first.width(), first.height()), 61);
        }
    }
}

TEST(PhotosView, PhotosModeLoadsOnThePhotoThreadAndDrawsThumbnails)
{
    FilesRig rig;
    ASSERT_TRUE(writeLibrary(rig.media(), demoLibrary()));
    ASSERT_TRUE(rig.connect());
    FRWindow::load();
    AppDelegate delegate;
    FRWindow window(rig.controller.get(), &delegate);
    delegate.mainWindow = &window;
    iPhotoDataController photos(rig.controller.get());
    photos.setWindow(&window);
    window.setPhotoDataController(&photos);
    auto *table = window.findChild<FRTableView *>(QStringLiteral("photoTable"));
    auto *albums = window.findChild<QListView *>(QStringLiteral("albumList"));
    ASSERT_TRUE(table && albums);
    auto *view = new PhotoListView(&photos, table, albums, {});
    QAbstractItemModelTester tableTester(table->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester albumTester(albums->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    window.resize(900, 600);
    window.show();
    window.setWindowSize(true, false); // expanded, as for a shown device

    window.setCurrentMode(QStringLiteral("PHOTOS"));
    window.changeModes();
    ASSERT_TRUE(waitUntil([&] { return photos.hasLoadedList() && !window.photosThreadRunning(); }));
    EXPECT_EQ(table->model()->rowCount(), 7);
    EXPECT_EQ(albums->model()->rowCount(), 8);
    EXPECT_EQ(albums->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(window.itemCount(DeviceFilesWindow::Mode::Photos), 7);

    // The rows in view get their pictures; until then they show the outline.
    const QImage outline = PhotoImage::namedImage(QStringLiteral("outline"));
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return view->rowImage(0) != outline && view->rowImage(1) != outline;
    }));
    // The video's row is badged and scaled; the burst member's too.
    const QList<FRPhotoInfoPtr> shown = photos.displayedPhotos();
    const auto video = std::find_if(shown.begin(), shown.end(), [](const FRPhotoInfoPtr &p) { return p->isMovie(); });
    ASSERT_NE(video, shown.end());
    const int videoRow = int(video - shown.begin());
    ASSERT_TRUE(waitUntil([&] { return view->rowImage(videoRow) != outline; }));
    EXPECT_EQ(view->rowImage(videoRow).width(), 61);
    // The HEIC photo's row draws the phone's thumbnail of it, as every row does: its slot's
    // pixels, whatever the photo's own format.
    const auto heic = std::find_if(shown.begin(), shown.end(),
                                   [](const FRPhotoInfoPtr &p) { return p->fileName2().endsWith(QLatin1String(".HEIC")); });
    ASSERT_NE(heic, shown.end());
    const int heicRow = int(heic - shown.begin());
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return view->rowImage(heicRow) != outline;
    }));
    const QImage heicThumb = view->rowImage(heicRow);
    ASSERT_EQ(heicThumb.size(), QSize(90, 90));
    for (const QPoint at : {QPoint(0, 0), QPoint(45, 45), QPoint(89, 89)}) {
        const quint16 word = pixelWord(int((*heic)->camThumbOffset9() / kSlot4031), at.x() + 15, at.y() + 15);
        const auto widen = [](int five) { return (five << 3) | (five >> 2); };
        EXPECT_EQ(heicThumb.pixel(at), qRgb(widen((word >> 10) & 31), widen((word >> 5) & 31), widen(word & 31)));
    }

    // The album list drives the table.
    albums->selectionModel()->select(albums->model()->index(2, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(photos.currentAlbums(), QStringList{PhotoAlbumName::Videos});
    EXPECT_EQ(table->model()->rowCount(), 1);
    table->selectRow(0);
    EXPECT_EQ(photos.selectedRows(), QList<int>{0});

    if (qEnvironmentVariableIsSet("QUILLON_SCREENSHOT_DIR")) {
        albums->selectionModel()->select(albums->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
        waitUntil([&] {
            QCoreApplication::processEvents();
            for (int row = 0; row < std::min(5, table->model()->rowCount()); ++row) {
                if (view->rowImage(row) == outline)
                    return false;
            }
            return true;
        });
        const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOT_DIR");
        QDir().mkpath(folder);
        EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/photos-mode.png")));
    }
    window.stopPhotosThread();
    photos.terminate();
}

namespace {

// The window-modal sheets on the window, by class and title, for a failure's message.
std::string sheetTitles(FRWindow &window)
{
    QStringList titles;
    for (QWidget *sheet : window.attachedSheets())
        titles << QString::fromLatin1(sheet->metaObject()->className()) + QLatin1Char(' ') + sheet->windowTitle()
                      + QLatin1Char(' ') + sheet->objectName();
    return titles.join(QStringLiteral("; ")).toStdString();
}

// The main window in Photos mode over the rig's device, as the program puts it together; its
// photo thread stopped at the end.
struct PhotosWindow
{
    explicit PhotosWindow(FilesRig &rig) : window(rig.controller.get(), &delegate), photos(rig.controller.get())
    {
        delegate.mainWindow = &window;
        photos.setWindow(&window);
        window.setPhotoDataController(&photos);
        table = window.findChild<FRTableView *>(QStringLiteral("photoTable"));
        albums = window.findChild<QListView *>(QStringLiteral("albumList"));
        if (table && albums)
            new PhotoListView(&photos, table, albums, {});
        window.show();
        window.setCurrentMode(QStringLiteral("PHOTOS"));
        window.changeModes();
    }
    ~PhotosWindow()
    {
        window.stopPhotosThread();
        photos.terminate();
    }
    bool loaded()
    {
        return table && albums
               // The "Loading" sheet of a slow load goes at the window's next look, after the
               // load ended: until then the toolbar is greyed out, as a person sees it.
               && waitUntil([&] { return photos.hasLoadedList() && !window.photosThreadRunning() && !window.running(); });
    }

    bool windowLoaded = (FRWindow::load(), true);
    AppDelegate delegate;
    FRWindow window;
    iPhotoDataController photos;
    FRTableView *table = nullptr;
    QListView *albums = nullptr;
};

} // namespace

TEST(PhotosView, SendToPhotosCopiesTheSelectionIntoTheDeviceAlbumOnceTheTransferEnded)
{
    FilesRig rig;
    DesktopHandlerRig handler;
    ASSERT_TRUE(writeLibrary(rig.media(), demoLibrary()));
    ASSERT_TRUE(rig.connect());
    PhotosWindow mode(rig);
    ASSERT_TRUE(mode.loaded());
    FRWindow &window = mode.window;
    iPhotoDataController &photos = mode.photos;
    FRTableView *table = mode.table;
    const QList<FRPhotoInfoPtr> shown = photos.displayedPhotos();
    const auto still = std::find_if(shown.begin(), shown.end(), [](const FRPhotoInfoPtr &p) {
        return p->fullFile().endsWith(QLatin1String("IMG_0001.JPG"));
    });
    ASSERT_NE(still, shown.end());
    table->selectRow(int(still - shown.begin()));

    // The album is the device's, in the pictures folder the user's folders file names.
    QDir().mkpath(rig.local(QStringLiteral("Bilder")));
    QDir().mkpath(Paths::configHome());
    QFile dirs(Paths::configHome() + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"" + rig.local(QStringLiteral("Bilder")).toUtf8() + "\"\n");
    dirs.close();
    const QString album = rig.local(QStringLiteral("Bilder/")) + window.sendToDeviceClass() + QStringLiteral(" Photos");

    ASSERT_EQ(photos.selectedDownloadItems().size(), 1);
    window.performCommand(QStringLiteral("iPhoto:"));
    ASSERT_TRUE(waitUntil([&] { return QDir(album).entryList(QDir::Files).size() == 1; }, 20000))
        << album.toStdString() << " " << QDir(getTempDir()).entryList().join(' ').toStdString();
    EXPECT_EQ(QDir(album).entryList(QDir::Files), QStringList{QStringLiteral("IMG_0001.JPG")});
    ASSERT_TRUE(handler.waitForRecord(1));
    EXPECT_EQ(handler.record(), QStringList{album});

    // A later plain transfer is no hand-over: the album gets nothing more.
    const QStringList names = window.downloadFiles(photos.selectedDownloadItems(), rig.local(), true, true);
    ASSERT_EQ(names.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return !window.running(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(QDir(album).entryList(QDir::Files).size(), 1);
}

// Each album's count is the number of rows it shows (the catalogue's "All" also names photos
// the list leaves out and a trashed video twice); Send To Photos, Copy From and Delete follow
// a click on a row at once; a copied photo is dated when it was taken, its bytes as they are.
TEST(PhotosView, AlbumCountsAreTheRowsCommandsFollowTheSelectionAndCopiesKeepThePhotosDate)
{
    FilesRig rig;
    DesktopHandlerRig handler;
    ASSERT_TRUE(writeLibrary(rig.media(), demoLibrary()));
    ASSERT_TRUE(rig.connect());
    PhotosWindow mode(rig);
    ASSERT_TRUE(mode.loaded());
    FRWindow &window = mode.window;
    iPhotoDataController &photos = mode.photos;
    FRTableView *table = mode.table;
    QListView *albums = mode.albums;

    static const QRegularExpression counted(QStringLiteral("\\((\\d+)\\)$"));
    int all = -1;
    for (int row = 0; row < albums->model()->rowCount(); ++row) {
        const QString shown = albums->model()->index(row, 0).data().toString();
        SCOPED_TRACE(shown.toStdString());
        const QRegularExpressionMatch count = counted.match(shown);
        ASSERT_TRUE(count.hasMatch());
        albums->selectionModel()->select(albums->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
        EXPECT_EQ(table->model()->rowCount(), count.captured(1).toInt());
        if (shown.startsWith(QStringLiteral("All ")))
            all = row;
    }
    ASSERT_GE(all, 0);
    albums->selectionModel()->select(albums->model()->index(all, 0), QItemSelectionModel::ClearAndSelect);

    // Nothing selected: nothing to send, copy or delete. A click: at once, no menu opened.
    table->clearSelection();
    EXPECT_FALSE(toolbarEnables(window, "iPhoto:"));
    const QList<FRPhotoInfoPtr> shown = photos.displayedPhotos();
    const auto still = std::find_if(shown.begin(), shown.end(), [](const FRPhotoInfoPtr &p) {
        return p->fullFile().endsWith(QLatin1String("IMG_0001.JPG"));
    });
    ASSERT_NE(still, shown.end());
    const FRPhotoInfoPtr photo = *still;
    table->selectRow(int(still - shown.begin()));
    EXPECT_TRUE(toolbarEnables(window, "iPhoto:"))
        << "reachable: " << rig.controller->reachableStatus() << ", rows selected: "
        << table->selectionModel()->selectedRows().size() << " of " << table->model()->rowCount()
        << ", photos the list holds: " << photos.displayedPhotos().size() << ", selected there: "
        << photos.getSelectedItemsCount() << ", mode: " << window.currentModeName().toStdString()
        << ", running: " << window.commandState().running << ", sheets: " << sheetTitles(window);
    EXPECT_TRUE(window.validateSelector(QStringLiteral("download:")));
    EXPECT_EQ(toolbarEnables(window, "trash:"), window.validateSelector(QStringLiteral("trash:")));
    table->clearSelection();
    EXPECT_FALSE(toolbarEnables(window, "iPhoto:"));
    table->selectRow(int(still - shown.begin()));

    // A double-click copies it into the pictures folder, dated when it was taken.
    ASSERT_TRUE(photo->dateTaken().isValid());
    emit table->doubleClicked(table->model()->index(int(still - shown.begin()), 0));
    const QString copy = photos.doubleClickFolder() + QStringLiteral("/IMG_0001.JPG");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(copy) && !window.running(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(QFileInfo(copy).lastModified().toSecsSinceEpoch(), photo->dateTaken().toSecsSinceEpoch());
    QFile original(rig.media() + QLatin1Char('/') + photo->fullFile()), copied(copy);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), original.readAll());
    EXPECT_NE(QFileInfo(original.fileName()).lastModified().toSecsSinceEpoch(), photo->dateTaken().toSecsSinceEpoch());
}

namespace {

// Photos mode loads while threads can start; then the system refuses every new one. Runs in a
// child process and ends it: 0 when the window stayed usable, else 1 with what went wrong.
[[noreturn]] void photosModeOnceThreadsAreRefused()
{
    ChildChecks check;
    {
        FilesRig rig;
        check(writeLibrary(rig.media(), demoLibrary()) && rig.connect(), "the device connects");
        FRWindow::load();
        AppDelegate delegate;
        FRWindow window(rig.controller.get(), &delegate);
        delegate.mainWindow = &window;
        iPhotoDataController photos(rig.controller.get());
        photos.setWindow(&window);
        window.setPhotoDataController(&photos);
        auto *table = window.findChild<FRTableView *>(QStringLiteral("photoTable"));
        auto *albums = window.findChild<QListView *>(QStringLiteral("albumList"));
        auto *view = new PhotoListView(&photos, table, albums, {});
        // Low enough that the last rows are out of view, so their pictures are not read yet.
        window.resize(900, 330);
        window.show();
        window.setWindowSize(true, false);
        window.setCurrentMode(QStringLiteral("PHOTOS"));
        window.changeModes();
        check(waitUntil([&] { return photos.hasLoadedList() && !window.photosThreadRunning(); }, 20000), "the list loads");
        const QImage outline = PhotoImage::namedImage(QStringLiteral("outline"));
        check(waitUntil(
                  [&] {
                      QCoreApplication::processEvents();
                      return view->rowImage(0) != outline;
                  },
                  20000),
              "the first row's picture is read");
        const int last = table->model()->rowCount() - 1;
        check(last == 6 && view->rowImage(last) == outline, "the last row is out of view, without its picture");
        // Whatever worker still runs ends first.
        waitUntil([] { return false; }, 500);

        if (!refuseNewThreads()) {
            std::fprintf(stderr, "cannot refuse threads here\n");
            std::_Exit(0);
        }
        // Scrolled to the last row: its picture cannot be read, it keeps the outline.
        table->scrollToBottom();
        waitUntil([] { return false; }, 300);
        check(view->rowImage(last) == outline, "the unread row keeps its outline");

        // A search filters in place.
        window.searchField()->setText(QStringLiteral("IMG_0011"));
        QCoreApplication::processEvents();
        check(!window.isFinding(), "the search has ended");
        check(table->model()->rowCount() == 1, "the search shows the one match");
        window.searchField()->clear();
        check(table->model()->rowCount() == 7, "clearing the search shows every photo again");

        // A reload cannot start its load: the window says so and waits for nothing.
        window.refreshPhotos();
        check(waitUntil([&] { return window.errorSheet()->attachedSheet() != nullptr; }, 20000), "an error sheet opens");
        if (QMessageBox *sheet = window.errorSheet()->attachedSheet()) {
            check(sheet->text() == QStringLiteral("The photos could not be loaded."), "the sheet names the photos");
            sheet->button(QMessageBox::Ok)->click();
        }
        check(!window.running(), "no thread counts as running");
        check(!window.photosThreadRunning(), "no photo load counts as running");
        waitUntil([] { return false; }, 300);
        check(!window.running(), "the window is not busy");
        // Ended here: tearing the rig down is not what this looks at.
        check.end();
    }
}

} // namespace

TEST(PhotosView, ThreadsTheSystemRefusesLeaveTheWindowUsableAndTheLoadSaysSo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(photosModeOnceThreadsAreRefused(), ::testing::ExitedWithCode(0), "");
}

TEST(PhotosView, DeleteAsksThenDeletesTheCameraFilesAndReloadsTheList)
{
    CameraLink::refreshDelayMs = 10;
    FilesRig rig;
    ASSERT_TRUE(writeLibrary(rig.media(), demoLibrary()));
    // The oldest photo's camera file is gone: the camera cannot delete it.
    ASSERT_TRUE(QFile::remove(rig.media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    ASSERT_TRUE(rig.connect());
    // Parts of the device set-up the rig does by hand: the device notices are taken on the
    // main thread, and the camera link starts.
    MobileDeviceRunLoopSource notices;
    rig.controller->connectPTP();
    FRWindow::load();
    AppDelegate delegate;
    FRWindow window(rig.controller.get(), &delegate);
    delegate.mainWindow = &window;
    iPhotoDataController photos(rig.controller.get());
    photos.setWindow(&window);
    window.setPhotoDataController(&photos);
    auto *table = window.findChild<FRTableView *>(QStringLiteral("photoTable"));
    auto *albums = window.findChild<QListView *>(QStringLiteral("albumList"));
    ASSERT_TRUE(table && albums);
    new PhotoListView(&photos, table, albums, {});
    window.show();
    window.setCurrentMode(QStringLiteral("PHOTOS"));
    window.changeModes();
    ASSERT_TRUE(waitUntil([&] { return photos.hasLoadedList() && !window.running(); }));
    ASSERT_TRUE(waitUntil([&] { return photos.canDeletePhotos(); }, 10000));
    int resets = 0;
    QObject::connect(photos.photoModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    // The three oldest: a photo, the edited one and the video.
    const QList<FRPhotoInfoPtr> shown = photos.displayedPhotos();
    const QStringList chosen{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.HEIC"), QStringLiteral("IMG_0003.MOV")};
    table->clearSelection();
    for (int row = 0; row < shown.size(); ++row) {
        if (chosen.contains(shown.at(row)->fileName2()))
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    ASSERT_EQ(photos.getSelectedDeletableItemsCount(), 3);
    window.performCommand(QStringLiteral("trash:"));
    auto *question = window.findChild<QMessageBox *>(QStringLiteral("eraseSheet"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Permanently Delete Selection?"));
    QAbstractButton *erase = nullptr;
    for (QAbstractButton *button : question->buttons()) {
        if (button->text() == QStringLiteral("Delete"))
            erase = button;
    }
    ASSERT_TRUE(erase);
    erase->click();

    // The one without a camera file is named; the two others leave the device.
    ASSERT_TRUE(waitUntil([&] { return window.errorSheet()->attachedSheet() != nullptr; }, 10000));
    EXPECT_EQ(window.errorSheet()->attachedSheet()->text(), QStringLiteral("Unable to Delete Some Photos"));
    EXPECT_TRUE(window.errorSheet()->attachedSheet()->informativeText().contains(QStringLiteral("delete 1 of")));
    EXPECT_FALSE(QFile::exists(rig.media(QStringLiteral("DCIM/100APPLE/IMG_0002.HEIC"))));
    EXPECT_FALSE(QFile::exists(rig.media(QStringLiteral("DCIM/100APPLE/IMG_0003.MOV"))));
    EXPECT_TRUE(QFile::exists(rig.media(QStringLiteral("DCIM/100APPLE/IMG_0009.JPG"))));
    window.errorSheet()->endAttachedSheet();
    // The camera confirmed both: the list was read again and the window is free.
    ASSERT_TRUE(waitUntil([&] { return resets >= 2 && photos.hasLoadedList() && !window.running(); }, 15000));
    CameraLink::refreshDelayMs = 500;
    window.stopPhotosThread();
    photos.terminate();
}

// Photos the mode shown as the program starts, and a phone arriving: its photos listed (rows,
// albums with the first chosen, the count in the status line) while the camera link comes up
// and tells of the phone's photos, without leaving Photos. Once as a new phone, asked whether
// to archive it, and once more as a known one, plugged in again.
TEST(PhotosView, PhotosShownAtStartListsEachArrivingPhonesPhotos)
{
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setInteger(15, QStringLiteral("LAST_SOURCE_INDEX")); // Photos
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 700);
    auto *table = window.findChild<FRTableView *>(QStringLiteral("photoTable"));
    auto *albums = window.findChild<QListView *>(QStringLiteral("albumList"));
    ASSERT_TRUE(table && albums);
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known ? "a known phone" : "a new phone");
        ASSERT_TRUE(PhoneWithLists::attach(sim, QStringLiteral("a")));
        ASSERT_TRUE(q.shown());
        if (!known) {
            ASSERT_TRUE(PhoneWithLists::dontArchive(window));
        }
        EXPECT_TRUE(window.isPhotoMode());
        EXPECT_TRUE(waitUntil(
            [&] {
                return table->model()->rowCount() == 7 && albums->model()->rowCount() == 8
                       && albums->selectionModel()->selectedRows().size() == 1 && !window.photosThreadRunning();
            },
            3 * kLiveDeviceWaitMs))
            << table->model()->rowCount() << " rows, " << albums->model()->rowCount() << " albums";
        EXPECT_TRUE(q.statusBecomes(QStringLiteral("Test iPhone Connected via USB (7 Photos)")))
            << qPrintable(window.statusText());
        EXPECT_TRUE(window.isPhotoMode());
        ASSERT_TRUE(sim.detach(QStringLiteral("a")));
        ASSERT_TRUE(q.noneShown());
    }
}
