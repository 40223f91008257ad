// The real window and the real device controller in this process, against a copy of the
// fixture device tests/fixtures/devices/usb-phone: the strip while no device is there, the
// expanded window with the device's status line, file work on the live app with the free
// space that follows it, and the strip again once the device has gone.

#include "AudioFixtures.h"
#include "LiveQuillon.h"
#include "ModelNodes.h"
#include "ExportValidators.h"
#include "ImageFixtures.h"
#include "PdfWords.h"
#include "RecordingFileOpener.h"
#include "QuillonRun.h"
#include "RecordingListController.h"
#include "SqlDatabase.h"
#include "TestHome.h"
#include "TestWait.h"
#include "TypedStreamBuilder.h"
#include "Unwritable.h"
#include "device/AppController.h"
#include "device/DeviceFilesModel.h"
#include "device/FileAccessSupport.h"
#include "device/DeviceTimings.h"
#include "interfaces/MediaPlayer.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/VarnekLogger.h"
#include "backup/BackupSessionFlags.h"
#include "backup/ui/BackupPasswordSheet.h"
#include "platform/PropertyList.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"
#include "personal/AddressDataController.h"
#include "personal/BookmarkDataController.h"
#include "personal/CallDataController.h"
#include "messages/FRMMSInfo.h"
#include "messages/FRSMSInfo.h"
#include "media/iTunesDataController.h"
#include "messages/SMSDataController.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "shell/PageSetup.h"
#include "shell/RecordTableModel.h"
#include "ArchiveBeforeStart.h"
#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSchema.h"
#include "archive/ui/ArchiveListRole.h"
#include "archive/ui/ArchiveWindow.h"
#include "window/ArchiveWindows.h"
#include "window/ErrorSheet.h"
#include "window/FRInfoPanel.h"
#include "window/FROutlineView.h"
#include "window/FRTableView.h"
#include "window/FRWindow.h"
#include "window/MessagesPDF.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QMenuBar>
#include <QTest>


#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace {

// Generous: sanitizer builds run the device layer several times slower.
constexpr int kDeviceWaitMs = 20000;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray writeBytes(const QString &path, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 977) & 0xff);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return bytes;
}

// What the device counts as used: the sizes of the regular files of its media area.
uint64_t usedBytes(const QString &mediaFolder)
{
    uint64_t total = 0;
    QDirIterator it(mediaFolder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += uint64_t(it.fileInfo().size());
    }
    return total;
}

// The program's objects, made and started in the main interface's order, and ended with
// the controller first (its threads read the window); unlike LiveQuillon, the messages list
// is one the tests reach (`sms`) and the log is on.
struct LiveProgram
{
    // `withLists`: the calls, contacts, bookmarks and messages lists made as the main
    // interface makes them.
    // `withArchiveWindows`: the archive manager and the archive and backup windows, made as
    // the main interface makes them (the six windows once the main window needs them).
    explicit LiveProgram(bool withLists = false, bool withArchiveWindows = false)
    {
        deviceTimings().reset();
        deviceTimings().startupChoiceMs = 50;
        deviceTimings().connectRetryMs = 20;
        deviceTimings().freeSpaceIntervalMs = 50;
        UserDefaults::standard().setBool(true, QStringLiteral("DEBUG_LOG"));
        FRWindow::load();
        controller = std::make_unique<AppController>();
        window = std::make_unique<FRWindow>(controller.get(), &delegate);
        delegate.mainWindow = window.get();
        if (withLists)
            window->showPersonalLists(new CallDataController(controller.get(), window.get()),
                                      new AddressDataController(controller.get(), window.get()),
                                      new BookmarkDataController(controller.get(), window.get()));
        if (withLists) {
            static QtMessageTextLayout messageTextLayout;
            MessageTextLayout::install(&messageTextLayout);
            static MessagesPDF messagesPDF;
            MessagePDFWriter::install(&messagesPDF);
            sms = std::make_unique<SMSDataController>(controller.get(), window.get());
            window->setSmsDataController(sms.get());
        }
        if (withArchiveWindows)
            archives = std::make_unique<ArchiveWindows>(controller.get(), *window, delegate);
        controller->awakeFromNib();
        window->awakeFromNib();
        window->show();
    }
    ~LiveProgram()
    {
        if (archives)
            delegate.applicationWillTerminate();
        window->appWillTerminate();
        gBail.store(false);
        // Their lists' threads use the controller too.
        if (archives)
            archives->terminate();
        // The messages list's threads use the controller: it ends first.
        if (sms) {
            sms->terminate();
            window->setSmsDataController(nullptr);
            sms.reset();
        }
        // What the lists queued for the main thread reads the controller: it runs first.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // As the program ends: no event runs between the controller's end and the window's,
        // for a queued call of the window would reach the controller gone.
        controller.reset();
        archives.reset();
        window.reset();
        deviceTimings().reset();
    }

    // The status line redrawn now rather than at the next tick of its 5 s timer.
    bool statusBecomes(const QString &text, int timeoutMs = kDeviceWaitMs)
    {
        return waitUntil([&] {
            window->updateStatus();
            return window->statusText() == text;
        }, timeoutMs);
    }

    AppDelegate delegate;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<FRWindow> window;
    std::unique_ptr<SMSDataController> sms;
    std::unique_ptr<ArchiveWindows> archives;
};

// The bytes of a SQLite database made from a script of tests/fixtures/lists.
QByteArray listDatabase(const QString &script)
{
    return sqlDatabaseBytes(fixtureText(QStringLiteral("lists/") + script));
}

// Saves a picture of `widget` when QUILLON_SCREENSHOTS names a folder (never in the test run).
void screenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOTS");
    if (!folder.isEmpty())
        widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The texts of one column of a table's model.
QStringList column(const QAbstractItemModel *model, int column)
{
    QStringList texts;
    for (int row = 0; model && row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

// A picture sent in a message.
const QByteArray &messagePicture()
{
    static const QByteArray bytes = ImageFixtures::encoded(ImageFixtures::quadrants(40, 30), "JPEG");
    return bytes;
}

// A messages database: Ann Lee (one received and one sent SMS, with commas, quotes and a
// line end) and Cara Moss (an iMessage with a picture and a line of text, and with
// `voiceNote` a voice note after it).
QByteArray messagesDatabase(bool voiceNote)
{
    const QByteArray body = TypedStreamBuilder()
                                .attributedRoot(QStringLiteral("Look") + QChar(0xFFFC),
                                                {{4, {}}, {1, {{"__kIMFileTransferGUIDAttributeName", "G1"}}}})
                                .data();
    QString script = QString::fromUtf8(fileBytes(fixturePath("devicedata/messages-40.sql")));
    script += QStringLiteral(
                  "INSERT INTO handle VALUES(1,'+15551234567');"
                  "INSERT INTO handle VALUES(2,'+15557778888');"
                  "INSERT INTO chat_handle_join VALUES(1,1);"
                  "INSERT INTO chat_handle_join VALUES(2,2);"
                  "INSERT INTO message VALUES(1,'Hello, \"Ann\"\nsecond line','SMS',1,600000000,0,NULL,0,1);"
                  "INSERT INTO chat_message_join VALUES(1,1);"
                  "INSERT INTO message VALUES(2,'See you, Ann','SMS',1,600000100,1,NULL,0,1);"
                  "INSERT INTO chat_message_join VALUES(1,2);"
                  "INSERT INTO attachment VALUES(1,'G1','image/jpeg','~/Library/SMS/Attachments/ab/G1/photo.jpg');"
                  "INSERT INTO message VALUES(3,'Look','iMessage',2,600000200,0,X'%1',0,1);"
                  "INSERT INTO chat_message_join VALUES(2,3);")
                  .arg(QString::fromLatin1(body.toHex()));
    if (voiceNote) {
        const QByteArray note = TypedStreamBuilder()
                                    .attributedRoot(QString(QChar(0xFFFC)),
                                                    {{1, {{"__kIMFileTransferGUIDAttributeName", "G2"}}}})
                                    .data();
        script += QStringLiteral(
                      "INSERT INTO attachment VALUES(2,'G2','audio/amr','~/Library/SMS/Attachments/cd/G2/Audio Message.amr');"
                      "INSERT INTO message VALUES(4,'','iMessage',2,600000300,0,X'%1',0,1);"
                      "INSERT INTO chat_message_join VALUES(2,4);")
                      .arg(QString::fromLatin1(note.toHex()));
    }
    return sqlDatabaseBytes(script);
}

// A WhatsApp store: the group "Hikers" of Wendy and Dan, where each writes once and the owner
// answers, and Wendy's own chat with one message.
QByteArray chatStorage()
{
    const QString script = QStringLiteral(
        "CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZPARTNERNAME TEXT);"
        "INSERT INTO ZWACHATSESSION VALUES(1,'Hikers');"
        "INSERT INTO ZWACHATSESSION VALUES(2,'Wendy');"
        "CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZMEMBERJID TEXT, ZCONTACTNAME TEXT);"
        "INSERT INTO ZWAGROUPMEMBER VALUES(1,1,'447700900123@s.whatsapp.net','Wendy W');"
        "INSERT INTO ZWAGROUPMEMBER VALUES(2,1,'447700900456@s.whatsapp.net','Dan D');"
        "CREATE TABLE ZWAPROFILEPUSHNAME (Z_PK INTEGER PRIMARY KEY, ZJID TEXT, ZPUSHNAME TEXT);"
        "INSERT INTO ZWAPROFILEPUSHNAME VALUES(1,'447700900123@s.whatsapp.net','Wendy Push');"
        "INSERT INTO ZWAPROFILEPUSHNAME VALUES(2,'447700900456@s.whatsapp.net','Dan Push');"
        "CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY, ZMESSAGE INTEGER, ZMEDIALOCALPATH TEXT, ZVCARDNAME TEXT, "
        "ZVCARDSTRING TEXT, ZLATITUDE REAL, ZLONGITUDE REAL, ZTITLE TEXT);"
        "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZMESSAGEDATE REAL, ZFROMJID TEXT, ZTOJID TEXT, ZTEXT TEXT, "
        "ZISFROMME INTEGER, ZMESSAGESTATUS INTEGER, ZCHATSESSION INTEGER, ZGROUPMEMBER INTEGER, ZMESSAGETYPE INTEGER, "
        "ZGROUPEVENTTYPE INTEGER);"
        "INSERT INTO ZWAMESSAGE VALUES(1,600000400,'120363-1111@g.us',NULL,'Trail at nine?',0,0,1,1,0,0);"
        "INSERT INTO ZWAMESSAGE VALUES(2,600000500,'120363-1111@g.us',NULL,'Bringing snacks',0,0,1,2,0,0);"
        "INSERT INTO ZWAMESSAGE VALUES(3,600000600,NULL,'120363-1111@g.us','See you at the gate',1,0,1,NULL,0,0);"
        "INSERT INTO ZWAMESSAGE VALUES(4,600000700,'447700900123@s.whatsapp.net',NULL,'Lunch after?',0,0,2,NULL,0,0);");
    return sqlDatabaseBytes(script);
}

// The fixture phone with the contacts, calls and Safari data of tests/fixtures/lists, and
// with `withMessages` the messages above (and with `whatsApp` the WhatsApp store).
bool attachPhoneWithLists(SimDevices &sim, bool withMessages = false, bool voiceNote = false,
                          bool whatsApp = false)
{
    QMap<QString, QByteArray> personal{
        {"HomeDomain/Library/AddressBook/AddressBook.sqlitedb", listDatabase("contacts.sql")},
        {"HomeDomain/Library/CallHistoryDB/CallHistory.storedata", listDatabase("calls.sql")},
        {"HomeDomain/Library/Safari/Bookmarks.db", listDatabase("bookmarks.sql")},
        {"HomeDomain/Library/Safari/History.db", listDatabase("history.sql")},
    };
    if (withMessages) {
        personal.insert("HomeDomain/Library/SMS/sms.db", messagesDatabase(voiceNote));
        personal.insert("MediaDomain/Library/SMS/Attachments/ab/G1/photo.jpg", messagePicture());
        if (voiceNote)
            personal.insert("MediaDomain/Library/SMS/Attachments/cd/G2/Audio Message.amr", AudioFixtures::amrSpeech(50));
    }
    if (whatsApp)
        personal.insert("AppDomainGroup-group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite", chatStorage());
    return sim.attach("usb-phone", "phone", {}, {}, [&](const QString &staging) {
        for (auto it = personal.begin(); it != personal.end(); ++it) {
            const QString path = staging + "/personal/" + it.key();
            QFile file(path);
            if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly))
                return false;
            file.write(it.value());
        }
        return true;
    });
}

