// The window's side of the device state: expanding for a usable device and collapsing when
// it has gone, the per-device reset and the archive question for a new device, the deferred
// data loads, the device menu's data and the questions about queued edits when the device
// goes or another is chosen, and the sheets through which device errors reach the user.

#include "FRWindow.h"

#include "ErrorSheet.h"
#include "FRInfoPanel.h"
#include "LNSSourceListView.h"
#include "SheetEnding.h"
#include "SourceListModel.h"
#include "DeferredIcon.h"
#include "FRWebView.h"
#include "NoteViewerLayout.h"
#include "device/AppListModel.h"
#include "device/AppController.h"
#include "interfaces/ListControllerInterface.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTextBrowser>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUndoStack>

namespace {
// The lists still without data load after this long unless a load error was shown.
constexpr int kLoadIfNoErrorMs = 40000;
constexpr int kAfterSheetMs = 100;
} // namespace

void FRWindow::setupDevice()
{
    VarnekLog("FRWindow: setupDevice");
    if (mSetupTimer) {
        mSetupTimer->stop();
        mSetupTimer->deleteLater();
        mSetupTimer = nullptr;
    }
    if (mDevice && mDevice->connectedStatus()) {
        mFirstTime = false;
        // Both the start-up retry and the device layer's finished set-up tell of a connection:
        // one that is still being set up is left to the device layer, which tells when it is
        // done, and each connection runs the connected path once. Run twice, it stacks a
        // second question that, left unanswered, keeps every command greyed out.
        const int instance = mDevice->deviceInstance();
        if (!mDevice->deviceSetUpFinished() || instance == mConnectedInstance) {
            VarnekLog("FRWindow: setupDevice: connection %d not ready or already shown", instance);
            return;
        }
        mConnectedInstance = instance;
        deviceConnected();
        return;
    }
    deviceDisconnected();
    if (!mFirstTime) {
        mSecondTime = true;
        updateToolbar();
        return;
    }
    // The first call comes before the device layer has looked for devices: ask again soon.
    mFirstTime = false;
    setStatusMessage(tr("Starting up..."), QStringLiteral("orange"), {});
    mSetupTimer = new QTimer(this);
    mSetupTimer->setSingleShot(true);
    connect(mSetupTimer, &QTimer::timeout, this, [this] { setupDevice(); });
    mSetupTimer->start(kSetupRetryMs);
}

