// A large folder listed from a phone that answers each request slowly (busy, or on Wi-Fi):
// the window answers throughout, and never waits on the device lock, while the person clicks
// around in the folder, chooses another phone, or quits. The device lock itself tells of any
// wait of the main thread (no clock); the window's clock only backs it up, with a bound that a
// loaded machine does not reach and a window held for the listing passes by far.

#include "LiveQuillon.h"
#include "MainThreadWatchdog.h"
#include "PhoneWithLists.h"

#include "device/DeviceFilesModel.h"
#include "window/ICDragDropBrowser.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

// Named: the unity build joins this file with others.
namespace SlowListing {

constexpr int kBigFolderFiles = 8000;
// The roads that made the window wait for the listing held it for the folder's whole read or a
// batch of its kinds: 1.5 s for the first rows' kinds, 9-60 s for a whole read at this phone's
// speed. A machine busy with other work (a load of 25 to 50) kept the window's turns late by up
// to 420 ms.
constexpr int kWindowHeldForTheListingMs = 1000;

// `count` empty files in the media area's folder `folder` (below the browser's start).
bool writeFolder(const QString &device, const QString &folder, int count)
{
    const QString path = device + QStringLiteral("/media/Fernlow/") + folder;
    if (!QDir().mkpath(path))
        return false;
    for (int i = 0; i < count; ++i) {
        QFile file(path + QStringLiteral("/file %1.txt").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

// The browser's column that shows `folder`'s rows.
FRDraggingMatrix *columnOf(FRWindow &window, const QString &folder)
{
    for (FRDraggingMatrix *column : window.fileBrowser()->findChildren<FRDraggingMatrix *>())
        if (column->isVisible() && window.filesModel()->pathForIndex(column->rootIndex()) == folder)
            return column;
    return nullptr;
}

// A double-click on the row of `path` as a person makes it, in the column that shows it.
bool doubleClick(FRWindow &window, const QString &folder, const QString &path)
{
    FRDraggingMatrix *column = nullptr;
    const QModelIndex index = window.filesModel()->indexForPath(path);
    if (!index.isValid() || !waitUntil([&] { return (column = columnOf(window, folder)) != nullptr; }, 5000))
        return false;
    column->scrollTo(index);
    const QPoint at = column->visualRect(index).center();
    QTest::mouseClick(column->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(column->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

void click(FRWindow &window, const QString &folder, int row)
{
    FRDraggingMatrix *column = columnOf(window, folder);
    if (!column)
        return;
    const QModelIndex index = column->model()->index(row, 0, column->rootIndex());
    column->scrollTo(index);
    QTest::mouseClick(column->viewport(), Qt::LeftButton, Qt::NoModifier, column->visualRect(index).center());
}

// A phone in Disk mode with a folder "Big" of 8,000 files, answering each request in 1 ms once
// the folder is double-clicked; returns once the folder's listing is under way.
struct SlowBigFolder
{
    SlowBigFolder()
    {
        q.window->resize(1100, 700);
        ready = sim.attach("usb-phone", "a", {}, {}, [](const QString &folder) { return writeFolder(folder, "Big", kBigFolderFiles); })
            && q.shown() && PhoneWithLists::dontArchive(*q.window) && q.window->selectSourceListMode("FILE")
            && waitUntil([&] { return q.window->filesModel()->indexForPath("/Big").isValid(); }, kLiveDeviceWaitMs)
            && PhoneWithLists::slowDown(sim, "a", 1);
    }
    bool openBig()
    {
        DeviceFilesModel &files = *q.window->filesModel();
        return doubleClick(*q.window, "/", "/Big")
            && waitUntil([&] { return files.isLoading(files.indexForPath("/Big")); }, kLiveDeviceWaitMs);
    }
    bool stillListing()
    {
        DeviceFilesModel &files = *q.window->filesModel();
        return files.isLoading(files.indexForPath("/Big"));
    }

    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    bool ready = false;
};

} // namespace SlowListing

// Clicks while the folder is listed: each shows its item in the inspector at once, from what
// the listing returned, and the window never waits for the listing's hold of the device.
TEST(SlowPhoneListing, ClicksDuringALargeFolderListingAreAnsweredAtOnce)
{
    SlowListing::SlowBigFolder phone;
    ASSERT_TRUE(phone.ready);
    FRWindow &window = *phone.q.window;
    MainThreadWatchdog watchdog;
    MainThreadLockWaits::clear();
    ASSERT_TRUE(phone.openBig());
    auto *inspector = window.findChild<QLabel *>("nodeInspector");
    ASSERT_TRUE(inspector);
    DeviceFilesModel &files = *window.filesModel();
    const QModelIndex root;
    for (int round = 0; round < 3; ++round) {
        for (int row = files.rowCount(root) - 1; row >= 0; --row) {
            SlowListing::click(window, "/", row);
            const QString name = files.index(row, 0, root).data().toString();
            EXPECT_TRUE(inspector->text().contains(name)) << qPrintable(name);
            QTest::qWait(150);
        }
    }
    EXPECT_TRUE(phone.stillListing()) << "the listing ended before the clicks were over: make the phone slower";
    expectNoMainThreadLockWaits();
    EXPECT_LT(watchdog.worstLateMs(), scaledTimeoutMs(SlowListing::kWindowHeldForTheListingMs))
        << "the window did not answer for this long";
}

// Another phone chosen from the Devices menu during the listing is shown: the switch ends the
// listing and never waits for it.
TEST(SlowPhoneListing, AnotherPhoneChosenDuringALargeFolderListingIsShownAtOnce)
{
    SlowListing::SlowBigFolder phone;
    ASSERT_TRUE(phone.ready);
    FRWindow &window = *phone.q.window;
    ASSERT_TRUE(phone.sim.attach("usb-phone", "b", [](QByteArray &plist) {
        plist.replace("00008020-usb-phone", "00008020-other-phone");
        plist.replace("Test iPhone", "Other iPhone");
    }));
    ASSERT_TRUE(waitUntil([&] { return window.devicesSubmenu()->actions().size() == 2; }, kLiveDeviceWaitMs));
    QAction *other = nullptr;
    for (QAction *action : window.devicesSubmenu()->actions())
        if (action->text().contains("Other iPhone"))
            other = action;
    ASSERT_TRUE(other);
    ASSERT_TRUE(phone.openBig());
    QTest::qWait(300);
    ASSERT_TRUE(phone.stillListing());

    MainThreadWatchdog watchdog;
    MainThreadLockWaits::clear();
    other->trigger();
    // The switch never waits for the listing (the locks tell, and the window answers), and
    // neither does the other phone's set-up: nothing reading the big folder (the listing, the
    // selection's size walk) keeps the device lock across the folder.
    EXPECT_TRUE(waitUntil(
        [&] {
            window.updateStatus();
            return window.statusText().startsWith("Other iPhone");
        },
        1000))
        << qPrintable(window.statusText());
    EXPECT_EQ(phone.q.controller->connectedDeviceID(), "00008020-other-phone");
    expectNoMainThreadLockWaits();
    EXPECT_LT(watchdog.worstLateMs(), scaledTimeoutMs(SlowListing::kWindowHeldForTheListingMs))
        << "the window did not answer for this long";
}

// The phone unplugged during the listing: the window shows no phone at once.
TEST(SlowPhoneListing, APhoneUnpluggedDuringALargeFolderListingIsShownGoneAtOnce)
{
    SlowListing::SlowBigFolder phone;
    ASSERT_TRUE(phone.ready);
    ASSERT_TRUE(phone.openBig());
    QTest::qWait(300);
    ASSERT_TRUE(phone.stillListing());

    MainThreadLockWaits::clear();
    ASSERT_TRUE(phone.sim.detach("a"));
    EXPECT_TRUE(waitUntil([&] { return !phone.q.controller->connectedStatus(); }, 1000));
    expectNoMainThreadLockWaits();
}
