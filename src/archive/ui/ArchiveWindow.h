#pragma once
// A window beside the main one showing the messages, call history or voicemail of the
// per-device archives ("archive" windows) or of the device backups on this computer ("backup"
// windows): a source popup, search, save, print, delete with undo (archives), and the
// password that opens an encrypted backup. Six exist, one per kind and source, made by the
// main interface; each owns its list controller through an ArchiveListRole.
//
// The main window reaches it by slot name (setupWindow, refreshIfNeeded, numDevices), the
// search item asks validateSelector, the delegate calls save() at quit. Its decisions are
// archive/ArchiveWindowLogic's plain functions.
//
// Threads: main thread only. The password check runs on a thread of its own
// (backup/BackupPasswordCheck) and its follow-up comes back here; a follow-up for a backup
// that is no longer selected (compared by folder) is dropped. A backup chosen with Option gets
// its archive on the archive edit worker, and its load starts from that answer, alike.

#include "archive/ArchiveWindowLogic.h"
#include "interfaces/BackupPasswordPrompt.h"
#include "interfaces/WindowInterface.h"
#include "shell/AppDelegate.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class AppController;
class ArchiveListRole;
class BackupPasswordSheet;
class FRSearchToolbarItem;
class FRSplitViewDelegate;
class FRTableViewPrintable;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolBar;
class QUndoStack;
class TransferStatusSheet;
struct BackupPasswordCheck;