// Copy From as the user gives it: the command, then its panel once shown.
QFileDialog *copyFrom(FRWindow &window)
{
    window.download();
    return shownFilePanel(window);
}

// The panel's choice: `path` (a folder for the folder panel, a file for the save panel).
void choose(QFileDialog *panel, const QString &path)
{
    panel->setDirectory(panel->fileMode() == QFileDialog::Directory ? path : QFileInfo(path).absolutePath());
    panel->selectFile(path);
    QMetaObject::invokeMethod(panel, "accept");
}

// Selects `rows` of a table view as a user's clicks do.
void selectRows(QAbstractItemView *view, const QList<int> &rows)
{
    view->clearSelection();
    for (int row : rows)
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Selects the conversations named `names` in the sidebar, as clicks with Control held do.
void selectConversations(QAbstractItemView *threads, const QStringList &names)
{
    threads->clearSelection();
    for (const QString &name : names)
        threads->selectionModel()->select(nodeNamed(threads->model(), name),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QString freeSpaceLine(const QString &media)
{
    const uint64_t free = 1000000000 - usedBytes(media) - AppController::kFreeSpaceReserve;
    return QStringLiteral("Test iPhone Connected via USB (%1 Available)").arg(AppController::getSizeText(free));
}

} // namespace

TEST(QuillonWindow, ShowsTheDeviceFollowsFileWorkOnTheLiveAppAndCollapsesWhenItGoes)
{
    TestHome home;
    SimDevices sim;
    LiveProgram q;
    FRWindow &window = *q.window;

    // No device: after the start-up wait the strip says so, in red, and stays collapsed.
    ASSERT_TRUE(waitUntil([&] { return window.statusText() == "No Device Connected"; }, kDeviceWaitMs))
        << qPrintable(window.statusText());
    EXPECT_EQ(window.statusColour(), "red");
    EXPECT_FALSE(window.opened());
    EXPECT_EQ(window.height(), FRWindow::kCollapsedHeight);
    EXPECT_EQ(window.windowMode(), DeviceFilesWindow::Mode::Messages);

    // The device comes: the window expands from the strip and shows it.
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(waitUntil([&] { return window.opened(); }, kDeviceWaitMs));
    // Messages mode without a loaded list: name and connection only.
    EXPECT_TRUE(q.statusBecomes("Test iPhone Connected via USB")) << qPrintable(window.statusText());
    EXPECT_EQ(window.statusColour(), "green");
    EXPECT_EQ(window.windowTitle(), "Quillon - Test iPhone");
    // The first time, as tall as the whole source list needs.
    const int openedHeight = window.height();
    EXPECT_GE(openedHeight, FRWindow::kDefaultOpenedHeight);
    ASSERT_EQ(window.devicesMenu().items().size(), 1);
    EXPECT_EQ(window.devicesMenu().items().first().title, "Test iPhone");
    EXPECT_TRUE(window.devicesMenu().items().first().checked);
    EXPECT_EQ(window.devicesMenu().popupSelection(), 0);

    // Disk mode lists the media area and shows its free space.
    AppController *c = gSharedAppController.load();
    ASSERT_EQ(c, q.controller.get());
    window.setCurrentMode("FILE");
    window.changeModes();
    EXPECT_EQ(window.windowMode(), DeviceFilesWindow::Mode::Files);
    // The phone is asked on a thread of its own, as the program does: the main thread only
    // ever tries the device lock.
    auto onTransferThread = [&](auto work) {
        auto result = std::async(std::launch::async, std::move(work));
        EXPECT_TRUE(waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kDeviceWaitMs));
        return result.get();
    };
    EXPECT_EQ(onTransferThread([&] { return c->getPathsForDir("/"); }), QStringList{"/Fernlow/readme.txt"});
    const QString media = sim.device("phone") + "/media";
    EXPECT_TRUE(q.statusBecomes(freeSpaceLine(media))) << qPrintable(window.statusText());

    // Downloads and uploads run on a transfer thread while the window goes on drawing.
    QTemporaryDir local;
    c->resetCopyOperation();
    EXPECT_EQ(onTransferThread([&] { return c->downloadFile("readme.txt", local.filePath("readme.txt"), false, false); }), 0);
    EXPECT_EQ(fileBytes(local.filePath("readme.txt")), fileBytes(fixturePath("devices/usb-phone/media/Fernlow/readme.txt")));

    // Changes name the phone they were asked of, as the window's commands do.
    const AskedFor asked = AskedFor::now(*c);
    auto changeOnTransferThread = [&](auto work) {
        return onTransferThread([&asked, work] {
            const FileAccess::PinnedTo pin(asked);
            return work();
        });
    };
    const QByteArray upload = writeBytes(local.filePath("upload.bin"), 3 * 1048576 + 5);
    c->resetCopyOperation();
    EXPECT_EQ(changeOnTransferThread([&] { return c->uploadFile(local.filePath("upload.bin"), "upload.bin"); }), 0);
    EXPECT_EQ(fileBytes(media + "/Fernlow/upload.bin"), upload);
    EXPECT_EQ(c->bytesTransferred(), uint64_t(upload.size()));

    EXPECT_EQ(changeOnTransferThread([&] { return c->rename("upload.bin", "renamed.bin"); }), 0);
    EXPECT_EQ(changeOnTransferThread([&] { return c->newFolder("/", "Box"); }), 0);
    EXPECT_EQ(changeOnTransferThread([&] { return c->moveFile("renamed.bin", "Box/renamed.bin"); }), 0);
    EXPECT_EQ(changeOnTransferThread([&] { return c->trashFile("readme.txt"); }), 0);

    EXPECT_FALSE(QFileInfo::exists(media + "/Fernlow/readme.txt"));
    EXPECT_FALSE(QFileInfo::exists(media + "/Fernlow/upload.bin"));
    EXPECT_EQ(fileBytes(media + "/Fernlow/Box/renamed.bin"), upload);
    window.refreshThings();
    // The browser lists again once the device answers.
    DeviceFilesModel &files = *window.filesModel();
    ASSERT_TRUE(waitUntil([&] { return files.indexForPath("/Box").isValid() && files.rowCount() == 1; }, kDeviceWaitMs));
    EXPECT_EQ(onTransferThread([&] { return c->getPathsForDir("/"); }), QStringList{"/Fernlow/Box"});
    EXPECT_EQ(onTransferThread([&] { return c->getPathsForDir("/Box"); }), QStringList{"/Fernlow/Box/renamed.bin"});
    EXPECT_EQ(window.errorSheet()->attachedSheet(), nullptr);
    // The free space follows the writes (3 MB less than before).
    EXPECT_TRUE(q.statusBecomes(freeSpaceLine(media))) << qPrintable(window.statusText());

    // The device goes: the strip shows that no device is there.
    ASSERT_TRUE(sim.detach("phone"));
    ASSERT_TRUE(waitUntil([&] { return !window.opened(); }, kDeviceWaitMs));
    EXPECT_TRUE(waitUntil([&] { return window.statusText() == "No Device Connected"; }, kDeviceWaitMs))
        << qPrintable(window.statusText());
    EXPECT_EQ(window.statusColour(), "red");
    EXPECT_EQ(window.windowTitle(), "Quillon");
    EXPECT_EQ(window.height(), FRWindow::kCollapsedHeight);
    EXPECT_TRUE(window.devicesMenu().items().isEmpty());
    // The remembered height is kept for the next device.
    EXPECT_EQ(UserDefaults::standard().doubleForKey("OPENEDHEIGHT7"), double(openedHeight));
}

TEST(QuillonWindow, EveryModeOfTheSourceListShowsItsViewAndLoadsOnlyWhatIsMissing)
{
    TestHome home;
    SimDevices sim;
    // The quit handler ends the lists the window holds: they outlive the program's objects.
    RecordingControllers lists;
    LiveProgram q;
    FRWindow &window = *q.window;
    lists.setOn(window);
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(waitUntil([&] { return window.opened(); }, kDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return q.controller->connectedStatus(); }, kDeviceWaitMs));

    const QList<std::pair<QString, QString>> rows{
        {"SMS", "smsView"},          {"VOICEMAIL", "voicemailBrowser"}, {"LOG", "callBrowser"},
        {"CONTACTS", "addressBrowser"}, {"NOTES", "noteView"},           {"WEB", "bookmarkBrowser"},
        {"FILESHARING", "fsBrowserView"}, {"FILE", "fsBrowserView"},     {"MUSIC", "musicBrowser"},
        {"VIDEO", "musicBrowser"},   {"AUDIOBOOK", "musicBrowser"},     {"PODCAST", "musicBrowser"},
        {"RINGTONE", "musicBrowser"}, {"PHOTOS", "photoBrowser"},       {"RECORDINGS", "recordingsBrowser"},
    };
    for (const auto &[mode, view] : rows) {
        SCOPED_TRACE(mode.toStdString());
        ASSERT_TRUE(window.selectSourceListMode(mode));
        EXPECT_EQ(window.currentMode(), mode);
        ASSERT_NE(window.currentModeView(), nullptr);
        EXPECT_EQ(window.currentModeView()->objectName(), view);
        EXPECT_TRUE(window.currentModeView()->isVisible());
    }

    // Lists that hold the device's data are not loaded again; media modes always load. What
    // the archive keeps (contacts, calls, voicemail, messages) waits for the new iPhone's
    // answer to the archive question.
    struct Case
    {
        const char *mode;
        bool haveData;
        RecordingListController *asked;
        const char *call;
    };
    auto chooseEach = [&](std::initializer_list<Case> cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.mode) + (c.haveData ? " with data" : " without data"));
            ASSERT_TRUE(window.selectSourceListMode("FILE"));
            for (RecordingListController *list : lists.all()) {
                list->data = c.haveData;
                list->clear();
            }
            ASSERT_TRUE(window.selectSourceListMode(c.mode));
            QStringList refreshes;
            for (RecordingListController *list : lists.all())
                for (const QString &name : list->names())
                    if (name.startsWith("refresh"))
                        refreshes << name;
            if (c.asked)
                EXPECT_TRUE(c.asked->names().contains(c.call)) << refreshes.join(",").toStdString();
            else
                EXPECT_TRUE(refreshes.isEmpty()) << refreshes.join(",").toStdString();
        }
    };
    ASSERT_NE(window.archiveQuestion(), nullptr);
    chooseEach({
        {"CONTACTS", false, nullptr, nullptr},
        {"NOTES", false, &lists.notes, "refreshNotes"},
        {"NOTES", true, nullptr, nullptr},
        {"LOG", false, nullptr, nullptr},
        {"WEB", true, nullptr, nullptr},
        {"SMS", false, nullptr, nullptr},
        {"MUSIC", true, &lists.itunes, "refreshTracks"},
        {"VOICEMAIL", true, nullptr, nullptr},
    });

    // The answer loads every list still missing.
    ASSERT_TRUE(window.selectSourceListMode("FILE"));
    for (RecordingListController *list : lists.all()) {
        list->data = false;
        list->clear();
    }
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive", kDeviceWaitMs));
    EXPECT_TRUE(waitUntil([&] {
        return lists.address.names().contains("refreshAddresses") && lists.calls.names().contains("refreshCalls")
               && lists.sms.names().contains("refreshSMS");
    }, kDeviceWaitMs));

    chooseEach({
        {"CONTACTS", false, &lists.address, "refreshAddresses"},
        {"CONTACTS", true, nullptr, nullptr},
        {"LOG", false, &lists.calls, "refreshCalls"},
        {"LOG", true, nullptr, nullptr},
        {"SMS", false, &lists.sms, "refreshSMS"},
    });
    EXPECT_EQ(lists.sms.argumentsOf("refreshSMS"), QStringList{"YES"});
    chooseEach({{"VOICEMAIL", true, &lists.itunes, "refreshTracks"}});
    EXPECT_EQ(lists.itunes.argumentsOf("refreshTracks").last(), "VOICEMAIL YES");
}

