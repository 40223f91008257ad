// The file browser against a phone reached through the real backend, served by the test
// device server: what only a device on the wire can do wrong (answer with a status number no
// file service uses, never answer at all) reaches the person as an error sheet, and nothing
// on the phone or on this computer is lost or left half-written.

#include "ControllerRig.h"
#include "MainThreadLockCheck.h"
#include "MainThreadWatchdog.h"
#include "Screenshot.h"

#include "device/DeviceFilesModel.h"
#include "device/DeviceTimings.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "window/ErrorSheet.h"
#include "window/FRWindow.h"
#include "window/ICDragDropBrowser.h"
#include "window/QNAppListTableView.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace {

struct RealBrowserRig {
    // In Apps mode the window shows that mode before the phone is chosen, as the program's
    // window does, so the phone's set-up lists its apps there. `prepare` adds to the phone's
    // folder before the program starts.
    explicit RealBrowserRig(int replyBoundMs = 30000, const QString &mode = QStringLiteral("FILE"),
                            const std::function<void(RealBrowserRig &)> &prepare = {})
    {
        deviceTimings().deviceReplyMs = replyBoundMs;
        rig.sim.attach(QStringLiteral("phone"), QStringLiteral("Wire Phone"),
                       QStringLiteral("uid-wire"), false);
        writeDeviceFile(QStringLiteral("keep.txt"), "kept on the phone");
        writeDeviceFile(QStringLiteral("docs/a.txt"), "in a folder");
        if (prepare)
            prepare(*this);
        rig.start();
        // Made before a device is chosen, so that its first listing has ended (there is
        // nothing to list yet) before it becomes the controller's window: a listing worker
        // never meets the window swapped under it.
        window = std::make_unique<FRWindow>(rig.controller.get(), nullptr);
        const bool appsMode = mode == QLatin1String("FILESHARING");
        if (appsMode) {
            rig.controller->setWindow(window.get());
            window->setCurrentMode(mode);
            window->changeModes();
        }
        rig.controller->switchToDevice({});
        // The rig's own wait reads what its recording window heard: here the window hears it.
        connected = appsMode ? waitUntil([&] {
                                   return rig.controller->deviceReachable() && rig.controller->deviceSetUpFinished()
                                          && rig.controller->connectedDeviceID() == QLatin1String("uid-wire");
                               }, 20000)
                             : rig.waitForConnection(QStringLiteral("uid-wire"), 20000);
        if (!connected)
            return;
        if (!appsMode) {
            rig.controller->setWindow(window.get());
            window->setCurrentMode(mode);
            window->changeModes();
        }
        window->setupMenus();
        window->resize(900, 500);
        window->show();
    }
    ~RealBrowserRig()
    {
        setWireFaults({});
        if (rig.controller)
            rig.controller->setWindow(&rig.window);
        window.reset();
    }

