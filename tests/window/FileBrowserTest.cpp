// The window's file browser against the simulated device: the columns list the device, the
// file commands make, rename and delete, files dropped from the file manager are uploaded and
// device items dropped on a folder are moved, drops that would do nothing are refused, drops
// are taken again once the drop's work has ended, and a full device refuses an upload.

#include "ChildChecks.h"
#include "FilesRig.h"
#include "LiveQuillon.h"
#include "LocalFileDrops.h"
#include "PhoneWithLists.h"
#include "RawNames.h"
#include "RefusedThreads.h"

#include "../media/MediaFixtures.h"

#include "device/DeviceFilesModel.h"
#include "device/AppListModel.h"
#include "device/DropTargets.h"
#include "platform/FileNameBytes.h"
#include "device/FolderSizer.h"
#include "media/iTunesDataController.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "interfaces/FileOpener.h"
#include "window/ErrorSheet.h"
#include "window/FRInfoPanel.h"
#include "window/FRWindow.h"
#include "window/ICDragDropBrowser.h"
#include "window/ICDragSourceImageView.h"
#include "window/SettingsWindow.h"
#include "shell/LazyFileDragData.h"
#include "window/QNAppListTableView.h"
#include "window/TransferStatusSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDrag>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct BrowserRig : FilesRig
{
    // `prepare` adds to the device's folders before it is attached.
    explicit BrowserRig(const QVariantMap &settings = {}, const std::function<void(BrowserRig &)> &prepare = {})
        : FilesRig(settings)
    {
        if (prepare)
            prepare(*this);
        connected = connect([this] {
            window = std::make_unique<FRWindow>(controller.get(), nullptr);
            controller->setWindow(window.get());
        });
        if (!connected)
            return;
        window->setCurrentMode(QStringLiteral("FILE"));
        window->changeModes();
        window->setupMenus();
        window->resize(900, 500);
        window->setWindowSize(true, false);
        window->show();
        // The mode's refresh reloads the browser once the device answers; columns taken
        // before that would be replaced.
        bool refreshed = false;
        controller->refreshDirectories([&refreshed] { refreshed = true; });
        connected = waitUntil([&refreshed] { return refreshed; }, 20000);
    }
    ~BrowserRig()
    {
        // The workers that read the controller's window (the size walk, the window's own
        // listing) end before the window is taken from the controller.
        FolderSizer::shutdown();
        window.reset();
        if (controller)
            controller->setWindow(nullptr);
    }

    DeviceFilesModel &model() const { return *window->filesModel(); }
    // Waits until `path` (browser path) is among the listed rows, or is gone from them.
    bool waitForRow(const QString &path, bool present = true)
    {
        return waitUntil([&] { return model().indexForPath(path).isValid() == present; }, 20000);
    }
    // The column `number` (0: the root's), the first found or the one on screen.
    FRDraggingMatrix *column(int number, bool shownOnly = false) const
    {
        const QList<FRDraggingMatrix *> columns = window->fileBrowser()->findChildren<FRDraggingMatrix *>();
        for (FRDraggingMatrix *c : columns) {
            const auto *files = qobject_cast<const DeviceFilesModel *>(c->model());
            const QString folder = files ? files->pathForIndex(c->rootIndex()) : QString();
            if (shownOnly && !c->isVisible())
                continue;
            if ((number == 0 && folder == "/") || (number > 0 && folder != "/" && folder.count('/') == number))
                return c;
        }
        return nullptr;
    }
    void select(const QString &path)
    {
        const QModelIndex index = model().indexForPath(path);
        window->fileBrowser()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    }
    // A drop as the desktop delivers it: entering, then (when accepted) the drop itself.
    bool drop(QWidget *on, const QPoint &at, QMimeData *data)
    {
        return desktopDrop(on, at, data);
    }
    bool idle()
    {
        return waitUntil([&] { return !window->running() && !window->fileBrowser()->dropsDisabled(); },
                         20000);
    }
    QMessageBox *waitForSheet()
    {
        waitUntil([&] { return window->errorSheet()->attachedSheet() != nullptr; }, 5000);
        return window->errorSheet()->attachedSheet();
    }

    // A click on the row of `path` as a person makes it, in the column that shows it; the row
    // must be listed.
    bool click(const QString &path, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        if (!waitForRow(path)) {
            ADD_FAILURE() << "not listed: " << path.toStdString();
            return false;
        }
        const QString folder = path.left(std::max<qsizetype>(1, path.lastIndexOf('/')));
        FRDraggingMatrix *shown = nullptr;
        waitUntil([&] { return (shown = column(int(path.count('/')) - 1, true)) && model().pathForIndex(shown->rootIndex()) == folder; },
                  5000);
        if (!shown || model().pathForIndex(shown->rootIndex()) != folder) {
            ADD_FAILURE() << "no column shows " << path.toStdString();
            return false;
        }
        const QModelIndex index = model().indexForPath(path);
        waitUntil([&] { return !model().isLoading(index.parent()); }, 10000);
        shown->scrollTo(index);
        QTest::mouseClick(shown->viewport(), Qt::LeftButton, modifiers, shown->visualRect(index).center());
        return true;
    }
    // A menu command as the person chooses it: nothing happens while it is disabled.
    void command(const QString &selector)
    {
        window->validateCommands();
        QAction *action = window->findChild<QAction *>(selector);
        ASSERT_NE(action, nullptr) << selector.toStdString();
        ASSERT_TRUE(action->isEnabled()) << selector.toStdString();
        action->trigger();
    }
    // Answers the delete question with "Delete".
    bool confirmDelete()
    {
        QMessageBox *sheet = nullptr;
        if (!waitUntil([&] { return (sheet = window->findChild<QMessageBox *>("eraseSheet")) != nullptr; }, 5000))
            return false;
        for (QAbstractButton *button : sheet->buttons()) {
            if (button->text() == "Delete") {
                button->click();
                return true;
            }
        }
        return false;
    }
    // Chooses `folder` in the Copy From folder panel.
    bool chooseCopyFolder(const QString &folder)
    {
        QFileDialog *panel = nullptr;
        if (!waitUntil([&] {
                for (QFileDialog *shown : window->findChildren<QFileDialog *>()) {
                    if (shown->isVisible())
                        panel = shown;
                }
                return panel != nullptr;
            }))
            return false;
        panel->setDirectory(folder);
        panel->selectFile(folder);
        QMetaObject::invokeMethod(panel, "accept");
        return true;
    }
    QStringList deviceEntries(const QString &folder) const
    {
        QStringList names = QDir(media("Fernlow/" + folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        names.removeAll(".metadata_file");
        return names;
    }

    bool connected = false;
    std::unique_ptr<FRWindow> window;
};

// The desktop's side of opening files, as the transfers hand them over.
struct RecordingOpener : FileOpener
{
    void openFile(const QString &path) override { opened << path; }
    void revealFiles(const QStringList &paths) override { revealed << paths; }
    void previewFiles(const QStringList &paths) override { opened << paths; }
    QStringList opened, revealed;
};

// Lists every file under `folder`, relative to it.
QStringList filesUnder(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

// Saves a picture of `widget` when QUILLON_SCREENSHOTS names a folder (never in the test run).
void screenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOTS");
    if (!folder.isEmpty() && widget)
        widget->grab().save(folder + "/" + name + ".png");
}

QMimeData *moveList(const QStringList &paths)
{
    auto *data = new QMimeData;
    data->setData(DropTargets::kMoveFilesType, DropTargets::encodeMoveList(paths));
    return data;
}

} // namespace

TEST(FileBrowser, MakesRenamesAndDeletesWithTheDevicesNameMapping)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(rig.waitForRow("/docs"));
    ASSERT_NE(rig.column(0), nullptr);

    // A typed "/" is stored as ":" and shown as "/" again; a typed ":" is dropped.
    rig.window->makeNewFolder("Trip/2024:");
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(rig.media("Fernlow/Trip:2024")).isDir(); }));
    ASSERT_TRUE(rig.waitForRow("/Trip:2024"));
    EXPECT_EQ(rig.model().indexForPath("/Trip:2024").data().toString(), "Trip/2024");

    // The new folder is selected, so a further one would go inside it.
    ASSERT_TRUE(waitUntil([&] { return rig.window->getSelectedDir() == "/Trip:2024"; }));
    rig.window->fileBrowser()->selectionModel()->clearSelection();
    // The same name again: the collision sheet, nothing made.
    rig.window->makeNewFolder("Trip/2024");
    FRInfoPanel *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (FRInfoPanel *shown : rig.window->findChildren<FRInfoPanel *>()) {
            if (shown->isVisible())
                panel = shown;
        }
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->title(), "New Folder");
    EXPECT_EQ(panel->message(), "A folder named \"Trip/2024\" already exists on the iPhone.");
    panel->button(1)->click();

    // Names that map to nothing, "." or ".." are refused with an error, and nothing is made.
    const QStringList before = QDir(rig.media("Fernlow")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    rig.window->makeNewFolder("..");
    QMessageBox *refusal = rig.waitForSheet();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->text(), "New Folder");
    rig.window->errorSheet()->endAttachedSheet();
    EXPECT_EQ(QDir(rig.media("Fernlow")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

    rig.window->doRename("/Trip:2024", "/Trip 2025");
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(rig.media("Fernlow/Trip 2025")).isDir(); }));
    EXPECT_FALSE(QFileInfo::exists(rig.media("Fernlow/Trip:2024")));
    ASSERT_TRUE(rig.waitForRow("/Trip 2025"));

    rig.select("/Trip 2025");
    screenshot(rig.window.get(), "browser-columns");
    EXPECT_EQ(rig.window->getSelectedElements(), QStringList{"/Trip 2025"});
    EXPECT_EQ(rig.window->getSelectedDir(), "/Trip 2025");
    rig.window->askEraseSelected(0, {"/Trip 2025"}); // Cancel
    EXPECT_TRUE(QFileInfo(rig.media("Fernlow/Trip 2025")).isDir());
    rig.window->askEraseSelected(1, {"/Trip 2025"}); // Delete
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(rig.media("Fernlow/Trip 2025")); }));
    EXPECT_TRUE(rig.waitForRow("/Trip 2025", false));
}