void FRWindow::deviceConnected()
{
    VarnekLog("FRWindow: deviceConnected");
    if (miPhoneMightReattach && mDevice->connectedDeviceID() != mEditsDeviceID) {
        // Another device came in the place of the one the edits were made on: they name its
        // records, so they cannot go to this one. They go, as the question offered, and the
        // window shows the new device.
        VarnekLog("FRWindow: another device came while edits of the one that left were queued");
        miPhoneMightReattach = false;
        if (mReattachQuestion)
            if (auto *box = qobject_cast<QMessageBox *>(mReattachQuestion.data()))
                box->done(QDialog::Rejected);
    }
    if (miPhoneMightReattach) {
        // The device came back while the discard question was up: the edits stay.
        VarnekLog("FRWindow: deviceConnected miPhoneMightReattach");
        miPhoneMightReattach = false;
        // They were made on this very phone: they go with its new connection (Apply still
        // checks each of their rows against what the phone holds now).
        mSyncList.carryOver(editPhone());
        // The cancel the disconnect raised ended that connection's requests; the next Apply
        // belongs to this one.
        mDevice->clearBackupCancel();
        if (mReattachQuestion)
            if (auto *box = qobject_cast<QMessageBox *>(mReattachQuestion.data()))
                box->done(QDialog::Rejected);
        return;
    }

    // A new phone's data waits for its own answer, in every mode: decided before anything
    // below (the source list's mode among them) asks for a load. Nothing of an earlier
    // phone's question or answer carries over.
    const QString uid = mDevice->connectedDeviceID();
    const int instance = mDevice->deviceInstance();
    const bool iPhoneClass =
        mDevice->deviceClass() == QLatin1String("iPhone") || mDevice->hasiMessageCapability();
    // Only the owner's answer counts: an archive listed for it (made by its caches while an
    // earlier question was up) is none; one kept in the defaults is, whatever became of the
    // archive file.
    const bool askFirst = !uid.isEmpty() && iPhoneClass && !mDevice->archiveAnswered(uid);
    mArchiveAskedInstance = askFirst ? instance : -1;
    mArchiveReaskedInstance = -1;
    // Before any load opens its archive file: until the answer, that file is a cache.
    if (askFirst)
        mDevice->setArchiveQuestionPending(uid, true);

    // What the previous device left behind goes.
    configureSourceList();
    mDevice->setBackupPassword(QString(), false);
    resetListsForDeviceGeneration();
    mListsMayHoldDevice = true;
    mSyncList.clear();
    mUndoStack->clear();
    updateApplyButton();
    setEditsRefused(mDevice->editsRefused());
    refreshThings();
    validateCommands();

    mEditsDeviceID = uid;
    if (mEditsDeviceID.isEmpty()) {
        VarnekLog("Something's not right, don't open!");
        mDevice->deviceStatusChanged(AppController::kStatusDisconnected);
        return;
    }
    // Decided before anything else, whatever came first of the phone's leaving, this phone
    // and the report of the Apply's restore: another phone in the place of the one an Apply
    // wrote to ends the wait for that one, and nothing is said of its end (the report, if it
    // comes later, finds this phone shown and says nothing either).
    if ((mApplying || waitingForRestart() || mAppliedToReport) && uid != mApplyDeviceID) {
        VarnekLog("FRWindow: another phone came while an Apply of the one that left was under way");
        forgetApplyOfReplacedPhone();
    }
    // The Apply's phone is back from its restart on this connection: what the Apply wrote is
    // told of on it alone.
    if (mDidWaitForRestartAndGotIt && uid == mApplyDeviceID)
        mRestartedInstance = instance;
    if (!mDevice->deviceReachable()) {
        VarnekLog("But where'd it go?");
        // Its lists wait for its answer all the same: asked now, they load once it is back.
        if (askFirst)
            askArchive(uid, instance);
        return;
    }
    if (mDidWaitForRestartAndGotIt)
        restartedDeviceIsBack(true);
    else
        setWindowSize(true, true);
    showPlaybackControls(true);
    fixMenus();
    updateToolbar();
    mWaitingForRestart = false;

    if (!askFirst) {
        QTimer::singleShot(kLoadIfNoErrorMs, this, [this, instance] { loadDataIfNoError(instance); });
        if (mDevice->shouldArchive(uid))
            mDevice->loadBackupFromMain(Paths::backupFolder() + QLatin1Char('/') + uid);
        return;
    }
    askArchive(uid, instance);
}

bool FRWindow::keepsDeviceThatLeft() const
{
    return mApplying || waitingForRestart() || miPhoneMightReattach || !mSyncList.isEmpty();
}

bool FRWindow::awaitingArchiveAnswer() const
{
    return mArchiveAskedInstance >= 0 && mDevice && mArchiveAskedInstance == mDevice->deviceInstance();
}

void FRWindow::restartedDeviceIsBack(bool listsReload)
{
    if (listsReload) {
        // Back on a new connection: the sheet stays until the lists have loaded again (the
        // spinners' end closes it), or at most a while.
        showSyncStatus(tr("Refreshing..."));
        if (!mRestartFallbackTimer) {
            mRestartFallbackTimer = new QTimer(this);
            mRestartFallbackTimer->setSingleShot(true);
            connect(mRestartFallbackTimer, &QTimer::timeout, this, [this] {
                if (!mDidWaitForRestartAndGotIt)
                    return;
                mDidWaitForRestartAndGotIt = false;
                endWaitingSheet();
            });
        }
        mRestartFallbackTimer->start(25000);
        return;
    }
    // Back on the same connection: its lists stay as the Apply left them, so nothing is to
    // be waited for any more.
    mWaitingForRestart = false;
    mDidWaitForRestartAndGotIt = false;
    endWaitingSheet();
}