    QString deviceFile(const QString &relative) const
    {
        return rig.sim.root() + QStringLiteral("/phone/media/Fernlow/") + relative;
    }
    void writeDeviceFile(const QString &relative, const QByteArray &bytes)
    {
        QDir().mkpath(deviceFile(relative).section(QLatin1Char('/'), 0, -2));
        QFile file(deviceFile(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readDeviceFile(const QString &relative) const
    {
        QFile file(deviceFile(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What the test device server does wrong on the wire from now on ({} for nothing).
    void setWireFaults(const QVariantMap &faults)
    {
        const QString path = rig.sim.root() + QStringLiteral("/.wire.plist");
        if (faults.isEmpty())
            QFile::remove(path);
        else
            ASSERT_TRUE(PropertyList::toFile(faults, path, PropertyList::Format::Xml));
    }

    DeviceFilesModel &model() const { return *window->filesModel(); }
    bool waitForRow(const QString &path)
    {
        return waitUntil([&] { return model().indexForPath(path).isValid(); },
                         20000);
    }
    void select(const QString &path)
    {
        window->fileBrowser()->selectionModel()->select(model().indexForPath(path),
                                                        QItemSelectionModel::ClearAndSelect);
    }
    void command(const QString &selector)
    {
        window->validateCommands();
        QAction *action = window->findChild<QAction *>(selector);
        ASSERT_NE(action, nullptr) << selector.toStdString();
        ASSERT_TRUE(action->isEnabled()) << selector.toStdString();
        action->trigger();
    }
    bool answer(const char *sheetName, const QString &button)
    {
        QMessageBox *sheet = nullptr;
        if (!waitUntil(
                [&] { return (sheet = window->findChild<QMessageBox *>(sheetName)) != nullptr; },
                5000))
            return false;
        for (QAbstractButton *each : sheet->buttons()) {
            if (each->text() == button) {
                each->click();
                return true;
            }
        }
        return false;
    }
    // Copy From of the selection into `folder`, chosen in the folder panel.
    bool copyFrom(const QString &path, const QString &folder)
    {
        select(path);
        command(QStringLiteral("download:"));
        QFileDialog *panel = nullptr;
        if (!waitUntil([&] {
                for (QFileDialog *shown : window->findChildren<QFileDialog *>())
                    if (shown->isVisible())
                        panel = shown;
                return panel != nullptr;
            }))
            return false;
        panel->setDirectory(folder);
        panel->selectFile(folder);
        QMetaObject::invokeMethod(panel, "accept");
        return true;
    }
    QMessageBox *waitForErrorSheet(int timeoutMs)
    {
        waitUntil([&] { return window->errorSheet()->attachedSheet() != nullptr; }, timeoutMs);
        return window->errorSheet()->attachedSheet();
    }

    ControllerRig rig;
    bool connected = false;
    std::unique_ptr<FRWindow> window;
};

} // namespace

// A Delete and a Copy From that the phone answers with a status past every code of the file
// service: each says it failed, the file stays on the phone and nothing arrives here.
TEST(RealDeviceBrowser, AStatusNumberNoFileServiceUsesIsAnErrorAndLosesNothing)
{
    RealBrowserRig browser;
    ASSERT_TRUE(browser.connected);
    ASSERT_TRUE(browser.waitForRow(QStringLiteral("/keep.txt")));
    browser.setWireFaults({{QStringLiteral("AFCBadStatus"), qulonglong(0xffffffffu)}});

    browser.select(QStringLiteral("/keep.txt"));
    browser.command(QStringLiteral("trash:"));
    ASSERT_TRUE(browser.answer("eraseSheet", QStringLiteral("Delete")));
    QMessageBox *sheet = browser.waitForErrorSheet(10000);
    ASSERT_NE(sheet, nullptr) << "the failed delete was not reported";
    EXPECT_EQ(sheet->text(), QStringLiteral("Delete From Device"));
    sheet->accept();
    EXPECT_EQ(browser.readDeviceFile(QStringLiteral("keep.txt")), "kept on the phone");
    EXPECT_TRUE(browser.model().indexForPath(QStringLiteral("/keep.txt")).isValid());

    QTemporaryDir here;
    ASSERT_TRUE(browser.copyFrom(QStringLiteral("/keep.txt"), here.path()));
    sheet = browser.waitForErrorSheet(10000);
    ASSERT_NE(sheet, nullptr) << "the failed copy was not reported";
    sheet->accept();
    EXPECT_TRUE(waitUntil([&] { return !browser.window->running(); }, 10000));
    EXPECT_EQ(QDir(here.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_EQ(browser.readDeviceFile(QStringLiteral("keep.txt")), "kept on the phone");
}

// A copy the phone never answers: the wait ends at the program's own bound on a reply with an
// error sheet, not at whatever the device libraries would wait, and nothing half-copied stays.
TEST(RealDeviceBrowser, ACopyThePhoneNeverAnswersEndsAtTheReplyBound)
{
    constexpr int kBoundMs = 1500;
    RealBrowserRig browser(kBoundMs);
    ASSERT_TRUE(browser.connected);
    ASSERT_TRUE(browser.waitForRow(QStringLiteral("/keep.txt")));
    browser.setWireFaults({{QStringLiteral("StallFiles"), true}});

    QTemporaryDir here;
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(browser.copyFrom(QStringLiteral("/keep.txt"), here.path()));
    QMessageBox *sheet = browser.waitForErrorSheet(20000);
    ASSERT_NE(sheet, nullptr) << "the copy that never came was not reported";
    EXPECT_LT(timer.elapsed(), scaledTimeoutMs(4 * kBoundMs));
    EXPECT_EQ(sheet->text(), QStringLiteral("Error Saving File"));
    sheet->accept();
    EXPECT_TRUE(waitUntil([&] { return !browser.window->running(); }, 10000));
    EXPECT_EQ(QDir(here.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_EQ(browser.readDeviceFile(QStringLiteral("keep.txt")), "kept on the phone");
}

// A large file's copy that the phone stops answering half-way, either way: while pieces go
// one ahead of their answers, the wait still ends at the program's bound with an error sheet,
// and nothing short stands under the file's name on either side.
TEST(RealDeviceBrowser, ALargeCopyThePhoneStopsAnsweringHalfWayEndsAtTheReplyBound)
{
    constexpr int kBoundMs = 1500;
    constexpr qsizetype kSize = 8 * 1024 * 1024;
    RealBrowserRig browser(kBoundMs);
    ASSERT_TRUE(browser.connected);
    const QByteArray bytes(kSize, 'q');
    browser.writeDeviceFile(QStringLiteral("large.bin"), bytes);
    browser.window->refreshPath(QStringLiteral("/"), QString());
    ASSERT_TRUE(browser.waitForRow(QStringLiteral("/large.bin")));
    // Slow enough that the copy is under way, several pieces in, when the phone goes quiet.
    browser.rig.sim.setFaults(QStringLiteral("phone"), {{QStringLiteral("Slow"), QVariantMap{{QStringLiteral("BytesPerSecond"), 2000000}}}});
    const auto stallOnceUnderWay = [&] {
        ASSERT_TRUE(waitUntil([&] { return browser.rig.controller->bytesTransferred() >= 3u * 1024 * 1024; }, 20000));
        browser.setWireFaults({{QStringLiteral("StallFiles"), true}});
    };
    const auto expectErrorWithinBound = [&](const QElapsedTimer &stalled) {
        QMessageBox *sheet = browser.waitForErrorSheet(20000);
        ASSERT_NE(sheet, nullptr) << "the stalled copy was not reported";
        EXPECT_LT(stalled.elapsed(), scaledTimeoutMs(4 * kBoundMs));
        sheet->accept();
        EXPECT_TRUE(waitUntil([&] { return !browser.window->running(); }, 20000));
        browser.setWireFaults({});
    };

    QTemporaryDir here;
    ASSERT_TRUE(browser.copyFrom(QStringLiteral("/large.bin"), here.path()));
    stallOnceUnderWay();
    QElapsedTimer stalled;
    stalled.start();
    expectErrorWithinBound(stalled);
    EXPECT_EQ(QDir(here.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    QFile local(here.path() + QStringLiteral("/up.bin"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(bytes);
    local.close();
    ASSERT_TRUE(browser.window->uploadFromPasteboard({local.fileName()}, QStringLiteral("/")));
    stallOnceUnderWay();
    stalled.restart();
    expectErrorWithinBound(stalled);
    EXPECT_FALSE(QFileInfo::exists(browser.deviceFile(QStringLiteral("up.bin"))));
    EXPECT_EQ(browser.readDeviceFile(QStringLiteral("large.bin")), bytes);
}

// The copy after one the phone stopped answering, either way: the connection the phone went
// quiet on is not used again, so the next copy runs whole instead of failing at once.
TEST(RealDeviceBrowser, TheCopyAfterOneThePhoneStoppedAnsweringRunsWhole)
{
    constexpr int kBoundMs = 1500;
    RealBrowserRig browser(kBoundMs);
    ASSERT_TRUE(browser.connected);
    ASSERT_TRUE(browser.waitForRow(QStringLiteral("/keep.txt")));
    QTemporaryDir here;
    const auto stalledCopyFrom = [&] {
        browser.setWireFaults({{QStringLiteral("StallFiles"), true}});
        ASSERT_TRUE(browser.copyFrom(QStringLiteral("/keep.txt"), here.path()));
        QMessageBox *sheet = browser.waitForErrorSheet(20000);
        ASSERT_NE(sheet, nullptr) << "the stalled copy was not reported";
        sheet->accept();
        ASSERT_TRUE(waitUntil([&] { return !browser.window->running(); }, 20000));
        browser.setWireFaults({});
    };

    stalledCopyFrom();
    QFile local(here.path() + QStringLiteral("/up.txt"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("copied after the stall");
    local.close();
    ASSERT_TRUE(browser.window->uploadFromPasteboard({local.fileName()}, QStringLiteral("/")));
    ASSERT_TRUE(waitUntil([&] { return !browser.window->running(); }, 20000));
    if (browser.readDeviceFile(QStringLiteral("up.txt")) != "copied after the stall") {
        QMessageBox *sheet = browser.waitForErrorSheet(5000);
        ADD_FAILURE() << "the copy after the stall did not arrive: "
                      << (sheet ? (sheet->text() + QStringLiteral(": ") + sheet->informativeText()).toStdString() : "no error shown");
    }
}

// A Delete the phone stops answering: the folder is listed again after the error, the phone
// does not answer that either, and the folder still shows what it holds, not an empty list
// (from which no next copy or delete could be chosen until the person refreshed by hand).
TEST(RealDeviceBrowser, AFolderThePhoneDoesNotListAgainKeepsTheRowsItShowed)
{
    RealBrowserRig browser(1500);
    ASSERT_TRUE(browser.connected);
    ASSERT_TRUE(browser.waitForRow(QStringLiteral("/keep.txt")));
    ASSERT_TRUE(browser.waitForRow(QStringLiteral("/docs")));
    browser.setWireFaults({{QStringLiteral("StallFiles"), true}});

    browser.select(QStringLiteral("/keep.txt"));
    browser.command(QStringLiteral("trash:"));
    ASSERT_TRUE(browser.answer("eraseSheet", QStringLiteral("Delete")));
    QMessageBox *sheet = browser.waitForErrorSheet(20000);
    ASSERT_NE(sheet, nullptr) << "the stalled delete was not reported";
    sheet->accept();
    // The delete's own relisting of the folder has begun with its error; it ends unanswered.
    ASSERT_TRUE(waitUntil([&] { return !browser.model().isLoading(QModelIndex()) && !browser.window->running(); }, 20000));
    EXPECT_TRUE(browser.model().indexForPath(QStringLiteral("/keep.txt")).isValid());
    EXPECT_TRUE(browser.model().indexForPath(QStringLiteral("/docs")).isValid());
    EXPECT_EQ(browser.readDeviceFile(QStringLiteral("keep.txt")), "kept on the phone");

    // Once the phone answers, the person's Refresh shows what it holds now.
    browser.setWireFaults({});
    QFile::remove(browser.deviceFile(QStringLiteral("keep.txt")));
    browser.window->refresh();
    EXPECT_TRUE(waitUntil([&] {
        if (QMessageBox *sheet = browser.window->errorSheet()->attachedSheet())
            sheet->accept(); // the listing the phone did not answer, said at this refresh
        return !browser.model().isLoading(QModelIndex()) && browser.model().indexForPath(QStringLiteral("/docs")).isValid()
               && !browser.model().indexForPath(QStringLiteral("/keep.txt")).isValid();
    }, 20000));
}

// While the phone has stopped answering a request that holds the device (the stalled copy's,
// then the refresh after it), the person starts another copy each way: the window never waits
// for the device lock to make placeholders or to ask for free space and existing names; each
// copy waits its turn and runs whole once the phone answers again.
TEST(RealDeviceBrowser, CopiesStartedWhileThePhoneStoppedAnsweringNeverWaitForTheDevice)
{
    constexpr int kBoundMs = 1500;
    RealBrowserRig browser(kBoundMs);
    ASSERT_TRUE(browser.connected);
    browser.writeDeviceFile(QStringLiteral("other.txt"), "copied once the phone answered");
    browser.window->refreshPath(QStringLiteral("/"), QString());
    ASSERT_TRUE(browser.waitForRow(QStringLiteral("/other.txt")));
    QTemporaryDir here;
    QFile local(here.path() + QStringLiteral("/up.txt"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("copied while the phone was quiet");
    local.close();
    QTemporaryDir there;
    const MainThreadLockCheck lockCheck;

    // Once the browser's refresh (after the upload, after the first listing) has the row again.
    const auto copyFromWhenListed = [&](const QString &path) {
        QAction *download = browser.window->findChild<QAction *>(QStringLiteral("download:"));
        return download && waitUntil([&] {
                   if (!browser.model().indexForPath(path).isValid())
                       return false;
                   browser.select(path);
                   browser.window->validateCommands();
                   return download->isEnabled();
               }, 20000)
               && browser.copyFrom(path, there.path());
    };
    const auto stalledCopyFrom = [&] {
        ASSERT_TRUE(browser.waitForRow(QStringLiteral("/keep.txt")));
        browser.select(QStringLiteral("/keep.txt"));
        browser.setWireFaults({{QStringLiteral("StallFiles"), true}});
        ASSERT_TRUE(copyFromWhenListed(QStringLiteral("/keep.txt")));
        QMessageBox *sheet = browser.waitForErrorSheet(20000);
        ASSERT_NE(sheet, nullptr) << "the stalled copy was not reported";
        sheet->accept();
        ASSERT_TRUE(waitUntil([&] { return !browser.window->running(); }, 20000));
    };
    stalledCopyFrom();
    // The phone answers again only after the person asked for the next copy.
    ASSERT_TRUE(browser.window->uploadFromPasteboard({local.fileName()}, QStringLiteral("/")));
    browser.setWireFaults({});
    ASSERT_TRUE(waitUntil([&] { return browser.readDeviceFile(QStringLiteral("up.txt")) == "copied while the phone was quiet"
                                       && !browser.window->running(); }, 20000));
    EXPECT_EQ(browser.window->errorSheet()->attachedSheet(), nullptr);

    stalledCopyFrom();
    ASSERT_TRUE(copyFromWhenListed(QStringLiteral("/other.txt")))
        << "listed: " << browser.model().indexForPath(QStringLiteral("/other.txt")).isValid()
        << ", running: " << browser.window->running() << ", sheet: "
        << (browser.window->errorSheet()->attachedSheet() ? browser.window->errorSheet()->attachedSheet()->text().toStdString() : "none")
        << ", loading: " << browser.model().isLoading(QModelIndex());
    browser.setWireFaults({});
    EXPECT_TRUE(waitUntil([&] {
        QFile copied(there.path() + QStringLiteral("/other.txt"));
        return copied.open(QIODevice::ReadOnly) && copied.readAll() == "copied once the phone answered"
               && !browser.window->running();
    }, 20000));
    EXPECT_EQ(browser.window->errorSheet()->attachedSheet(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(there.path() + QStringLiteral("/keep.txt")));
}

// The phone stops answering in the middle of a person's command: the request runs on a worker,
// so the window keeps answering (no main-thread hold near the reply bound, no lock wait) while
// it waits for the phone; the command ends with its own error sheet once the bound passes, the
// phone keeps its files, and the same command works once the phone answers again.
TEST(RealDeviceBrowser, ACommandThePhoneStopsAnsweringNeverHoldsTheWindow)
{
    const ScaledMs kBoundMs = scaledTimeoutMs(3000);
    // Today's road freezes the window for the whole reply bound at least.
    const ScaledMs kWindowBoundMs = scaledTimeoutMs(1000);
    struct Case
    {
        const char *name;
        // Starts the command (the phone stopped answering); `there` is this computer's folder.
        std::function<void(RealBrowserRig &, const QString &there)> start;
        // The command's own error sheets (one of them): the free space the phone did not
        // say is none, a copy the phone did not take is an error of its own.
        QStringList errorTitles;
        // The phone answers again: the same command runs whole.
        std::function<void(RealBrowserRig &, const QString &there)> again;
    };
    // The name sheet of New Folder or Rename, answered with `name`.
    const auto nameSheet = [](RealBrowserRig &browser, const QString &name) {
        QInputDialog *sheet = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (sheet = browser.window->findChild<QInputDialog *>(QStringLiteral("nameSheet"))) != nullptr; }, 20000));
        sheet->setTextValue(name);
        sheet->done(QDialog::Accepted);
    };
    const auto quiet = [](RealBrowserRig &browser) { browser.setWireFaults({{QStringLiteral("StallFiles"), true}}); };
    const QList<Case> cases = {
        {"Copy From: the link check and the placeholder",
         [&](RealBrowserRig &browser, const QString &there) {
             quiet(browser);
             ASSERT_TRUE(browser.copyFrom(QStringLiteral("/keep.txt"), there));
         },
         {QStringLiteral("Error Saving File")},
         [&](RealBrowserRig &browser, const QString &there) {
             ASSERT_TRUE(browser.copyFrom(QStringLiteral("/keep.txt"), there));
             EXPECT_TRUE(waitUntil([&] {
                 QFile copied(there + QStringLiteral("/keep.txt"));
                 return copied.open(QIODevice::ReadOnly) && copied.readAll() == "kept on the phone" && !browser.window->running();
             }, 20000));
         }},
        {"Copy To: the free-space and exists checks",
         [&](RealBrowserRig &browser, const QString &there) {
             QFile local(there + QStringLiteral("/up.txt"));
             ASSERT_TRUE(local.open(QIODevice::WriteOnly));
             local.write("copied once the phone answered");
             local.close();
             quiet(browser);
             ASSERT_TRUE(browser.window->uploadFromPasteboard({local.fileName()}, QStringLiteral("/")));
         },
         {QStringLiteral("Copy To iPhone"), QStringLiteral("Copy To Device")},
         [&](RealBrowserRig &browser, const QString &there) {
             ASSERT_TRUE(browser.window->uploadFromPasteboard({there + QStringLiteral("/up.txt")}, QStringLiteral("/")));
             EXPECT_TRUE(waitUntil([&] { return browser.readDeviceFile(QStringLiteral("up.txt")) == "copied once the phone answered"
                                                && !browser.window->running(); }, 20000));
         }},
        {"New Folder",
         [&](RealBrowserRig &browser, const QString &) {
             browser.select(QStringLiteral("/keep.txt"));
             browser.command(QStringLiteral("newFolder:"));
             quiet(browser);
             nameSheet(browser, QStringLiteral("Fresh"));
         },
         {QStringLiteral("New Folder")},
         [&](RealBrowserRig &browser, const QString &) {
             browser.select(QStringLiteral("/keep.txt"));
             browser.command(QStringLiteral("newFolder:"));
             nameSheet(browser, QStringLiteral("Fresh"));
             EXPECT_TRUE(waitUntil([&] { return QFileInfo(browser.deviceFile(QStringLiteral("Fresh"))).isDir(); }, 20000));
         }},
        {"Rename",
         [&](RealBrowserRig &browser, const QString &) {
             browser.select(QStringLiteral("/keep.txt"));
             browser.command(QStringLiteral("rename:"));
             quiet(browser);
             nameSheet(browser, QStringLiteral("renamed.txt"));
         },
         {QStringLiteral("Rename")},
         [&](RealBrowserRig &browser, const QString &) {
             browser.select(QStringLiteral("/keep.txt"));
             browser.command(QStringLiteral("rename:"));
             nameSheet(browser, QStringLiteral("renamed.txt"));
             EXPECT_TRUE(waitUntil([&] { return browser.readDeviceFile(QStringLiteral("renamed.txt")) == "kept on the phone"; }, 20000));
             EXPECT_FALSE(QFileInfo::exists(browser.deviceFile(QStringLiteral("keep.txt"))));
         }},
        {"Delete",
         [&](RealBrowserRig &browser, const QString &) {
             browser.select(QStringLiteral("/keep.txt"));
             browser.command(QStringLiteral("trash:"));
             quiet(browser);
             ASSERT_TRUE(browser.answer("eraseSheet", QStringLiteral("Delete")));
         },
         {QStringLiteral("Delete From Device")},
         [&](RealBrowserRig &browser, const QString &) {
             browser.select(QStringLiteral("/keep.txt"));
             browser.command(QStringLiteral("trash:"));
             ASSERT_TRUE(browser.answer("eraseSheet", QStringLiteral("Delete")));
             EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(browser.deviceFile(QStringLiteral("keep.txt"))); }, 20000));
         }},
        {"a move in the browser",
         [&](RealBrowserRig &browser, const QString &) {
             quiet(browser);
             browser.window->doMoveFiles({QStringLiteral("/keep.txt")}, QStringLiteral("/docs"));
         },
         {QStringLiteral("Move Files On Device")},
         [&](RealBrowserRig &browser, const QString &) {
             browser.window->doMoveFiles({QStringLiteral("/keep.txt")}, QStringLiteral("/docs"));
             EXPECT_TRUE(waitUntil([&] { return browser.readDeviceFile(QStringLiteral("docs/keep.txt")) == "kept on the phone"; }, 20000));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RealBrowserRig browser(kBoundMs);
        ASSERT_TRUE(browser.connected);
        ASSERT_TRUE(browser.waitForRow(QStringLiteral("/keep.txt")));
        QTemporaryDir there;
        QStringList seen; // the error sheets' titles
        {
            const MainThreadLockCheck lockCheck;
            MainThreadWatchdog watchdog;
            c.start(browser, there.path());
            // The browser's own listing may say first that the phone did not answer.
            const auto reported = [&] {
                return std::any_of(c.errorTitles.begin(), c.errorTitles.end(), [&](const QString &title) { return seen.contains(title); });
            };
            while (!reported()) {
                QMessageBox *sheet = browser.waitForErrorSheet(60000);
                ASSERT_NE(sheet, nullptr) << "the command the phone never answered was not reported; seen: "
                                          << seen.join(QStringLiteral(", ")).toStdString();
                seen << sheet->text();
                sheet->accept();
                QCoreApplication::processEvents();
            }
            // The refresh after the failed command asked the quiet phone too: it ends (its sheet
            // read) before the phone answers again. A sheet opens a little after its report,
            // so the reports still coming are waited for as well.
            ASSERT_TRUE(waitUntil([&] {
                if (QMessageBox *sheet = browser.window->errorSheet()->attachedSheet()) {
                    seen << sheet->text();
                    sheet->accept();
                    return false;
                }
                return !browser.window->running() && !browser.model().isLoading(QModelIndex())
                       && !browser.window->errorSheet()->reportsComing();
            }, 60000));
            EXPECT_LT(watchdog.worstLateMs(), kWindowBoundMs) << "the window did not answer for this long";
        }
        // Nothing was lost on either side.
        EXPECT_EQ(browser.readDeviceFile(QStringLiteral("keep.txt")), "kept on the phone");
        EXPECT_FALSE(QFileInfo::exists(there.path() + QStringLiteral("/keep.txt")));
        browser.setWireFaults({});
        // The phone answers again at its own pace: the program's own reply bound from here on,
        // not the short one that made the stall quick to see (a loaded machine can take that
        // long over a connection's set-up).
        deviceTimings().deviceReplyMs = 30000;
        // What the person does after a listing that failed: Refresh.
        browser.window->refresh();
        ASSERT_TRUE(waitUntil([&] {
            if (QMessageBox *sheet = browser.window->errorSheet()->attachedSheet()) {
                seen << sheet->text();
                sheet->accept();
            }
            // A phone that came back after the stall is asked about as newly attached.
            for (QMessageBox *box : browser.window->findChildren<QMessageBox *>()) {
                if (box->isVisible() && box->text().startsWith(QLatin1String("Archive Data From This")))
                    box->reject();
            }
            return browser.rig.controller->deviceReachable() && browser.model().indexForPath(QStringLiteral("/keep.txt")).isValid()
                   && !browser.model().isLoading(QModelIndex()) && !browser.window->errorSheet()->attachedSheet()
                   && !browser.window->errorSheet()->reportsComing();
        }, 60000)) << browser.model().rowCount() << " rows; seen: " << seen.join(QStringLiteral(", ")).toStdString();
        const int instanceBefore = browser.rig.controller->deviceInstance();
        c.again(browser, there.path());
        if (QMessageBox *sheet = browser.window->errorSheet()->attachedSheet())
            ADD_FAILURE() << "once the phone answered again: " << sheet->text().toStdString() << ": "
                          << sheet->informativeText().toStdString() << "; seen before: " << seen.join(QStringLiteral(", ")).toStdString()
                          << "; the phone's set-up " << instanceBefore << " -> " << browser.rig.controller->deviceInstance();
    }
}

namespace {

// Apps mode over the wire, with two apps that share their files, each with one file in its
// Documents. The phone's service starts can be held (the simulated device's "HeldServices"):
// a held start is one the phone is slow to answer, and the test sees when one is being held.
struct AppsRig : RealBrowserRig
{
    static constexpr int kNotes = 0, kSketch = 1; // the rows, by name
    static void addApp(const QString &phone, const QString &id, const QString &name, const QString &file)
    {
        const QString app = phone + QStringLiteral("/apps/") + id;
        ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/container/Documents")));
        ASSERT_TRUE(PropertyList::toFile(QVariantMap{{QStringLiteral("CFBundleIdentifier"), id},
                                                     {QStringLiteral("CFBundleDisplayName"), name},
                                                     {QStringLiteral("UIFileSharingEnabled"), true}},
                                         app + QStringLiteral("/app.plist"), PropertyList::Format::Xml));
        QFile shared(app + QStringLiteral("/container/Documents/") + file);
        ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
        shared.write("in the app's Documents");
    }
    explicit AppsRig(int replyBoundMs, const QStringList &heldFromStart = {})
        : RealBrowserRig(replyBoundMs, QStringLiteral("FILESHARING"), [&heldFromStart](RealBrowserRig &browser) {
              // The person has been in Apps mode before: no first-time panel over the window.
              UserDefaults::standard().setBool(true, QStringLiteral("FIRST_APPS_MODE"));
              const QString phone = browser.rig.sim.root() + QStringLiteral("/phone");
              addApp(phone, QStringLiteral("com.example.notes"), QStringLiteral("Notes Pro"), QStringLiteral("note.txt"));
              addApp(phone, QStringLiteral("com.example.sketch"), QStringLiteral("Sketch Pad"), QStringLiteral("sketch.txt"));
              if (!heldFromStart.isEmpty())
                  browser.rig.sim.setFaults(QStringLiteral("phone"), {{QStringLiteral("HeldServices"), heldFromStart}});
          })
    {
    }

    QNAppListTableView *list() const { return window->appList(); }
    // The phone's apps are listed, and the question a new phone brings is answered.
    bool waitForApps(int count = 2)
    {
        return waitUntil([&] { return list() && list()->model()->rowCount() == count; }, 20000)
               && waitUntil([&] { return answerArchiveQuestion(); }, 20000);
    }
    // "Don't Archive", when the question is up.
    bool answerArchiveQuestion()
    {
        bool answered = false;
        for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
            if (box->isVisible() && box->text().startsWith(QLatin1String("Archive Data From This"))) {
                box->reject();
                answered = true;
            }
        }
        return answered;
    }
    // The person's click on an app's row.
    void click(int row)
    {
        const QRect rect = list()->visualRect(list()->model()->index(row, 0));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    ~AppsRig() { settle(); }
    // The phone's starts of `services` wait until they are let go.
    void hold(const QStringList &services)
    {
        settle();
        rig.sim.setFaults(QStringLiteral("phone"), {{QStringLiteral("HeldServices"), services}});
    }
    // The phone lets every held start go. Done by a thread of the phone's own: removing the
    // fault file can wait on the disk (a discard) for longer than the window's bound, and the
    // watchdog is to see the program's waits, not the test's.
    void letGo()
    {
        settle();
        mLetGo = std::thread([this] { rig.sim.setFaults(QStringLiteral("phone"), {}); });
    }
    void settle()
    {
        if (mLetGo.joinable())
            mLetGo.join();
    }
    std::thread mLetGo;
    // Whether the phone holds a service's start now.
    bool holding() const { return QFileInfo::exists(rig.sim.root() + QStringLiteral("/phone/held")); }
    // What the browser shows at its root.
    QStringList rows() const
    {
        QStringList names;
        for (int row = 0; row < model().rowCount(); ++row)
            names << model().index(row, 0).data().toString();
        return names;
    }
};

// A service whose start opens an app's container (its file service), and one that a worker
// asks for while it holds the device (an app's icon).
const QString kFileService = QStringLiteral("com.apple.afc");
const QString kIconService = QStringLiteral("com.apple.springboardservices");

} // namespace

// Apps mode with a phone that is slow to answer: while it opens a container, or while a worker
// holds the device waiting for it (an icon), the person chooses one app and then another. The
// window never waits for the device and is never held; once the phone answers, the app chosen
// last is the one open and listed, and nothing is said about the one left behind.
TEST(RealDeviceBrowser, ChoosingAppsWhileThePhoneIsSlowNeverHoldsTheWindow)
{
    // Longer than the window bound: today's road holds the window until the phone answers or
    // this bound passes.
    const ScaledMs kBoundMs = scaledTimeoutMs(6000);
    const ScaledMs kWindowBoundMs = scaledTimeoutMs(1000);
    struct Case
    {
        const char *name;
        QStringList heldFromStart; // held from the phone's set-up on (its icons are asked then)
        QStringList heldToChoose;  // held from just before the first choice
    };
    const Case cases[] = {
        {"the phone is slow to open a container", {}, {kFileService}},
        {"a worker holds the device while the phone is slow (an icon)", {kIconService}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppsRig apps(kBoundMs, c.heldFromStart);
        ASSERT_TRUE(apps.connected);
        ASSERT_TRUE(apps.waitForApps());
        ASSERT_EQ(apps.list()->model()->index(AppsRig::kSketch, 0).data().toString(), QStringLiteral("Sketch Pad"));
        {
            const MainThreadLockCheck lockCheck;
            MainThreadWatchdog watchdog;
            if (!c.heldToChoose.isEmpty())
                apps.hold(c.heldToChoose);
            apps.click(AppsRig::kNotes);
            // The phone is holding a request made under the device lock.
            ASSERT_TRUE(waitUntil([&] { return apps.holding(); }, 20000));
            EXPECT_EQ(apps.rows(), QStringList()) << "the browser showed rows while the chosen app opened";
            screenshot(apps.window.get(), QStringLiteral("apps-choice-while-held"));
            apps.click(AppsRig::kSketch);
            EXPECT_EQ(apps.rig.controller->currentAppID(), QStringLiteral("com.example.sketch"));
            apps.letGo();
            ASSERT_TRUE(apps.waitForRow(QStringLiteral("/sketch.txt"))) << apps.rows().join(QStringLiteral(", ")).toStdString();
            EXPECT_EQ(apps.rows(), QStringList{QStringLiteral("sketch.txt")});
            EXPECT_EQ(apps.list()->selectionModel()->selectedRows(),
                      QModelIndexList{apps.list()->model()->index(AppsRig::kSketch, 0)});
            EXPECT_EQ(apps.window->errorSheet()->attachedSheet(), nullptr);
            EXPECT_LT(watchdog.worstLateMs(), kWindowBoundMs) << "the window did not answer for this long";
        }
        // And back to the first app, with the phone answering at once.
        apps.click(AppsRig::kNotes);
        ASSERT_TRUE(apps.waitForRow(QStringLiteral("/note.txt")));
        EXPECT_EQ(apps.rows(), QStringList{QStringLiteral("note.txt")});
        EXPECT_EQ(apps.window->errorSheet()->attachedSheet(), nullptr);
    }
    // An app chosen and let go again (a Ctrl-click on its row) while the phone is slow to open
    // it: the window waits for nothing, and once the phone answers no container stays open
    // and the browser shows none.
    AppsRig apps(kBoundMs);
    ASSERT_TRUE(apps.connected);
    ASSERT_TRUE(apps.waitForApps());
    const MainThreadLockCheck lockCheck;
    MainThreadWatchdog watchdog;
    apps.hold({kFileService});
    apps.click(AppsRig::kSketch);
    ASSERT_TRUE(waitUntil([&] { return apps.holding(); }, 20000));
    const QRect row = apps.list()->visualRect(apps.list()->model()->index(AppsRig::kSketch, 0));
    QTest::mouseClick(apps.list()->viewport(), Qt::LeftButton, Qt::ControlModifier, row.center());
    ASSERT_FALSE(apps.list()->selectionModel()->hasSelection());
    apps.letGo();
    ASSERT_TRUE(waitUntil([&] {
        return !apps.holding() && apps.rig.controller->currentAppID().isEmpty() && !apps.model().isLoading(QModelIndex());
    }, 20000)) << apps.rig.controller->currentAppID().toStdString();
    EXPECT_EQ(apps.rows(), QStringList());
    EXPECT_EQ(apps.window->errorSheet()->attachedSheet(), nullptr);
    EXPECT_LT(watchdog.worstLateMs(), kWindowBoundMs) << "the window did not answer for this long";
}

// The phone leaves (unplugged, or another phone chosen) while the container of the app just
// chosen is opening: the program goes on, nothing of that phone's container is shown or said
// afterwards, and the next phone's apps work as usual.
TEST(RealDeviceBrowser, APhoneThatLeavesWhileAnAppOpensLeavesTheProgramRunning)
{
    const ScaledMs kBoundMs = scaledTimeoutMs(6000);
    const ScaledMs kWindowBoundMs = scaledTimeoutMs(1000);
    for (const bool unplug : {true, false}) {
        SCOPED_TRACE(unplug ? "unplugged" : "another phone chosen");
        AppsRig apps(kBoundMs);
        ASSERT_TRUE(apps.connected);
        ASSERT_TRUE(apps.waitForApps());
        if (!unplug) {
            apps.rig.sim.attach(QStringLiteral("other"), QStringLiteral("Other Phone"), QStringLiteral("uid-other"), false);
            AppsRig::addApp(apps.rig.sim.root() + QStringLiteral("/other"), QStringLiteral("com.example.other"),
                            QStringLiteral("Other App"), QStringLiteral("other.txt"));
            ASSERT_TRUE(waitUntil([&] { return apps.window->devicesSubmenu()->actions().size() == 2; }, 20000));
        }
        const auto noQuestion = [&] { apps.answerArchiveQuestion(); };
        QStringList said, details; // the error sheets' titles, and what each said further
        const auto sheets = [&] {
            if (QMessageBox *sheet = apps.window->errorSheet()->attachedSheet()) {
                said << sheet->text();
                details << sheet->informativeText();
                sheet->accept();
            }
        };
        {
            const MainThreadLockCheck lockCheck;
            MainThreadWatchdog watchdog;
            apps.hold({kFileService});
            apps.click(AppsRig::kNotes);
            ASSERT_TRUE(waitUntil([&] { return apps.holding(); }, 20000));
            if (unplug) {
                apps.rig.sim.detach(QStringLiteral("phone"));
                ASSERT_TRUE(waitUntil([&] {
                    sheets();
                    return !apps.rig.controller->deviceConnected() && apps.window->statusText() == QStringLiteral("No Device Connected");
                }, 20000)) << apps.window->statusText().toStdString();
            } else {
                QAction *otherPhone = nullptr;
                for (QAction *action : apps.window->devicesSubmenu()->actions())
                    if (action->text().contains(QLatin1String("Other Phone")))
                        otherPhone = action;
                ASSERT_NE(otherPhone, nullptr);
                apps.window->validateCommands(); // as the menu does when it opens
                ASSERT_TRUE(otherPhone->isEnabled());
                otherPhone->trigger();
                apps.letGo();
                ASSERT_TRUE(waitUntil([&] {
                    noQuestion();
                    sheets();
                    return apps.rig.controller->connectedDeviceID() == QStringLiteral("uid-other")
                           && apps.rig.controller->deviceSetUpFinished() && apps.list()->model()->rowCount() == 1;
                }, 30000)) << apps.rig.controller->connectedDeviceID().toStdString() << " set up: " << apps.rig.controller->deviceSetUpFinished()
                           << " apps: " << apps.list()->model()->rowCount() << " status: " << apps.window->statusText().toStdString()
                           << " said: " << said.join(QStringLiteral(", ")).toStdString();
                EXPECT_EQ(apps.list()->model()->index(0, 0).data().toString(), QStringLiteral("Other App"));
                EXPECT_FALSE(apps.list()->selectionModel()->hasSelection());
                EXPECT_EQ(apps.rig.controller->currentAppID(), QString());
            }
            screenshot(apps.window.get(), unplug ? QStringLiteral("apps-unplugged-while-opening") : QStringLiteral("apps-switched-while-opening"));
            EXPECT_LT(watchdog.worstLateMs(), kWindowBoundMs) << "the window did not answer for this long";
        }
        // Whatever the phone that left still had to answer has been answered or given up by now.
        ASSERT_TRUE(waitUntil([&] {
            noQuestion();
            sheets();
            return !apps.window->running() && !apps.holding();
        }, 30000));
        spin(200);
        sheets();
        EXPECT_FALSE(said.contains(QStringLiteral("Error Connecting to Device")))
            << said.join(QStringLiteral(", ")).toStdString() << ": " << details.join(QStringLiteral(" / ")).toStdString();
        EXPECT_EQ(apps.rows(), QStringList());
        if (unplug)
            continue;
        // The next phone's apps open as usual.
        apps.click(0);
        ASSERT_TRUE(waitUntil([&] {
            noQuestion();
            return apps.model().indexForPath(QStringLiteral("/other.txt")).isValid();
        }, 20000)) << apps.rows().join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(apps.rows(), QStringList{QStringLiteral("other.txt")});
        EXPECT_EQ(apps.window->errorSheet()->attachedSheet(), nullptr);
    }
}