TEST(FileBrowser, DropsUploadLocalFilesAndMoveDeviceItemsAndAreTakenAgainAfterwards)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(rig.waitForRow("/docs"));
    FRDraggingMatrix *root = rig.column(0);
    ASSERT_NE(root, nullptr);

    // Files from the file manager dropped beside the rows go into the column's folder.
    const QByteArray one = writePattern(rig.local("up/one.bin"), 300000, 1);
    const QByteArray two = writePattern(rig.local("up/tree/two.bin"), 5000, 2);
    const QPoint below(10, root->viewport()->height() - 5);
    std::unique_ptr<QMimeData> files(localFiles({rig.local("up/one.bin"), rig.local("up/tree")}));
    ASSERT_TRUE(rig.drop(root->viewport(), below, files.get()));
    // One drop at a time: a second is refused until the first one's work has ended.
    EXPECT_TRUE(rig.window->fileBrowser()->dropsDisabled());
    QDragEnterEvent again(below, Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(root->viewport(), &again);
    EXPECT_FALSE(again.isAccepted());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(readLocal(rig.media("Fernlow/one.bin")), one);
    EXPECT_EQ(readLocal(rig.media("Fernlow/tree/two.bin")), two);
    ASSERT_TRUE(rig.waitForRow("/one.bin"));

    // A device item dropped on a folder row moves into that folder.
    const QRect docs = root->visualRect(rig.model().indexForPath("/docs"));
    std::unique_ptr<QMimeData> move(moveList({"/one.bin"}));
    ASSERT_TRUE(rig.drop(root->viewport(), docs.center(), move.get()));
    ASSERT_TRUE(rig.idle());
    // The move's requests run on a worker.
    EXPECT_TRUE(waitUntil([&] { return readLocal(rig.media("Fernlow/docs/one.bin")) == one; }));
    EXPECT_FALSE(QFileInfo::exists(rig.media("Fernlow/one.bin")));

    // Into the folder that holds it, or a folder into itself: refused while dragging.
    std::unique_ptr<QMimeData> home(moveList({"/docs/a.txt"}));
    EXPECT_FALSE(rig.drop(root->viewport(), docs.center(), home.get()));
    std::unique_ptr<QMimeData> self(moveList({"/docs/"}));
    EXPECT_FALSE(rig.drop(root->viewport(), docs.center(), self.get()));
    EXPECT_TRUE(QFileInfo::exists(rig.media("Fernlow/docs/a.txt")));

    // Anything but local files is not taken.
    auto *web = new QMimeData;
    web->setUrls({QUrl("https://example.com/a.txt")});
    std::unique_ptr<QMimeData> remote(web);
    EXPECT_FALSE(rig.drop(root->viewport(), below, remote.get()));
}

TEST(FileBrowser, AFullDeviceRefusesAnUploadBeforeCopyingAnything)
{
    BrowserRig rig({{"TotalBytes", 1000000}});
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(rig.waitForRow("/docs"));
    writePattern(rig.local("big.bin"), 4096, 3);
    EXPECT_TRUE(rig.window->uploadFromPasteboard({rig.local("big.bin")}, "/"));
    QMessageBox *sheet = rig.waitForSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Copy To iPhone");
    EXPECT_EQ(sheet->informativeText(), "The iPhone has no space available for uploading.");
    EXPECT_FALSE(QFileInfo::exists(rig.media("Fernlow/big.bin")));
    EXPECT_FALSE(rig.window->fileBrowser()->dropsDisabled());
}

// The replace sheet of an upload and of a move: Replace puts the new item in the old one's
// place (the old one goes only once the new one is whole), Skip leaves it and goes on.
TEST(FileBrowser, UploadsAndMovesAskBeforeReplacingAndReplaceOnSuccess)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(rig.waitForRow("/docs"));
    auto answer = [&](const QString &button) {
        QMessageBox *sheet = nullptr;
        if (!waitUntil([&] { return (sheet = rig.window->findChild<QMessageBox *>("replaceSheet")) && sheet->isVisible(); },
                       5000))
            return false;
        screenshot(sheet, "replace-sheet");
        for (QAbstractButton *b : sheet->buttons()) {
            if (b->text() == button) {
                b->click();
                return true;
            }
        }
        return false;
    };

    const QByteArray fresh = writePattern(rig.local("up/readme.txt"), 70000, 5);
    const QByteArray extra = writePattern(rig.local("up/extra.bin"), 3000, 6);
    EXPECT_TRUE(rig.window->uploadFromPasteboard({rig.local("up/readme.txt"), rig.local("up/extra.bin")}, "/"));
    ASSERT_TRUE(answer("Replace"));
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(waitUntil([&] { return readLocal(rig.media("Fernlow/extra.bin")) == extra; }, 20000));
    EXPECT_EQ(readLocal(rig.media("Fernlow/readme.txt")), fresh);

    // A move onto an existing name: Skip leaves both, Replace moves over it.
    const QByteArray inDocs = readLocal(rig.media("Fernlow/docs/a.txt"));
    ASSERT_TRUE(QFile::copy(rig.media("Fernlow/readme.txt"), rig.media("Fernlow/a.txt")));
    rig.window->doMoveFiles({"/a.txt"}, "/docs");
    ASSERT_TRUE(answer("Skip"));
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(readLocal(rig.media("Fernlow/docs/a.txt")), inDocs);
    EXPECT_TRUE(QFileInfo::exists(rig.media("Fernlow/a.txt")));
    rig.window->doMoveFiles({"/a.txt"}, "/docs");
    ASSERT_TRUE(answer("Replace"));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(rig.media("Fernlow/a.txt")); }, 5000));
    EXPECT_EQ(readLocal(rig.media("Fernlow/docs/a.txt")), fresh);
    // The replaced item goes once the moved one stands in its place.
    EXPECT_TRUE(waitUntil([&] { return QDir(rig.media("Fernlow/docs")).entryList({".quillon-*"}, QDir::AllEntries | QDir::Hidden).isEmpty(); }));
}

// Quitting while a folder is being copied to the device and the browser lists: the quit ends
// both, as the program quits (the window's part, then the controller, then the window), and
// the half-copied folder is taken off the device as a Cancel would.
TEST(FileBrowser, AQuitDuringAnUploadCancelsItAndLeavesNoPartOfItOnTheDevice)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(rig.waitForRow("/docs"));
    writePattern(rig.local("up/album/one.bin"), 5000, 1);
    writePattern(rig.local("up/album/two.bin"), 900000, 2);
    rig.setFaults({{"Slow", QVariantMap{{"BytesPerSecond", 300000}}}});
    EXPECT_TRUE(rig.window->uploadFromPasteboard({rig.local("up/album")}, "/"));
    // The folder is made under a hidden name first; its files' partial copies lie in it.
    auto partials = [&] {
        QStringList found;
        for (const QString &staged : QDir(rig.media("Fernlow")).entryList({".quillon-*"}, QDir::Dirs | QDir::Hidden))
            found << QDir(rig.media("Fernlow/" + staged)).entryList({".quillon-*"}, QDir::AllEntries | QDir::Hidden);
        return found;
    };
    ASSERT_TRUE(waitUntil([&] { return !partials().isEmpty(); }, 10000));
    rig.window->refreshPath("/", QString());
    QCoreApplication::processEvents();

    rig.window->appWillTerminate();
    gBail.store(false);
    rig.controller.reset();
    rig.window.reset();
    EXPECT_FALSE(QFileInfo::exists(rig.media("Fernlow/album")));
    // Nothing of the copy goes on after the quit.
    QTest::qWait(300);
    EXPECT_FALSE(QFileInfo::exists(rig.media("Fernlow/album")));
    EXPECT_TRUE(QDir(rig.media("Fernlow")).entryList({".quillon-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

namespace {

// Presses a button the moment it is enabled, as a person's click that comes at once.
class PressedOnceEnabled : public QObject
{
public:
    explicit PressedOnceEnabled(QAbstractButton *button) : mButton(button) { button->installEventFilter(this); }
    ~PressedOnceEnabled() override
    {
        if (mButton)
            mButton->removeEventFilter(this);
    }
    int presses = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == mButton && event->type() == QEvent::EnabledChange && mButton->isEnabled()) {
            ++presses;
            mButton->click();
        }
        return false;
    }

private:
    QPointer<QAbstractButton> mButton;
};

} // namespace

// A copy's Cancel pressed the moment it comes up for the copy, before the copy's thread has
// got going: the copy stops, either way, and nothing of it is left. (The person cancelled an
// earlier copy, so the button was off until the next copy began.)
TEST(FileBrowser, ACancelPressedAsACopyBeginsStopsItEitherWay)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    writePattern(rig.local("up/first.bin"), 3 << 20, 1);
    writePattern(rig.local("up/big.bin"), 3 << 20, 2);
    writePattern(rig.media("Fernlow/down.bin"), 3 << 20, 3);
    QDir().mkpath(rig.local("down"));
    rig.setFaults({{"Slow", QVariantMap{{"BytesPerSecond", 1 << 20}}}});
    ASSERT_TRUE(rig.window->uploadFromPasteboard({rig.local("up/first.bin")}, "/"));
    TransferStatusSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = rig.window->statusSheet();
        return sheet && sheet->isVisible();
    }, 20000));
    sheet->statusCancelButton->click();
    ASSERT_TRUE(waitUntil([&] { return !rig.window->running(); }, 20000));
    ASSERT_FALSE(sheet->statusCancelButton->isEnabled());
    const auto leftOnDevice = [&] {
        return QDir(rig.media("Fernlow")).entryList({"first.bin", "big.bin", ".quillon-*"}, QDir::AllEntries | QDir::Hidden);
    };
    ASSERT_EQ(leftOnDevice(), QStringList());

    PressedOnceEnabled pressing(sheet->statusCancelButton);
    {
        SCOPED_TRACE("onto the device");
        ASSERT_TRUE(rig.window->uploadFromPasteboard({rig.local("up/big.bin")}, "/"));
        ASSERT_TRUE(waitUntil([&] { return pressing.presses == 1 && !rig.window->running(); }, 20000));
        EXPECT_EQ(leftOnDevice(), QStringList());
    }
    {
        SCOPED_TRACE("off the device");
        ASSERT_EQ(rig.window->downloadFiles({DownloadItem::path("down.bin")}, rig.local("down"), false, false).size(), 1);
        ASSERT_TRUE(waitUntil([&] { return pressing.presses == 2 && !rig.window->running(); }, 20000));
        EXPECT_EQ(filesUnder(rig.local("down")), QStringList());
    }
}

