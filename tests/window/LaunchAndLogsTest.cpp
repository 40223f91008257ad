// The window's launch-on-attach set-up at start-up and when the setting changes, and the
// send-logs sheet against a real server on loopback.

#include "LoopbackHttpServer.h"
#include "Screenshot.h"
#include "TestHome.h"
#include "TestWait.h"
#include "device/AppController.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/HelperAppAdditions.h"
#include "shell/LaunchAtLoginController.h"
#include "shell/SystemFlags.h"
#include "window/FRInfoPanel.h"
#include "window/FRWindow.h"
#include "window/SettingsWindow.h"
#include "window/VKLogSubmitterSheet.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

LoopbackHttpServer::Response answer(int status, const QByteArray &body)
{
    LoopbackHttpServer::Response response;
    response.status = status;
    response.body = body;
    return response;
}

// A home for the launch-on-attach helper: the helper the window starts inherits the runtime
// folder (its lock), the device library and the simulated devices; a Quillon for it to find
// makes it stay and wait.
struct HelperHome : TestHome
{
    HelperHome() : devicesBefore(qgetenv("QUILLON_SIM_DEVICES"))
    {
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        qputenv("QUILLON_MOBILEDEVICE_LIBRARY", buildPath("lib/libmobiledevice.so").toUtf8());
        qputenv("QUILLON_SIM_DEVICES", devices.path().toUtf8());
        writeFile(".local/share/applications/quillon.desktop",
                  "[Desktop Entry]\nType=Application\nName=Quillon\nExec=/bin/true\n");
    }
    ~HelperHome()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("QUILLON_MOBILEDEVICE_LIBRARY");
        qputenv("QUILLON_SIM_DEVICES", devicesBefore);
    }
    QTemporaryDir runtime, devices;
    const QByteArray devicesBefore;
};

struct StartedWindow
{
    StartedWindow()
        : window(&controller, &delegate)
    {
        FRWindow::load();
        delegate.mainWindow = &window;
        controller.awakeFromNib();
        window.awakeFromNib();
    }
    ~StartedWindow()
    {
        window.appWillTerminate();
        gBail.store(false);
    }
    AppController controller;
    AppDelegate delegate;
    FRWindow window;
};

QList<FRInfoPanel *> visiblePanels()
{
    QList<FRInfoPanel *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *panel = qobject_cast<FRInfoPanel *>(widget); panel && panel->isVisible())
            found << panel;
    return found;
}

} // namespace

TEST(LaunchOnAttach, TheWindowInstallsTheHelperAtStartUpWhileTheSettingIsOn)
{
    HelperHome home;
    UserDefaults::standard().setBool(true, "AUTOLAUNCH");
    const QString installed = HelperAppAdditions::installedHelper();
    {
        StartedWindow started;
        EXPECT_TRUE(QFileInfo(installed).isExecutable());
        EXPECT_TRUE(LaunchAtLoginController().launchAtLogin());
        EXPECT_TRUE(waitUntil([&] { return !HelperAppAdditions::runningHelpers(installed).isEmpty(); },
                              5000));

        // Unticked in the settings window, as the user does it.
        started.window.settings();
        QCheckBox *box = started.window.settingsWindow()->checkBox("prefsAutoLaunch");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isChecked());
        box->click();
        EXPECT_FALSE(UserDefaults::standard().boolForKey("AUTOLAUNCH"));
        EXPECT_FALSE(QFileInfo::exists(installed));
        EXPECT_FALSE(LaunchAtLoginController().launchAtLogin());
        EXPECT_TRUE(HelperAppAdditions::runningHelpers(installed).isEmpty());
    }
}

TEST(LaunchOnAttach, AHelperLeftRunningWhileTheSettingIsOffGoesOnceTheWindowIsShown)
{
    HelperHome home;
    // Installed and running from an earlier run whose setting was on.
    HelperAppAdditions::setupHelperApp();
    const QString installed = HelperAppAdditions::installedHelper();
    ASSERT_TRUE(waitUntil([&] { return !HelperAppAdditions::runningHelpers(installed).isEmpty(); },
                          5000));
    UserDefaults::standard().setBool(false, "AUTOLAUNCH");
    {
        StartedWindow started;
        started.window.show();
        EXPECT_TRUE(waitUntil([&] {
            return !QFileInfo::exists(installed) && HelperAppAdditions::runningHelpers(installed).isEmpty();
        }, 5000));
        EXPECT_FALSE(LaunchAtLoginController().launchAtLogin());
    }
}

