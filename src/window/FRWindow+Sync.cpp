// The main window's on-device edits: each edit shows at once in its list, is queued for the
// device (personal/SyncList.h) and goes on the undo stack; Apply fetches the databases, runs
// the queue on copies, restores them (personal/SyncApply.h) and waits for the device to
// restart. The queue keeps every entry until the device confirmed the restore, so a failed
// apply loses nothing the lists show as done.
//
// Apply's states (main thread):
//   idle --startDBThread--> fetching (worker: fetch, entries, checks; Cancel on)
//   fetching --entriesDone ok--> restoring (worker; Cancel off) --uploadComplete ok-->
//       idle, or waiting for the restart (sheet up, Cancel on) --reattached and loaded--> idle
//   fetching / restoring --failure or Cancel--> cancelingSync --> idle (queue as it was)
// Undo and redo are refused from startDBThread until the apply is over.

#include "FRWindow.h"

#include "LNSSourceListView.h"
#include "SourceListModel.h"
#include "TransferStatusSheet.h"
#include "backup/BackupSessionFlags.h"
#include "device/AppController.h"
#include "device/DeviceTimings.h"
#include "messages/FRMMSInfo.h"
#include "messages/SMSDataController.h"
#include "personal/CallDataController.h"
#include "personal/NotesDataController.h"
#include "platform/MainThread.h"
#include "shell/VarnekLogger.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QProgressBar>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <system_error>
#include <utility>

namespace {

constexpr int kSyncTickMs = 330;
constexpr int kProgressScale = 100; // the bar counts hundredths of the simulated seconds
constexpr int kRestartFallbackMs = 25000;
constexpr int kDeviceGone = int(0xe800002d);

// One edit on the stack. QUndoStack::push runs redo at once, which makes the edit; undo
// runs the same operation as the inverse.
class EditCommand : public QUndoCommand
{
public:
    EditCommand(const QString &text, std::function<void(bool undoing)> op) : QUndoCommand(text), mOp(std::move(op)) {}
    void redo() override { mOp(false); }
    void undo() override { mOp(true); }

private:
    std::function<void(bool undoing)> mOp;
};

FRSMSInfoPtr wholeMessage(const FRSMSInfoPtr &row)
{
    const auto part = std::dynamic_pointer_cast<FRMMSInfo>(row);
    return part && part->parent() ? part->parent() : row;
}

} // namespace

// --- Queueing ------------------------------------------------------------------------------------

void FRWindow::confirmDeleteSMS(const QList<FRSMSInfoPtr> &items)
{
    beginSheet(tr("Delete multi-part text message?"),
               tr("One or more additional parts of a selected multi-part message will also be deleted. Proceed?"),
               tr("Delete"), tr("Cancel"), QString(), [this, items](int code) {
                   if (code == 1)
                       deleteSMS(items);
               });
}

void FRWindow::deleteSMS(const QList<FRSMSInfoPtr> &items)
{
    // A part stands for its whole message, once.
    QList<FRSMSInfoPtr> messages;
    for (const FRSMSInfoPtr &row : items) {
        const FRSMSInfoPtr message = wholeMessage(row);
        if (message && !messages.contains(message))
            messages.append(message);
    }
    if (messages.isEmpty() || !queueTakesEdits())
        return;
    mUndoStack->push(new EditCommand(messages.size() == 1 ? tr("Delete Message") : tr("Delete Messages"),
                                     [this, messages](bool undoing) { queueSMSDeletion(messages, undoing); }));
}

void FRWindow::deleteCalls(const QList<FRCallInfoPtr> &calls)
{
    if (calls.isEmpty() || !queueTakesEdits())
        return;
    mUndoStack->push(new EditCommand(calls.size() == 1 ? tr("Delete Call Item") : tr("Delete Call Items"),
                                     [this, calls](bool undoing) { queueCallDeletion(calls, undoing); }));
}