// A quit that comes at once after a copy starts, either way, before its thread has got going:
// the copy's stop is not lost to the thread starting after it. Nothing of the copy is left on
// either side, so the quit did not wait for it to run to its end.
TEST(FileBrowser, AQuitAtOnceAfterACopyStartsEndsItWithNothingCopied)
{
    const auto quit = [](BrowserRig &rig) {
        rig.window->appWillTerminate();
        gBail.store(false);
        rig.controller.reset();
        rig.window.reset();
    };
    {
        SCOPED_TRACE("onto the device");
        BrowserRig rig;
        ASSERT_TRUE(rig.connected);
        writePattern(rig.local("up/big.bin"), 3 << 20, 1);
        rig.setFaults({{"Slow", QVariantMap{{"BytesPerSecond", 1 << 20}}}});
        EXPECT_TRUE(rig.window->uploadFromPasteboard({rig.local("up/big.bin")}, "/"));
        quit(rig);
        EXPECT_FALSE(QFileInfo::exists(rig.media("Fernlow/big.bin")));
        EXPECT_TRUE(QDir(rig.media("Fernlow")).entryList({".quillon-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }
    {
        SCOPED_TRACE("off the device");
        BrowserRig rig;
        ASSERT_TRUE(rig.connected);
        writePattern(rig.media("Fernlow/big.bin"), 3 << 20, 2);
        QDir().mkpath(rig.local("down"));
        rig.setFaults({{"Slow", QVariantMap{{"BytesPerSecond", 1 << 20}}}});
        ASSERT_EQ(rig.window->downloadFiles({DownloadItem::path("big.bin")}, rig.local("down"), false, false).size(), 1);
        quit(rig);
        EXPECT_EQ(filesUnder(rig.local("down")), QStringList());
    }
}

namespace {

// Apps mode, with the device's two sharing apps listed; null when the list never fills.
QNAppListTableView *showAppsList(BrowserRig &rig)
{
    rig.window->setCurrentMode(QStringLiteral("FILESHARING"));
    rig.window->changeModes();
    // Listed on the device's worker, as after a connection: the main thread only tries the
    // device lock.
    AppController *device = rig.controller.get();
    auto listed = std::make_shared<std::atomic<bool>>(false);
    if (!device->runOnDeviceWorker([device, listed] {
            device->loadAppList();
            listed->store(true);
        }))
        return nullptr;
    QNAppListTableView *list = rig.window->appList();
    if (!list || !waitUntil([&] { return listed->load() && list->model()->rowCount() == 2; }, 10000))
        return nullptr;
    return list;
}

} // namespace

// Apps mode: the list shows the device's sharing apps with their icons once fetched; choosing
// one shows its container; files dropped on a row land in that app's Documents, and a drop
// below the rows or while a sheet is shown is refused.
TEST(FileBrowser, AppsListShowsIconsAndTakesDropsIntoTheAppsDocuments)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    QNAppListTableView *list = showAppsList(rig);
    ASSERT_NE(list, nullptr);
    const QModelIndex notes = list->model()->index(1, 0);
    EXPECT_EQ(notes.data().toString(), "Notes Pro");
    // The icon arrives from the device on the icon worker and is shown without a reload.
    ASSERT_TRUE(waitUntil([&] { return !notes.data(AppListModel::IconDataRole).toByteArray().isEmpty(); },
                          10000));

    // Choosing the app lists its Documents.
    list->selectionModel()->select(notes, QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(rig.waitForRow("/note.txt"));
    screenshot(rig.window.get(), "apps-list");

    const QByteArray dropped = writePattern(rig.local("drop/report.pdf"), 20000, 7);
    std::unique_ptr<QMimeData> files(localFiles({rig.local("drop/report.pdf")}));
    // Below the last row: refused, nothing copied.
    EXPECT_FALSE(rig.drop(list->viewport(), QPoint(5, list->viewport()->height() - 2), files.get()));
    // Dragged over the row: the row is framed until the drag leaves.
    {
        const QPoint over = list->visualRect(notes).center();
        QDragEnterEvent enter(over, Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &enter);
        QDragMoveEvent move(over, Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &move);
        EXPECT_EQ(list->dropRow(), notes.row());
        screenshot(rig.window.get(), "apps-drop-highlight");
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(list->viewport(), &leave);
        EXPECT_EQ(list->dropRow(), -1);
    }
    // On the row: copied into the app's Documents.
    list->selectionModel()->clearSelection();
    ASSERT_TRUE(rig.drop(list->viewport(), list->visualRect(notes).center(), files.get()));
    EXPECT_EQ(list->selectionModel()->selectedRows(), QModelIndexList{notes});
    const QString inApp = rig.device("apps/com.example.notes/container/Documents/report.pdf");
    ASSERT_TRUE(waitUntil([&] { return readLocal(inApp) == dropped; }, 20000));
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(rig.waitForRow("/report.pdf"));

    // While a sheet is shown: refused.
    rig.window->reportError("Some Error", "Something went wrong.", 0);
    ASSERT_NE(rig.waitForSheet(), nullptr);
    writePattern(rig.local("drop/later.txt"), 10, 8);
    std::unique_ptr<QMimeData> later(localFiles({rig.local("drop/later.txt")}));
    EXPECT_FALSE(rig.drop(list->viewport(), list->visualRect(notes).center(), later.get()));
    rig.window->errorSheet()->endAttachedSheet();
    EXPECT_FALSE(QFileInfo::exists(rig.device("apps/com.example.notes/container/Documents/later.txt")));
}

namespace {

// Apps mode listed while threads can start; then the system refuses every new one and the
// person chooses an app. Runs in a child process and ends it: 0 when the window said the
// app's container could not be opened and stayed usable, else 1 with what went wrong.
[[noreturn]] void choosingAnAppOnceThreadsAreRefused()
{
    ChildChecks check;
    {
        BrowserRig rig;
        check(rig.connected, "the device connects");
        QNAppListTableView *list = rig.connected ? showAppsList(rig) : nullptr;
        check(list, "the apps are listed");
        if (list) {
            const QModelIndex notes = list->model()->index(1, 0);
            // The icon worker has ended its work: its icons are in.
            check(waitUntil([&] { return !notes.data(AppListModel::IconDataRole).toByteArray().isEmpty(); }, 10000),
                  "the icons come");
            check(rig.idle(), "the window is idle");
            if (!refuseNewThreads()) {
                std::fprintf(stderr, "cannot refuse threads here\n");
                std::_Exit(0);
            }
            list->selectionModel()->select(notes, QItemSelectionModel::ClearAndSelect);
            QMessageBox *sheet = rig.waitForSheet();
            check(sheet, "an error sheet opens");
            if (sheet) {
                check(sheet->text() == QStringLiteral("Error Connecting to Device"), "the sheet says the app could not be opened");
                check(sheet->informativeText().contains(QStringLiteral("-222")), "the sheet gives the code");
                rig.window->errorSheet()->endAttachedSheet();
            }
            check(rig.idle(), "nothing counts as running");
            check(rig.window->isVisible(), "the window is still there");
        }
        check.end();
    }
}

} // namespace

TEST(FileBrowser, ChoosingAnAppWhenNoThreadCanStartSaysSoAndLeavesTheWindowUsable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(choosingAnAppOnceThreadsAreRefused(), ::testing::ExitedWithCode(0), "");
}

// A copy into an app goes on into that app when the person turns to Disk meanwhile: what it has
// still to write never lands in the media area, whose folder the window shows by then.
TEST(FileBrowser, ACopyIntoAnAppNeverLandsElsewhereWhenTheModeChanges)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    QNAppListTableView *list = showAppsList(rig);
    ASSERT_NE(list, nullptr);
    const QModelIndex notes = list->model()->index(1, 0);
    list->selectionModel()->select(notes, QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(rig.waitForRow("/note.txt"));

    const QByteArray first = writePattern(rig.local("drop/first.bin"), 800000, 1);
    writePattern(rig.local("drop/second.bin"), 10, 2);
    std::unique_ptr<QMimeData> files(localFiles({rig.local("drop/first.bin"), rig.local("drop/second.bin")}));
    rig.setFaults({{"Slow", QVariantMap{{"BytesPerSecond", 400000}}}});
    ASSERT_TRUE(rig.drop(list->viewport(), list->visualRect(notes).center(), files.get()));
    ASSERT_TRUE(waitUntil([&] { return rig.window->running(); }, 10000));
    // The switch comes once the first file is being written: a switch before the copy holds
    // the device closes the container at once, and then the copy says it could not be made.
    const QString documents = rig.device("apps/com.example.notes/container/Documents/");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(documents + "first.bin").size() > 0; }, 10000));
    rig.window->setCurrentMode(QStringLiteral("FILE"));
    rig.window->changeModes();
    EXPECT_TRUE(rig.window->running()) << "the copy ended before the switch: make it slower";
    ASSERT_TRUE(rig.idle());
    rig.setFaults({});

    EXPECT_EQ(readLocal(documents + "first.bin"), first);
    for (const char *name : {"first.bin", "second.bin"}) {
        EXPECT_FALSE(QFileInfo::exists(rig.media(QStringLiteral("Fernlow/") + name))) << name;
        EXPECT_FALSE(QFileInfo::exists(rig.media(name))) << name;
    }
    // The container closes once the device is free: the rest is copied there, or the copy
    // says it could not be.
    EXPECT_TRUE(QFileInfo::exists(documents + "second.bin") || rig.waitForSheet() != nullptr);
}

// An item dragged from one app's browser onto another app's row is read from the first app's
// container while it is still open, and lands in the second app's Documents, which the
// browser then shows; the first app keeps its item.
TEST(FileBrowser, ADragOntoAnotherAppsRowCopiesFromOneContainerIntoTheOther)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    // An installed app always has its container; the fixture's other sharing app has none.
    ASSERT_TRUE(QDir().mkpath(rig.device("apps/com.apple.sharer/container/Documents")));
    QNAppListTableView *list = showAppsList(rig);
    ASSERT_NE(list, nullptr);
    const QModelIndex sharer = list->model()->index(0, 0), notes = list->model()->index(1, 0);
    ASSERT_EQ(sharer.data().toString(), "Apple Sharer");
    list->selectionModel()->select(notes, QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(rig.click("/note.txt"));
    const QString inNotes = rig.device("apps/com.example.notes/container/Documents/note.txt");
    const QByteArray original = readLocal(inNotes);
    ASSERT_FALSE(original.isEmpty());

    FRDraggingMatrix *column = rig.column(0, true);
    ASSERT_NE(column, nullptr);
    // The drag belongs to its column, which goes when the other app's container is shown.
    QPointer<QDrag> drag(column->makeDrag());
    const auto endDrag = qScopeGuard([&] { delete drag.data(); });
    ASSERT_NE(drag, nullptr);
    ASSERT_TRUE(rig.drop(list->viewport(), list->visualRect(sharer).center(), drag->mimeData()));
    const QString inSharer = rig.device("apps/com.apple.sharer/container/Documents/note.txt");
    ASSERT_TRUE(waitUntil([&] { return readLocal(inSharer) == original; }, 20000));
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(list->selectionModel()->selectedRows(), QModelIndexList{sharer});
    EXPECT_EQ(rig.controller->currentAppID(), "com.apple.sharer");
    ASSERT_TRUE(rig.waitForRow("/note.txt"));
    EXPECT_EQ(rig.window->errorSheet()->attachedSheet(), nullptr);
    EXPECT_EQ(readLocal(inNotes), original);
    EXPECT_EQ(QDir(rig.device("apps/com.example.notes/container/Documents")).entryList(QDir::Files), QStringList{"note.txt"});
}

// A copy that ends while the browser waits for a refresh (a drop on another app's row opens
// that app and copies into it at once) is shown once the refresh is in, though the refresh
// listed the folder before the copy wrote.
TEST(FileBrowser, AFolderChangedWhileTheBrowserWaitsForARefreshIsListedAfresh)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(rig.waitForRow("/readme.txt"));
    rig.window->reloadPending(); // the refresh has begun and listed the folder
    writePattern(rig.media("Fernlow/late.txt"), 10, 3);
    rig.window->refreshPath("/", QString()); // the copy's end
    rig.window->reloadData();                // the refresh's end
    EXPECT_TRUE(rig.waitForRow("/late.txt"));
}