void FRWindow::wirelessDeviceCameBack()
{
    if (!waitingForRestart())
        return;
    VarnekLog("FRWindow: the device an Apply restarted is back");
    // The restore's own end has not reached the window yet: it ends the wait when it does.
    if (mApplying) {
        mBackFromRestartEarly = true;
        return;
    }
    restartedDeviceIsBack(false);
}

void FRWindow::askArchive(const QString &uid, int instance)
{
    // A second question would hide the first, which, left unanswered, keeps every command
    // greyed out. One still up for an earlier phone or connection is ended: its answer, for
    // the phone it was asked of, no longer acts.
    if (mArchiveQuestion && mArchiveQuestion->isVisible()) {
        if (mArchiveQuestion->property("instance").toInt() == instance)
            return;
        if (auto *box = qobject_cast<QMessageBox *>(mArchiveQuestion.data()))
            box->done(QDialog::Rejected);
    }
    const QString deviceClass = mDevice->deviceClass();
    const QString kinds = deviceClass == QLatin1String("iPhone") && mDevice->hasVoicemailCapability()
                              ? tr("Messages, Call Logs and Voicemails")
                              : tr("Messages and Call Logs");
    // Only a button the person pressed answers: a sheet ended otherwise (the quit closing
    // every window, the phone leaving, another question taking its place) is no "Don't
    // Archive", and the phone is asked again next time.
    auto question = std::make_shared<QPointer<QMessageBox>>();
    mArchiveQuestion = beginSheet(
        tr("Archive Data From This %1?").arg(deviceClass),
        tr("Quillon has detected a new %1. Would you like Quillon to automatically maintain an archive of all %2 "
           "from this %3?")
            .arg(deviceClass, kinds, deviceClass),
        tr("Archive"), tr("Don't Archive"), QString(), [this, uid, instance, question](int code) {
            if (!*question || !(*question)->clickedButton()) {
                VarnekLog("FRWindow: the archive question for connection %d ended unanswered", instance);
                return;
            }
            confirmArchive(code, uid, instance);
        });
    *question = qobject_cast<QMessageBox *>(mArchiveQuestion.data());
    mArchiveQuestion->setProperty("instance", instance);
}

void FRWindow::confirmArchive(int returnCode, const QString &uid, int instance)
{
    // The answer is that phone's, for that connection: once another (or none) is shown, it
    // decides nothing, and the wait it ended is the new connection's own business.
    if (!mDevice || !mDevice->connectedStatus() || mDevice->deviceInstance() != instance
        || mDevice->connectedDeviceID() != uid) {
        VarnekLog("FRWindow: the archive answer for connection %d came after its phone went", instance);
        return;
    }
    const bool archiveThis = returnCode == 1;
    QPointer<FRWindow> self(this);
    // Written by a worker, which a load of the phone shown before a switch may keep waiting
    // for a batch; the window answers meanwhile, and the lists load once the answer is in
    // (and listed, so every load archives by it).
    mDevice->writeArchiveAnswer(uid, instance, archiveThis, [self, uid, instance, archiveThis](bool written) {
        if (!self || !self->mDevice || self->mDevice->deviceInstance() != instance)
            return;
        if (self->mArchiveAskedInstance == instance)
            self->mArchiveAskedInstance = -1;
        if (written && archiveThis)
            self->mDevice->loadBackupFromMain(Paths::backupFolder() + QLatin1Char('/') + uid);
        // Asked again while shown: what its lists hold was loaded into the archive that went,
        // so they load again into the one the answer made.
        if (self->mArchiveReaskedInstance == instance) {
            self->mArchiveReaskedInstance = -1;
            self->flushBackup();
            self->refreshThings();
        }
        // Every list loads a moment later, as after any answer; voicemail, shown by a mode
        // of its own, loads now, as it would have when the phone came.
        if (self->mWindowMode.load() == Mode::Voicemail)
            self->refreshThings();
        QTimer::singleShot(kAfterSheetMs, self, [self, instance] { self->loadData(instance); });
    });
}