TEST(QuillonWindow, AnEncryptedDeviceAsksForItsPasswordOnceAndASecondRequestReusesTheFiles)
{
    TestHome home;
    SimDevices sim;
    RecordingControllers lists; // outlives the quit handler that ends it
    LiveProgram q;
    deviceTimings().mediaAppSettleMs = 50;
    deviceTimings().passwordPollMs = 10;
    FRWindow &window = *q.window;
    lists.setOn(window);
    const QMap<QString, QByteArray> personal{
        {"HomeDomain/Library/SMS/sms.db", "the messages"},
        {"HomeDomain/Library/AddressBook/AddressBook.sqlitedb", "the contacts"},
        {"MediaDomain/Library/SMS/Attachments/ab/IMG_1.jpg", "a picture"},
        {"HomeDomain/Library/Preferences/com.example.plist", "not wanted"},
    };
    // The device keeps its backups encrypted with a password.
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {}, {}, [&](const QString &staging) {
        QVariantMap settings = PropertyList::fromData(fileBytes(staging + "/device.plist")).value_or(QVariant()).toMap();
        settings.insert("BackupPassword", "correct horse");
        settings.insert("BackupPasswordIterations", 10);
        QFile plist(staging + "/device.plist");
        if (!plist.open(QIODevice::WriteOnly) || plist.write(PropertyList::toData(settings, PropertyList::Format::Xml)) < 0)
            return false;
        for (auto it = personal.begin(); it != personal.end(); ++it) {
            const QString path = staging + "/personal/" + it.key();
            QFile file(path);
            if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly))
                return false;
            file.write(it.value());
        }
        return true;
    }));
    ASSERT_TRUE(waitUntil([&] { return window.opened(); }, kDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return q.controller->connectedStatus(); }, kDeviceWaitMs));

    // The user opens a list that comes from the device's backup, and its load thread asks
    // for the data.
    ASSERT_TRUE(window.selectSourceListMode("CONTACTS"));
    AppController *c = q.controller.get();
    auto request = [c] { return std::async(std::launch::async, [c] { return c->getBackupData(); }); };
    auto done = [](std::future<int> &result) {
        return waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         kDeviceWaitMs);
    };
    auto first = request();

    // The window's own sheet asks; the user types the password.
    auto *sheet = window.findChild<BackupPasswordSheet *>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->passwordSheet() && sheet->passwordSheet()->isVisible(); }, kDeviceWaitMs));
    EXPECT_EQ(sheet->passwordSheet()->windowTitle(), "Backup Encryption Password Required");
    int answered = 0;
    QObject::connect(sheet->passwordSheet(), &QDialog::finished, [&] { ++answered; });
    sheet->passwordField()->setText("correct horse");
    sheet->passwordOK()->click();
    ASSERT_TRUE(done(first));
    ASSERT_EQ(first.get(), 1) << gDeviceError.load();

    // The wanted files arrived decrypted; what nobody wants did not.
    const QString temp = DeviceTempFolder::path();
    EXPECT_EQ(fileBytes(temp + "sms.db"), "the messages");
    EXPECT_EQ(fileBytes(temp + "AddressBook.sqlitedb"), "the contacts");
    EXPECT_EQ(fileBytes(temp + "ab-iMessage-IMG_1.jpg"), "a picture");
    EXPECT_FALSE(QFileInfo::exists(temp + "com.example.plist"));

    // Another list's request in the same connection reuses them: no session, no sheet.
    QFile::remove(temp + "sms.db");
    auto second = request();
    ASSERT_TRUE(done(second));
    EXPECT_EQ(second.get(), 1);
    EXPECT_FALSE(QFileInfo::exists(temp + "sms.db"));
    EXPECT_EQ(answered, 1);
    EXPECT_FALSE(sheet->passwordSheet()->isVisible());
}

