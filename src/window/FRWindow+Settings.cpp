// The settings window's effects: which key each control writes and what the window does
// when a value changes; the storage-location choice at start-up; the manual disconnect; and
// the order in which the window closes everything at quit.

#include "FRWindow.h"

#include "ErrorSheet.h"
#include "FRInfoPanel.h"
#include "SettingsWindow.h"
#include "archive/ArchiveFolder.h"
#include "device/AppController.h"
#include "device/DownloadEngine.h"
#include "device/FinishedBackups.h"
#include "interfaces/FileOpener.h"
#include "interfaces/ListControllerInterface.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "shell/SystemFlags.h"
#include "shell/VarnekLogger.h"
#include "window/MediaDeletes.h"
#include "window/NoteViewerLayout.h"
#include "window/PrintRoad.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kDefaultArchiveLocation = QStringLiteral("~/Library/Application Support/Quillon");
constexpr int kToggleDelayMs = 10;

bool boxOn(SettingsWindow *settings, const char *name)
{
    const QCheckBox *box = settings->checkBox(QLatin1String(name));
    return box && box->checkState() == Qt::Checked; // a mixed state counts as off
}

} // namespace

bool FRWindow::chooseStorageRequested = false;

void FRWindow::settings()
{
    if (!mSettings)
        mSettings = new SettingsWindow(this, mDevice);
    // Window managers keep Alt-clicks for themselves: Alt or Shift shows the debug controls.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    mSettings->fill(held & (Qt::AltModifier | Qt::ShiftModifier));
    mSettings->show();
    mSettings->raise();
    mSettings->activateWindow();
}

void FRWindow::prefsChanged()
{
    if (!mSettings)
        return;
    UserDefaults &d = UserDefaults::standard();
    const bool oldAutoLaunch = preferenceBool(QStringLiteral("AUTOLAUNCH"));
    const bool oldAdvanced = preferenceBool(QStringLiteral("ADVANCED_MODE"));
    const bool oldBursts = preferenceBool(QStringLiteral("SHOW_ALL_BURSTS"));
    const bool oldWifi = preferenceBool(QStringLiteral("USE_WIFI"));
    const bool oldSms = preferenceBool(QStringLiteral("SHOW_SMS"));
    const bool oldWa = preferenceBool(QStringLiteral("SHOW_WA"));
    const qint64 oldSize = d.contains(QStringLiteral("MSG_SIZE")) ? d.integerForKey(QStringLiteral("MSG_SIZE")) : 0;

    SettingsWindow *s = mSettings;
    d.setBool(boxOn(s, "prefsAutoLaunch"), QStringLiteral("AUTOLAUNCH"));
    d.setBool(boxOn(s, "prefsAdvanced"), QStringLiteral("ADVANCED_MODE"));
    d.setBool(boxOn(s, "individualFiles"), QStringLiteral("EXPORT_INDIVIDUAL_FILES"));
    d.setInteger(boxOn(s, "useNewStyle") ? 14 : 10, QStringLiteral("MSG_SIZE"));
    // The emoji box says "convert"; the key says "don't": only an unticked box stores YES.
    d.setBool(s->checkBox(QStringLiteral("convertPref"))->checkState() == Qt::Unchecked, QStringLiteral("NOCONVERT"));
    d.setBool(boxOn(s, "dragSavesMedia"), QStringLiteral("DRAG_SAVES_MEDIA"));
    d.setBool(boxOn(s, "showAllBursts"), QStringLiteral("SHOW_ALL_BURSTS"));
    d.setBool(boxOn(s, "useWifi"), QStringLiteral("USE_WIFI"));
    d.setBool(boxOn(s, "smsCheckbox"), QStringLiteral("SHOW_SMS"));
    d.setBool(boxOn(s, "waCheckbox"), QStringLiteral("SHOW_WA"));
    cached_USE_NEW_STYLE.store(preferenceBool(QStringLiteral("newStyle")));
    gAvoidGlyphRangeForTextContainer.store(preferenceBool(QStringLiteral("NOCONVERT")));
    d.setInteger(s->formatTag(), QStringLiteral("SMS_EXPORT_FORMAT2"));
    d.synchronize();

    const bool wifi = preferenceBool(QStringLiteral("USE_WIFI"));
    if (wifi != oldWifi && mDevice) {
        if (wifi)
            mDevice->resubscribe();
        else
            mDevice->disconnectFromWifi();
    }
    if (preferenceBool(QStringLiteral("AUTOLAUNCH")) != oldAutoLaunch)
        performCommand(QStringLiteral("stopOrStartAutoLaunch"));
    const bool advanced = preferenceBool(QStringLiteral("ADVANCED_MODE"));
    if (advanced != oldAdvanced) {
        if (advanced && !preferenceBool(QStringLiteral("ADVANCED_MODE_WARNING"))) {
            d.setBool(true, QStringLiteral("ADVANCED_MODE_WARNING"));
            showInformationPanel(tr("Advanced Disk Mode Warning"),
                                 tr("Advanced Disk Mode provides access to various system files. Changing files that "
                                    "you do not recognize may result in data loss."));
        }
        QTimer::singleShot(kToggleDelayMs, this, [this] { toggledAdvancedMode(); });
    }
    const qint64 size = d.integerForKey(QStringLiteral("MSG_SIZE"));
    const bool sizeChanged = (oldSize == 10) != (size == 10);
    const bool sourcesChanged = preferenceBool(QStringLiteral("SHOW_SMS")) != oldSms
                                || preferenceBool(QStringLiteral("SHOW_WA")) != oldWa;
    if (sizeChanged)
        performCommand(QStringLiteral("resetFontAttributes"));
    if (sizeChanged || sourcesChanged) {
        if (smsController)
            smsController->refreshSMS(false);
        for (QWidget *window : {smsArchive.data(), smsiTunesBackup.data()}) {
            if (window)
                QMetaObject::invokeMethod(window, "refreshForDisplayModeChange");
        }
    }
    if (preferenceBool(QStringLiteral("SHOW_ALL_BURSTS")) != oldBursts && iphotoController) {
        // The photo list is built again with or without the bursts' other photos.
        iphotoController->flushPhotos();
        if (isPhotoMode())
            refreshThings();
    }
}

