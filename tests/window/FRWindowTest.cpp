#include "TestHome.h"
#include "archive/ArchiveFolder.h"
#include "device/AppController.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/Defaults.h"
#include "shell/SystemFlags.h"
#include "shell/VarnekLogger.h"
#include "window/FRWindow.h"
#include "window/LNSSourceListView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QPixmap>
#include <gtest/gtest.h>

#include <memory>

TEST(FRWindow, StartsAsTheCollapsedStripAndExpandsToTheRememberedHeight)
{
    TestHome home;
    UserDefaults::standard().setBool(true, "DEBUG_LOG");
    FRWindow::load();
    EXPECT_TRUE(HASDECRYPT.load());
    EXPECT_TRUE(OS1015.load());
    VarnekLogger *logger = gMainLogger.load();
    ASSERT_NE(logger, nullptr);
    EXPECT_TRUE(logger->logToFile());

    AppController controller;
    AppDelegate delegate;
    FRWindow window(&controller, &delegate);
    delegate.mainWindow = &window;
    controller.awakeFromNib();
    window.awakeFromNib();

    EXPECT_FALSE(window.opened());
    EXPECT_EQ(window.height(), FRWindow::kCollapsedHeight);
    EXPECT_EQ(window.maximumHeight(), FRWindow::kCollapsedHeight);
    EXPECT_EQ(window.currentMode(), "SMS");
    EXPECT_EQ(window.statusText(), "Starting up...");
    EXPECT_EQ(archiveLocation(), "~/Library/Application Support/Quillon");
    EXPECT_TRUE(UserDefaults::standard().boolForKey("PRINT_SELECTION")); // the device layer started
    EXPECT_TRUE(UserDefaults::standard().contains("SHOW_SMS"));          // start-up values written

    // The strip shows the status line alone: the device's views are not squeezed into it.
    window.show();
    const QImage strip = window.grab().toImage();
    EXPECT_EQ(strip.height(), FRWindow::kCollapsedHeight);
    QWidget *deviceArea = window.findChild<QWidget *>("deviceArea");
    ASSERT_NE(deviceArea, nullptr);
    EXPECT_FALSE(deviceArea->isVisible());

    window.setWindowSize(true, false);
    EXPECT_TRUE(window.opened());
    // Opened the first time, it is as tall as its whole source list needs, at least 414.
    const int opened = window.height();
    EXPECT_GE(opened, FRWindow::kDefaultOpenedHeight);
    EXPECT_GE(window.sourceListView()->height(), window.sourceListView()->contentHeight());
    EXPECT_TRUE(deviceArea->isVisible());
    window.closeup();
    EXPECT_EQ(window.height(), FRWindow::kCollapsedHeight);
    EXPECT_FALSE(deviceArea->isVisible());
    // The height it opened at is stored at the first collapse, for the next run.
    EXPECT_EQ(UserDefaults::standard().doubleForKey("OPENEDHEIGHT7"), double(opened));

    const QString temp = getTempDir();
    ASSERT_TRUE(QFileInfo(temp).isDir());
    window.appWillTerminate();
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_TRUE(gBail.load());
    gBail.store(false);

    const QByteArray log = [&] {
        QFile f(logger->logFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(log.contains("Quillon 2.14.1 started on Linux"));
    EXPECT_TRUE(log.contains("closeConnections"));
    logger->setLogToFile(false);
}

TEST(FRWindow, AStoredArchiveLocationThatCannotBeMadeFallsBackToTheDefault)
{
    TestHome home;
    const QString blocker = home.writeFile("blocker", "a file, not a folder");
    UserDefaults::standard().setObject(blocker + "/Archive", "ARCHIVE_LOCATION");
    FRWindow window(nullptr, nullptr);
    window.finishLaunching();
    EXPECT_EQ(archiveLocation(), "~/Library/Application Support/Quillon");

    const QString chosen = home.path() + "/Elsewhere/Quillon";
    UserDefaults::standard().setObject(chosen, "ARCHIVE_LOCATION");
    window.finishLaunching();
    EXPECT_EQ(archiveLocation(), chosen);
    EXPECT_TRUE(QFileInfo(chosen).isDir());
}

TEST(FRWindow, AnArchiveLocationThatIsNoAbsoluteFolderPathFallsBackToTheDefault)
{
    TestHome home;
    QTemporaryDir startedIn;
    const QString previousCurrent = QDir::currentPath();
    QDir::setCurrent(startedIn.path());
    const QString absolute = home.path() + "/Chosen";
    const struct {
        const char *name;
        QVariant stored;
    } cases[] = {
        {"relative", QStringLiteral("Archive")},
        {"another user's home", QStringLiteral("~nobody/Archive")},
        {"data instead of text", absolute.toUtf8()},
        {"a number", 7},
        {"a list", QVariantList{absolute}},
    };
    FRWindow window(nullptr, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults::standard().setObject(c.stored, "ARCHIVE_LOCATION");
        window.finishLaunching();
        EXPECT_EQ(archiveLocation(), "~/Library/Application Support/Quillon");
        EXPECT_TRUE(QDir::isAbsolutePath(archiveFolderPath()));
    }
    // Nothing was made where Quillon happened to be started, nor at the refused path.
    EXPECT_TRUE(QDir(startedIn.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(absolute));
    QDir::setCurrent(previousCurrent);
}

// The expanded window fits its screen, and it comes back where, as wide and as tall as the user
// left it, maximised when it was, across device changes and runs; the strip says how to attach
// a device while none is.
TEST(FRWindow, TheExpandedWindowFitsTheScreenAndKeepsItsPlaceAcrossRuns)
{
    constexpr int kWide = 760;
    TestHome home;
    FRWindow::load();
    // A user who has collapsed the window before: its height is kept from then on.
    UserDefaults::standard().setObject(double(FRWindow::kDefaultOpenedHeight), "OPENEDHEIGHT7");
    const auto started = [] {
        auto window = std::make_unique<FRWindow>(nullptr, nullptr);
        window->awakeFromNib();
        window->show();
        return window;
    };
    QRect area;
    QRect chosen;
    {
        auto window = started();
        area = window->screen()->availableGeometry();
        ASSERT_GE(area.width(), kWide + 40);
        ASSERT_GT(area.height(), FRWindow::kDefaultOpenedHeight + 100);
        // The strip near the bottom of the screen: the taller window moves up, wholly on screen.
        window->move(area.left() + 30, area.bottom() - 100);
        window->setWindowSize(true, false);
        EXPECT_TRUE(area.contains(window->frameGeometry())) << window->frameGeometry().y() << " " << area.bottom();
        EXPECT_EQ(window->height(), FRWindow::kDefaultOpenedHeight);
        // The user makes it wider and taller; a device change collapses and expands it again.
        window->setGeometry(
            window->onScreen(QRect(area.left() + 10, area.top() + 20, kWide, FRWindow::kDefaultOpenedHeight + 60)));
        QCoreApplication::processEvents();
        chosen = window->geometry(); // as far as the window's least size and the screen let it
        window->closeup();
        EXPECT_EQ(window->height(), FRWindow::kCollapsedHeight);
        window->setWindowSize(true, false);
        EXPECT_EQ(window->geometry(), chosen);
        window->closeup(); // the quit
    }
    {
        // The next run's strip stands where the window stood, as wide.
        auto window = started();
        EXPECT_EQ(window->geometry(), QRect(chosen.topLeft(), QSize(chosen.width(), FRWindow::kCollapsedHeight)));
        window->setWindowSize(true, false);
        EXPECT_EQ(window->geometry(), chosen);
        window->showMaximized();
        window->closeup();
    }
    {
        // Maximised when it was; a stored place off every screen comes back onto one.
        UserDefaults::standard().setObject(QVariantList{-5000, 90000, 640}, "OPENEDPLACE");
        auto window = started();
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " in " << area.width()
            << "x" << area.height();
        window->setWindowSize(true, false);
        EXPECT_TRUE(window->isMaximized());
    }
    {
        // No device: the strip says how to attach one, beside "No Device Connected" alone.
        auto window = started();
        auto *hint = window->findChild<QLabel *>("connectHint");
        ASSERT_TRUE(hint);
        window->setStatusMessage("No Device Connected", "red", {});
        EXPECT_TRUE(hint->isVisible());
        EXPECT_TRUE(hint->text().contains("by USB"));
        window->setStatusMessage("Test iPhone Connected via USB", "green", "Test iPhone");
        EXPECT_FALSE(hint->isVisible());
    }
}