void FRWindow::archiveAnswerNeeded(const QString &deviceId)
{
    if (!mDevice || !mDevice->connectedStatus() || deviceId.isEmpty() || mDevice->connectedDeviceID() != deviceId)
        return;
    const bool iPhoneClass =
        mDevice->deviceClass() == QLatin1String("iPhone") || mDevice->hasiMessageCapability();
    if (!iPhoneClass || awaitingArchiveAnswer() || mDevice->archiveAnswered(deviceId))
        return;
    // As a new phone: nothing of it is archived until the answer, whatever loads meanwhile.
    const int instance = mDevice->deviceInstance();
    VarnekLog("FRWindow: the archive of the phone shown went; it is asked again");
    mDevice->setArchiveQuestionPending(deviceId, true);
    mArchiveAskedInstance = instance;
    mArchiveReaskedInstance = instance;
    askArchive(deviceId, instance);
}

void FRWindow::configureSourceList()
{
    if (!mSourceList)
        return;
    if (!mSourceListConfigured) {
        mSourceListConfigured = true;
        mSourceList->setAppearance(0);
    }
    mSourceList->expandAll();
    const QString mode =
        mSourceList->sourceModel()->modeAtFlatRow(int(preferenceInteger(QStringLiteral("LAST_SOURCE_INDEX"))));
    if (!mode.isEmpty() && mode != mSourceList->selectedMode())
        mSourceList->selectMode(mode);
}

void FRWindow::loadData(int deviceInstance)
{
    if (!mDevice)
        return;
    mDevice->clearBackupCancel();
    if (UserDefaults::standard().contains(QStringLiteral("DONT_LOAD_DATA")) || !mDevice->connectedStatus()
        || deviceInstance != mDevice->deviceInstance())
        return;
    auto missing = [](const ListControllerInterface *c) { return c && !c->hasData(); };
    if (missing(notesController))
        notesController->refreshNotes();
    if (missing(bookmarkController))
        bookmarkController->refreshBookmarks();
    // What the archive keeps waits for this phone's own answer; the answer loads it.
    if (awaitingArchiveAnswer()) {
        VarnekLog("FRWindow: the archived lists wait for the archive answer");
        return;
    }
    if (missing(addressController))
        addressController->refreshAddresses();
    if (missing(callController))
        callController->refreshCalls(true);
    if (missing(smsController))
        smsController->refreshSMS(true);
    if (missing(itunesController))
        itunesController->refreshTracks(QStringLiteral("VOICEMAIL"), false);
}

void FRWindow::loadDataIfNoError(int deviceInstance)
{
    if (mDevice && mDevice->displayedDataError())
        return;
    loadData(deviceInstance);
}

void FRWindow::flushBackup()
{
    if (mDevice)
        mDevice->flushBackup();
    if (itunesController)
        itunesController->flushTracks();
    for (ListControllerInterface *c : {notesController, callController, smsController, addressController,
                                       bookmarkController}) {
        if (c)
            c->flush();
    }
}

void FRWindow::doRefresh(bool force)
{
    if (!mDevice)
        return;
    const Mode mode = mWindowMode.load();
    if (!force && (mode == Mode::Files || mode == Mode::FileSharing)) {
        mDevice->refreshDirectories();
        return;
    }
    mSyncList.clear();
    mUndoStack->clear();
    updateApplyButton();
    flushBackup();
    if (mode == Mode::Photos && iphotoController)
        iphotoController->flushPhotos();
    const bool altHeld = QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
    if (force || (altHeld && (mode == Mode::Messages || mode == Mode::Voicemail || mode == Mode::Notes)))
        UserDefaults::standard().setBool(true, QStringLiteral("FORCE_SCAN"));
    refreshThings();
    loadData(mDevice->deviceInstance());
}

int FRWindow::itemCount(Mode mode) const
{
    const ListControllerInterface *c = nullptr;
    QString name;
    switch (mode) {
    case Mode::Photos: c = iphotoController; name = QStringLiteral("PHOTOS"); break;
    case Mode::Notes: c = notesController; name = QStringLiteral("NOTES"); break;
    case Mode::Messages: c = smsController; name = QStringLiteral("SMS"); break;
    case Mode::Calls: c = callController; name = QStringLiteral("LOG"); break;
    case Mode::Contacts: c = addressController; name = QStringLiteral("CONTACTS"); break;
    case Mode::Bookmarks: c = bookmarkController; name = QStringLiteral("WEB"); break;
    case Mode::VoiceMemos: c = itunesController; name = QStringLiteral("RECORDINGS"); break;
    case Mode::Voicemail: c = itunesController; name = QStringLiteral("VOICEMAIL"); break;
    case Mode::Music: c = itunesController; name = mCurrentMode; break;
    default: break;
    }
    return c ? c->itemCount(name) : 0;
}