void FRWindow::debugPrefChanged(bool on)
{
    UserDefaults::standard().setBool(on, QStringLiteral("DEBUG_LOG"));
    UserDefaults::standard().synchronize();
    if (VarnekLogger *logger = gMainLogger.load())
        logger->setLogToFile(on);
    validateCommands();
}

void FRWindow::appsPrefChanged(bool on)
{
    UserDefaults &d = UserDefaults::standard();
    const bool old = preferenceBool(QStringLiteral("ALL_APPS_MODE"));
    d.setBool(on, QStringLiteral("ALL_APPS_MODE"));
    d.synchronize();
    if (on == old)
        return;
    if (on && !preferenceBool(QStringLiteral("ALL_APPS_MODE_WARNING"))) {
        d.setBool(true, QStringLiteral("ALL_APPS_MODE_WARNING"));
        showInformationPanel(tr("All Apps Mode"),
                             tr("This setting provides full access to your third-party app folders. Changing or "
                                "removing files that you do not recognize may result in the loss of data or "
                                "functionality."));
    }
    QTimer::singleShot(kToggleDelayMs, this, [this] { toggledAllAppsMode(); });
}

void FRWindow::devAppsPrefChanged()
{
    if (!mSettings)
        return;
    UserDefaults &d = UserDefaults::standard();
    const bool old = preferenceBool(QStringLiteral("DEV_ALL_APPS_MODE"));
    const bool on = boxOn(mSettings, "devMode");
    d.setBool(on, QStringLiteral("DEV_ALL_APPS_MODE"));
    d.setBool(on, QStringLiteral("ALL_APPS_MODE"));
    showAllAppsBox();
    if (on == old)
        return;
    gNotSoAppsMode.store(mDevice && !mDevice->hasAllAppsCapability() && !on);
    if (on)
        showInformationPanel(tr("Developer Mode"),
                             tr("This setting will list all apps in Apps mode. Note that this mode is only for app "
                                "developers, as only apps currently under development will be accessible."));
    if (isFileSharingMode())
        QTimer::singleShot(kToggleDelayMs, this, [this] { toggledAllAppsMode(); });
}

void FRWindow::revealArchiveLocation()
{
    FileOpener::opener()->revealFiles({Paths::resolveUserPath(archiveLocation())});
}

void FRWindow::toggledAdvancedMode()
{
    // The browser starts again from the new root; the window keeps its size and state.
    if (mDevice && mDevice->deviceReachable())
        mDevice->refreshDirectories();
}

void FRWindow::toggledAllAppsMode()
{
    if (!mDevice || !mDevice->deviceReachable())
        return;
    // The phone is asked on a worker: the main thread never waits for the device lock, which
    // a listing or a transfer may hold. A phone switched to meanwhile has its own list.
    AppController *device = mDevice;
    const int instance = device->deviceInstance();
    if (!device->runOnDeviceWorker([device, instance] {
            if (instance == device->deviceInstance())
                device->loadAppList();
        }))
        VarnekLog("toggledAllAppsMode: no thread to list the apps");
}