void FRWindow::deleteNotes(const QList<FRNoteInfoPtr> &notes)
{
    if (notes.isEmpty() || !queueTakesEdits())
        return;
    mUndoStack->push(new EditCommand(notes.size() == 1 ? tr("Delete Note") : tr("Delete Notes"), [this, notes](bool undoing) {
        if (undoing)
            queueNoteAddition(notes, true);
        else
            queueNoteDeletion(notes, false);
    }));
}

void FRWindow::addNotes(const QList<FRNoteInfoPtr> &notes)
{
    // Notes a drop made while an apply runs queue behind the entries it applies (the apply
    // took its own copy of the queue); the list shows them as the other edits.
    if (notes.isEmpty() || mEditsRefused)
        return;
    mUndoStack->push(new EditCommand(notes.size() == 1 ? tr("Add Note") : tr("Add Notes"), [this, notes](bool undoing) {
        if (undoing)
            queueNoteDeletion(notes, true);
        else
            queueNoteAddition(notes, false);
    }));
}

void FRWindow::updateNote(const FRNoteInfoPtr &newVersion, const FRNoteInfoPtr &oldVersion)
{
    if (!newVersion || !oldVersion || !queueTakesEdits())
        return;
    mUndoStack->push(new EditCommand(tr("Edit Note"), [this, newVersion, oldVersion](bool undoing) {
        queueNoteUpdate(undoing ? oldVersion : newVersion, undoing ? newVersion : oldVersion, undoing);
    }));
}

bool FRWindow::restartAfterApply() const
{
    return mRebootRequired || gOldestProtocolOnly.load();
}

bool FRWindow::queueTakesEdits() const
{
    return !mApplying && !mEditsRefused;
}

void FRWindow::setEditsRefused(bool refused)
{
    mEditsRefused = refused;
    validateCommands();
}

void FRWindow::queueSMSDeletion(const QList<FRSMSInfoPtr> &messages, bool undoing)
{
    if (!isSMSMode())
        selectSourceListMode(QStringLiteral("SMS"));
    setRestoreMessage(tr("Preparing..."));
    SMSDataController *sms = mSmsDataController;
    for (const FRSMSInfoPtr &message : messages) {
        if (undoing) {
            if (sms)
                sms->addBackItem(message);
            mSyncList.unqueueMessageDeletion(*message);
        } else {
            if (sms)
                sms->deleteItem(message);
            mSyncList.queueMessageDeletion(message, editPhone());
        }
    }
    if (sms && undoing)
        sms->processThumbQueueOnThread();
    updateApplyButton();
}

void FRWindow::queueCallDeletion(const QList<FRCallInfoPtr> &calls, bool undoing)
{
    if (!isCallMode())
        selectSourceListMode(QStringLiteral("LOG"));
    setRestoreMessage(tr("Preparing..."));
    auto *list = dynamic_cast<CallDataController *>(callController);
    for (const FRCallInfoPtr &call : calls) {
        if (undoing) {
            if (list)
                list->addBackItem(call);
            mSyncList.unqueueCallDeletion(*call);
        } else {
            if (list)
                list->deleteItem(call);
            mSyncList.queueCallDeletion(call, editPhone());
        }
    }
    if (list)
        list->updateTable(undoing ? calls : QList<FRCallInfoPtr>());
    updateApplyButton();
}

void FRWindow::queueNoteDeletion(const QList<FRNoteInfoPtr> &notes, bool)
{
    if (!isNotesMode())
        selectSourceListMode(QStringLiteral("NOTES"));
    setRestoreMessage(tr("Preparing..."));
    if (NotesDataController *list = notesDataController())
        list->deleteNotes(notes);
    for (const FRNoteInfoPtr &note : notes)
        mSyncList.queueNoteDeletion(note, editPhone());
    updateApplyButton();
}