TEST(QuillonWindow, TheCallContactAndWebModesShowTheDevicesListsWithCallersNamed)
{
    TestHome home;
    SimDevices sim;
    LiveProgram q(true);
    FRWindow &window = *q.window;
    window.resize(1100, 640);
    ASSERT_TRUE(attachPhoneWithLists(sim));
    ASSERT_TRUE(waitUntil([&] { return window.opened(); }, kDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return q.controller->connectedStatus(); }, kDeviceWaitMs));
    ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive", kDeviceWaitMs));

    // The user opens Call Log first: the contacts load before the calls, so callers are named.
    ASSERT_TRUE(window.selectSourceListMode("LOG"));
    auto *calls = window.findChild<FRTableView *>("callTable");
    ASSERT_TRUE(calls);
    ASSERT_TRUE(waitUntil([&] { return calls->model()->rowCount() == 3; }, 3 * kDeviceWaitMs))
        << calls->model()->rowCount();
    EXPECT_EQ(column(calls->model(), 4), (QStringList{"Ann Lee", "Cara Moss", ""}));
    EXPECT_EQ(column(calls->model(), 3).first(), "+15551234567");
    // The session's "(Processing data)" went with the extraction it stood for.
    EXPECT_TRUE(q.statusBecomes("Test iPhone Connected via USB (3 Call History Items)")) << qPrintable(window.statusText());
    screenshot(&window, "calls");

    ASSERT_TRUE(window.selectSourceListMode("CONTACTS"));
    auto *contacts = window.findChild<FRTableView *>("addressTable");
    ASSERT_TRUE(contacts);
    ASSERT_TRUE(waitUntil([&] { return contacts->model()->rowCount() == 3; }, kDeviceWaitMs));
    auto *groups = window.findChild<QAbstractItemView *>("groupList");
    ASSERT_TRUE(groups);
    EXPECT_EQ(column(groups->model(), 0), (QStringList{"All", "Family"}));
    // Choosing "Family" lists its two members.
    groups->setCurrentIndex(groups->model()->index(1, 0));
    ASSERT_TRUE(waitUntil([&] { return contacts->model()->rowCount() == 2; }, kDeviceWaitMs));
    EXPECT_EQ(column(contacts->model(), 1).first(), "Ann Lee\nmobile 555 123 4567\n");
    screenshot(&window, "contacts");

    ASSERT_TRUE(window.selectSourceListMode("WEB"));
    auto *bookmarks = window.findChild<FRTableView *>("bookmarkTable");
    ASSERT_TRUE(bookmarks);
    // "All": the three bookmarks and the two visits.
    ASSERT_TRUE(waitUntil([&] { return bookmarks->model()->rowCount() == 5; }, 3 * kDeviceWaitMs))
        << bookmarks->model()->rowCount();
    EXPECT_TRUE(column(bookmarks->model(), 0).contains("Wiki"));
    screenshot(&window, "bookmarks");
}

// A search typed just before the quit: its rows would reach the window after the quit handler
// ran, and with them a status update that asks the device controller, which the program
// destroys next. Each list: its mode, its table and its rows, and a search that narrows them.
TEST(QuillonWindow, AListSearchingWhenTheAppQuitsShowsNothingMoreAfterTheQuitHandler)
{
    struct Case
    {
        const char *mode, *table;
        int rows;
        const char *search;
    };
    const Case cases[] = {
        {"LOG", "callTable", 3, "Cara"},
        {"CONTACTS", "addressTable", 3, "Cara"},
        {"WEB", "bookmarkTable", 5, "Wiki"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        TestHome home;
        SimDevices sim;
        LiveProgram q(true);
        FRWindow &window = *q.window;
        ASSERT_TRUE(attachPhoneWithLists(sim));
        ASSERT_TRUE(waitUntil([&] { return window.opened() && q.controller->connectedStatus(); }, kDeviceWaitMs));
        ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive", kDeviceWaitMs));
        ASSERT_TRUE(window.selectSourceListMode(c.mode));
        auto *table = window.findChild<FRTableView *>(c.table);
        ASSERT_TRUE(table);
        ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == c.rows; }, 3 * kDeviceWaitMs))
            << table->model()->rowCount();
        // The search narrows the list, and cleared it shows the whole list again...
        window.searchField()->setText(c.search);
        ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() < c.rows; }, kDeviceWaitMs));
        const int narrowed = table->model()->rowCount();
        window.searchField()->clear();
        ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == c.rows; }, kDeviceWaitMs));
        // ...but typed again with the quit right behind it, its rows are never shown.
        window.searchField()->setText(c.search);
        window.appWillTerminate();
        EXPECT_FALSE(waitUntil([&] { return table->model()->rowCount() == narrowed; }, 3000))
            << "the search's rows were shown after the quit handler";
    }
}

// Save as PDF of the device's calls, contacts and bookmarks, each as a person reads it on A4:
// headings on every page, rows at 9 points or more, the calls' type in words.
TEST(QuillonWindow, EachListSavesAReadablePDF)
{
    TestHome home;
    SimDevices sim;
    LiveProgram q(true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(attachPhoneWithLists(sim));
    ASSERT_TRUE(waitUntil([&] { return window.opened(); }, kDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return q.controller->connectedStatus(); }, kDeviceWaitMs));
    ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive", kDeviceWaitMs));
    PageSetup{QStringLiteral("A4"), false}.makeShared();
    const struct
    {
        const char *mode;
        const char *table;
        int rows;
        QStringList headings;
        QStringList words; // among the rows' words
    } lists[] = {
        {"LOG", "callTable", 3, {"Type", "Date", "Duration", "Number", "Name"}, {"Outgoing", "Missed", "Video"}},
        {"CONTACTS", "addressTable", 3, {"Name"}, {"Ann", "Bo", "Cara"}},
        {"WEB", "bookmarkTable", 5, {"Title", "Address"}, {"Home", "Wiki"}},
    };
    for (const auto &list : lists) {
        SCOPED_TRACE(list.mode);
        ASSERT_TRUE(window.selectSourceListMode(list.mode));
        auto *table = window.findChild<FRTableView *>(list.table);
        ASSERT_TRUE(table);
        ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == list.rows; }, 3 * kDeviceWaitMs));
        table->clearSelection();
        window.performCommand("savePDFAction:");
        auto *panel = window.findChild<QFileDialog *>("savePDFPanel");
        ASSERT_TRUE(panel);
        const QString path = home.path() + "/" + list.mode + ".pdf";
        panel->selectFile(path);
        QMetaObject::invokeMethod(panel, "accept");
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(path).size() > 0 && !window.running(); }, kDeviceWaitMs));
        QList<QList<PdfWord>> rows;
        EXPECT_EQ(unreadable(path, list.headings, &rows), QStringList());
        QStringList words;
        for (const QList<PdfWord> &page : std::as_const(rows))
            for (const PdfWord &word : page)
                words << word.text;
        for (const QString &word : list.words)
            EXPECT_TRUE(words.contains(word)) << qPrintable(word) << " not in " << qPrintable(words.join(' '));
        ASSERT_TRUE(waitUntil([&] { return !window.findChild<QFileDialog *>("savePDFPanel"); }));
    }
}

TEST(QuillonWindow, CopyFromSavesTheSelectedCallsContactsAndBookmarksThroughTheirWriters)
{
    TestHome home;
    SimDevices sim;
    LiveProgram q(true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(attachPhoneWithLists(sim));
    ASSERT_TRUE(waitUntil([&] { return window.opened(); }, kDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return q.controller->connectedStatus(); }, kDeviceWaitMs));
    ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive", kDeviceWaitMs));
    const QString out = home.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(out + "/web"));
    QString failure;

    // Call Log: the selected calls' lines, offered as "Call History.txt".
    ASSERT_TRUE(window.selectSourceListMode("LOG"));
    auto *calls = window.findChild<FRTableView *>("callTable");
    ASSERT_TRUE(calls);
    ASSERT_TRUE(waitUntil([&] { return calls->model()->rowCount() == 3; }, 3 * kDeviceWaitMs));
    selectRows(calls, {0, 1});
    QFileDialog *panel = copyFrom(window);
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->property("defaultName").toString(), "Call History.txt");
    choose(panel, out + "/my calls");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(out + "/my calls.txt").size() > 0; }));
    const QStringList lines = validate("calltext.py", {out + "/my calls.txt"}, &failure);
    ASSERT_EQ(lines.size(), 2) << qPrintable(failure);
    EXPECT_EQ(fieldsOf(lines.at(0)).at(4), "Ann Lee");
    EXPECT_EQ(fieldsOf(lines.at(1)).at(4), "Cara Moss");

    // Contacts: a group chosen and no contact: its members' vCards under the group's name;
    // then one contact under its own.
    ASSERT_TRUE(window.selectSourceListMode("CONTACTS"));
    auto *contacts = window.findChild<FRTableView *>("addressTable");
    auto *groups = window.findChild<QAbstractItemView *>("groupList");
    ASSERT_TRUE(contacts && groups);
    ASSERT_TRUE(waitUntil([&] { return contacts->model()->rowCount() == 3 && groups->model()->rowCount() == 2; },
                          kDeviceWaitMs));
    groups->setCurrentIndex(groups->model()->index(1, 0));
    ASSERT_TRUE(waitUntil([&] { return contacts->model()->rowCount() == 2; }, kDeviceWaitMs));
    panel = copyFrom(window);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->property("defaultName").toString(), "Family.vcf");
    choose(panel, out + "/Family");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(out + "/Family.vcf").size() > 0; }));
    EXPECT_EQ(validate("vcard.py", {out + "/Family.vcf"}, &failure), (QStringList{"\"Ann Lee\"", "\"Bo Lee\""}))
        << qPrintable(failure);
    selectRows(contacts, {1});
    panel = copyFrom(window);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->property("defaultName").toString(), "Bo Lee.vcf");
    choose(panel, out + "/Bo Lee");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(out + "/Bo Lee.vcf").size() > 0; }));
    // The whole card, the nickname the device holds among it.
    EXPECT_EQ(validate("vcard.py", {out + "/Bo Lee.vcf", "NICKNAME"}, &failure), QStringList{"[\"Bo Lee\", \"Bobby\"]"})
        << qPrintable(failure);

    // Web: a folder is asked for and each selected bookmark becomes a ".webloc" there.
    ASSERT_TRUE(window.selectSourceListMode("WEB"));
    auto *bookmarks = window.findChild<FRTableView *>("bookmarkTable");
    ASSERT_TRUE(bookmarks);
    ASSERT_TRUE(waitUntil([&] { return bookmarks->model()->rowCount() == 5; }, 3 * kDeviceWaitMs));
    const QStringList labels = column(bookmarks->model(), 0);
    selectRows(bookmarks, {int(labels.indexOf("Home")), int(labels.indexOf("Wiki"))});
    panel = copyFrom(window);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(panel->windowTitle(), "Select a location to save the files.");
    choose(panel, out + "/web");
    const QStringList files{out + "/web/Home.webloc", out + "/web/Wiki.webloc"};
    ASSERT_TRUE(waitUntil([&] { return !window.running() && QFileInfo::exists(files.last()); }, kDeviceWaitMs))
        << qPrintable(QDir(out + "/web").entryList(QDir::Files).join(", "));
    EXPECT_EQ(validate("webloc.py", files, &failure),
              (QStringList{"\"https://home.example/?a=1&b=2\"", "\"http://wiki.work.example/\""}))
        << qPrintable(failure);
}

