// The settings window and what its controls do, the known-devices panel, the storage prompt
// at start-up, the quit order, the Copy From panels and the links of the web views.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "RecordingListController.h"
#include "Screenshot.h"
#include "archive/ArchiveFolder.h"
#include "media/iTunesDataController.h"
#include "personal/LoadThreads.h"
#include "platform/Paths.h"
#include "shell/VarnekLogger.h"
#include "window/ErrorSheet.h"
#include "window/FRWebView.h"
#include "window/SettingsWindow.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Counts how often start-up continues.
class CountingWindow : public FRWindow
{
public:
    using FRWindow::FRWindow;
    void finishLaunching() override
    {
        ++launches;
        FRWindow::finishLaunching();
    }
    int launches = 0;
};

template <typename T>
T *visible(QWidget &window, const QString &name = {})
{
    for (T *widget : window.findChildren<T *>(name))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

QPushButton *buttonTitled(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == title)
            return qobject_cast<QPushButton *>(button);
    return nullptr;
}

} // namespace

TEST(Settings, TheFormShowsEveryPreferenceAndAppliesChangesOnce)
{
    TestHome home;
    UserDefaults &d = UserDefaults::standard();
    d.setInteger(14, "MSG_SIZE");
    d.setBool(true, "NOCONVERT");
    d.setInteger(4, "SMS_EXPORT_FORMAT2");
    FRWindow::load(); // the program's logger, as at start
    RecordingControllers lists;
    FRWindow window(nullptr, nullptr);
    lists.setOn(window);
    window.awakeFromNib();
    window.settings();
    SettingsWindow *s = window.settingsWindow();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->windowTitle(), "Quillon Settings");
    EXPECT_TRUE(s->checkBox("useNewStyle")->isChecked());   // MSG_SIZE not 10
    EXPECT_FALSE(s->checkBox("convertPref")->isChecked());  // NOCONVERT on
    EXPECT_TRUE(s->checkBox("smsCheckbox")->isChecked());
    EXPECT_EQ(s->formatPopup()->currentText(), "CSV File");
    EXPECT_EQ(s->formatTag(), 4);
    EXPECT_FALSE(s->debugControlsShown());
    s->fill(true); // Alt or Shift held as it opens
    EXPECT_TRUE(s->debugControlsShown());
    screenshot(s, "settings-window");

    // Back to the smaller text: the messages reload once; applying again changes nothing.
    s->checkBox("useNewStyle")->setChecked(false);
    EXPECT_EQ(d.integerForKey("MSG_SIZE"), 10);
    EXPECT_EQ(lists.sms.argumentsOf("refreshSMS"), QStringList{"NO"});
    window.prefsChanged();
    EXPECT_EQ(lists.sms.argumentsOf("refreshSMS"), QStringList{"NO"});
    s->checkBox("convertPref")->setChecked(true);
    EXPECT_FALSE(d.boolForKey("NOCONVERT"));
    s->checkBox("waCheckbox")->setChecked(false);
    EXPECT_FALSE(d.boolForKey("SHOW_WA"));
    EXPECT_EQ(lists.sms.argumentsOf("refreshSMS").size(), 2);
    s->formatPopup()->setCurrentIndex(0);
    EXPECT_EQ(d.integerForKey("SMS_EXPORT_FORMAT2"), 3);

    // Debug logging: on at once, and on again after a restart.
    s->checkBox("debugMode")->setChecked(true);
    EXPECT_TRUE(d.boolForKey("DEBUG_LOG"));
    ASSERT_NE(gMainLogger.load(), nullptr);
    EXPECT_TRUE(gMainLogger.load()->logToFile());
    FRWindow::load();
    EXPECT_TRUE(gMainLogger.load()->logToFile());
    s->checkBox("debugMode")->setChecked(false);
    EXPECT_FALSE(gMainLogger.load()->logToFile());
}