// Apps mode before an app is chosen shows no files: none of the Disk's columns, rows or
// selection stay from before the switch, so nothing there can be deleted in the wrong place.
TEST(FileBrowser, AppsModeWithNoAppChosenShowsNothingOfTheDisk)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(rig.click("/docs"));
    ASSERT_TRUE(rig.click("/docs/sub"));
    ASSERT_TRUE(rig.click("/docs/sub/b.txt"));
    ASSERT_EQ(rig.window->getSelectedElements(), QStringList{"/docs/sub/b.txt"});

    QNAppListTableView *list = showAppsList(rig);
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(list->selectionModel()->hasSelection());
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.window->getSelectedElements(), QStringList());
    EXPECT_FALSE(rig.model().indexForPath("/docs").isValid());
    EXPECT_EQ(rig.window->inspectorText()->text(), QString());
    rig.window->validateCommands();
    EXPECT_FALSE(rig.window->findChild<QAction *>("trash:")->isEnabled());
    EXPECT_TRUE(QFileInfo::exists(rig.media("Fernlow/docs/sub/b.txt")));
}

// An app whose container cannot be listed says so once; the next app, which lists, shows its
// items without an error of the app before. So does Disk, once the person turns to it.
TEST(FileBrowser, AContainerThatCannotBeListedIsReportedForItselfOnly)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    QNAppListTableView *list = showAppsList(rig);
    ASSERT_NE(list, nullptr);
    const QModelIndex broken = list->model()->index(0, 0), notes = list->model()->index(1, 0);
    ASSERT_FALSE(QFileInfo::exists(rig.device("apps/com.apple.sharer/container")));
    const auto chooseAfterError = [&](const std::function<void()> &choose) {
        list->selectionModel()->select(broken, QItemSelectionModel::ClearAndSelect);
        QMessageBox *sheet = rig.waitForSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->text(), "Error Connecting to Device");
        // The browser lists the container again after the report, and fails again: that
        // failure waits for the next refresh.
        ASSERT_TRUE(waitUntil([&] { return rig.controller->lastListingError() != 0; }, 10000));
        rig.window->errorSheet()->endAttachedSheet();
        choose();
    };

    // Whatever the choice's refresh reports is on its way once a refresh asked after it is done;
    // a report shows a moment later.
    const auto refreshed = [&] {
        bool done = false;
        rig.controller->refreshDirectories([&done] { done = true; });
        return waitUntil([&] { return done; }, 20000);
    };
    const auto sheetThatComes = [&] {
        waitUntil([&] { return rig.window->errorSheet()->attachedSheet() != nullptr; }, 1000);
        QMessageBox *sheet = rig.window->errorSheet()->attachedSheet();
        return sheet ? sheet->text() + ": " + sheet->informativeText() : QString();
    };

    chooseAfterError([&] { list->selectionModel()->select(notes, QItemSelectionModel::ClearAndSelect); });
    ASSERT_TRUE(refreshed());
    ASSERT_TRUE(rig.waitForRow("/note.txt"));
    EXPECT_EQ(sheetThatComes(), QString());

    chooseAfterError([&] {
        rig.window->setCurrentMode(QStringLiteral("FILE"));
        rig.window->changeModes();
    });
    ASSERT_TRUE(refreshed());
    ASSERT_TRUE(rig.waitForRow("/readme.txt"));
    EXPECT_EQ(sheetThatComes(), QString());
}

// The inspector describes the one selected item: a file at once, a folder's size once the
// size worker has it (a size computed for an item no longer selected is not shown), and a
// device name that looks like markup as plain text.
TEST(FileBrowser, TheInspectorDescribesTheSelectedItem)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(QFile::copy(rig.media("Fernlow/readme.txt"), rig.media("Fernlow/<img src=x>.txt")));
    rig.window->refreshPath("/", QString());
    ASSERT_TRUE(rig.waitForRow("/<img src=x>.txt"));
    QLabel *text = rig.window->inspectorText();
    ASSERT_NE(text, nullptr);

    const QString bytes = QStringLiteral("%1 Bytes").arg(QFileInfo(rig.media("Fernlow/readme.txt")).size());
    rig.select("/<img src=x>.txt");
    ASSERT_TRUE(waitUntil([&] { return text->text().contains(bytes); }, 10000)) << text->text().toStdString();
    EXPECT_TRUE(text->text().contains("<b>Name: </b>&lt;img src=x&gt;.txt<br>"));
    EXPECT_FALSE(text->text().contains("<img"));
    // The item's icon shows beside it, with or without an icon theme.
    QLabel *icon = rig.window->findChild<QLabel *>("nodeIconWell");
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());

    screenshot(rig.window.get(), "inspector-file");
    rig.select("/docs");
    EXPECT_TRUE(text->text().contains("Calculating..."));
    EXPECT_TRUE(text->text().contains("<b>Type: </b>Folder"));
    ASSERT_TRUE(waitUntil([&] { return !text->text().contains("Calculating..."); }, 10000));
    // A result for another path is not shown.
    const QString shown = text->text();
    rig.window->updateStatusTextWithSize("/readme.txt", "99 GB");
    EXPECT_EQ(text->text(), shown);

    rig.window->fileBrowser()->selectionModel()->clearSelection();
    EXPECT_TRUE(text->text().isEmpty());
    EXPECT_TRUE(icon->pixmap().isNull());
    EXPECT_EQ(rig.window->fsPathToColumn(0), "/");

    // Delete in another mode (a photo list that cannot delete) never takes the hidden
    // browser's selection; in Disk mode it asks first.
    rig.select("/readme.txt");
    rig.window->setCurrentMode(QStringLiteral("PHOTOS"));
    rig.window->trash();
    EXPECT_EQ(rig.window->findChild<QMessageBox *>("eraseSheet"), nullptr);
    rig.window->setCurrentMode(QStringLiteral("FILE"));
    rig.window->trash();
    auto *erase = rig.window->findChild<QMessageBox *>("eraseSheet");
    ASSERT_NE(erase, nullptr);
    erase->done(0);
    EXPECT_TRUE(QFileInfo::exists(rig.media("Fernlow/readme.txt")));
}

TEST(FileBrowser, CopyFromAsksForAFolderAndCopiesTheSelectionThereWhole)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(rig.waitForRow("/docs"));
    ASSERT_TRUE(rig.waitForRow("/readme.txt"));
    QItemSelectionModel *selection = rig.window->fileBrowser()->selectionModel();
    selection->select(rig.model().indexForPath("/docs"), QItemSelectionModel::ClearAndSelect);
    selection->select(rig.model().indexForPath("/readme.txt"), QItemSelectionModel::Select);
    ASSERT_EQ(rig.window->getSelectedElements().size(), 2);

    rig.window->download();
    QFileDialog *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QFileDialog *shown : rig.window->findChildren<QFileDialog *>()) {
            if (shown->isVisible())
                panel = shown;
        }
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(panel->windowTitle(), "Select a location to save the files.");
    panel->setDirectory(rig.local());
    panel->selectFile(rig.local());
    QMetaObject::invokeMethod(panel, "accept");

    // Copied by the export engine: the folder with its tree, and the file.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(rig.local("docs/sub/b.txt")); }, 20000));
    ASSERT_TRUE(rig.idle());
    for (const char *name : {"readme.txt", "docs/a.txt", "docs/sub/b.txt"}) {
        SCOPED_TRACE(name);
        QFile copied(rig.local(name)), original(rig.media(QStringLiteral("Fernlow/") + name));
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(copied.readAll(), original.readAll());
    }
}