void FRWindow::clearItemCounts()
{
    for (ListControllerInterface *c : {iphotoController, notesController, smsController, callController,
                                       addressController, bookmarkController, itunesController}) {
        if (c)
            c->clearItemCount();
    }
    // The extraction's own counters of contacts and bookmarks go with the lists' counts.
    if (mDevice)
        mDevice->clearItemCounts();
}

void FRWindow::resetListsForDeviceGeneration()
{
    // Every list shows one device generation: a new one (another device, or the same one
    // connected again) empties them all once, whatever the next device holds or fails to
    // load, as the controller forgets the data it kept for the generation before.
    if (!mDevice || mDevice->deviceInstance() == mListsGeneration)
        return;
    mListsGeneration = mDevice->deviceInstance();
    mListsMayHoldDevice = false;
    VarnekLog("FRWindow: the lists of device generation %d", mListsGeneration);
    closePanelsOfGonePhone();
    clearFindString();
    flushBackup();
    if (iphotoController)
        iphotoController->flushPhotos();
    clearItemCounts();
    // The new device's app list is often there before this runs (it is read as the device
    // connects): only an earlier device's goes.
    if (mAppListModel && mAppsGeneration != mListsGeneration)
        mAppListModel->setApps({});
    forgetBrowserOfEarlierConnection();
    if (mConversationView)
        NoteViewerLayout::clear(*mConversationView); // and what its page still waits for
    setNoteText(nullptr);
    if (nodeInspector)
        nodeInspector->clear();
    if (nodeIconWell)
        nodeIconWell->clear();
    updateStatus();
}

void FRWindow::closePanelsOfGonePhone()
{
    if (mFirstLoadNotice)
        mFirstLoadNotice->close();
    mFirstLoadNotice = nullptr;
}

void FRWindow::deviceDisconnected()
{
    VarnekLog("FRWindow: setupDevice deviceDisconnected");
    // No answer is awaited of a phone that has gone, whatever becomes of its question.
    mArchiveAskedInstance = -1;
    closePanelsOfGonePhone();
    if (mDevice)
        mDevice->cancelBackup();
    if (itunesController)
        itunesController->stopPlaying();
    if (mWaitingForRestart) {
        // The restart an apply asked for: the window stays as it is until the device is back.
        mDidWaitForRestartAndGotIt = true;
        return;
    }
    if (!mSyncList.isEmpty()) {
        if (mReattachQuestion)
            return; // already asked
        // The window stays as it is: reattaching the device keeps the edits.
        miPhoneMightReattach = true;
        const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
        mReattachQuestion = beginSheet(
            tr("Discard Unsaved Changes?"),
            tr("You have made changes which have not yet been applied to the %1. If you would like to apply these "
               "changes, reattach the %2 now and then click the Apply Changes button.")
                .arg(deviceClass, deviceClass),
            tr("Discard Changes"), QString(), QString(), [this](int code) {
                if (code != 1)
                    return;
                miPhoneMightReattach = false;
                mSyncList.clear();
                mUndoStack->clear();
                updateApplyButton();
                QTimer::singleShot(kAfterSheetMs, this, [this] {
                    deviceDisconnected();
                    // Nothing keeps the window to the phone that left any more.
                    if (mDevice)
                        mDevice->chooseAnotherAttachedDevice();
                });
            });
        return;
    }
    if (!mFirstTime) {
        if (mDevice && mDevice->devicesConnected())
            setStatusMessage(tr("Loading..."), QStringLiteral("orange"), {}); // another device is being chosen
        else
            setStatusMessage(tr("No Device Connected"), QStringLiteral("red"), {});
    }
    // A question about the device that has gone no longer applies.
    endSheetsForGoneDevice();
    // The collapsed window's lists are hidden, not gone: emptied now, not when the next
    // device comes. Lists fill only for a shown device: until one was, there is nothing
    // of one to empty.
    if (mListsMayHoldDevice)
        resetListsForDeviceGeneration();
    validateCommands();
    hideAllSpinners();
    if (mBackupProgress)
        mBackupProgress->hide();
    mProgressValue.store(0);
    closeup();
}