// --- Storage locations at start-up ------------------------------------------------------------

bool FRWindow::wantsStoragePrompt()
{
    // Alt alone, or the command-line option (a key held while a launcher starts a program
    // seldom reaches it).
    return chooseStorageRequested || QGuiApplication::queryKeyboardModifiers() == Qt::AltModifier;
}

void FRWindow::askAboutStuff()
{
    auto *alert = new QMessageBox(QMessageBox::Question, tr("Change Storage Location"), tr("Change Storage Location"),
                                  QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("storagePrompt"));
    alert->setInformativeText(tr("Select a new location for Quillon's archive databases or temporary storage."));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::ApplicationModal);
    QPushButton *cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton *archive = alert->addButton(tr("Change Archive Location"), QMessageBox::ActionRole);
    QPushButton *temp = alert->addButton(tr("Change Temporary Storage Location"), QMessageBox::ActionRole);
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    connect(alert, &QDialog::finished, this, [this, alert, archive, temp] {
        QAbstractButton *pressed = alert->clickedButton();
        if (pressed == archive)
            QTimer::singleShot(0, this, [this] { pickLocation(false); });
        else if (pressed == temp)
            QTimer::singleShot(0, this, [this] { pickLocation(true); });
        else
            continueLaunching();
    });
    alert->open();
}

QString FRWindow::archiveFolderFor(const QString &chosen)
{
    const QString clean = QDir::cleanPath(chosen);
    // Only a folder that is itself named so is taken as the archive folder ("NotQuillon" is not).
    if (QFileInfo(clean).fileName() == QLatin1String("Quillon"))
        return clean;
    return clean == QLatin1String("/") ? QStringLiteral("/Quillon") : clean + QStringLiteral("/Quillon");
}