// Copy From in Messages mode: one conversation into its own file in each format, offered in
// the messages' folder of the documents and passing its format's reader; a lone picture under
// its own name; several conversations chosen: one file each, with their attachments.
TEST(QuillonWindow, CopyFromWritesTheChosenMessagesInEachFormat)
{
    TestHome home;
    SimDevices sim;
    LiveProgram q(true);
    FRWindow &window = *q.window;
    window.resize(1100, 640);
    ASSERT_TRUE(attachPhoneWithLists(sim, true));
    ASSERT_TRUE(waitUntil([&] { return window.opened(); }, kDeviceWaitMs));
    ASSERT_TRUE(waitUntil([&] { return q.controller->connectedStatus(); }, kDeviceWaitMs));
    // A new iPhone: its messages show once the user has said whether to archive them.
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive", kDeviceWaitMs));

    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *threads = window.findChild<FROutlineView *>("threadList");
    auto *table = window.findChild<FRTableView *>("smsTable");
    ASSERT_TRUE(threads && table);
    // Ann's two messages, Cara's picture and text.
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 4; }, 3 * kDeviceWaitMs))
        << table->model()->rowCount() << " rows, load error " << q.sms->loadError();
    ASSERT_TRUE(nodeNamed(threads->model(), "Ann Lee").isValid()) << qPrintable(column(threads->model(), 0).join(", "));
    // The status line counts the messages (once their load has cleared its progress text).
    EXPECT_TRUE(q.statusBecomes("Test iPhone Connected via USB (3 Messages)")) << qPrintable(window.statusText());
    const QString folder = home.path() + "/Documents/Messages From iPhone";
    QString failure;

    selectConversations(threads, {"Ann Lee"});
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 2 && q.sms->individualThread() && !q.sms->isFinding(); },
                          kDeviceWaitMs));
    const QStringList annTexts{R"(["Received", "Hello, \"Ann\"\nsecond line"])", R"(["Sent", "See you, Ann"])"};
    const struct
    {
        int code;
        const char *name, *reader;
        QStringList records;
    } formats[] = {
        {4, "Messages with Ann Lee.csv", "csv", annTexts},
        // Tab-delimited text never takes the name of text.
        {1, "Messages with Ann Lee (Tab Delimited).txt", "tab",
         {R"(["Received", "Hello, \"Ann\" second line"])", R"(["Sent", "See you, Ann"])"}},
        {2, "Messages with Ann Lee.xml", "xml", annTexts},
        {0, "Messages with Ann Lee.txt", "text", {R"(["Received", "Ann Lee"])", R"(["Sent", "Ann Lee"])"}},
        {3, "Messages with Ann Lee.pdf", "pdf", {}},
    };
    for (const auto &f : formats) {
        SCOPED_TRACE(f.reader);
        const QString path = folder + "/" + f.name;
        QFile::remove(path);
        QFileDialog *panel = copyFrom(window);
        ASSERT_TRUE(panel);
        ASSERT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(QDir(panel->directory()).absolutePath(), folder);
        // The format is picked in the panel's own popup.
        auto *popup = panel->findChild<QComboBox *>("saveFormat");
        ASSERT_TRUE(popup);
        popup->setCurrentIndex(popup->findData(f.code));
        EXPECT_EQ(panel->property("defaultName").toString(), QString(f.name));
        QMetaObject::invokeMethod(panel, "accept");
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(path).size() > 0; }, kDeviceWaitMs));
        const QStringList read = validate("messages.py", {f.reader, path}, &failure);
        ASSERT_FALSE(read.isEmpty()) << qPrintable(failure);
        if (f.code == 3) {
            // The title names the conversation; the texts are there.
            const QString text = read.join('\n');
            EXPECT_TRUE(text.contains("Messages with Ann Lee")) << qPrintable(text);
            EXPECT_TRUE(text.contains("See you, Ann")) << qPrintable(text);
        } else {
            EXPECT_EQ(read, f.records);
        }
    }

    // A lone picture keeps its own name and type, even with the PDF format still chosen.
    selectConversations(threads, {"Cara Moss"});
    int pictureRow = -1;
    ASSERT_TRUE(waitUntil([&] {
        pictureRow = -1;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (table->model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>()->mediaType() == 2)
                pictureRow = row;
        return table->model()->rowCount() == 2 && pictureRow >= 0;
    }, kDeviceWaitMs));
    selectRows(table, {pictureRow});
    ASSERT_EQ(UserDefaults::standard().objectForKey("SMS_SAVE_FORMAT").toInt(), 3);
    QFileDialog *panel = copyFrom(window);
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->property("defaultName").toString(), "photo.jpg");
    auto *mediaBox = panel->findChild<QCheckBox *>("saveMedia703");
    EXPECT_TRUE(!mediaBox || !mediaBox->isEnabled());
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(folder + "/photo.jpg"); }, kDeviceWaitMs));
    EXPECT_EQ(fileBytes(folder + "/photo.jpg"), messagePicture());

    // Two conversations and no message: a folder is asked for, and each conversation is a
    // file of its own there, the picture beside them.
    UserDefaults::standard().setBool(true, "SMS_SAVE_MEDIA_FILES");
    UserDefaults::standard().setInteger(4, "SMS_SAVE_FORMAT");
    table->clearSelection();
    selectConversations(threads, {"Cara Moss", "Ann Lee"});
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 4 && !q.sms->isFinding(); }, kDeviceWaitMs));
    const QString out = home.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    panel = copyFrom(window);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    choose(panel, out);
    const QStringList files{out + "/Messages with Ann Lee.csv", out + "/Messages with Cara Moss.csv", out + "/photo.jpg"};
    ASSERT_TRUE(waitUntil([&] { return std::all_of(files.begin(), files.end(), [](const QString &f) { return QFileInfo::exists(f); }); },
                          kDeviceWaitMs))
        << qPrintable(QDir(out).entryList(QDir::Files).join(", "));
    EXPECT_EQ(validate("messages.py", {"csv", files.at(0)}, &failure), annTexts) << qPrintable(failure);
    // The picture is in the document as its file name, beside the words sent with it.
    EXPECT_EQ(validate("messages.py", {"csv", files.at(1)}, &failure),
              (QStringList{R"(["Received", "[photo.jpg]"])", R"(["Received", "Look"])"}))
        << qPrintable(failure);
    EXPECT_EQ(fileBytes(files.at(2)), messagePicture());
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3) << qPrintable(QDir(out).entryList(QDir::Files).join(", "));

    // The other lists' counts in the status line.
    const struct
    {
        const char *mode, *table;
        int rows;
        const char *status;
    } lists[] = {{"LOG", "callTable", 3, "Test iPhone Connected via USB (3 Call History Items)"},
                 {"CONTACTS", "addressTable", 3, "Test iPhone Connected via USB (3 Contacts)"},
                 {"WEB", "bookmarkTable", 5, "Test iPhone Connected via USB (5 Items)"}};
    for (const auto &list : lists) {
        SCOPED_TRACE(list.mode);
        ASSERT_TRUE(window.selectSourceListMode(list.mode));
        auto *view = window.findChild<FRTableView *>(list.table);
        ASSERT_TRUE(view);
        ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == list.rows; }, 3 * kDeviceWaitMs));
        EXPECT_TRUE(q.statusBecomes(list.status)) << qPrintable(window.statusText());
    }
}

namespace {

// Notes what it was given to play.
class NotedPlayer : public MediaPlayer
{
public:
    void setHandlers(std::function<void()>, std::function<void()>) override {}
    void open(const QString &path, bool paused) override
    {
        opened << path;
        playing = !paused;
    }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    void close() override
    {
        playing = false;
        ++closes;
    }
    qint64 position() const override { return 0; }