QWidget *FRWindow::beginSheet(const QString &title, const QString &message, const QString &defaultButton,
                              const QString &alternateButton, const QString &otherButton,
                              std::function<void(int code)> didEnd)
{
    auto *sheet = new QMessageBox(QMessageBox::Question, title, title, QMessageBox::NoButton, this);
    useQuestionWindowIcon(sheet);
    sheet->setInformativeText(message);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *first = sheet->addButton(defaultButton, QMessageBox::AcceptRole);
    QPushButton *second = alternateButton.isEmpty() ? nullptr : sheet->addButton(alternateButton, QMessageBox::RejectRole);
    QPushButton *third = otherButton.isEmpty() ? nullptr : sheet->addButton(otherButton, QMessageBox::DestructiveRole);
    sheet->setDefaultButton(first);
    if (second)
        sheet->setEscapeButton(second);
    // Each answer once, whether a button was pressed or the sheet was ended from outside.
    auto answered = std::make_shared<bool>(false);
    auto answer = [sheet, first, second, third, didEnd, answered] {
        if (*answered)
            return;
        *answered = true;
        QAbstractButton *pressed = sheet->clickedButton();
        // Ended from outside, no button pressed: the cancelling answer.
        const int code = !pressed ? 0 : pressed == first ? 1 : pressed == third ? -1 : 0;
        if (didEnd)
            didEnd(code);
    };
    connect(sheet, &QDialog::finished, this, answer);
    sheet->open();
    return sheet;
}

QList<QWidget *> FRWindow::attachedSheets() const
{
    QList<QWidget *> sheets;
    for (QDialog *dialog : findChildren<QDialog *>()) {
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            sheets << dialog;
    }
    return sheets;
}

void FRWindow::endSheetsForGoneDevice()
{
    QList<QPointer<QDialog>> sheets;
    for (QWidget *sheet : attachedSheets())
        sheets << static_cast<QDialog *>(sheet);
    for (const QPointer<QDialog> &dialog : sheets) {
        // Ended already, as a question another sheet asked.
        if (!dialog || !dialog->isVisible())
            continue;
        if (auto *box = qobject_cast<QMessageBox *>(dialog.data()))
            if (box->defaultButton() && box->defaultButton()->text() == tr("Quit"))
                continue;
        // The cancelling answer: a replace question's Skip would go on with a device that has
        // gone. A sheet asking a question of its own (a panel's "replace it?") is inside that
        // question's loop now, and is ended once the loop has returned.
        SheetEnding::endOnceItsQuestionsReturn(dialog);
    }
}

void FRWindow::doSwitchToDevice(const ConnectedDeviceEntry &entry)
{
    if (!mDevice)
        return;
    if (entry.uid() == mDevice->connectedDeviceID() && entry.interfaceType() == mDevice->interfaceType())
        return;
    if (mSyncList.isEmpty()) {
        mDevice->switchToDevice(entry);
        return;
    }
    beginSheet(tr("Discard Unsaved Changes?"),
               tr("You have made changes which have not yet been applied to the %1 \"%2\". Do you want to discard the "
                  "changes and switch devices?")
                   .arg(mDevice->deviceClassOrDefault(), mDevice->deviceName()),
               tr("Discard Changes"), tr("Cancel"), QString(), [this, entry](int code) {
                   if (code == 1) {
                       mSyncList.clear();
                       mUndoStack->clear();
                       updateApplyButton();
                       QTimer::singleShot(kAfterSheetMs, this, [this, entry] { doSwitchToDevice(entry); });
                   } else {
                       updateDevicesMenuSelection({});
                   }
               });
}

// --- Device menu ----------------------------------------------------------------------------