TEST(Settings, TheFormShowsItsTextsAsWrittenAndNothingOverlaps)
{
    TestHome home;
    RecordingControllers lists;
    FRWindow window(nullptr, nullptr);
    lists.setOn(window);
    window.awakeFromNib();
    window.settings();
    SettingsWindow *s = window.settingsWindow();
    ASSERT_NE(s, nullptr);

    // The "&" of the options button is a character, not the mark of a shortcut.
    auto *options = s->findChild<QPushButton *>("optionsButton");
    ASSERT_NE(options, nullptr);
    QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(options);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(QAccessible::Name).toStdString(), "PDF & Printing Options...");
    EXPECT_TRUE(QKeySequence::mnemonic(options->text()).isEmpty());

    // Laid out without and then with the debug controls (shown while the window is open),
    // no control covers another and every description has the height its lines need.
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug controls shown" : "no debug controls");
        s->fill(debug);
        QCoreApplication::processEvents();
        s->layout()->activate();
        QList<QWidget *> controls;
        for (QWidget *child : s->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                controls << child;
        ASSERT_GT(controls.size(), 15);
        for (qsizetype i = 0; i < controls.size(); ++i) {
            EXPECT_TRUE(s->rect().contains(controls.at(i)->geometry())) << qPrintable(controls.at(i)->objectName());
            for (qsizetype j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(controls.at(i)->geometry().intersects(controls.at(j)->geometry()))
                    << qPrintable(controls.at(i)->objectName()) << " and " << qPrintable(controls.at(j)->objectName());
        }
        for (const char *name : {"entireDesc", "legacyDesc"}) {
            auto *description = s->findChild<QLabel *>(name);
            ASSERT_NE(description, nullptr);
            EXPECT_GE(description->height(), description->heightForWidth(description->width())) << name;
        }
    }
    screenshot(s, "settings-window-laid-out");
}

TEST(Settings, WiFiOffDropsTheWiFiDeviceAndOnFindsIt)
{
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(true, "USE_WIFI");
    LiveQuillon q;
    FRWindow &window = *q.window;
    auto titles = [&] {
        QStringList found;
        for (const DevicesMenu::Item &item : window.devicesMenu().items())
            found << item.title;
        return found;
    };
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(sim.attach("wifi-pad", "pad"));
    ASSERT_TRUE(waitUntil([&] { return titles().contains("Test iPad") && titles().contains("Test iPhone"); },
                          kLiveDeviceWaitMs))
        << qPrintable(titles().join(","));
    window.settings();
    QCheckBox *wifi = window.settingsWindow()->checkBox("useWifi");
    ASSERT_TRUE(wifi->isChecked());
    wifi->setChecked(false);
    EXPECT_FALSE(UserDefaults::standard().boolForKey("USE_WIFI"));
    ASSERT_TRUE(waitUntil([&] { return titles() == QStringList{"Test iPhone"}; }, kLiveDeviceWaitMs))
        << qPrintable(titles().join(","));
    wifi->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return titles().contains("Test iPad"); }, kLiveDeviceWaitMs))
        << qPrintable(titles().join(","));

    // The Wi-Fi Devices list shows the attached iPad, known or not yet; turning it off there
    // keeps it from being connected by itself.
    window.settingsWindow()->showDeviceOptions();
    QStandardItemModel *devices = window.settingsWindow()->knownDevicesModel();
    ASSERT_EQ(devices->rowCount(), 1);
    EXPECT_EQ(devices->item(0, 0)->text(), "Test iPad");
    devices->item(0, 1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(q.controller->connectToThis("00008020-wifi-pad"));
}