void FRWindow::queueNoteAddition(const QList<FRNoteInfoPtr> &notes, bool undoing)
{
    if (!isNotesMode())
        selectSourceListMode(QStringLiteral("NOTES"));
    NotesDataController *list = notesDataController();
    for (const FRNoteInfoPtr &note : notes) {
        if (list)
            list->addNote(note);
        mSyncList.queueNoteAddition(note, editPhone());
    }
    if (list)
        list->updateNoteTable(undoing ? std::optional<QList<FRNoteInfoPtr>>(notes) : std::nullopt);
    updateApplyButton();
}

void FRWindow::queueNoteUpdate(const FRNoteInfoPtr &shown, const FRNoteInfoPtr &before, bool undoing)
{
    if (!isNotesMode())
        selectSourceListMode(QStringLiteral("NOTES"));
    if (NotesDataController *list = notesDataController())
        list->updateNote(shown);
    if (undoing)
        mSyncList.unqueueNoteUpdate(shown);
    else
        mSyncList.queueNoteUpdate(shown, before, editPhone());
    updateApplyButton();
}

EditPhone FRWindow::editPhone() const
{
    if (!mDevice)
        return {};
    return {mDevice->connectedDeviceID(), mDevice->deviceInstance(), mDevice->deviceName()};
}

void FRWindow::deleteSelectedItems()
{
    if (isSMSMode() && mSmsDataController) {
        const QList<FRSMSInfoPtr> items = mSmsDataController->getSelectedItems();
        if (mSmsDataController->deleteWillAffectOthers())
            confirmDeleteSMS(items);
        else
            deleteSMS(items);
    } else if (isCallMode()) {
        if (auto *list = dynamic_cast<CallDataController *>(callController))
            deleteCalls(list->getSelectedItems());
    } else if (isNotesMode()) {
        if (NotesDataController *list = notesDataController())
            deleteNotes(list->getSelectedNotes());
    }
}

void FRWindow::updateApplyButton()
{
    if (!mApplyButton)
        return;
    mApplyButton->setVisible(!mSyncList.isEmpty() && !mApplying && !isPlayableMusicMode());
}

void FRWindow::undo()
{
    // The sheet's own text field undoes its typing; the queue waits while it is applied.
    if (mApplying || !mUndoStack)
        return;
    mUndoStack->undo();
}

void FRWindow::redo()
{
    if (mApplying || !mUndoStack)
        return;
    mUndoStack->redo();
}

// --- Apply -----------------------------------------------------------------------------------------

void FRWindow::apply()
{
    if (mApplying || mSyncList.isEmpty())
        return;
    const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
    if (mEditsRefused || gDontAllowRestoreOn40.load()) {
        beginSheet(tr("Can't Apply Changes"), tr("Quillon can't apply changes to this %1.").arg(deviceClass), tr("OK"),
                   QString(), QString(), nullptr);
        return;
    }
    if (gOldestProtocolOnly.load()) {
        beginSheet(tr("Can't Apply Changes"),
                   tr("Quillon can't apply changes to this %1. Upgrade your device's OS to make changes.").arg(deviceClass),
                   tr("OK"), QString(), QString(), nullptr);
        return;
    }
    mRebootRequired = determineifRebootRequired();
    if (!mRebootRequired) {
        startDBThread();
        return;
    }
    beginSheet(tr("Apply Changes?"),
               tr("Saving these changes requires rebooting your %1. Would you like to apply changes now?").arg(deviceClass),
               tr("Apply Changes"), tr("Cancel"), QString(), [this](int code) {
                   if (code == 1)
                       QTimer::singleShot(100, this, [this] { startDBThread(); });
               });
}

void FRWindow::joinSyncThread()
{
    if (mSyncThread.joinable())
        mSyncThread.join();
}