    QStringList opened;
    bool playing = false;
    int closes = 0;
};

// As the user's double click arrives: a press and release, then the second press as a double click.
void doubleClickRow(QAbstractItemView *view, int row)
{
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// A double click writes the row into "Messages From iPhone" in the format of
// "SMS_EXPORT_FORMAT2", each file passing its reader, and shows it for viewing; a voice note
// is played from the temporary folder instead, and stops when the selection moves on.
TEST(QuillonWindow, ADoubleClickWritesTheRowInTheChosenFormatAndPlaysAVoiceNote)
{
    TestHome home;
    SimDevices sim;
    LiveProgram q(true);
    FRWindow &window = *q.window;
    window.resize(1100, 640);
    RecordingFileOpener opener;
    NotedPlayer player;
    q.sms->setPlayer(&player);
    ASSERT_TRUE(attachPhoneWithLists(sim, true, true));
    ASSERT_TRUE(waitUntil([&] { return window.opened() && q.controller->connectedStatus(); }, kDeviceWaitMs));
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive", kDeviceWaitMs));
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *threads = window.findChild<FROutlineView *>("threadList");
    auto *table = window.findChild<FRTableView *>("smsTable");
    ASSERT_TRUE(threads && table);
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 5; }, 3 * kDeviceWaitMs))
        << table->model()->rowCount();
    selectConversations(threads, {"Ann Lee"});
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 2 && q.sms->individualThread() && !q.sms->isFinding(); },
                          kDeviceWaitMs));
    const QString folder = home.path() + "/Documents/Messages From iPhone";
    QString failure;

    const struct
    {
        int code;
        const char *extension, *reader, *record;
    } formats[] = {
        {4, "csv", "csv", R"(["Received", "Hello, \"Ann\"\nsecond line"])"},
        {1, "txt", "tab", R"(["Received", "Hello, \"Ann\" second line"])"},
        {2, "xml", "xml", R"(["Received", "Hello, \"Ann\"\nsecond line"])"},
        {0, "txt", "text", R"(["Received", "Ann Lee"])"},
        {3, "pdf", "pdf", nullptr},
    };
    for (const auto &f : formats) {
        SCOPED_TRACE(f.reader);
        UserDefaults::standard().setInteger(f.code, "SMS_EXPORT_FORMAT2");
        opener.calls.clear();
        doubleClickRow(table, 0);
        ASSERT_EQ(opener.calls.size(), 1) << qPrintable(QDir(folder).entryList(QDir::Files).join(", ")) << " "
                                          << q.sms->getSelectedItems().size();
        EXPECT_EQ(opener.calls.first().first, "preview");
        ASSERT_EQ(opener.calls.first().second.size(), 1);
        const QFileInfo written(opener.calls.first().second.first());
        EXPECT_EQ(written.absolutePath(), folder);
        EXPECT_TRUE(written.fileName().startsWith("Messages with Ann Lee")) << qPrintable(written.fileName());
        EXPECT_EQ(written.suffix(), f.extension);
        const QStringList read = validate("messages.py", {f.reader, written.filePath()}, &failure);
        ASSERT_FALSE(read.isEmpty()) << qPrintable(failure);
        if (f.record)
            EXPECT_EQ(read, QStringList{f.record});
        else
            EXPECT_TRUE(read.join('\n').contains("second line")) << qPrintable(read.join('\n'));
    }
    EXPECT_TRUE(player.opened.isEmpty());

    // The voice note: played from the temporary folder as MPEG-4 audio; nothing is shown.
    selectConversations(threads, {"Cara Moss"});
    int noteRow = -1, pictureRow = -1;
    ASSERT_TRUE(waitUntil([&] {
        noteRow = pictureRow = -1;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const int type = table->model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>()->mediaType();
            if (type == 4)
                noteRow = row;
            else if (type == 2)
                pictureRow = row;
        }
        return table->model()->rowCount() == 3 && noteRow >= 0 && pictureRow >= 0;
    }, kDeviceWaitMs));
    opener.calls.clear();
    doubleClickRow(table, noteRow);
    ASSERT_EQ(player.opened.size(), 1);
    EXPECT_TRUE(player.playing);
    EXPECT_TRUE(opener.calls.isEmpty());
    const QFileInfo note(player.opened.first());
    EXPECT_EQ(note.absolutePath() + '/', getTempDir());
    EXPECT_EQ(note.suffix(), "m4a");
    EXPECT_TRUE(AudioFixtures::probe(note.filePath()).hasAudio);
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + note.fileName()));

    // Choosing another row stops it.
    selectRows(table, {pictureRow});
    EXPECT_FALSE(player.playing);

    // Cara's text and picture together: the picture goes beside the document only when
    // "DRAG_SAVES_MEDIA" says so, for a double click and for a drag alike.
    int textRow = -1;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        if (table->model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>()->mediaType() == 0)
            textRow = row;
    ASSERT_GE(textRow, 0);
    UserDefaults::standard().setInteger(0, "SMS_EXPORT_FORMAT2");
    const auto center = [&](int row) { return table->visualRect(table->model()->index(row, 0)).center(); };
    for (const bool media : {false, true}) {
        SCOPED_TRACE(media);
        UserDefaults::standard().setBool(media, "DRAG_SAVES_MEDIA");
        QDir(folder).removeRecursively();
        opener.calls.clear();
        // The second click, Shift held, takes both rows; its double click opens them.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, center(textRow));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ShiftModifier, center(pictureRow));
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::ShiftModifier, center(pictureRow));
        ASSERT_EQ(q.sms->getSelectedItems().size(), 2);
        QStringList files = QDir(folder).entryList(QDir::Files);
        EXPECT_TRUE(files.contains("Messages with Cara Moss.txt")) << qPrintable(files.join(", "));
        EXPECT_EQ(files.contains("photo.jpg"), media) << qPrintable(files.join(", "));
        ASSERT_EQ(opener.calls.size(), 1);
        EXPECT_EQ(opener.calls.first().second.size(), media ? 2 : 1);

        // The same rows dragged out: the files are written when the drop asks for them.
        std::unique_ptr<QMimeData> drag(table->model()->mimeData(table->selectionModel()->selectedRows()));
        ASSERT_TRUE(drag);
        files.clear();
        for (const QUrl &url : drag->urls())
            files << url.fileName();
        files.sort();
        EXPECT_EQ(files, media ? QStringList({"Messages with Cara Moss.txt", "photo.jpg"})
                               : QStringList({"Messages with Cara Moss.txt"}));
    }
}

// A WhatsApp group beside the device's messages: a group of its own in the sidebar, its
// bubbles with each sender named, and the window's search field narrowing the messages shown,
// of every conversation or of the one chosen, until it is cleared.
TEST(QuillonWindow, AWhatsAppGroupNamesItsSendersAndTheSearchFieldNarrowsTheMessages)
{
    TestHome home;
    SimDevices sim;
    LiveProgram q(true);
    FRWindow &window = *q.window;
    window.resize(1100, 640);
    ASSERT_TRUE(attachPhoneWithLists(sim, true, false, true));
    ASSERT_TRUE(waitUntil([&] { return window.opened() && q.controller->connectedStatus(); }, kDeviceWaitMs));
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive", kDeviceWaitMs));
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *threads = window.findChild<FROutlineView *>("threadList");
    auto *table = window.findChild<FRTableView *>("smsTable");
    ASSERT_TRUE(threads && table);
    // Four rows of messages, four of WhatsApp.
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 8; }, 3 * kDeviceWaitMs))
        << table->model()->rowCount() << " rows, load error " << q.sms->loadError();
    const QString group = QString::fromUtf8("\xF0\x9F\x91\xA5 Hikers");
    for (const QString &name : {QString("All"), QString("All From Messages"), QString("All From WhatsApp"), group})
        EXPECT_TRUE(nodeNamed(threads->model(), name).isValid())
            << qPrintable(name) << " not among the conversations";
    // The group's conversation lies under "All From WhatsApp", never under the messages'.
    EXPECT_TRUE(nodeNamed(threads->model(), group, nodeNamed(threads->model(), "All From WhatsApp")).isValid());
    EXPECT_FALSE(nodeNamed(threads->model(), group, nodeNamed(threads->model(), "All From Messages")).isValid());
    screenshot(&window, "messages-whatsapp");

    const auto headers = [&] {
        QStringList texts;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const auto part = std::dynamic_pointer_cast<FRMMSInfo>(
                table->model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>());
            texts << (part ? part->SMSHeader().string.section(" on ", 0, 0).trimmed() : QString("(not a part)"));
        }
        return texts;
    };
    threads->clearSelection();
    threads->selectionModel()->select(nodeNamed(threads->model(), group), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 3 && !q.sms->isFinding(); }, kDeviceWaitMs))
        << table->model()->rowCount();
    EXPECT_EQ(headers(), (QStringList{"Received from Wendy Push", "Received from Dan Push", "Sent"}));
    screenshot(&window, "messages-whatsapp-group");

    // Typed into the search field: the rows narrow as the search runs, within the group...
    QTest::keyClicks(window.searchField(), "snacks");
    ASSERT_TRUE(waitUntil([&] { return !q.sms->isFinding() && table->model()->rowCount() == 1; }, kDeviceWaitMs))
        << table->model()->rowCount();
    EXPECT_EQ(headers(), QStringList{"Received from Dan Push"});
    // ...and over every conversation once "All" is chosen.
    window.searchField()->clear();
    ASSERT_TRUE(waitUntil([&] { return !q.sms->isFinding() && table->model()->rowCount() == 3; }, kDeviceWaitMs));
    threads->setCurrentIndex(nodeNamed(threads->model(), "All"));
    ASSERT_TRUE(waitUntil([&] { return !q.sms->isFinding() && table->model()->rowCount() == 8; }, kDeviceWaitMs));
    QTest::keyClicks(window.searchField(), "see you");
    ASSERT_TRUE(waitUntil([&] { return !q.sms->isFinding() && table->model()->rowCount() == 2; }, kDeviceWaitMs))
        << table->model()->rowCount();
    QStringList found;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        found << table->model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>()->SMSRawText();
    found.sort();
    EXPECT_EQ(found, (QStringList{"See you at the gate", "See you, Ann"}));
    screenshot(&window, "messages-search");
    window.searchField()->clear();
    EXPECT_TRUE(waitUntil([&] { return !q.sms->isFinding() && table->model()->rowCount() == 8; }, kDeviceWaitMs));
}