TEST(Settings, KnownDevicesCancelRestoresTheListAndOkSavesIt)
{
    TestHome home;
    AppController controller;
    FRWindow window(&controller, nullptr);
    const QList<KnownDeviceRecord> before{KnownDeviceRecord("uid-b", {}, true, "bravo"),
                                         KnownDeviceRecord("uid-a", {}, true, "Alpha")};
    controller.setMKnownDevices(before);
    window.settings();
    SettingsWindow *s = window.settingsWindow();
    s->showDeviceOptions();
    QStandardItemModel *model = s->knownDevicesModel();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->item(0, 0)->text(), "Alpha"); // by name, case ignored
    EXPECT_EQ(model->item(0, 0)->toolTip(), "uid-a");
    EXPECT_EQ(model->item(1, 1)->toolTip(), "uid-b");
    screenshot(s->knownDevicesPanel(), "known-devices-panel");

    model->item(0, 1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(controller.connectToThis("uid-a"));
    s->knownDevicesPanel()->reject(); // Cancel
    EXPECT_EQ(controller.mKnownDevicesCopy(), before);
    EXPECT_FALSE(UserDefaults::standard().contains("KnownDevices"));

    s->showDeviceOptions();
    model->item(0, 1)->setCheckState(Qt::Unchecked);
    QDialogButtonBox *buttons = s->knownDevicesPanel()->findChild<QDialogButtonBox *>();
    buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(controller.connectToThis("uid-a"));
    EXPECT_TRUE(UserDefaults::standard().contains("KnownDevices"));
}