void FRWindow::startDBThread()
{
    if (mApplying || mSyncList.isEmpty() || !mDevice)
        return;
    mRebootRequired = determineifRebootRequired();
    mApplying = true;
    mBackFromRestartEarly = false;
    mSyncCanceled->store(false);
    // The Cancel of an earlier apply stopped its backup session; this one is wanted.
    mDevice->clearBackupCancel();
    mApplyingEntries = mSyncList.entries();
    mApplyFiles = mSyncList.filesToGet(gOldestProtocolOnly.load());
    mApplyDeviceInstance = mDevice->deviceInstance();
    mApplyDeviceID = mDevice->connectedDeviceID();
    mRestartedInstance = -1;
    mRestoring = false;
    mAppliedNoteIds.clear();
    updateApplyButton();
    initializeSyncProgress();
    if (!mRestoreMessage.isEmpty())
        showSyncStatus(mRestoreMessage);
    validateCommands();

    joinSyncThread();
    QPointer<FRWindow> self(this);
    AppController *app = mDevice;
    const QList<SyncEntry> entries = mApplyingEntries;
    const QStringList files = mApplyFiles;
    const std::shared_ptr<std::atomic<bool>> cancel = mSyncCanceled;
    try {
        mSyncThread = std::thread([self, app, entries, files, cancel] {
            const SyncApply::Outcome outcome = SyncApply::fetchAndRun(*app, entries, files, *cancel);
            MainThread::performOnMainThread([self, outcome] {
                if (self)
                    self->entriesDone(outcome);
            });
        });
    } catch (const std::system_error &error) {
        VarnekLog("Apply: no thread (%s)", error.what());
        cancelingSync(-1, false);
    }
}

void FRWindow::initializeSyncProgress()
{
    if (!mStatusSheet) {
        mStatusSheet = new TransferStatusSheet(this);
        connect(mStatusSheet, &TransferStatusSheet::cancelClicked, this, &FRWindow::cancelClicked);
    }
    mSyncProgressMax = mRebootRequired ? 56 : 18;
    mSyncProgress = 0;
    mStatusSheet->statusSheetText->setText(tr("Please wait..."));
    mStatusSheet->statusSheetIndicator->setRange(0, int(mSyncProgressMax * kProgressScale));
    mStatusSheet->statusSheetIndicator->setValue(0);
    mStatusSheet->statusFile->setText(QString());
    mStatusSheet->statusCancelButton->setText(tr("Cancel"));
    mStatusSheet->statusCancelButton->setEnabled(true);
    if (!mStatusSheet->isVisible()) {
        mStatusSheet->setWindowModality(Qt::WindowModal);
        mStatusSheet->open();
    }
    if (!mSyncProgressTimer) {
        mSyncProgressTimer = new QTimer(this);
        connect(mSyncProgressTimer, &QTimer::timeout, this, &FRWindow::updateSyncProgress);
    }
    mSyncProgressTimer->setInterval(deviceTimings().applyProgressTickMs.load());
    mSyncProgressTimer->start();
}

void FRWindow::updateSyncProgress()
{
    if (!mStatusSheet)
        return;
    mSyncProgressTimer->setInterval(deviceTimings().applyProgressTickMs.load());
    if (mSyncProgress < mSyncProgressMax) {
        mSyncProgress += kSyncTickMs / 1000.0;
        mStatusSheet->statusSheetIndicator->setValue(int(std::min(mSyncProgress, mSyncProgressMax) * kProgressScale));
        return;
    }
    // The simulated progress is spent: the bar keeps turning until the apply ends. Cancel
    // comes back only where it can still stop something: not while the phone takes the
    // databases, which no Cancel can take back.
    mSyncProgressTimer->stop();
    mStatusSheet->statusSheetIndicator->setRange(0, 0);
    mStatusSheet->statusCancelButton->setEnabled(!mRestoring);
}

void FRWindow::showSyncStatus(const QString &text)
{
    if (mStatusSheet)
        mStatusSheet->statusFile->setText(text);
}