void FRWindow::pickLocation(bool temporary)
{
    auto *panel = new QFileDialog(this);
    panel->setObjectName(temporary ? QStringLiteral("tempLocationPanel") : QStringLiteral("archiveLocationPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, tr("Save"));
    panel->setWindowTitle(temporary ? tr("Select a new location for Quillon's temporary data storage.")
                                    : tr("Select a new location for Quillon's archive databases."));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::ApplicationModal);
    QString start;
    if (temporary) {
        start = folderPreference(QStringLiteral("TEMP_LOCATION"));
    } else {
        start = folderPreference(QStringLiteral("ARCHIVE_LOCATION"));
        if (start.isEmpty())
            start = archiveLocation();
        start = Paths::resolveUserPath(start);
        if (QFileInfo(start).fileName() == QLatin1String("Quillon"))
            start = QFileInfo(start).absolutePath();
    }
    if (!start.isEmpty())
        panel->setDirectory(Paths::resolveUserPath(start));
    // The accessory: back to the default folder.
    auto *defaultButton = new QPushButton(tr("Default"), panel);
    defaultButton->setObjectName(QStringLiteral("defaultButton"));
    if (auto *grid = qobject_cast<QGridLayout *>(panel->layout()))
        grid->addWidget(defaultButton, grid->rowCount(), 0, 1, -1, Qt::AlignLeft);
    connect(defaultButton, &QPushButton::clicked, panel, [this, panel, temporary] {
        UserDefaults &d = UserDefaults::standard();
        if (temporary) {
            d.removeObject(QStringLiteral("TEMP_LOCATION"));
            // The folder this start made holds nothing yet: it goes, and a new one is made.
            deleteTempDir();
            getTempDir();
        } else {
            d.removeObject(QStringLiteral("ARCHIVE_LOCATION"));
        }
        d.synchronize();
        panel->setProperty("usedDefault", true);
        panel->reject(); // the panel's end continues start-up, once
    });
    connect(panel, &QDialog::finished, this, [this, panel, temporary](int result) {
        if (result == QDialog::Accepted && !panel->selectedFiles().isEmpty()) {
            const QString chosen = panel->selectedFiles().first();
            UserDefaults &d = UserDefaults::standard();
            if (temporary) {
                d.setObject(QDir::cleanPath(chosen), QStringLiteral("TEMP_LOCATION"));
                // The folder this start made holds nothing yet: this run's moves there too.
                deleteTempDir();
                getTempDir();
            } else {
                const QString folder = archiveFolderFor(chosen);
                QDir().mkpath(folder);
                d.setObject(folder, QStringLiteral("ARCHIVE_LOCATION"));
            }
            d.synchronize();
        }
        continueLaunching();
    });
    panel->open();
}

void FRWindow::continueLaunching()
{
    // The prompt, its panels and their Default buttons all end here; start-up runs once.
    if (mLaunched)
        return;
    mLaunched = true;
    finishLaunching();
}

// --- Manual disconnect ---------------------------------------------------------------------------

void FRWindow::pickDisconnect()
{
    if (!mDevice)
        return;
    mDevice->markCurrentEjected(true);
    if (mDevice->wirelessDeviceOnVacation(QString()))
        mDevice->removeDevice(mDevice->dev());
    mDevice->finishHandlingDisconnect(nullptr);
    // Another attached device is shown at once rather than a Connect button; the one just
    // disconnected is marked ejected, so the choice passes it by.
    if (mDevice->devicesConnected() && !mDevice->dev())
        mDevice->switchToDevice({});
}

// --- Quit ------------------------------------------------------------------------------------------

void FRWindow::appWillTerminate()
{
    // A printout being drawn uses the device controller, this window, the temporary folder
    // and the application's fonts, all freed after this: it stops now, first, and is done
    // with them before the rest of the quit.
    PrintRoad::endDrawingsForQuit();
    // So does a note being laid out for the viewer or the editor (fonts, image readers).
    NoteViewerLayout::endForQuit();
    if (mDevice) {
        gBail.store(true);
        // An apply still running (a quit by signal) ends with the quit flag.
        joinSyncThread();
        // A deletion stops before its next change to the phone, while the phone is still there.
        MediaDeletes::endForQuit();
        // While the device is still connected: a cancelled copy removes what it began.
        endCopiesAndListing();
        mDevice->stopSizeThread();
        stopPhotosThread();
        mDevice->closeConnections(true);
        if (itunesController)
            itunesController->terminate();
        // Their load threads use the device controller, which goes before this window does.
        for (ListControllerInterface *list :
             {callController, addressController, bookmarkController, notesController, iphotoController})
            if (list)
                list->terminate();
        // And those of the archive and backup windows' lists (slots: no include of theirs here).
        for (QWidget *window : {smsArchive.data(), callArchive.data(), voicemailArchive.data(), smsiTunesBackup.data(),
                                calliTunesBackup.data(), voicemailiTunesBackup.data()})
            if (window)
                QMetaObject::invokeMethod(window, "endLoads", Qt::DirectConnection);
        FinishedBackups::endRunning();
        mDevice->closeBackupDBs();
    }
    deleteTempDir();
}

// --- One-time notices --------------------------------------------------------------------------

void FRWindow::showFirstBackupMessage()
{
    UserDefaults &d = UserDefaults::standard();
    if (preferenceBool(QStringLiteral("FIRST_BACKUP_DONE4")))
        return;
    // Set before showing: dismissed at once, it still counts as shown.
    d.setBool(true, QStringLiteral("FIRST_BACKUP_DONE4"));
    const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : tr("Device");
    const QString phoneClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
    const QString kinds = downloadKinds(phoneClass, mDevice && mDevice->hasiMessageCapability(),
                                        mDevice && mDevice->hasVoicemailCapability());
    // It speaks of the phone shown: it goes when that phone does (closePanelsOfGonePhone).
    mFirstLoadNotice = FRInfoPanel::runOverWindow(
        this, tr("Now Loading %1 Data").arg(deviceClass),
        tr("%1 is now loading your %2's %3. This may take several minutes the first time %4 "
           "encounters a device.")
            .arg(QStringLiteral("Quillon"), phoneClass, kinds, QStringLiteral("Quillon")),
        tr("OK"), QString(), QString());
}

void FRWindow::showFirstAppsModeMessage()
{
    UserDefaults &d = UserDefaults::standard();
    if (preferenceBool(QStringLiteral("FIRST_APPS_MODE")))
        return;
    d.setBool(true, QStringLiteral("FIRST_APPS_MODE"));
    if (preferenceBool(QStringLiteral("ALL_APPS_MODE")) || preferenceBool(QStringLiteral("DEV_ALL_APPS_MODE")))
        return;
    QString message = tr("Quillon's Apps mode provides access to the Documents folder of apps that support iTunes File "
                         "Sharing.");
    if (!gNotSoAppsMode.load())
        message += QStringLiteral(" To view the contents of all apps on your %1, click the \"Show All Apps\" checkbox.")
                       .arg(mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone"));
    // It speaks of Apps mode only: leaving the mode closes it (changeModes).
    mAppsModePanel = FRInfoPanel::runOverWindow(this, tr("Entering Apps Mode"), message, tr("OK"), QString(), QString());
}