// A column view keeps the row selected in each earlier column, as it leads to the next one.
// Commands act only on what the person sees selected: the rows of the last column with a
// selection.
TEST(FileBrowser, CommandsActOnlyOnTheRowsSelectedInTheLastColumn)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    rig.window->resize(1400, 600); // every column in sight, as a person has them
    writePattern(rig.media("Fernlow/docs/sub/c.txt"), 100, 1);
    rig.window->refreshPath("/docs/sub", QString());

    // Through three columns to one file, then Delete: only that file goes.
    ASSERT_TRUE(rig.click("/docs"));
    ASSERT_TRUE(rig.click("/docs/sub"));
    ASSERT_TRUE(rig.click("/docs/sub/b.txt"));
    EXPECT_EQ(rig.window->getSelectedElements(), QStringList{"/docs/sub/b.txt"});
    EXPECT_TRUE(rig.window->inspectorText()->text().contains("<b>Name: </b>b.txt<br>"));
    rig.command("trash:");
    ASSERT_TRUE(rig.confirmDelete());
    ASSERT_TRUE(rig.waitForRow("/docs/sub/b.txt", false));
    EXPECT_EQ(rig.deviceEntries("docs"), QStringList({"a.txt", "sub"}));
    EXPECT_EQ(rig.deviceEntries("docs/sub"), QStringList{"c.txt"});
    EXPECT_TRUE(QFileInfo::exists(rig.media("Fernlow/readme.txt")));

    // Two rows of one column: both go, and nothing of the column before.
    writePattern(rig.media("Fernlow/docs/d.txt"), 100, 2);
    rig.window->refreshPath("/docs", QString());
    ASSERT_TRUE(rig.waitForRow("/docs/d.txt"));
    ASSERT_TRUE(rig.click("/docs/a.txt"));
    ASSERT_TRUE(rig.click("/docs/d.txt", Qt::ControlModifier));
    EXPECT_EQ(rig.window->getSelectedElements(), QStringList({"/docs/a.txt", "/docs/d.txt"}));
    rig.command("trash:");
    ASSERT_TRUE(rig.confirmDelete());
    ASSERT_TRUE(rig.waitForRow("/docs/d.txt", false));
    EXPECT_EQ(rig.deviceEntries("docs"), QStringList{"sub"});
    EXPECT_EQ(rig.deviceEntries("docs/sub"), QStringList{"c.txt"});

    // A folder chosen in the second column: Copy From takes that folder alone.
    ASSERT_TRUE(rig.click("/readme.txt"));
    ASSERT_TRUE(rig.click("/docs"));
    ASSERT_TRUE(rig.click("/docs/sub"));
    EXPECT_EQ(rig.window->getSelectedElements(), QStringList{"/docs/sub"});
    EXPECT_EQ(rig.window->getSelectedDir(), "/docs/sub");
    rig.command("download:");
    ASSERT_TRUE(rig.chooseCopyFolder(rig.local()));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(rig.local("sub/c.txt")); }, 20000));
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(filesUnder(rig.local()), QStringList{"sub/c.txt"});
}

// A Cancel stops the copy it was pressed for and nothing after it: the media lists read the
// device's catalogues as before, and the commands are back at once.
TEST(FileBrowser, ACancelledCopyLeavesLaterLoadsAndTheToolbarWorking)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(MediaFixtures::writeDemoMedia(rig.media()));
    writePattern(rig.media("Fernlow/big.bin"), 3 << 20, 4);
    rig.window->refreshPath("/", QString());
    iTunesDataController media(rig.controller.get());
    media.setWindow(rig.window.get());
    rig.window->setItunesController(&media);

    rig.setFaults({{"Slow", QVariantMap{{"BytesPerSecond", 400000}}}});
    ASSERT_TRUE(rig.click("/big.bin"));
    rig.command("download:");
    ASSERT_TRUE(rig.chooseCopyFolder(rig.local()));
    TransferStatusSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = rig.window->findChild<TransferStatusSheet *>()) && sheet->isVisible(); },
                          20000));
    // The copy runs beside the window: nothing is modal.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::NonModal);
    EXPECT_TRUE(rig.window->isEnabled());
    sheet->statusCancelButton->click();
    ASSERT_TRUE(rig.idle());
    rig.setFaults({});
    EXPECT_FALSE(QFileInfo::exists(rig.local("big.bin")));
    for (const char *name : {"upload:", "Upload Item Identifier"}) {
        QAction *copyTo = rig.window->findChild<QAction *>(name);
        ASSERT_NE(copyTo, nullptr) << name;
        EXPECT_TRUE(copyTo->isEnabled()) << name;
    }

    for (const char *mode : {"MUSIC", "RECORDINGS"}) {
        SCOPED_TRACE(mode);
        rig.window->setCurrentMode(QString::fromLatin1(mode));
        rig.window->changeModes();
        EXPECT_TRUE(waitUntil([&] { return !media.shownRows().isEmpty(); }, 20000));
    }
    media.terminate();
    rig.window->setItunesController(nullptr);
}