void FRWindow::entriesDone(const SyncApply::Outcome &outcome)
{
    joinSyncThread();
    if (outcome.stage == SyncApply::Stage::Done && !outcome.cancelled && !mSyncCanceled->load()) {
        mAppliedNoteIds = outcome.newNoteIds;
        syncBackupData();
        return;
    }
    if (outcome.unmatched && !mSyncCanceled->load()) {
        showUnmatchedEdit(outcome);
        return;
    }
    if (outcome.code == SyncApply::kDatabaseTooNew && outcome.failedKind == SyncEntry::Kind::SMSToDelete)
        showUndeletableMessagesAgain();
    cancelingSync(outcome.code, outcome.wrongPassword);
}

void FRWindow::syncBackupData()
{
    // From here the phone may hold the edit: Cancel stays off until it is known whether it
    // does (the restore's report).
    mRestoring = true;
    if (mStatusSheet)
        mStatusSheet->statusCancelButton->setEnabled(false);
    if (restartAfterApply())
        mWaitingForRestart = true;
    // The rows chosen for the edits are done with: none stays selected in the list of the mode.
    const char *const list = isNotesMode() ? "noteList" : isSMSMode() ? "smsTable" : isCallMode() ? "callTable" : nullptr;
    if (auto *view = list ? findChild<QAbstractItemView *>(QLatin1String(list)) : nullptr)
        view->clearSelection();
    // The device has gone since the entries ran, or another connection (perhaps another
    // phone) has taken its place: the databases were made from the first one's, so nothing
    // is restored and the apply ends here (the queue still holds every entry).
    if (!mDevice || !mDevice->deviceConnected() || mDevice->deviceInstance() != mApplyDeviceInstance) {
        VarnekLog("Apply: the device has gone before the restore");
        mRestoring = false;
        mWaitingForRestart = false;
        cancelingSync(kDeviceGone, false);
        return;
    }
    if (!mRestoreMessage.isEmpty())
        showSyncStatus(mRestoreMessage);
    QPointer<FRWindow> self(this);
    AppController *app = mDevice;
    const QStringList files = mApplyFiles;
    const bool reboot = mRebootRequired;
    try {
        mSyncThread = std::thread([self, app, files, reboot] {
            const int code = SyncApply::restore(*app, files, reboot);
            MainThread::performOnMainThread([self, code] {
                if (self)
                    self->uploadComplete(code == 0, code);
            });
        });
    } catch (const std::system_error &error) {
        VarnekLog("Apply: no thread (%s)", error.what());
        mRestoring = false;
        mWaitingForRestart = false;
        cancelingSync(-1, false);
    }
}

void FRWindow::uploadComplete(bool ok, int code)
{
    joinSyncThread();
    mRestoring = false;
    if (!ok) {
        mWaitingForRestart = false;
        mDidWaitForRestartAndGotIt = false;
        cancelingSync(code, false);
        return;
    }
    // The device has the databases: the applied entries leave the queue, added notes take
    // their row ids, and the edits can no longer be undone here.
    mSyncList.removeApplied(mApplyingEntries);
    mApplyingEntries.clear();
    if (NotesDataController *notes = notesDataController())
        for (const auto &[made, rowid] : std::as_const(mAppliedNoteIds))
            notes->updateNoteId(made, rowid);
    mAppliedNoteIds.clear();
    mUndoStack->clear();
    if (mDevice && mDevice->connectedStatus() && mDevice->connectedDeviceID() != mApplyDeviceID) {
        // Another phone is shown in the place of the one written to: that one's end is not
        // this window's to wait for or tell.
        VarnekLog("Apply: written to a phone no longer shown; nothing is said of it");
        forgetApplyOfReplacedPhone();
        finishApply();
        return;
    }
    mAppliedToReport = true;
    if (restartAfterApply() && mDevice && mDevice->connectedStatus()
        && mDevice->deviceInstance() != mApplyDeviceInstance) {
        // Back from its restart before this report reached the window: the wait is over,
        // or ends as its lists finish loading again.
        VarnekLog("Apply: the phone was back from its restart before the restore's report");
        mWaitingForRestart = false;
        finishApply();
        // Its lists loading again end the wait; loaded already, it ends now.
        if (!mSourceList || !mSourceList->sourceModel()->anySpinning()) {
            mDidWaitForRestartAndGotIt = false;
            endWaitingSheet();
        }
        return;
    }
    if (restartAfterApply()) {
        const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
        showSyncStatus(tr("Waiting for %1...").arg(deviceClass));
        if (mStatusSheet) {
            mStatusSheet->statusCancelButton->setEnabled(true);
            mStatusSheet->statusSheetIndicator->setRange(0, 0);
        }
        if (mSyncProgressTimer)
            mSyncProgressTimer->stop();
        finishApply();
        // A Wi-Fi device came back from its restart before this reached the window.
        if (std::exchange(mBackFromRestartEarly, false))
            restartedDeviceIsBack(false);
        return;
    }
    mWaitingForRestart = false;
    mDidWaitForRestartAndGotIt = false;
    endWaitingSheet();
    finishApply();
}