TEST(Storage, TheChosenFolderGetsQuillonUnlessItIsSoNamed)
{
    struct Case
    {
        const char *chosen;
        const char *archive;
    } cases[] = {
        {"/data/Quillon", "/data/Quillon"},
        {"/data/Quillon/", "/data/Quillon"},
        {"/data/NotQuillon", "/data/NotQuillon/Quillon"},
        {"/data", "/data/Quillon"},
        {"/", "/Quillon"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(FRWindow::archiveFolderFor(c.chosen), QString(c.archive));
    }
}

TEST(Storage, ChooseStorageAsksFirstAndStartUpRunsOnce)
{
    struct Case
    {
        const char *why;
        const char *button;     // in the prompt
        bool useDefault;        // the panel's Default button instead of a folder
    };
    const Case cases[] = {
        {"cancel", "Cancel", false},
        {"a new archive folder", "Change Archive Location", false},
        {"the default archive folder", "Change Archive Location", true},
        {"the default temporary folder", "Change Temporary Storage Location", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TestHome home;
        UserDefaults::standard().setObject(home.path() + "/old/Quillon", "ARCHIVE_LOCATION");
        FRWindow::chooseStorageRequested = true;
        CountingWindow window(nullptr, nullptr);
        window.show();
        window.awakeFromNib();
        FRWindow::chooseStorageRequested = false;
        EXPECT_EQ(window.launches, 0);
        QMessageBox *prompt = visible<QMessageBox>(window, "storagePrompt");
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->informativeText(), "Select a new location for Quillon's archive databases or temporary storage.");
        buttonTitled(prompt, c.button)->click();
        if (QString(c.button) != "Cancel") {
            QFileDialog *panel = nullptr;
            ASSERT_TRUE(waitUntil([&] { return (panel = visible<QFileDialog>(window)) != nullptr; }));
            if (c.useDefault) {
                panel->findChild<QPushButton *>("defaultButton")->click();
            } else {
                QDir().mkpath(home.path() + "/new/NotQuillon");
                panel->setDirectory(home.path() + "/new/NotQuillon");
                QMetaObject::invokeMethod(panel, "accept");
            }
        }
        ASSERT_TRUE(waitUntil([&] { return window.launches > 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(window.launches, 1);
        const QString stored = UserDefaults::standard().stringForKey("ARCHIVE_LOCATION");
        if (QString(c.why) == "a new archive folder") {
            EXPECT_EQ(stored, home.path() + "/new/NotQuillon/Quillon") << qPrintable(stored);
            EXPECT_TRUE(QFileInfo(stored).isDir());
            EXPECT_EQ(archiveLocation(), stored);
        } else if (QString(c.why) == "the default archive folder") {
            EXPECT_FALSE(UserDefaults::standard().contains("ARCHIVE_LOCATION"));
            EXPECT_EQ(archiveLocation(), "~/Library/Application Support/Quillon");
        } else {
            EXPECT_EQ(stored, home.path() + "/old/Quillon");
        }
        window.appWillTerminate();
    }
}

TEST(Quit, ClosesTheDeviceLayerEndsPlaybackAndRemovesTheTemporaryFolder)
{
    TestHome home;
    SimDevices sim;
    RecordingControllers lists;
    LiveQuillon q([&](FRWindow &w) { lists.setOn(w); });
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(q.shown());
    const QString temp = getTempDir();
    ASSERT_TRUE(QFileInfo(temp).isDir());
    int error = 0;
    ASSERT_TRUE(q.controller->getBackupDB(QString(), &error));
    q.window->appWillTerminate();
    EXPECT_TRUE(gBail.load());
    // The device controller goes next: every list whose threads use it is done with it.
    for (RecordingListController *list : {&lists.itunes, &lists.calls, &lists.address, &lists.bookmarks, &lists.notes})
        EXPECT_TRUE(list->names().contains("terminate")) << int(list->kind());
    EXPECT_FALSE(QFileInfo::exists(temp));
    gBail.store(false);
}

// A quit while the voicemail is still coming off the phone: the program destroys the device
// controller right after the quit handler, so the load must be done with it by then.
TEST(Quit, AVoicemailLoadStillReadingThePhoneIsOverWhenTheQuitHandlerReturns)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(PhoneWithLists::attach(sim, "a") && q.shown() && PhoneWithLists::dontArchive(window));
    QFile faults(sim.device("a") + "/faults.plist");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Backup</key>"
                 "<dict><key>FileDelayMilliseconds</key><integer>2000</integer></dict></dict></plist>");
    faults.close();

    ASSERT_TRUE(window.selectSourceListMode("VOICEMAIL"));
    auto *media = dynamic_cast<iTunesDataController *>(window.itunesData());
    ASSERT_TRUE(media);
    ASSERT_TRUE(waitUntil([&] { return media->voicemailLoadRunning(); }));
    window.appWillTerminate();
    EXPECT_FALSE(media->voicemailLoadRunning());
}

// A load held by the phone at quit (it does not answer the start of its backup service): the
// quit stops waiting for the load at its limit rather than hang with it, and what the load
// uses stays until it ends.
TEST(Quit, ALoadThePhoneHoldsKeepsTheQuitNoLongerThanItsLimit)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(PhoneWithLists::attach(sim, "a") && q.shown() && PhoneWithLists::dontArchive(window));
    const QString faults = sim.device("a") + "/faults.plist";
    QFile file(faults);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>HeldServices</key><array>"
               "<string>com.apple.mobilebackup2</string><string>com.apple.mobilebackup</string></array></dict></plist>");
    file.close();
    deviceTimings().quitLoadsWaitMs = 200;

    ASSERT_TRUE(window.selectSourceListMode("CONTACTS"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(sim.device("a") + "/held"); }, kLiveDeviceWaitMs));
    // Were the quit to wait for the load, it would last as long as the hold: here until this
    // thread ends it.
    std::promise<void> quitReturned;
    std::thread phone([&faults, returned = quitReturned.get_future()] {
        returned.wait_for(std::chrono::milliseconds(scaledTimeoutMs(30000).ms));
        QFile::remove(faults);
    });
    QElapsedTimer quit;
    quit.start();
    window.appWillTerminate();
    const qint64 quitMs = quit.elapsed();
    const int stillRunning = LoadThreads::stragglers();
    quitReturned.set_value();
    phone.join();
    EXPECT_LT(quitMs, scaledTimeoutMs(10000));
    EXPECT_GE(stillRunning, 1);
    // Once the phone answers, the load finds the quit and ends; only then may the controller go.
    EXPECT_TRUE(waitUntil([] { return LoadThreads::stragglers() == 0; }, kLiveDeviceWaitMs));
}