// Names the two sides spell differently or hardly allow, both ways: copied off the device
// (Copy From a folder, Copy From the rows, a drag out) and onto it (a drop, Copy To). Each
// arrives under its own bytes, inside the target folder, nothing else beside it.
TEST(FileBrowser, OddNamesCrossBothWaysUnchangedAndStayInTheirFolder)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    // A name of 255 characters is shortened here by the program's rule (its base cut to 249
    // characters less the extension's); every other name keeps its bytes.
    const QList<QByteArray> odd{"a:b.txt", "line\nbreak.txt", "latin-\xE9t\xE9.txt", "x..",
                                QByteArray(251, 'n') + ".txt", QByteArray("\xC3\xA9").repeated(125) + ".txt"};
    const auto localName = [](const QByteArray &name) {
        return name.startsWith("nnn") ? QByteArray(246, 'n') + ".txt" : name;
    };
    const auto bytesOf = [](const QString &path) { return FileNameBytes::encode(path); };
    // QTemporaryDir cannot remove what it cannot name: the trees go by their bytes.
    const auto removeTrees = qScopeGuard([&] {
        std::error_code ignored;
        for (const QString &tree : {rig.local(), rig.media("Fernlow/odd"), rig.media("Fernlow/in")})
            std::filesystem::remove_all(bytesOf(tree).toStdString(), ignored);
    });
    const auto writeRaw = [](const QByteArray &path, const QByteArray &contents) {
        FILE *file = ::fopen(path.constData(), "wb");
        if (!file)
            return false;
        const bool whole = ::fwrite(contents.constData(), 1, size_t(contents.size()), file) == size_t(contents.size());
        return ::fclose(file) == 0 && whole;
    };
    const auto readRaw = [](const QByteArray &path) {
        QByteArray contents;
        if (FILE *file = ::fopen(path.constData(), "rb")) {
            char buffer[4096];
            size_t got = 0;
            while ((got = ::fread(buffer, 1, sizeof buffer, file)) > 0)
                contents.append(buffer, qsizetype(got));
            ::fclose(file);
        }
        return contents;
    };
    // Names as one readable, comparable text.
    const auto sorted = [](const QList<QByteArray> &names) {
        QStringList shown;
        for (const QByteArray &name : names)
            shown << QString::fromLatin1(name.toPercentEncoding());
        shown.sort();
        return shown.join(QLatin1Char(' ')).toStdString();
    };
    // Every name holds its own contents, so a swap or a merge shows.
    const QByteArray deviceFolder = bytesOf(rig.media("Fernlow/odd"));
    ASSERT_TRUE(QDir().mkpath(rig.media("Fernlow/odd")));
    for (const QByteArray &name : odd)
        ASSERT_TRUE(writeRaw(deviceFolder + "/" + name, "device " + name)) << name.toStdString();
    rig.window->refreshPath("/", QString());
    ASSERT_TRUE(rig.click("/odd"));
    ASSERT_TRUE(waitUntil([&] { return rig.model().rowCount(rig.model().indexForPath("/odd")) == odd.size(); },
                          10000));
    QList<QByteArray> copies;
    for (const QByteArray &name : odd)
        copies << localName(name);
    const auto expectCopies = [&](const QByteArray &folder, const char *how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(sorted(rawNamesIn(QFile::decodeName(folder))), sorted(copies));
        for (const QByteArray &name : odd)
            EXPECT_EQ(readRaw(folder + "/" + localName(name)), "device " + name) << name.toPercentEncoding().toStdString();
    };

    // A drag of every row of the folder's column, then Copy From of them, then of the folder.
    FRDraggingMatrix *column = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (column = rig.column(1, true)) != nullptr; }, 5000));
    QItemSelection rows;
    const QModelIndex oddIndex = rig.model().indexForPath("/odd");
    for (int r = 0; r < rig.model().rowCount(oddIndex); ++r)
        rows.select(rig.model().index(r, 0, oddIndex), rig.model().index(r, 0, oddIndex));
    column->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(rig.window->getSelectedElements().size(), odd.size());
    std::unique_ptr<QDrag> drag(column->makeDrag());
    ASSERT_NE(drag, nullptr);
    const QList<QUrl> urls = drag->mimeData()->urls();
    ASSERT_EQ(urls.size(), odd.size()) << (rig.window->errorSheet()->attachedSheet() ? rig.window->errorSheet()->attachedSheet()->informativeText().toStdString() : "");
    const QByteArray staging = QFile::encodeName(QFileInfo(urls.first().toLocalFile()).absolutePath());
    for (const QUrl &url : urls)
        EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    expectCopies(staging, "a drag out");
    // The drop target is told the names as the bytes they are.
    QList<QByteArray> told;
    for (const QUrl &url : urls)
        told << QByteArray::fromPercentEncoding(url.toEncoded(QUrl::FullyEncoded)).mid(QByteArray("file://").size() + staging.size() + 1);
    EXPECT_EQ(sorted(told), sorted(copies));
    drag.reset();
    ASSERT_TRUE(rig.idle());

    ASSERT_TRUE(QDir().mkpath(rig.local("rows")));
    rig.command("download:");
    ASSERT_TRUE(rig.chooseCopyFolder(rig.local("rows")));
    ASSERT_TRUE(waitUntil([&] { return rawNamesIn(rig.local("rows")).size() >= odd.size(); }, 20000));
    ASSERT_TRUE(rig.idle());
    expectCopies(bytesOf(rig.local("rows")), "Copy From the rows");

    // Copy From of the folder.
    ASSERT_TRUE(rig.click("/readme.txt"));
    ASSERT_TRUE(rig.click("/odd"));
    ASSERT_EQ(rig.window->getSelectedElements(), QStringList{"/odd"});
    ASSERT_TRUE(QDir().mkpath(rig.local("whole")));
    rig.command("download:");
    ASSERT_TRUE(rig.chooseCopyFolder(rig.local("whole")));
    ASSERT_TRUE(waitUntil([&] { return rawNamesIn(rig.local("whole/odd")).size() == odd.size(); }, 20000));
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rawNamesIn(rig.local("whole")), QList<QByteArray>{"odd"});
    expectCopies(bytesOf(rig.local("whole/odd")), "Copy From a folder");

    // A drop of local files of those names, as a file manager lists them (bytes, percent-encoded).
    const QByteArray up = bytesOf(rig.local("up"));
    ASSERT_TRUE(QDir().mkpath(rig.local("up")));
    QList<QUrl> dropped;
    for (const QByteArray &name : odd) {
        ASSERT_TRUE(writeRaw(up + "/" + name, "local " + name));
        dropped << QUrl::fromEncoded("file://" + (up + "/" + name).toPercentEncoding("/"));
    }
    ASSERT_TRUE(QDir().mkpath(rig.media("Fernlow/in")));
    rig.window->refreshPath("/", QString());
    ASSERT_TRUE(rig.click("/in"));
    FRDraggingMatrix *into = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        into = rig.column(1, true);
        return into && rig.model().pathForIndex(into->rootIndex()) == "/in";
    }, 5000));
    const std::string rootBefore = sorted(rawNamesIn(rig.media("Fernlow")));
    auto *files = new QMimeData;
    files->setUrls(dropped);
    std::unique_ptr<QMimeData> owned(files);
    ASSERT_TRUE(rig.drop(into->viewport(), QPoint(10, into->viewport()->height() - 5), files));
    ASSERT_TRUE(waitUntil([&] { return rawNamesIn(rig.media("Fernlow/in")).size() >= odd.size(); }, 20000));
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.window->errorSheet()->attachedSheet(), nullptr);
    const QByteArray in = bytesOf(rig.media("Fernlow/in"));
    QList<QByteArray> landed = rawNamesIn(rig.media("Fernlow/in"));
    landed.removeAll(".metadata_file"); // the program's own record of the folder
    EXPECT_EQ(sorted(landed), sorted(odd));
    for (const QByteArray &name : odd)
        EXPECT_EQ(readRaw(in + "/" + name), "local " + name) << name.toPercentEncoding().toStdString();
    // Nothing stepped out of the folder dropped on.
    EXPECT_EQ(sorted(rawNamesIn(rig.media("Fernlow"))), rootBefore);

    // Addresses ending in "." or "..": the folder they name goes, under its own name; the
    // root has no name to go under, and that is said.
    writePattern(rig.local("up/sub/inner.txt"), 10, 1);
    writePattern(rig.local("up/sub2/x/deep.txt"), 10, 2);
    writePattern(rig.local("up/sub2/y.txt"), 10, 3);
    std::unique_ptr<QMimeData> dots(new QMimeData);
    dots->setUrls({QUrl::fromEncoded("file://" + up + "/sub/."), QUrl::fromEncoded("file://" + up + "/sub2/x/.."),
                   QUrl::fromEncoded("file:///")});
    ASSERT_TRUE(rig.click("/readme.txt"));
    ASSERT_TRUE(rig.click("/in"));
    ASSERT_TRUE(waitUntil([&] {
        into = rig.column(1, true);
        return into && rig.model().pathForIndex(into->rootIndex()) == "/in";
    }, 5000));
    ASSERT_TRUE(rig.drop(into->viewport(), QPoint(10, into->viewport()->height() - 5), dots.get()));
    QMessageBox *sheet = rig.waitForSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Some Items Were Not Copied");
    EXPECT_TRUE(sheet->informativeText().contains(QString::fromUtf8("\u201c/\u201d: it has no name to copy it under")))
        << sheet->informativeText().toStdString();
    rig.window->errorSheet()->endAttachedSheet();
    ASSERT_TRUE(rig.idle());
    const auto uploaded = [&](const QString &folder) {
        QStringList files = filesUnder(rig.media(folder));
        files.removeIf([](const QString &file) { return file.endsWith(".metadata_file"); });
        return files.join(' ').toStdString();
    };
    EXPECT_EQ(uploaded("Fernlow/in/sub"), "inner.txt");
    EXPECT_EQ(uploaded("Fernlow/in/sub2"), "x/deep.txt y.txt");
    EXPECT_EQ(sorted(rawNamesIn(rig.media("Fernlow"))), rootBefore);
}