TEST(SendLogs, TheSheetSendsOnlyValidEntriesAndTellsTheOutcome)
{
    TestHome home;
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // The telemetry's address is not the support service's: with only it set, nothing is sent.
    UserDefaults::standard().setObject(server.baseUrl(), "VULogUrl");
    home.writeFile(".local/state/Logs/Quillon/Quillon 2026-12-11.log", "a line\n");
    StartedWindow started;
    started.window.show();

    // The menu command opens it.
    QAction *send = started.window.menuBarInStrip()->findChild<QAction *>("sendLogClicked:");
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->text(), "Send Logs...");
    // Enabled once the start-up work has ended (no command runs under running work).
    EXPECT_TRUE(waitUntil([&] { return send->isEnabled(); }, 10000));
    send->trigger();
    VKLogSubmitterSheet *sheet = started.window.logSubmitter();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->debugSheetSend->isEnabled());
    sheet->debugSheetName->setText("Ann");
    sheet->debugSheetEmail->setText("ann@localhost");
    EXPECT_FALSE(sheet->debugSheetSend->isEnabled());
    sheet->debugSheetEmail->setText("ann@example.org");
    EXPECT_TRUE(sheet->debugSheetSend->isEnabled());
    screenshot(sheet, "send-logs-sheet");

    const struct
    {
        const char *address; // the "VKLogUrl" default; null: none
        int status;
        const char *answer;
        const char *title;
        const char *why; // what the failure text ends with
        int requests;    // the requests the server saw afterwards
    } cases[] = {
        {nullptr, 200, "Success", "Error Sending Logs", "No address of the support service is set (\"VKLogUrl\").", 0},
        {"server", 200, "Success", "Logs Successfully Sent", nullptr, 1},
        {"server", 200, "Nope", "Error Sending Logs", "The support service did not accept the logs.", 2},
        {"server", 503, "Busy", "Error Sending Logs", "The support service answered HTTP 503.", 3},
        {"http://127.0.0.1:1", 200, "Success", "Error Sending Logs", "The support service could not be reached", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        if (!c.address)
            UserDefaults::standard().removeObject("VKLogUrl");
        else
            UserDefaults::standard().setObject(QLatin1String(c.address) == QLatin1String("server")
                                                   ? server.baseUrl()
                                                   : QString::fromLatin1(c.address),
                                               "VKLogUrl");
        server.setDefaultResponse(answer(c.status, c.answer));
        if (!sheet->isVisible())
            started.window.sendLogs();
        EXPECT_EQ(started.window.logSubmitter(), sheet);
        sheet->debugSheetSend->click();
        EXPECT_FALSE(sheet->debugSheetEmail->isEnabled());
        EXPECT_EQ(sheet->debugSheetSend->text(), "Sending...");
        ASSERT_TRUE(waitUntil([&] { return !visiblePanels().isEmpty(); }, 15000));
        EXPECT_FALSE(sheet->isVisible());
        FRInfoPanel *panel = visiblePanels().first();
        EXPECT_EQ(panel->title(), c.title);
        if (c.why) {
            EXPECT_TRUE(panel->message().contains(c.why)) << qPrintable(panel->message());
        }
        // Every line of the text shows, above the buttons.
        auto *text = panel->findChild<QLabel *>("message");
        ASSERT_TRUE(text);
        EXPECT_LE(text->heightForWidth(text->width()), text->height()) << qPrintable(panel->message());
        EXPECT_LE(text->geometry().bottom(), panel->button(1)->geometry().top());
        EXPECT_TRUE(panel->rect().contains(panel->button(1)->geometry()));
        EXPECT_EQ(server.requestCount(), c.requests);
        screenshot(panel, QString("send-logs-%1").arg(c.answer));
        panel->close();
        QCoreApplication::processEvents();
    }
    UserDefaults::standard().removeObject("VULogUrl");
    UserDefaults::standard().removeObject("VKLogUrl");
}