class ArchiveWindow : public QMainWindow,
                      public WindowInterface,
                      public BackupPasswordReceiver,
                      public ArchiveWindowHook
{
    Q_OBJECT
public:
    using Kind = ArchiveWindowLogic::Kind;

    ArchiveWindow(AppController *app, Kind kind, bool backup, std::unique_ptr<ArchiveListRole> role,
                  QWidget *parent = nullptr);
    ~ArchiveWindow() override;

    Kind kind() const { return mKind; }
    bool isBackup() const { return mIsBackup; }
    ArchiveListRole *role() const { return mRole.get(); }
    void setArchiveManager(QWidget *manager) { mArchiveManager = manager; }
    void setPasswordSheet(BackupPasswordSheet *sheet);
    // The main window's export engine: writes items into a folder with its own progress,
    // questions and errors (the voicemail windows' Save). Answers the files it wrote.
    using FolderSave = std::function<QStringList(const QList<DownloadItem> &items, const QString &folder)>;
    void setFolderSave(FolderSave save) { mFolderSave = std::move(save); }

    // The parts tests and the main interface look at.
    QComboBox *devicePopup() const { return mDevicePopup; }
    QUndoStack *undoStack() const { return mUndo; }
    QLabel *encryptLabel() const { return mEncryptLabel; }
    QLabel *encryptLabel2() const { return mEncryptLabel2; }
    QPushButton *encryptButton() const { return mEncryptButton; }
    QAction *deleteMenuItem() const { return mDeleteMenuItem; }
    QToolBar *toolbar() const { return mToolbar; }
    QLineEdit *searchLineEdit() const { return mSearchField; }
    QComboBox *sortPicker() const { return mSortPicker; }
    bool listShown() const;
    int loadingCount() const { return mLoading; }
    const ArchiveWindowLogic::Popup &popup() const { return mPopup; }
    // The selected source: a backup's folder or an archive's key; empty without one.
    QString selectedSourceKey() const;
    DeviceBackupPtr selectedBackup() const;
    QString selectedArchive() const;

    // ArchiveWindowHook: at quit, the divider and the selected index.
    void save() override;

public slots:
    void setupWindow();
    void refreshIfNeeded(const QString &archiveId);
    int numDevices() const;
    // The quit handler's, before the device controller goes (the list's loads use it).
    void endLoads();
    bool validateSelector(const QString &selector) const;
    void refreshForDisplayModeChange();
    void redrawList();

    // Actions.
    void deviceSelected();
    // The same with the keys held given (Option: a backup goes into its device's archive).
    void deviceSelectedWithModifiers(Qt::KeyboardModifiers modifiers);
    // The delete of the selection; `modifiers` as held (Shift: for good).
    void trash(Qt::KeyboardModifiers modifiers);
    void download();
    // Writes the selection into `path` (a file, or a folder when it is one).
    QStringList triggerSaveFile(const QString &path, QString *error = nullptr);
    void printAction();
    void savePDFAction();
    void copy();
    // The conversation order chosen (messages windows): stored, and the sidebar reordered.
    void pickSortPicker();
    void doSearch();
    void clearFindString();
    void find();
    void decryptButtonClicked();
    void flagsChanged(Qt::KeyboardModifiers modifiers);
    // An undo or redo that failed, told on the main thread once the archive answered.
    void deleteFailedOnMain(const QString &step);

public:
    // The delete itself (after any question): one transaction, written on the archive edit
    // worker; the list changes and the undo is registered only once it committed, else the
    // user is told. False when there was nothing to delete.
    bool deleteItems(bool forReal);

    // BackupPasswordReceiver: the sheet's answer.
    void setBackupPassword(const QString &password, bool remember) override;
    // The password check's follow-ups (main thread).
    void requestOnMain(const BackupPasswordCheck &check);
    void setOnMain(const BackupPasswordCheck &check);

    // WindowInterface
    void updateStatus() override {}
    void updateToolbar() override;
    void displayDownloadError(int) override {}
    void doSMSSpinner(bool) override {}
    void doCallSpinner(bool) override {}
    void doNotesSpinner(bool) override {}
    void doAddressSpinner(bool) override {}
    void doBookmarkSpinner(bool) override {}
    void doVoicemailSpinner(bool) override {}
    void updateSMSArchive() override {}
    void updateCallArchive() override {}
    void updateVoicemailArchive() override {}
    // The one-row-per-message view: the chosen message whole, its attachments beside it.
    void setSMSText(const QString &text, bool isHTML, const FRSMSInfo *smsid) override;
    void setNoteText(const FRNoteInfo *) override {}
    void updatePlaybackUI() override;
    bool isSMSMode() const override { return mKind == Kind::Messages; }
    bool isCallMode() const override { return mKind == Kind::Calls; }
    bool isNotesMode() const override { return false; }
    bool isAddressMode() const override { return false; }
    bool isBookmarkMode() const override { return false; }
    bool isPhotoMode() const override { return false; }
    bool isVoicemailMode() const override { return true; }
    bool isMusicMode() const override { return false; }
    bool isPlayableMusicMode() const override { return true; }
    bool isWatchableMode() const override { return false; }
    void setRevealDownload() override {}
    void setSendToPreview() override {}
    void setSendToEditor() override {}
    // The delayed progress sheet of printing and PDFs (ArchiveWindow+Progress.cpp): shown
    // once the work has run half a second, with Skip while message thumbnails are awaited.
    void setThreadRunning(bool running) override;
    void initiateIndeterminateProgressAfterAFewSeconds(const QString &headline) override;
    void updateProgressAfterAFewSeconds(const QString &headline) override;
    ListControllerInterface *dataController() const override;
    void setLoading(bool loading) override;
    QString selectedDeviceName() const;

signals:
    // The delete or its undo failed and nothing changed (tests watch it; the user sees a sheet).
    void deleteFailed(const QString &step);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildToolbar();
    void buildMenus();
    void buildBody();
    void setupPopup();
    // Asks for the archives' counts on a worker; a change rebuilds the popup.
    void readCountsLater(const QList<QNArchivePtr> &archives);
    // The archive popup rebuilt from the counts known now, and the list of `archiveId` loaded
    // again when it is the one shown.
    void refreshArchives(const QString &archiveId);
    void fillPopup(const ArchiveWindowLogic::Popup &popup);
    void selectIndex(int index);
    void showEncryptedNotice(bool show);
    // Makes and lists the backup's archive on a worker, then loads the backup.
    void loadBackupIntoArchive(const DeviceBackupPtr &backup);
    void storeSelectedIndex();
    int storedIndex(bool *found) const;
    QString splitKey(const char *which) const;
    QString sortKey() const;
    // The dividers placed as stored, once the list is first shown with the window's size.
    void placeSplitViewOnce();
    void restoreSplitView();
    void tellDeleteFailed(const QString &step);
    void startCheck(const QString &password, bool remember, bool setFollowUp);
    void validateToolbar();
    // The list as printed: its printable with the source's name as footer.
    std::unique_ptr<FRTableViewPrintable> printableOfList() const;
    void doInitiateIndeterminateProgress(const QString &headline);
    void setProgressHeadline(const QString &headline);
    void checkProgress();
    void cancelClicked();

    AppController *mApp;
    Kind mKind;
    bool mIsBackup;
    std::unique_ptr<ArchiveListRole> mRole;
    QPointer<QWidget> mArchiveManager;
    QPointer<BackupPasswordSheet> mPasswordSheet;
    FRSplitViewDelegate *mSplitViewDelegate;
    FolderSave mFolderSave;

    ArchiveWindowLogic::Popup mPopup;
    bool isSetup = false;
    // The dividers were placed on the shown list: only then are they the person's to keep.
    bool mSplitPlaced = false;
    int mLoading = 0;
    int mPreviousIndex = -1; // the entry shown before the popup changed
    QTimer *mProgressTimer = nullptr;
    // The delayed progress sheet.
    bool mThreadRunning = false;
    bool mIndeterminatePending = false;
    double mTimerTimes = 0;
    QTimer *mPollTimer = nullptr;
    TransferStatusSheet *mStatusSheet = nullptr;
    QUndoStack *mUndo;

    QToolBar *mToolbar = nullptr;
    QComboBox *mDevicePopup = nullptr;
    QLabel *mPickerLabel = nullptr;
    QComboBox *mSortPicker = nullptr;
    QLineEdit *mSearchField = nullptr;
    FRSearchToolbarItem *mSearchItem = nullptr;
    QAction *mSaveItem = nullptr;
    QAction *mPrintItem = nullptr;
    QAction *mDeleteItem = nullptr;
    QAction *mDeleteMenuItem = nullptr;
    QAction *mSavePDFMenuItem = nullptr;
    QAction *mPrintMenuItem = nullptr;
    QProgressBar *mProgressView = nullptr;
    QStackedWidget *mBody = nullptr;
    QWidget *mListPage = nullptr;
    QLabel *mEncryptLabel = nullptr;
    QLabel *mEncryptLabel2 = nullptr;
    QPushButton *mEncryptButton = nullptr;
};