// The window answers while a copy holds the device: a switch to Music shows the list loading
// and fills it once the copy has let the device go, and a switch back to Disk lists the
// folder again once the device is free. The program's own lists, as it makes them.
TEST(FileBrowser, AModeSwitchDuringACopyNeverBlocksTheWindow)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 700);
    const QByteArray big = QByteArray(8 * 1048576, 'b');
    ASSERT_TRUE(sim.attach("usb-phone", "a", {}, {}, [&](const QString &folder) {
        return MediaFixtures::writeDemoMedia(folder + "/media") && MediaFixtures::writeFile(folder + "/media/Fernlow/big.bin", big);
    }));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    QTemporaryDir local;

    ASSERT_TRUE(window.selectSourceListMode("FILE"));
    DeviceFilesModel &files = *window.filesModel();
    ASSERT_TRUE(waitUntil([&] { return files.indexForPath("/big.bin").isValid(); }, kLiveDeviceWaitMs));
    window.fileBrowser()->selectionModel()->select(files.indexForPath("/big.bin"), QItemSelectionModel::ClearAndSelect);
    QFile faults(sim.device("a") + "/faults.plist");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    // Eight seconds of copying (as many times longer as this build's mode switches take), one
    // second a read; the rest goes at full speed once the switches are over.
    const int bytesPerSecond = 1048576LL * 1000 / scaledTimeoutMs(1000).ms;
    faults.write(PropertyList::toData(QVariantMap{{"Slow", QVariantMap{{"BytesPerSecond", bytesPerSecond}}}},
                                      PropertyList::Format::Xml));
    faults.close();
    window.validateCommands();
    QAction *download = window.findChild<QAction *>("download:");
    ASSERT_TRUE(download && download->isEnabled());
    download->trigger();
    QFileDialog *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QFileDialog *shown : window.findChildren<QFileDialog *>())
            if (shown->isVisible())
                panel = shown;
        return panel != nullptr;
    }));
    panel->setDirectory(local.path());
    panel->selectFile(local.path());
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(waitUntil([&] { return window.running(); }, kLiveDeviceWaitMs));

    // The longest the event loop went without turning, from the switch until the copy ends.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    ticks.start(10);
    sinceTick.start();
    for (const char *mode : {"PHOTOS", "RECORDINGS", "MUSIC", "FILE", "MUSIC"}) {
        ASSERT_TRUE(window.selectSourceListMode(mode)) << mode;
        QTest::qWait(300);
        if (QByteArray(mode) != "FILE" || !window.running())
            continue;
        // Disk lists its folder once the device is free: until then it says so, with no rows
        // that a later listing would pull from under a click.
        bool loading = false;
        for (FRDraggingMatrix *column : window.fileBrowser()->findChildren<FRDraggingMatrix *>())
            loading = loading || (column->isVisible() && !column->rootIndex().isValid() && column->showsLoading());
        EXPECT_TRUE(loading);
        EXPECT_EQ(files.rowCount(), 0);
    }
    EXPECT_TRUE(window.running()) << "the copy ended before the switches were over: make it slower";
    QFile::remove(sim.device("a") + "/faults.plist");
    ASSERT_TRUE(waitUntil([&] { return !window.running(); }, 3 * kLiveDeviceWaitMs));
    ticks.stop();
    EXPECT_LT(longestGap, 1000);
    EXPECT_EQ(readLocal(local.path() + "/big.bin"), big);
    ASSERT_TRUE(window.selectSourceListMode("FILE"));
    EXPECT_TRUE(waitUntil([&] { return files.indexForPath("/big.bin").isValid(); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(window.selectSourceListMode("MUSIC"));
    auto *music = window.findChild<QAbstractItemView *>("musicTable");
    ASSERT_NE(music, nullptr);
    EXPECT_TRUE(waitUntil([&] { return music->model()->rowCount() > 0; }, kLiveDeviceWaitMs));
}

// With the whole disk shown, each selection asks where the browser starts; a copy holding the
// device for its whole file never holds the person's clicks meanwhile.
TEST(FileBrowser, SelectingOnTheWholeDiskDuringACopyNeverWaitsForTheDevice)
{
    QByteArray big;
    BrowserRig rig({{"WholeFilesystem", true}}, [&big](BrowserRig &r) {
        big = writePattern(r.device("filesystem/big.bin"), 1200000, 6);
        writePattern(r.device("filesystem/a.txt"), 10, 7);
        writePattern(r.device("filesystem/b.txt"), 10, 8);
    });
    ASSERT_TRUE(rig.connected);
    UserDefaults::standard().setBool(true, "ADVANCED_MODE_WARNING");
    UserDefaults::standard().setBool(true, "ADVANCED_MODE");
    ASSERT_TRUE(rig.refresh());
    ASSERT_TRUE(rig.controller->afc2Mode());

    ASSERT_TRUE(rig.click("/big.bin"));
    rig.setFaults({{"Slow", QVariantMap{{"BytesPerSecond", 400000}}}});
    rig.command("download:");
    ASSERT_TRUE(rig.chooseCopyFolder(rig.local()));
    ASSERT_TRUE(waitUntil([&] { return rig.window->running(); }, 20000));

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    ticks.start(10);
    sinceTick.start();
    for (const char *path : {"/a.txt", "/b.txt", "/a.txt"}) {
        ASSERT_TRUE(rig.click(path));
        QTest::qWait(200);
    }
    EXPECT_EQ(rig.window->getSelectedElements(), QStringList{"/a.txt"});
    EXPECT_TRUE(rig.window->running()) << "the copy ended before the clicks were over: make it slower";
    ASSERT_TRUE(rig.idle());
    ticks.stop();
    EXPECT_LT(longestGap, 1000);
    rig.setFaults({});
    EXPECT_EQ(readLocal(rig.local("big.bin")), big);
}

// A folder that goes from the device between its selection and Delete: the delete says so and
// removes nothing, the column that showed it closes, and the next click selects that item alone.
TEST(FileBrowser, AFolderGoneBeforeItsDeleteLeavesTheNextSelectionAlone)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    writePattern(rig.media("Fernlow/gone/inner/f.txt"), 10, 1);
    rig.window->refreshPath("/", QString());
    // Wide enough for three columns side by side.
    rig.window->resize(1400, 600);
    ASSERT_TRUE(rig.click("/gone"));
    ASSERT_TRUE(rig.click("/gone/inner"));
    ASSERT_TRUE(rig.waitForRow("/gone/inner/f.txt"));
    std::filesystem::remove_all(rig.media("Fernlow/gone/inner").toStdString());
    rig.command("trash:");
    ASSERT_TRUE(rig.confirmDelete());
    ASSERT_NE(rig.waitForSheet(), nullptr);
    rig.window->errorSheet()->endAttachedSheet();
    ASSERT_TRUE(rig.waitForRow("/gone/inner", false));
    QTest::qWait(300);

    // No column lists the root's rows but the first: a column left on a folder that went does.
    const auto rootColumns = [&rig] {
        int shown = 0;
        for (FRDraggingMatrix *column : rig.window->fileBrowser()->findChildren<FRDraggingMatrix *>())
            shown += column->isVisible() && !column->rootIndex().isValid();
        return shown;
    };
    EXPECT_EQ(rootColumns(), 1);
    ASSERT_TRUE(rig.click("/docs"));
    EXPECT_EQ(rig.window->getSelectedElements(), QStringList{"/docs"});
    // A folder deleted with its column open, at the root.
    rig.command("trash:");
    ASSERT_TRUE(rig.confirmDelete());
    ASSERT_TRUE(rig.waitForRow("/docs", false));
    QTest::qWait(300);
    EXPECT_EQ(rootColumns(), 1);
    for (const char *kept : {"Fernlow/gone", "Fernlow/readme.txt", "DCIM"})
        EXPECT_TRUE(QFileInfo::exists(rig.media(kept))) << kept;
}

// A drag carries the rows selected in its column, never the folders leading there, and shows
// their icons stacked; the inspector's icon drags its one item out and opens it on a double
// click, as a double click on its row does.
TEST(FileBrowser, DragsAndDoubleClicksTakeWhatIsSelected)
{
    RecordingOpener opener;
    FileOpener::install(&opener);
    const auto uninstall = qScopeGuard([] { FileOpener::install(nullptr); });
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    writePattern(rig.media("Fernlow/docs/e.txt"), 10, 5);
    ASSERT_TRUE(rig.click("/docs"));
    ASSERT_TRUE(rig.click("/docs/a.txt"));
    FRDraggingMatrix *docs = rig.column(1, true);
    ASSERT_NE(docs, nullptr);
    std::unique_ptr<QDrag> drag(docs->makeDrag());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(DropTargets::decodeMoveList(drag->mimeData()->data(DropTargets::kMoveFilesType)), QStringList{"/docs/a.txt"});
    drag.reset();
    // Several rows: their icons stacked in the column's order.
    const QModelIndex a = rig.model().indexForPath("/docs/a.txt"), e = rig.model().indexForPath("/docs/e.txt");
    const int h = docs->visualRect(a).height();
    EXPECT_EQ(docs->dragImage({e, a}).deviceIndependentSize().toSize(), QSize(h, 2 * h));

    // One item: the inspector's icon is dragged out with that item and copies it when asked.
    ASSERT_TRUE(rig.click("/docs/sub"));
    ASSERT_TRUE(rig.click("/docs/sub/b.txt"));
    auto *well = rig.window->findChild<ICDragSourceImageView *>("nodeIconWell");
    ASSERT_NE(well, nullptr);
    EXPECT_EQ(well->path(), "/docs/sub/b.txt");
    const QByteArray contents = readLocal(rig.media("Fernlow/docs/sub/b.txt"));
    std::unique_ptr<QDrag> iconDrag(well->makeDrag());
    ASSERT_NE(iconDrag, nullptr);
    EXPECT_FALSE(iconDrag->mimeData()->hasFormat(DropTargets::kMoveFilesType));
    const QList<QUrl> urls = iconDrag->mimeData()->urls(); // the target's ask: the copy happens now
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(QFileInfo(urls.first().toLocalFile()).fileName(), "b.txt");
    EXPECT_EQ(readLocal(urls.first().toLocalFile()), contents);
    iconDrag.reset();
    ASSERT_TRUE(rig.idle());

    // A double click on the icon, and on a file's row: copied aside and opened.
    QTest::mouseDClick(well, Qt::LeftButton, Qt::NoModifier, QPoint(64, 64));
    ASSERT_TRUE(waitUntil([&] { return opener.opened.size() == 1; }, 20000));
    EXPECT_EQ(QFileInfo(opener.opened.last()).fileName(), "b.txt");
    EXPECT_EQ(readLocal(opener.opened.last()), contents);
    ASSERT_TRUE(rig.idle());
    // A double click begins with a click (QTest sends only its second press).
    ASSERT_TRUE(rig.click("/readme.txt"));
    FRDraggingMatrix *root = rig.column(0, true);
    ASSERT_NE(root, nullptr);
    QTest::mouseDClick(root->viewport(), Qt::LeftButton, Qt::NoModifier,
                       root->visualRect(rig.model().indexForPath("/readme.txt")).center());
    ASSERT_TRUE(waitUntil([&] { return opener.opened.size() == 2; }, 20000));
    EXPECT_EQ(readLocal(opener.opened.last()), readLocal(rig.media("Fernlow/readme.txt")));
    // A folder's double click only opens its column.
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(rig.click("/docs"));
    QTest::mouseDClick(root->viewport(), Qt::LeftButton, Qt::NoModifier, root->visualRect(rig.model().indexForPath("/docs")).center());
    ASSERT_TRUE(rig.waitForRow("/docs/a.txt"));
    EXPECT_FALSE(rig.window->running());
    EXPECT_EQ(opener.opened.size(), 2);
    EXPECT_TRUE(opener.revealed.isEmpty());
}

// "Show Entire Disk" starts the browser from another root: what was selected is gone, so the
// inspector is empty and Delete waits for a new selection; the window keeps its size.
TEST(FileBrowser, ANewRootClearsTheInspectorAndKeepsTheWindowsSize)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    UserDefaults::standard().setBool(true, "ADVANCED_MODE_WARNING"); // its notice was read before
    rig.window->showMaximized();
    ASSERT_TRUE(rig.click("/readme.txt"));
    ASSERT_FALSE(rig.window->inspectorText()->text().isEmpty());
    rig.window->validateCommands();
    QAction *trash = rig.window->findChild<QAction *>("trash:");
    ASSERT_NE(trash, nullptr);
    EXPECT_TRUE(trash->isEnabled());
    // The platform applies the maximised size after the state: the size to keep is that one.
    ASSERT_TRUE(waitUntil([&] { return rig.window->frameGeometry().size() == rig.window->screen()->availableGeometry().size(); },
                          10000));
    const QRect before = rig.window->geometry();

    rig.window->settings();
    SettingsWindow *settings = rig.window->settingsWindow();
    ASSERT_NE(settings, nullptr);
    settings->checkBox("prefsAdvanced")->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return rig.window->inspectorText()->text().isEmpty(); }, 10000));
    EXPECT_TRUE(rig.window->getSelectedElements().isEmpty());
    EXPECT_FALSE(trash->isEnabled());
    trash->trigger();
    EXPECT_EQ(rig.window->findChild<QMessageBox *>("eraseSheet"), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.window->geometry().size(), before.size());
    EXPECT_TRUE(rig.window->isMaximized());
    settings->checkBox("prefsAdvanced")->setChecked(false);
    QTest::qWait(600);
    EXPECT_EQ(rig.window->geometry().size(), before.size());
    EXPECT_TRUE(rig.window->isMaximized());
    EXPECT_TRUE(QFileInfo::exists(rig.media("Fernlow/readme.txt")));
}