// The one-row-per-message view ("useLegacySMSView2"): a row per message, not per part, and the
// chosen message shown whole below the list, its picture beside it.
TEST(QuillonWindow, TheOneRowViewListsWholeMessagesAndShowsTheChosenOneWithItsPicture)
{
    TestHome home;
    UserDefaults::standard().setBool(true, "useLegacySMSView2");
    SimDevices sim;
    LiveProgram q(true);
    FRWindow &window = *q.window;
    window.resize(1100, 640);
    ASSERT_TRUE(attachPhoneWithLists(sim, true));
    ASSERT_TRUE(waitUntil([&] { return window.opened() && q.controller->connectedStatus(); }, kDeviceWaitMs));
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive", kDeviceWaitMs));
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *table = window.findChild<FRTableView *>("smsTable");
    auto *view = window.findChild<QTextBrowser *>("conversationView");
    ASSERT_TRUE(table && view);
    // Ann's two messages and Cara's one (a picture and a line of text in the bubble view).
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 3 && !q.sms->isFinding(); }, 3 * kDeviceWaitMs))
        << table->model()->rowCount();
    int cara = -1;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const FRSMSInfoPtr record = table->model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>();
        EXPECT_FALSE(std::dynamic_pointer_cast<FRMMSInfo>(record)) << "a part in the one-row view";
        if (record->SMSRawText().startsWith("Look"))
            cara = row;
    }
    ASSERT_GE(cara, 0);
    selectRows(table, {cara});
    EXPECT_TRUE(view->toPlainText().contains("Look")) << qPrintable(view->toPlainText());
    // The picture is drawn in the view: its red quarter.
    EXPECT_TRUE(waitUntil([&] {
        const QImage shown = view->viewport()->grab().toImage();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                    return true;
            }
        return false;
    }));
    screenshot(&window, "messages-one-row");
    selectRows(table, {0, cara});
    EXPECT_TRUE(view->toPlainText().isEmpty());
}

// A known phone whose archive cannot be read at start, because it is damaged, because another
// connection holds it longer than a write waits, or because a killed writer left a journal on it
// that it may not roll back (a read-only file), stays a known phone: it is never asked the
// new-phone question and its messages show. A writable archive has its messages archived, its
// archiving choice as it was, and its phone's name (the new one started in place of a damaged
// archive takes it when the phone connects), this start and the next; a read-only one is told
// of, and left as it is.
TEST(QuillonWindow, AKnownPhonesArchiveDamagedBusyOrReadOnlyAtStartNeverMakesItANewPhone)
{
    enum Trouble { Damaged, Busy, ReadOnlyHalfWritten };
    const struct {
        const char *why;
        Trouble trouble;
    } cases[] = {{"damaged", Damaged},
                 {"held by another connection for 20 s", Busy},
                 {"read only, with a killed writer's journal", ReadOnlyHalfWritten}};
    // One case at a time: a failed assertion ends its case, not the table.
    const auto check = [&](const auto &c) {
        TestHome home;
        SimDevices sim;
        const QString archive = archiveFolderPath() + "/00008020-usb-phone.db";
        ASSERT_TRUE(QDir().mkpath(archiveFolderPath()));
        {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(QFile::encodeName(archive).constData(), &db), SQLITE_OK);
            ArchiveSchema::Outcome outcome;
            EXPECT_EQ(ArchiveSchema::createOrUpgrade(db, QStringLiteral("Test iPhone"), &outcome),
                      0);
            // Its owner answered "Archive": the answer is in the archive, and kept beside the
            // known devices, where the archive's damage cannot take it.
            EXPECT_EQ(sqlite3_exec(db, "INSERT OR REPLACE INTO props (key, value) VALUES ('archive', 'YES')",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
            UserDefaults::standard().setObject(QVariantMap{{"00008020-usb-phone", true}}, "KnownDeviceArchiveAnswers");
        }
        std::optional<Unwritable> readOnly;
        QByteArray halfWritten;
        if (c.trouble == ReadOnlyHalfWritten) {
            // A writer killed mid-transaction: pages of it in the file, the journal that undoes
            // them beside it, no process holding either; then the file may no longer be written.
            const QString writing = archiveFolderPath() + "/writing.db";
            ASSERT_TRUE(QFile::copy(archive, writing));
            sqlite3 *writer = nullptr;
            ASSERT_EQ(sqlite3_open(QFile::encodeName(writing).constData(), &writer), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(writer,
                                   "CREATE TABLE filler (x BLOB);"
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64)"
                                   " INSERT INTO filler SELECT randomblob(4000) FROM n;"
                                   "PRAGMA cache_size=1; BEGIN; UPDATE filler SET x = randomblob(4000);"
                                   "UPDATE props SET value = 'Half written' WHERE key = 'phonename';",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            ASSERT_TRUE(QFile::remove(archive));
            ASSERT_TRUE(QFile::copy(writing, archive));
            ASSERT_TRUE(QFile::copy(writing + "-journal", archive + "-journal"));
            sqlite3_close(writer);
            ASSERT_TRUE(QFile::remove(writing));
            halfWritten = fileBytes(archive);
            readOnly.emplace(archive);
            if (!readOnly->works()) {
                fprintf(stderr, "skipped: no way to make a file read-only for this user here\n");
                return;
            }
        }
        if (c.trouble == Damaged) {
            QFile file(archive);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray("these bytes were an archive once\n").repeated(300));
        }
        // The other connection takes the archive before Quillon starts and lets go 20 s later.
        std::promise<void> held;
        std::thread holder;
        if (c.trouble == Busy) {
            holder = std::thread([&] {
                sqlite3 *db = nullptr;
                sqlite3_open(QFile::encodeName(archive).constData(), &db);
                sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
                held.set_value();
                std::this_thread::sleep_for(std::chrono::seconds(20));
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_close(db);
            });
            held.get_future().wait();
        }
        const auto joinHolder = qScopeGuard([&] {
            if (holder.joinable())
                holder.join();
        });
        ASSERT_TRUE(attachPhoneWithLists(sim, true));

        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start == 0 ? "the start that meets the archive" : "the next start");
            LiveProgram q(true);
            FRWindow &window = *q.window;
            bool asked = false;
            QStringList told;
            auto *table = window.findChild<FRTableView *>("smsTable");
            ASSERT_TRUE(table);
            const bool loaded = waitUntil(
                [&] {
                    asked = asked || window.archiveQuestion() != nullptr;
                    for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
                        if (panel->isVisible() && !told.contains(panel->title()))
                            told << panel->title();
                    if (q.controller->connectedStatus() && !window.isSMSMode())
                        window.selectSourceListMode("SMS");
                    return table->model()->rowCount() == 4;
                },
                3 * kDeviceWaitMs + 20000);
            EXPECT_FALSE(asked) << "the new-phone question";
            ASSERT_TRUE(loaded) << table->model()->rowCount() << " rows, load error "
                                << q.sms->loadError();
            EXPECT_EQ(told.contains("Archive Damaged"), start == 0 && c.trouble == Damaged)
                << told.join(", ").toStdString();
            if (c.trouble == ReadOnlyHalfWritten) {
                EXPECT_TRUE(waitUntil(
                    [&] {
                        for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
                            if (panel->isVisible() && panel->title() == "Archive Is Read Only")
                                return true;
                        return false;
                    },
                    kDeviceWaitMs))
                    << told.join(", ").toStdString();
                EXPECT_EQ(fileBytes(archive), halfWritten);
                EXPECT_TRUE(QFileInfo::exists(archive + "-journal"));
                const auto listed = q.controller->devicesCopy();
                ASSERT_EQ(listed.size(), 1);
                EXPECT_EQ(listed.first()->displayname(), "Test iPhone");
                continue;
            }
            // The archive holds the device's messages and its settings, archiving on.
            EXPECT_TRUE(waitUntil(
                [&] {
                    return sqlRows(archive, "SELECT count(*) FROM message") == QStringList{"3"};
                },
                kDeviceWaitMs))
                << sqlRows(archive, "SELECT count(*) FROM message").join(' ').toStdString();
            EXPECT_TRUE(waitUntil(
                [&] {
                    return sqlRows(archive, "SELECT value FROM props WHERE key='phonename'") ==
                           QStringList{"Test iPhone"};
                },
                kDeviceWaitMs))
                << sqlRows(archive, "SELECT value FROM props WHERE key='phonename'").join(' ').toStdString();
            EXPECT_TRUE(waitUntil(
                [&] {
                    const auto listed = q.controller->devicesCopy();
                    return listed.size() == 1 && listed.first()->displayname() == "Test iPhone";
                },
                kDeviceWaitMs));
            EXPECT_TRUE(
                sqlRows(archive, "SELECT value FROM props WHERE key='archive' AND value='NO'")
                    .isEmpty());
        }
        EXPECT_EQ(QDir(archiveFolderPath()).entryList({"*.damaged-*"}, QDir::Files).size(),
                  c.trouble == Damaged ? 1 : 0);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        check(c);
    }
}