TEST(CopyFrom, EachModeAsksForAFolderOrANameWithItsOptions)
{
    using Mode = DeviceFilesWindow::Mode;
    struct Case
    {
        const char *why;
        const char *mode;
        std::function<void(RecordingControllers &)> select;
        bool savePanel;
        const char *name;     // offered name (save panel)
        const char *suffix;   // required type, or ""
        const char *accessory;
    };
    const Case cases[] = {
        {"call log: one text file", "LOG", [](RecordingControllers &l) { l.calls.exportData = "calls"; }, true,
         "Call History", "txt", ""},
        {"contacts: the contact's vCard", "CONTACTS",
         [](RecordingControllers &l) { l.address.exportName = "Jane Doe.vcf"; }, true, "Jane Doe", "vcf", ""},
        {"contacts with no name: File", "CONTACTS", [](RecordingControllers &) {}, true, "File", "", ""},
        {"one conversation as PDF", "SMS",
         [](RecordingControllers &l) { l.sms.exportName = "Jane."; l.sms.exportFiles = 1; }, true, "Jane", "pdf",
         "SaveOptionsView"},
        {"several conversations, one file each", "SMS",
         [](RecordingControllers &l) { l.sms.grabThreads = true; l.sms.exportFiles = 3; }, false, "", "",
         "SaveOptionsView"},
        {"notes with attachments", "NOTES",
         [](RecordingControllers &l) { l.notes.exportItems = {DownloadItem::path("/a"), DownloadItem::path("/b")}; l.notes.notesWithMedia = 1; }, false, "", "",
         "SaveOptionsViewForNotesWithMedia"},
        {"disk", "FILE", [](RecordingControllers &) {}, false, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TestHome home;
        UserDefaults::standard().setInteger(3, "SMS_SAVE_FORMAT");
        RecordingControllers lists;
        FRWindow window(nullptr, nullptr);
        lists.setOn(window);
        window.awakeFromNib();
        window.show();
        c.select(lists);
        window.setCurrentMode(c.mode);
        window.changeModes();
        window.download();
        QFileDialog *panel = visible<QFileDialog>(window);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->acceptMode() == QFileDialog::AcceptSave, c.savePanel);
        EXPECT_TRUE(panel->options() & QFileDialog::DontUseNativeDialog);
        if (c.savePanel) {
            EXPECT_EQ(panel->windowTitle(), "Specify a name and location to save the file.");
            EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), QString(c.name));
            EXPECT_EQ(panel->property("requiredSuffix").toString(), QString(c.suffix));
        } else {
            EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
        }
        QWidget *accessory = nullptr;
        for (const char *name : {"SaveOptionsView", "SaveOptionsViewWithMedia", "SaveOptionsViewForNotesWithMedia"})
            if (QWidget *w = panel->findChild<QWidget *>(name))
                accessory = w;
        EXPECT_EQ(accessory ? accessory->objectName() : QString(), QString(c.accessory));
        screenshot(panel, QStringLiteral("copy-from-%1-%2").arg(c.mode).arg(c.savePanel ? "save" : "folder"));
        // The format popup changes the required type while the panel is open.
        if (c.savePanel && QString(c.mode) == "SMS") {
            auto *format = panel->findChild<QComboBox *>("saveFormat");
            format->setCurrentIndex(format->findData(4));
            EXPECT_EQ(panel->property("requiredSuffix").toString(), "csv");
            EXPECT_EQ(UserDefaults::standard().integerForKey("SMS_SAVE_FORMAT"), 4);
        }
        panel->reject();
        (void)Mode::Other;
    }
}

TEST(CopyFrom, TheChosenNameGetsTheRequiredTypeAndTheCallLogIsWritten)
{
    TestHome home;
    RecordingControllers lists;
    FRWindow window(nullptr, nullptr);
    lists.setOn(window);
    window.awakeFromNib();
    window.show();
    lists.calls.exportData = QByteArray("Date\tNumber\n1\t555\n");
    window.setCurrentMode("LOG");
    window.changeModes();
    window.download();
    QFileDialog *panel = visible<QFileDialog>(window);
    ASSERT_NE(panel, nullptr);
    panel->setDirectory(home.path());
    panel->selectFile(home.path() + "/my calls");
    QMetaObject::invokeMethod(panel, "accept");
    const QString written = home.path() + "/my calls.txt";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(written); }));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("Date\tNumber\n1\t555\n"));
}