void FRWindow::updateDevicesMenuContents(const QList<ConnectedDeviceEntry> &entries)
{
    mDevicesMenu.setContents(entries, preferenceBool(QStringLiteral("USE_WIFI")));
    updateDevicesMenuSelection({});
    if (mDevice && !mDevice->devicesConnected())
        setStatusMessage(tr("No Device Connected"), QStringLiteral("red"), {});
    showDevicesMenu();
}

void FRWindow::updateDevicesMenuSelection(const ConnectedDeviceEntry &entry)
{
    QString uid = entry.uid();
    int interfaceType = entry.interfaceType();
    if (entry.isNull() && mDevice) {
        uid = mDevice->connectedDeviceID();
        interfaceType = mDevice->interfaceType();
    }
    mDevicesMenu.setSelection(uid, interfaceType);
    showDevicesMenu();
}

// --- Error reports ----------------------------------------------------------------------------

void FRWindow::reportError(const QString &title, const QString &message, long code)
{
    mErrorSheet->reportError(title, message, code);
}

void FRWindow::reportFatalError(const QString &title, const QString &message, long code)
{
    mErrorSheet->reportFatalError(title, message, code, [this](bool retry) { terminateSelected(retry); });
}

void FRWindow::reportRetryError(const QString &title, const QString &message, long code)
{
    mErrorSheet->reportRetryError(title, message, code, [this](bool retry) { terminateSelected(retry); });
}

void FRWindow::terminateSelected(bool retry)
{
    if (!retry) {
        // The ordinary quit: pending edits are asked about, the temporary folder goes.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    if (mDevice)
        mDevice->tryAgain();
}

void FRWindow::reportCantGetDirectoriesError(int code)
{
    reportError(tr("Error Connecting to Device"),
                tr("An error occurred accessing your device. Please try again or contact customer support for help."),
                code);
}

void FRWindow::reportiTunes81Required()
{
    VarnekLog("FRWindow: the device software is missing");
    reportError(tr("Error Connecting to Device"),
                tr("Quillon requires a newer version of libimobiledevice. Please update your software before using "
                   "Quillon.\n\nIf you already have the latest version of libimobiledevice installed, please reinstall "
                   "it from your distribution's packages."),
                -28);
}

void FRWindow::reportPassCodeError(int code)
{
    VarnekLog("FRWindow: the device is locked with a passcode (%x)", unsigned(code));
    // Trusted already, only locked: telling the user to trust this computer would mislead.
    if (unsigned(code) == 0xe8000096u) {
        reportError(tr("Device Locked"),
                    tr("Quillon can't make a connection to this device because it is locked with a passcode. Unlock "
                       "the device, then choose it again from File > Connected Devices."),
                    0);
        return;
    }
    reportError(tr("Device Not Trusted"),
                tr("Quillon can't make a connection to this device. Unlock the device, connect it to this computer, and "
                   "check to see if the device is displaying a message about trusting the computer."),
                0);
}

void FRWindow::reportPairingRefused(int code)
{
    VarnekLog("FRWindow: the device did not trust this computer (%x)", unsigned(code));
    reportError(tr("Device Not Trusted"),
                tr("This device has not trusted this computer. Unlock the device, tap \"Trust\" when it asks whether "
                   "to trust this computer, then choose it again from File > Connected Devices."),
                0);
}

void FRWindow::showErrorOnMain()
{
    VarnekLog("Unable to Contact Device error");
    if (gShowingError.exchange(true))
        return;
    mErrorSheet->showPanel(tr("Unable to Contact Device"),
                           tr("Quillon can't contact the device. Try waking up the device and ensuring that it's "
                              "still connected to the wireless network."),
                           true);
}

void FRWindow::showInformationPanel(const QString &title, const QString &text)
{
    mErrorSheet->showPanel(title, text);
}

void FRWindow::showInformationPanel(const QString &title, const QString &text, const QString &button1,
                                    const QString &button2, const QString &button3,
                                    std::function<void(int button)> didEnd)
{
    FRInfoPanel::runOverWindow(this, title, text, button1, button2, button3, this,
                               didEnd ? FRInfoPanel::DidEnd([didEnd](QAbstractButton *, int number) { didEnd(number); })
                                      : FRInfoPanel::DidEnd());
}
