// The window's file browser against the simulated device: the columns list the device, the
// file commands make, rename and delete, files dropped from the file manager are uploaded and
// device items dropped on a folder are moved, drops that would do nothing are refused, drops
// are taken again once the drop's work has ended, and a full device refuses an upload.

#include "FilesRig.h"

#include "device/DeviceFilesModel.h"
#include "device/AppListModel.h"
#include "device/DropTargets.h"
#include "window/ErrorSheet.h"
#include "window/FRInfoPanel.h"
#include "window/FRWindow.h"
#include "window/ICDragDropBrowser.h"
#include "window/QNAppListTableView.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

struct BrowserRig : FilesRig
{
    explicit BrowserRig(const QVariantMap &settings = {}) : FilesRig(settings)
    {
        connected = connect();
        if (!connected)
            return;
        window = std::make_unique<FRWindow>(controller.get(), nullptr);
        controller->setWindow(window.get());
        window->setCurrentMode(QStringLiteral("FILE"));
        window->changeModes();
        window->resize(900, 500);
        window->setWindowSize(true, false);
        window->show();
    }
    ~BrowserRig()
    {
        if (controller)
            controller->setWindow(nullptr);
        window.reset();
    }

    DeviceFilesModel &model() const { return *window->filesModel(); }
    // Waits until `path` (browser path) is among the listed rows, or is gone from them.
    bool waitForRow(const QString &path, bool present = true)
    {
        return waitUntil([&] { return model().indexForPath(path).isValid() == present; }, scaledTimeoutMs(20000));
    }
    FRDraggingMatrix *column(int number) const
    {
        const QList<FRDraggingMatrix *> columns = window->fileBrowser()->findChildren<FRDraggingMatrix *>();
        for (FRDraggingMatrix *c : columns) {
            const auto *files = qobject_cast<const DeviceFilesModel *>(c->model());
            const QString folder = files ? files->pathForIndex(c->rootIndex()) : QString();
            if ((number == 0 && folder == "/") || (number > 0 && folder.count('/') == number))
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
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(on, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent event(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(on, &event);
        return event.isAccepted();
    }
    bool idle()
    {
        return waitUntil([&] { return !window->running() && !window->fileBrowser()->dropsDisabled(); },
                         scaledTimeoutMs(20000));
    }
    QMessageBox *waitForSheet()
    {
        waitUntil([&] { return window->errorSheet()->attachedSheet() != nullptr; }, scaledTimeoutMs(5000));
        return window->errorSheet()->attachedSheet();
    }

    bool connected = false;
    std::unique_ptr<FRWindow> window;
};

// Saves a picture of `widget` when QUILLON_SCREENSHOTS names a folder (never in the test run).
void screenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOTS");
    if (!folder.isEmpty() && widget)
        widget->grab().save(folder + "/" + name + ".png");
}

QMimeData *localFiles(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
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
    EXPECT_TRUE(QFileInfo(rig.media("Fernlow/Trip:2024")).isDir());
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
    EXPECT_TRUE(QFileInfo(rig.media("Fernlow/Trip 2025")).isDir());
    EXPECT_FALSE(QFileInfo::exists(rig.media("Fernlow/Trip:2024")));
    ASSERT_TRUE(rig.waitForRow("/Trip 2025"));

    rig.select("/Trip 2025");
    screenshot(rig.window.get(), "browser-columns");
    EXPECT_EQ(rig.window->getSelectedElements(), QStringList{"/Trip 2025"});
    EXPECT_EQ(rig.window->getSelectedDir(), "/Trip 2025");
    rig.window->askEraseSelected(0, {"/Trip 2025"}); // Cancel
    EXPECT_TRUE(QFileInfo(rig.media("Fernlow/Trip 2025")).isDir());
    rig.window->askEraseSelected(1, {"/Trip 2025"}); // Delete
    EXPECT_FALSE(QFileInfo::exists(rig.media("Fernlow/Trip 2025")));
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
    EXPECT_EQ(readLocal(rig.media("Fernlow/docs/one.bin")), one);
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
                       scaledTimeoutMs(5000)))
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
    ASSERT_TRUE(waitUntil([&] { return readLocal(rig.media("Fernlow/extra.bin")) == extra; }, scaledTimeoutMs(20000)));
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
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(rig.media("Fernlow/a.txt")); }, scaledTimeoutMs(5000)));
    EXPECT_EQ(readLocal(rig.media("Fernlow/docs/a.txt")), fresh);
    EXPECT_TRUE(QDir(rig.media("Fernlow/docs")).entryList({".quillon-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// Apps mode: the list shows the device's sharing apps with their icons once fetched; choosing
// one shows its container; files dropped on a row land in that app's Documents, and a drop
// below the rows or while a sheet is shown is refused.
TEST(FileBrowser, AppsListShowsIconsAndTakesDropsIntoTheAppsDocuments)
{
    BrowserRig rig;
    ASSERT_TRUE(rig.connected);
    rig.window->setCurrentMode(QStringLiteral("FILESHARING"));
    rig.window->changeModes();
    rig.controller->loadAppList();
    QNAppListTableView *list = rig.window->appList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 2; }, scaledTimeoutMs(10000)));
    const QModelIndex notes = list->model()->index(1, 0);
    EXPECT_EQ(notes.data().toString(), "Notes Pro");
    // The icon arrives from the device on the icon worker and is shown without a reload.
    ASSERT_TRUE(waitUntil([&] { return !notes.data(AppListModel::IconDataRole).toByteArray().isEmpty(); },
                          scaledTimeoutMs(10000)));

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
    ASSERT_TRUE(waitUntil([&] { return readLocal(inApp) == dropped; }, scaledTimeoutMs(20000)));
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
    ASSERT_TRUE(waitUntil([&] { return text->text().contains(bytes); }, scaledTimeoutMs(10000))) << text->text().toStdString();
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
    ASSERT_TRUE(waitUntil([&] { return !text->text().contains("Calculating..."); }, scaledTimeoutMs(10000)));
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
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(rig.local("docs/sub/b.txt")); }, scaledTimeoutMs(20000)));
    ASSERT_TRUE(rig.idle());
    for (const char *name : {"readme.txt", "docs/a.txt", "docs/sub/b.txt"}) {
        SCOPED_TRACE(name);
        QFile copied(rig.local(name)), original(rig.media(QStringLiteral("Fernlow/") + name));
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(copied.readAll(), original.readAll());
    }
}