namespace {

// The person types `typed` into the save panel's name field (leaves the offered name when
// empty) and presses Return; a question that comes is read and answered with `answer`. The
// question's text, or empty when none came.
QString pressSaveAnswering(QFileDialog *panel, const QString &typed, QMessageBox::StandardButton answer)
{
    auto *field = panel->findChild<QLineEdit *>("fileNameEdit");
    if (!field)
        return QStringLiteral("no name field");
    field->setFocus();
    if (!typed.isEmpty()) {
        field->selectAll();
        QTest::keyClicks(field, typed);
    }
    QString asked;
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        for (QMessageBox *question : panel->findChildren<QMessageBox *>())
            if (question->isVisible() && question->button(answer)) {
                asked = question->text();
                screenshot(question, QStringLiteral("save-panel-replace-question"));
                question->button(answer)->click();
            }
    });
    answering.start(10);
    QTest::keyClick(field, Qt::Key_Return);
    return asked;
}

} // namespace

// A file saved a second time under the name the panel offers, or under any name the person
// types without the type the panel adds, is replaced only once the person has said so: the
// panel asks about the file it will write, No keeps the first file and the panel open.
TEST(CopyFrom, ASecondSaveUnderTheSameNameAsksBeforeReplacingTheFirst)
{
    struct Case
    {
        const char *why;
        const char *mode;
        const char *typed; // "" leaves the offered name
        const char *existing;
    };
    const Case cases[] = {
        {"a conversation saved again under the offered name", "SMS", "", "Messages with Ann Lee.pdf"},
        {"a conversation named with a dot, no type typed", "SMS", "Ann Lee vs. Bob", "Ann Lee vs. Bob.pdf"},
        {"the call log again under the offered name", "LOG", "", "Call History.txt"},
        {"the call log under a name typed without its type", "LOG", "my calls", "my calls.txt"},
        {"the call log under a name typed with its type", "LOG", "my calls.txt", "my calls.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TestHome home;
        UserDefaults::standard().setInteger(3, "SMS_SAVE_FORMAT");
        RecordingControllers lists;
        lists.sms.exportName = "Messages with Ann Lee.";
        lists.sms.exportFiles = 1;
        lists.calls.exportData = QByteArray("Date\tNumber\n2\t556\n");
        FRWindow window(nullptr, nullptr);
        lists.setOn(window);
        window.awakeFromNib();
        window.show();
        window.setCurrentMode(c.mode);
        window.changeModes();
        const QString existing = home.path() + "/" + c.existing;
        home.writeFile(c.existing, "the first one");
        const auto firstKept = [&] {
            QFile file(existing);
            return file.open(QIODevice::ReadOnly) && file.readAll() == "the first one";
        };

        window.download();
        QFileDialog *panel = visible<QFileDialog>(window);
        ASSERT_NE(panel, nullptr);
        panel->setDirectory(home.path());
        const QString asked = pressSaveAnswering(panel, c.typed, QMessageBox::No);
        EXPECT_TRUE(asked.contains(QString(c.existing) + " already exists")) << qPrintable(asked);
        // No: the panel stays for another name, nothing is written or exported.
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(firstKept());
        EXPECT_TRUE(lists.sms.calls.isEmpty());

        // Yes: the same file, replaced.
        EXPECT_FALSE(pressSaveAnswering(panel, {}, QMessageBox::Yes).isEmpty());
        if (QString(c.mode) == "LOG") {
            EXPECT_TRUE(waitUntil([&] { return !firstKept() && QFileInfo(existing).size() > 0; }));
            QFile file(existing);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("Date\tNumber\n2\t556\n"));
        } else {
            ASSERT_TRUE(waitUntil([&] { return !lists.sms.calls.isEmpty(); }));
            EXPECT_EQ(lists.sms.calls.first().second, QStringLiteral("%1 %2 0 3").arg(home.path(), c.existing));
        }
    }
}