namespace {

// What under `root` is not the user's alone: folders must be 0700, files 0600 (0700 for a
// program), each listed with its mode.
QStringList openToOthers(const QString &root)
{
    QStringList open;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const auto check = [&](const QFileInfo &info) {
        // Qt's own settings file, shared by every Qt program of the user (its file dialogs').
        if (info.fileName() == QLatin1String("QtProject.conf"))
            return;
        const QFile::Permissions mode = info.permissions();
        const bool others = mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                    QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
        if (others && !info.isSymLink())
            open << QStringLiteral("%1 %2").arg(info.absoluteFilePath()).arg(int(mode), 0, 16);
    };
    check(QFileInfo(root));
    while (it.hasNext()) {
        it.next();
        check(it.fileInfo());
    }
    return open;
}

} // namespace

// The program's first start and quit, then a run that archived a phone's messages, read its
// backup and exported a conversation: everything of ours under the data, config, state and cache
// homes of a fresh home is the user's alone.
TEST(QuillonWindow, EveryFileAndFolderOfOursUnderTheHomesIsTheUsersAlone)
{
    TestHome home;
    SimDevices sim;
    // A first start of the program, as a person starts it.
    {
        QProcess quillon;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QUILLON_QUIT_AFTER_MS", "300");
        env.remove("QUILLON_SIM_DEVICES");
        quillon.setProcessEnvironment(env);
        quillon.start(buildPath("bin/Quillon"));
        ASSERT_TRUE(quillon.waitForStarted(10000));
        ASSERT_TRUE(quillon.waitForFinished(60000)) << errorOutput(quillon).constData();
        expectCleanExit(quillon);
    }
    {
        LiveProgram q(true);
        FRWindow &window = *q.window;
        // The voicemail list too: the saved manifest is written once every category was read.
        iTunesDataController tunes(q.controller.get());
        window.setItunesController(&tunes);
        const auto unset = qScopeGuard([&] { window.setItunesController(nullptr); });
        ASSERT_TRUE(attachPhoneWithLists(sim, true));
        ASSERT_TRUE(answerArchiveQuestion(window, "Archive", kDeviceWaitMs));
        ASSERT_TRUE(window.selectSourceListMode("SMS"));
        auto *threads = window.findChild<FROutlineView *>("threadList");
        auto *table = window.findChild<FRTableView *>("smsTable");
        ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 4; }, 3 * kDeviceWaitMs));
        selectConversations(threads, {"Ann Lee"});
        ASSERT_TRUE(waitUntil(
            [&] { return table->model()->rowCount() == 2 && !q.sms->isFinding(); }, kDeviceWaitMs));
        QFileDialog *panel = copyFrom(window);
        ASSERT_TRUE(panel);
        const QString exported =
            QDir(panel->directory()).filePath(panel->property("defaultName").toString());
        QMetaObject::invokeMethod(panel, "accept");
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(exported).size() > 0; }, kDeviceWaitMs));
        ASSERT_TRUE(waitUntil(
            [&] { return QFileInfo::exists(archiveFolderPath() + "/00008020-usb-phone.manifest"); },
            kDeviceWaitMs));
    }
    QStringList open;
    for (const QString &root :
         {Paths::dataHome(), Paths::configHome(), Paths::stateHome(), Paths::cacheHome()})
        open += openToOthers(root);
    EXPECT_TRUE(open.isEmpty()) << open.join('\n').toStdString();
}

// An archive of the phone "uid-talk" ("Talker") with `count` messages, where the window finds
// archives when it starts.
void writeMessageArchive(int count)
{
    QByteArray inserts;
    for (int i = 1; i <= count; ++i)
        inserts += QStringLiteral("INSERT INTO message (id, date, address, text, flags, html, sender) VALUES "
                                  "(%1, %2, '+15550100', 'message %1', 0, '<p>message %1</p>', '+15550100');")
                       .arg(i)
                       .arg(1600000000 + i * 60)
                       .toUtf8();
    writeArchiveBeforeStart(QStringLiteral("uid-talk"), QStringLiteral("Talker"), inserts);
}

TEST(QuillonWindow, APhoneAttachedBeforeTheStartIsShownAndEachArchiveWindowOpensFromTheFileMenu)
{
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));
    writeMessageArchive(3);
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    LiveProgram q(false, true);
    FRWindow &window = *q.window;

    // The phone that was there before the program is shown without being plugged in again.
    ASSERT_TRUE(waitUntil([&] { return window.opened(); }, kDeviceWaitMs));
    EXPECT_TRUE(q.statusBecomes("Test iPhone Connected via USB")) << qPrintable(window.statusText());
    // A new phone: its archive question comes first, and no command is taken while it is up.
    ASSERT_TRUE(waitUntil([&] {
        auto *box = qobject_cast<QMessageBox *>(window.archiveQuestion());
        return box && box->isVisible();
    }, kDeviceWaitMs));
    auto *question = qobject_cast<QMessageBox *>(window.archiveQuestion());
    for (QAbstractButton *button : question->buttons())
        if (button->text() == "Don't Archive")
            button->click();

    // File > Archives > Messages: the window lists the archive's messages.
    auto *messages = window.findChild<QAction *>(QStringLiteral("showMessageArchives:"));
    ASSERT_TRUE(messages);
    ASSERT_TRUE(waitUntil([&] {
        window.validateCommands();
        return messages->isEnabled();
    }, kDeviceWaitMs));
    messages->trigger();
    ArchiveWindow *archive = q.archives->window(ArchiveWindow::Kind::Messages, false);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->isVisible());
    ASSERT_GE(archive->devicePopup()->count(), 1);
    EXPECT_TRUE(archive->devicePopup()->currentText().contains("Talker")) << qPrintable(archive->devicePopup()->currentText());
    EXPECT_TRUE(waitUntil([&] { return !archive->role()->isLoading() && archive->role()->listRows() == 3; },
                          kDeviceWaitMs));

    // Every other archive and backup window opens from its item, each made once.
    const struct {
        const char *selector;
        ArchiveWindow::Kind kind;
        bool backup;
    } items[] = {{"showCallArchives:", ArchiveWindow::Kind::Calls, false},
                 {"showVoicemailArchives:", ArchiveWindow::Kind::Voicemail, false},
                 {"showMessageiTunesBackup:", ArchiveWindow::Kind::Messages, true},
                 {"showCalliTunesBackup:", ArchiveWindow::Kind::Calls, true},
                 {"showVoicemailiTunesBackup:", ArchiveWindow::Kind::Voicemail, true}};
    for (const auto &item : items) {
        SCOPED_TRACE(item.selector);
        window.performCommand(QLatin1String(item.selector));
        ArchiveWindow *shown = q.archives->window(item.kind, item.backup);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->isVisible());
    }
    EXPECT_EQ(q.archives->window(ArchiveWindow::Kind::Messages, false), archive);
    screenshot(archive, QStringLiteral("message-archive-window"));
}

// Quit and the Window menu are the program's: with an archive window in front, its keys act
// as they do in the main window (Ctrl+M minimizes the window in front, Ctrl+W closes it,
// Ctrl+Q quits), and the archive window's menus show them.
TEST(QuillonWindow, TheProgramsOwnKeysWorkWithAnArchiveWindowInFront)
{
    TestHome home;
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));
    writeMessageArchive(1);
    LiveProgram q(false, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(waitUntil([&] {
        window.validateCommands();
        auto *messages = window.findChild<QAction *>(QStringLiteral("showMessageArchives:"));
        return messages && messages->isEnabled();
    }, kDeviceWaitMs));
    window.findChild<QAction *>(QStringLiteral("showMessageArchives:"))->trigger();
    ArchiveWindow *archive = q.archives->window(ArchiveWindow::Kind::Messages, false);
    ASSERT_TRUE(archive);
    const auto bringForward = [&] {
        archive->showNormal();
        archive->raise();
        archive->activateWindow();
        return QTest::qWaitForWindowActive(archive);
    };
    ASSERT_TRUE(bringForward());

    QStringList titles;
    for (QAction *menu : archive->menuBar()->actions())
        for (QAction *item : menu->menu()->actions())
            if (!item->isSeparator())
                titles << menu->text() + " > " + item->text() + " " + item->shortcut().toString();
    for (const QString &wanted : {QStringLiteral("File > Quit Quillon Ctrl+Q"), QStringLiteral("Window > Minimize Window Ctrl+M"),
                                  QStringLiteral("Window > Zoom Window "), QStringLiteral("Window > Device Viewer ")})
        EXPECT_TRUE(titles.contains(wanted)) << qPrintable(wanted) << " in " << qPrintable(titles.join(", "));

    QTest::keyClick(archive->focusWidget() ? archive->focusWidget() : archive, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(archive->isMinimized());
    EXPECT_FALSE(window.isMinimized());
    ASSERT_TRUE(bringForward());
    QTest::keyClick(archive->focusWidget() ? archive->focusWidget() : archive, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(archive->isVisible());
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(bringForward());
    QTest::keyClick(archive->focusWidget() ? archive->focusWidget() : archive, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible()) << "Ctrl+Q in an archive window did not quit";
}

TEST(QuillonWindow, AnArchiveWindowAskedForBeforeTheArchivesAreReadFillsOnceTheyAre)
{
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));
    writeMessageArchive(2);
    LiveProgram q(false, true);
    // At once, before the archive list has come back from its thread.
    q.window->performCommand(QStringLiteral("showMessageArchives:"));
    ArchiveWindow *archive = q.archives->window(ArchiveWindow::Kind::Messages, false);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->isVisible());
    EXPECT_TRUE(waitUntil([&] {
        return archive->numDevices() == 1 && !archive->role()->isLoading() && archive->role()->listRows() == 2;
    }, kDeviceWaitMs));
}