// Copy To takes files and folders chosen together in its panel.
TEST(FileBrowser, CopyToTakesFoldersAndFilesTogether)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    const QByteArray one = writePattern(rig.local("up/one.bin"), 3000, 1);
    const QByteArray two = writePattern(rig.local("up/tree/two.bin"), 5000, 2);
    ASSERT_TRUE(rig.click("/docs"));
    rig.command("upload:");
    QFileDialog *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = rig.window->findChild<QFileDialog *>("uploadPanel")) && panel->isVisible(); }));
    panel->setDirectory(rig.local("up"));
    auto *list = panel->findChild<QAbstractItemView *>("listView");
    ASSERT_NE(list, nullptr);
    const auto rowOf = [&](const QString &name) {
        for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
            const QModelIndex index = list->model()->index(r, 0, list->rootIndex());
            if (index.data().toString() == name)
                return index;
        }
        return QModelIndex();
    };
    ASSERT_TRUE(waitUntil([&] { return rowOf("one.bin").isValid() && rowOf("tree").isValid(); }, 10000));
    list->selectionModel()->select(rowOf("tree"), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->selectionModel()->select(rowOf("one.bin"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QPushButton *select = panel->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Open);
    EXPECT_EQ(select->text(), "Select");
    select->click();
    // Into the folder selected in the browser.
    ASSERT_TRUE(waitUntil([&] { return readLocal(rig.media("Fernlow/docs/tree/two.bin")) == two; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return readLocal(rig.media("Fernlow/docs/one.bin")) == one; }, 20000));
    ASSERT_TRUE(rig.idle());
}

// What a folder holds besides files and folders (a pipe, a link, the device's snapshots) is
// left out, and said once; everything else is copied, under its own bytes and with the modes
// the user's umask gives new files.
TEST(FileBrowser, CopiesLeaveOutSpecialEntriesAndSaySoOnce)
{
    const mode_t previousMask = ::umask(027);
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    const QByteArray a = writePattern(rig.media("Fernlow/mixed/a.txt"), 100, 1);
    const QByteArray c = writePattern(rig.media("Fernlow/mixed/sub/c.txt"), 200, 2);
    writePattern(rig.media("Fernlow/mixed/Snapshots/old.txt"), 10, 3);
    ASSERT_EQ(::mkfifo(QFile::encodeName(rig.media("Fernlow/mixed/pipe")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(rig.media("Fernlow/mixed/link")).constData()), 0);
    const QByteArray latin("latin-\xE9t\xE9.txt");
    FILE *written = ::fopen((QFile::encodeName(rig.media("Fernlow/")) + latin).constData(), "wb");
    ASSERT_NE(written, nullptr);
    ::fputs("latin", written);
    ::fclose(written);
    rig.window->refreshPath("/", QString());

    ASSERT_TRUE(rig.click("/mixed"));
    rig.command("download:");
    ASSERT_TRUE(rig.chooseCopyFolder(rig.local()));
    QMessageBox *sheet = rig.waitForSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Some Items Were Not Copied");
    for (const char *line : {"\u201cpipe\u201d: a named pipe", "\u201clink\u201d: a symbolic link",
                             "\u201cSnapshots\u201d: snapshots are not copied"})
        EXPECT_TRUE(sheet->informativeText().contains(QString::fromUtf8(line))) << sheet->informativeText().toStdString();
    rig.window->errorSheet()->endAttachedSheet();
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(filesUnder(rig.local()), QStringList({"mixed/a.txt", "mixed/sub/c.txt"}));
    EXPECT_EQ(readLocal(rig.local("mixed/a.txt")), a);
    EXPECT_EQ(readLocal(rig.local("mixed/sub/c.txt")), c);
    EXPECT_EQ(rig.window->errorSheet()->waitingReports(), 0);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(rig.local("mixed/a.txt")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // A lone file whose device name is not UTF-8: one file, under the device's bytes.
    QModelIndex latinRow;
    ASSERT_TRUE(waitUntil([&] {
        for (int r = 0; r < rig.model().rowCount(); ++r) {
            const QModelIndex index = rig.model().index(r, 0);
            if (index.data(DeviceFilesModel::PathRole).toString().startsWith("/latin-"))
                latinRow = index;
        }
        return latinRow.isValid();
    }, 10000));
    FRDraggingMatrix *root = rig.column(0, true);
    QTest::mouseClick(root->viewport(), Qt::LeftButton, Qt::NoModifier, root->visualRect(latinRow).center());
    ASSERT_EQ(rig.window->getSelectedElements().size(), 1);
    QDir().mkpath(rig.local("one"));
    rig.command("download:");
    ASSERT_TRUE(rig.chooseCopyFolder(rig.local("one")));
    ASSERT_TRUE(waitUntil([&] { return !rawNamesIn(rig.local("one")).isEmpty(); }, 20000));
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rawNamesIn(rig.local("one")), QList<QByteArray>{latin});
    FILE *file = ::fopen((QFile::encodeName(rig.local("one/")) + latin).constData(), "rb");
    ASSERT_NE(file, nullptr);
    char text[16] = {};
    EXPECT_EQ(::fread(text, 1, sizeof text, file), 5u);
    ::fclose(file);
    ::unlink((QFile::encodeName(rig.local("one/")) + latin).constData());
    ::unlink((QFile::encodeName(rig.media("Fernlow/")) + latin).constData());
    ::umask(previousMask);
}

// An upload of what has no contents to send (a pipe, a link to a device, a linked folder)
// says what was not sent; the files beside it go over.
TEST(FileBrowser, UploadsSayWhatTheyDidNotSend)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    const QByteArray plain = writePattern(rig.local("up/plain.txt"), 300, 1);
    ASSERT_EQ(::mkfifo(QFile::encodeName(rig.local("up/pipe")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(rig.local("up/zero")).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(rig.local("elsewhere")));
    ASSERT_EQ(::symlink(QFile::encodeName(rig.local("elsewhere")).constData(), QFile::encodeName(rig.local("up/linked")).constData()), 0);
    FRDraggingMatrix *root = rig.column(0);
    ASSERT_TRUE(rig.waitForRow("/docs"));
    std::unique_ptr<QMimeData> files(localFiles({rig.local("up/plain.txt"), rig.local("up/pipe"), rig.local("up/zero"),
                                                 rig.local("up/linked")}));
    ASSERT_TRUE(rig.drop(root->viewport(), QPoint(10, root->viewport()->height() - 5), files.get()));
    QMessageBox *sheet = rig.waitForSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Some Items Were Not Copied");
    for (const char *line : {"\u201cpipe\u201d: a named pipe", "\u201czero\u201d: a device", "\u201clinked\u201d: a link to a folder"})
        EXPECT_TRUE(sheet->informativeText().contains(QString::fromUtf8(line))) << sheet->informativeText().toStdString();
    rig.window->errorSheet()->endAttachedSheet();
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(readLocal(rig.media("Fernlow/plain.txt")), plain);
    for (const char *name : {"pipe", "zero", "linked"})
        EXPECT_FALSE(QFileInfo::exists(rig.media(QStringLiteral("Fernlow/") + name)) || QFileInfo(rig.media(QStringLiteral("Fernlow/") + name)).isSymLink()) << name;
}

// Delete of rows with odd names, chosen by clicks: exactly the rows chosen go, and the hidden
// names beside them ("..dots" looks like a way up but is a plain name) stay.
TEST(FileBrowser, DeletingOddNamesTakesOnlyTheRowsClicked)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    rig.window->resize(1400, 600);
    const QList<QByteArray> hidden{"..dots", ".dots", "..."};
    const QList<QByteArray> shown{"a:b.txt", "a\\b.txt", "bad\xff" "utf8.txt", "dots", "line\nbreak.txt",
                                  QByteArray(251, 'n') + ".txt", "x.."};
    const QByteArray folder = FileNameBytes::encode(rig.media("Fernlow/odd"));
    const auto removeTree = qScopeGuard([&] {
        std::error_code ignored;
        std::filesystem::remove_all(folder.toStdString(), ignored);
    });
    ASSERT_TRUE(QDir().mkpath(rig.media("Fernlow/odd")));
    // By their bytes: not every name here is UTF-8.
    for (const QByteArray &name : hidden + shown) {
        FILE *file = ::fopen((folder + "/" + name).constData(), "wb");
        ASSERT_NE(file, nullptr) << name.toStdString();
        ::fputs("x", file);
        ::fclose(file);
    }
    rig.window->refreshPath("/", QString());
    ASSERT_TRUE(rig.click("/odd"));
    const auto rows = [&] {
        QStringList paths;
        const QModelIndex odd = rig.model().indexForPath("/odd");
        for (int r = 0; r < rig.model().rowCount(odd); ++r)
            paths << rig.model().pathForIndex(rig.model().index(r, 0, odd));
        return paths;
    };
    ASSERT_TRUE(waitUntil([&] { return rows().size() == shown.size(); }, 10000));

    for (const QList<int> &picked : {QList<int>{0, 2, 4}, QList<int>{1, 2}, QList<int>{0, 1}}) {
        const QStringList listed = rows();
        QStringList chosen;
        for (const int row : picked) {
            chosen << listed.value(row);
            ASSERT_TRUE(rig.click(listed.value(row), chosen.size() == 1 ? Qt::NoModifier : Qt::ControlModifier));
        }
        ASSERT_EQ(rig.window->getSelectedElements(), chosen);
        const QList<QByteArray> before = rawNamesIn(rig.media("Fernlow/odd"));
        rig.command("trash:");
        ASSERT_TRUE(rig.confirmDelete());
        ASSERT_TRUE(waitUntil([&] { return rawNamesIn(rig.media("Fernlow/odd")).size() == before.size() - picked.size(); },
                              10000));
        ASSERT_TRUE(rig.idle());
        EXPECT_EQ(rig.window->errorSheet()->attachedSheet(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return rows().size() == listed.size() - picked.size(); }, 10000));
    }
    // Every row was chosen once; only the hidden names are left.
    QList<QByteArray> after = rawNamesIn(rig.media("Fernlow/odd"));
    QList<QByteArray> expected = hidden;
    std::sort(after.begin(), after.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected);
}

// The phone is unplugged in the middle of a copy from it: the sheet says that it went away,
// not a bare error code, and no part of the file is left under its name.
TEST(FileBrowser, AnUnplugDuringACopyFromThePhoneSaysItWentAway)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    ASSERT_TRUE(rig.waitForRow("/readme.txt"));
    rig.setFaults({{"Disconnect", QVariantMap{{"Path", "/Fernlow/readme.txt"}, {"Offset", 5}}}});
    rig.select("/readme.txt");
    rig.window->download();
    ASSERT_TRUE(rig.chooseCopyFolder(rig.local()));
    QMessageBox *sheet = rig.waitForSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text().toStdString(), "Copy From Device");
    EXPECT_EQ(sheet->informativeText().toStdString(),
              "Quillon was unable to download your file because the phone disconnected.");
    EXPECT_FALSE(QFileInfo::exists(rig.local("readme.txt")));
}