TEST(CopyFrom, SendToMusicRefusesWhenItsFolderCannotBeMadeAndCopiesThereOtherwise)
{
    TestHome home;
    SimDevices sim;
    RecordingControllers lists;
    LiveQuillon q([&](FRWindow &w) { lists.setOn(w); });
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(q.shown());
    FRWindow &window = *q.window;
    lists.itunes.exportItems = {DownloadItem::media(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), "track.jpg")};
    // A file where the folder should be.
    home.writeFile("Music/From iPhone", "not a folder");
    EXPECT_EQ(window.musicExportDir(), QString());
    window.iTunes();
    ASSERT_TRUE(waitUntil([&] { return window.errorSheet()->attachedSheet() != nullptr; }));
    EXPECT_EQ(window.errorSheet()->attachedSheet()->text(), "Unable to Send To Music");
    window.errorSheet()->attachedSheet()->done(0);
    EXPECT_FALSE(window.running());

    QFile::remove(home.path() + "/Music/From iPhone");
    EXPECT_EQ(window.musicExportDir(), Paths::music() + "/From iPhone");
    window.iTunes();
    // The export engine copies it, whole, under the record's name.
    const QString copied = Paths::music() + "/From iPhone/track.jpg";
    ASSERT_TRUE(waitUntil([&] { return !window.running() && QFileInfo(copied).size() > 0; }, kLiveDeviceWaitMs));
    QFile original(sim.device("phone") + "/media/DCIM/100APPLE/IMG_0001.JPG"), file(copied);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), original.readAll());
}

TEST(WebViews, LinksOpenOnlyOnClickAndResourcesComeOnlyFromTheTemporaryFolder)
{
    TestHome home;
    const QString temp = getTempDir();
    QDir().mkpath(temp + "/a");
    for (const char *name : {"/a/voice.amr", "/a/page.html"}) {
        QFile file(temp + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case
    {
        QString url;
        FRWebView::LinkAction action;
    };
    const Case links[] = {
        {"https://example.org/a", FRWebView::LinkAction::OpenExternally},
        {"http://example.org/a", FRWebView::LinkAction::OpenExternally},
        {"mailto:jane@example.org", FRWebView::LinkAction::OpenExternally},
        {"tel:+15550100", FRWebView::LinkAction::OpenExternally},
        {"javascript:alert(1)", FRWebView::LinkAction::Ignore},
        {"file:///etc/passwd", FRWebView::LinkAction::Ignore},
        {"smb://server/share", FRWebView::LinkAction::Ignore},
        {QUrl::fromLocalFile(temp + "/a/voice.amr").toString(), FRWebView::LinkAction::OpenFile},
        {QUrl::fromLocalFile(temp + "/a/../../escape.jpg").toString(), FRWebView::LinkAction::Ignore},
        {QUrl::fromLocalFile(temp + "/a/page.html").toString(), FRWebView::LinkAction::Ignore},
    };
    for (const Case &c : links) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(FRWebView::linkAction(QUrl(c.url), temp), c.action);
    }

    home.writeFile("outside.png", "secret");
    QDir().mkpath(temp + "/pics");
    QFile inside(temp + "/pics/in.png");
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.write("picture");
    inside.close();
    FRWebView view;
    view.document()->setBaseUrl(QUrl::fromLocalFile(temp + "/"));
    EXPECT_EQ(view.loadResource(QTextDocument::ImageResource, QUrl("pics/in.png")).toByteArray(), "picture");
    // A refusal is an answer (the picture of a missing file), never none: given none, the
    // document and its picture handler load the file themselves.
    for (const QUrl &refused : {QUrl::fromLocalFile(home.path() + "/outside.png"), QUrl(home.path() + "/outside.png"),
                                QUrl("../../outside.png"), QUrl("https://example.org/x.png")}) {
        const QVariant answer = view.loadResource(QTextDocument::ImageResource, refused);
        EXPECT_EQ(answer.typeId(), QMetaType::QImage) << refused.toString().toStdString();
        EXPECT_NE(answer.toByteArray(), "secret");
    }
}