void FRWindow::finishApply()
{
    mApplying = false;
    // The fetch moved the backup bar under the source list; a list still loading keeps it.
    if (!mSourceList || !mSourceList->sourceModel()->anySpinning())
        endBackupProgress();
    updateApplyButton();
    validateCommands();
    // The phone it was for left while it ran, and another is attached: that one is shown
    // now that nothing keeps the window to the one gone.
    if (mDevice && !mDevice->dev())
        QTimer::singleShot(0, this, [this] {
            if (mDevice)
                mDevice->chooseAnotherAttachedDevice();
        });
    if (mQuitAfterApply) {
        // A quit waited for this apply: ask again (queued edits that failed ask first).
        mQuitAfterApply = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

void FRWindow::endWaitingSheet()
{
    if (mSyncProgressTimer)
        mSyncProgressTimer->stop();
    if (mRestartFallbackTimer)
        mRestartFallbackTimer->stop();
    if (mStatusSheet && mStatusSheet->isVisible())
        mStatusSheet->done(0);
    if (mAppliedToReport) {
        // Whether it ends at once or after the device's restart, the apply says how it went,
        // of the phone that took it alone: never of another shown in its place, nor of a
        // connection it was not seen to come back on.
        mAppliedToReport = false;
        if (!showsAppliedPhone()) {
            VarnekLog("Apply: the phone shown is not the one seen to take the changes; nothing is said");
            return;
        }
        const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
        showInformationPanel(tr("Changes applied"), tr("The changes were written to the %1.").arg(deviceClass));
    }
}

void FRWindow::forgetApplyOfReplacedPhone()
{
    mAppliedToReport = false;
    mWaitingForRestart = false;
    mDidWaitForRestartAndGotIt = false;
    mBackFromRestartEarly = false;
    endWaitingSheet();
}

bool FRWindow::showsAppliedPhone() const
{
    if (!mDevice || !mDevice->connectedStatus() || mApplyDeviceID.isEmpty()
        || mDevice->connectedDeviceID() != mApplyDeviceID)
        return false;
    const int instance = mDevice->deviceInstance();
    return instance == mApplyDeviceInstance || instance == mRestartedInstance;
}

void FRWindow::cancelingSync(int code, bool wrongPassword)
{
    mRestoring = false;
    mAppliedToReport = false;
    mBackFromRestartEarly = false;
    endWaitingSheet();
    finishApply();
    if (mSyncCanceled->load())
        return;
    mWaitingForRestart = false;
    mDidWaitForRestartAndGotIt = false;
    const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
    if (code == 47) {
        warnPasscode();
        return;
    }
    if (code == 78) {
        showInformationPanel(tr("Firmware Not Supported"),
                             tr("Quillon was unable to perform the requested operation because this %1's firmware is too "
                                "new. Please check the Quillon website for an update.")
                                 .arg(deviceClass));
        return;
    }
    if (wrongPassword)
        VarnekLog("Apply: the backup password was not given");
    showInformationPanel(tr("%1 Failed").arg(tr("Operation")),
                         tr("Quillon was unable to perform the requested operation. Please try again or contact "
                            "customer support for help. (Error: 0x%1)")
                             .arg(QString::number(uint(code), 16)));
    // A device that has gone is set up again (which asks about the edits still queued). One
    // still here is not: setting it up afresh would empty the queue and reload the lists,
    // losing edits the lists show as made.
    if (!mDevice || !mDevice->deviceConnected())
        setupDevice();
}

void FRWindow::warnPasscode()
{
    const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
    showInformationPanel(tr("Passcode Lock Enabled"),
                         tr("Quillon was unable to perform the requested operation because the %1 has a Passcode Lock "
                            "enabled. Please try again after turning off the %2's passcode feature.")
                             .arg(deviceClass, deviceClass));
}

void FRWindow::cancelSync()
{
    // The phone is taking the databases: nothing can be stopped, and nothing is said to be.
    if (mRestoring)
        return;
    if (mStatusSheet)
        mStatusSheet->statusCancelButton->setEnabled(false);
    if (waitingForRestart() && !mApplying) {
        // The person stops waiting for the restart: the phone holds the changes all the same,
        // and the end says so. Back on its new connection (its lists loading again), that is
        // "Changes applied"; still away, they are written and it takes them as it restarts.
        const bool back = showsAppliedPhone() && mDevice->deviceInstance() == mRestartedInstance;
        const bool written = std::exchange(mAppliedToReport, back && mAppliedToReport);
        mWaitingForRestart = false;
        mDidWaitForRestartAndGotIt = false;
        endWaitingSheet();
        if (written && !back) {
            const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
            showInformationPanel(tr("Changes Written"),
                                 tr("The changes were written to the %1, which takes them in as it restarts. Quillon "
                                    "stopped waiting for it.")
                                     .arg(deviceClass));
        }
        setupDevice();
        // Nothing keeps the window to the phone away any more.
        if (mDevice)
            mDevice->chooseAnotherAttachedDevice();
        return;
    }
    mSyncCanceled->store(true);
    if (mStatusSheet)
        mStatusSheet->statusSheetIndicator->setRange(0, 0);
    // A fetch still running is told to stop; a restore is never cut short. The status line
    // drops the counts of lists the stopped backup leaves behind.
    if (mDevice && !mWaitingForRestart) {
        mDevice->cancelBackup();
        updateStatus();
    }
    if (!mSyncProgressTimer || !mSyncProgressTimer->isActive())
        endWaitingSheet();
}

// --- Quit ------------------------------------------------------------------------------------------

bool FRWindow::askAboutQuitting()
{
    if (mApplying) {
        VarnekLog("Quit waits for the apply that runs");
        mQuitAfterApply = true;
        return true;
    }
    if (mSyncList.isEmpty())
        return false;
    // The user chose Quit: the quit that answer started closes the window, which asks here.
    if (mQuitWithoutApplying)
        return false;
    if (gOldestProtocolOnly.load() || mEditsRefused || gDontAllowRestoreOn40.load()) {
        VarnekLog("Quitting drops %lld queued edits this device cannot take", static_cast<long long>(mSyncList.size()));
        return false;
    }
    mRebootRequired = determineifRebootRequired();
    const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
    const QString reboot = mRebootRequired ? tr("Saving changes requires rebooting your %1. ").arg(deviceClass) : QString();
    // Escape is Cancel: a key never quits and loses the edits.
    beginSheet(tr("Apply Changes Before Quitting?"),
               tr("You have unsaved changes. %1Would you like to apply changes now?").arg(reboot), tr("Apply Changes"),
               tr("Cancel"), tr("Quit"), [this](int code) {
                   if (code == 1) {
                       QTimer::singleShot(100, this, [this] { startDBThread(); });
                   } else if (code == -1) {
                       VarnekLog("Quitting drops %lld queued edits", static_cast<long long>(mSyncList.size()));
                       mQuitWithoutApplying = true;
                       QCoreApplication::quit();
                   }
               });
    return true;
}
