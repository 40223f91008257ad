#pragma once
// The main window. It starts in three stages: load() when the program starts (system flags
// and the logger, before anything else logs), awakeFromNib() once the main interface exists
// (start-up preference values, the collapsed strip, then finishLaunching, which resolves the
// archive folder and starts the device layer), and the quit handler appWillTerminate(),
// which closes the device layer and deletes the per-run temporary folder.
//
// The window is collapsed to a 45-point strip while no device is shown and expands to the
// remembered height ("OPENEDHEIGHT7", 414 when never stored) when one is. The strip holds
// the status line: a coloured dot and the text the device controller composes.
//
// Device state: the controller reports every status change with setupDevice(), which
// expands the window for a usable device and collapses it when the device has gone; the
// device menu is kept as data (devicesMenu()), which the device submenu and popup show.
//
// Expanded, the window shows the source list of modes on the left (with the backup progress
// bar below it), the toolbar with the search field on top and the current mode's view. Each
// mode names its view, its toolbar set and its list controller in one table (kModes, in
// FRWindow+Modes.cpp); list controllers are reached only through ListControllerInterface
// and reach the window through WindowInterface. Divider positions are restored per mode and
// saved at quit and on device loss.
//
// Main thread only, except windowMode() and selectionIsInUserArea() (any thread: transfer
// and free-space threads read them), reportError() (any thread; it hops to the main
// thread) and the backup progress calls (any thread; the bar is drawn by a main-thread timer).

#include "device/AskedFor.h"
#include "device/DownloadItem.h"
#include "interfaces/DeviceFilesWindow.h"
#include "interfaces/FRWindowHub.h"
#include "interfaces/TransferWindow.h"
#include "interfaces/WindowInterface.h"
#include "personal/SyncApply.h"
#include "window/DevicesMenu.h"

#include <QMainWindow>
#include <QHash>
#include <QPointer>
#include <QModelIndexList>
#include <QRect>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class AppController;
class AppDelegate;
class AddressDataController;
class BookmarkDataController;
class CallDataController;
class DownloadEngine;
class DeviceRequests;
class DeviceFilesModel;
class FSNodeInfo;
class QLabel;
class QCheckBox;
class AppListModel;
class QNAppListTableView;
class ICDragDropBrowser;
class LazyFileDragData;
class TransferStatusSheet;
struct CommandState;
class QFileDialog;
class QKeySequence;
class QMenu;
class QMenuBar;
class QPushButton;
class QToolButton;
class SettingsWindow;
class ErrorSheet;
class FileHandOver;
class QNSecurityWindow;
class VKLogSubmitterSheet;
class LNSSourceListView;
class ListControllerInterface;
class PhotoLoadThread;
class iPhotoDataController;
class FRPhotoInfo;
class FRMediaTrackInfo;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolBar;
class QUndoStack;
class FRSMSInfo;
class FRCallInfo;
class QMimeData;
namespace NoteImport {
struct Note;
}
class FRViewPrintable;

class FRWindow : public QMainWindow,
                 public FRWindowHub,
                 public DeviceFilesWindow,
                 public WindowInterface,
                 public TransferWindow
{
    Q_OBJECT

public:
    static constexpr int kCollapsedHeight = 45;
    static constexpr int kMinimumWidth = 400;
    static constexpr int kMaximumExtent = 10000;
    static constexpr int kDefaultOpenedHeight = 414;
    // The first expanded window's width (no place stored yet): room for the toolbar's labels,
    // the conversation column and the messages beside it.
    static constexpr int kFirstOpenedWidth = 900;
    static constexpr int kSetupRetryMs = 1000;

    // Class load: the system flags and the process logger (file logging = "DEBUG_LOG").
    static void load();

    FRWindow(AppController *device, AppDelegate *delegate, QWidget *parent = nullptr);
    ~FRWindow() override;

    void awakeFromNib();
    // Virtual so tests can watch the state the device layer starts with.
    virtual void finishLaunching();
    void setWindowSize(bool opened, bool animate);
    // `content` moved, and shrunk where it must be, so that the window with its frame lies
    // wholly on the available part of its screen.
    QRect onScreen(const QRect &content) const;
    void initOpenHeight();
    // The first time the window opens (no size of the user's stored): as wide as
    // kFirstOpenedWidth and as tall as the whole source list needs, within the screen.
    void fitFirstOpenedWindow();
    bool opened() const override { return mOpened; }
    QString statusText() const;
    QString statusColour() const { return mStatusColour; }
    // The quit handler: quit flag, device connections, temporary folder.
    void appWillTerminate();

    // --- Modes (FRWindow+Modes.cpp) ---------------------------------------------------------
    // The mode string ("SMS", "FILE", "FILESHARING", "MUSIC", ...); "SMS" from start-up on.
    QString currentMode() const { return mCurrentMode; }
    QString subMode() const { return mCurrentMode; }
    // Chooses a mode; changeModes() then applies it (the sidebar does both).
    void setCurrentMode(const QString &mode) { mCurrentMode = mode; }
    void changeModes();
    bool isFileMode() const;
    bool isFileSharingMode() const;
    bool isRecordingsMode() const;
    // Loads the current mode's data where needed, then redraws the status line.
    void refreshThings();
    // Asks the device controller to recompose the status line.
    void updateStatus() override;
    // The list controller of the current mode, or null (Disk, Apps).
    ListControllerInterface *controllerForCurrentMode() const;
    // The view the current mode shows (its object name is the view's name: "smsView", ...).
    QWidget *currentModeView() const;

    // The seven list controllers (not owned); set before awakeFromNib.
    void setItunesController(ListControllerInterface *c) { itunesController = c; }
    void setIphotoController(ListControllerInterface *c) { iphotoController = c; }
    // The photo list, which also loads on the window's photo thread.
    void setPhotoDataController(iPhotoDataController *c);
    iPhotoDataController *photoDataController() const { return mPhotoDataController; }
    void setNotesController(ListControllerInterface *c) { notesController = c; }
    void setSmsController(ListControllerInterface *c) { smsController = c; }
    // The messages list: its models go into the conversation outline and the bubble table
    // (FRWindow+Messages.cpp); core reaches it through smsDataController().
    void setSmsDataController(SMSDataController *controller);
    SMSDataController *smsDataController() const override { return mSmsDataController; }
    void setCallController(ListControllerInterface *c) { callController = c; }
    // The calls list that names its callers through the extraction (FRWindow+Lists.cpp).
    CallListController *callDataController() const override;
    // The calls, contacts and bookmarks lists (not owned): each becomes its mode's controller
    // and its widget part joins the mode's views (FRWindow+Lists.cpp).
    void showPersonalLists(CallDataController *calls, AddressDataController *contacts,
                           BookmarkDataController *bookmarks);
    void setAddressController(ListControllerInterface *c) { addressController = c; }
    void setBookmarkController(ListControllerInterface *c) { bookmarkController = c; }
    ListControllerInterface *iphotoData() const { return iphotoController; }
    ListControllerInterface *notesData() const { return notesController; }
    ListControllerInterface *bookmarkData() const { return bookmarkController; }
    ListControllerInterface *smsData() const { return smsController; }
    ListControllerInterface *callData() const { return callController; }
    ListControllerInterface *itunesData() const { return itunesController; }
    ListControllerInterface *addressData() const { return addressController; }

    // --- Search (FRWindow+Modes.cpp) -----------------------------------------------------------
    QLineEdit *searchField() const { return mSearchField; }
    // The search field's text goes to the current mode's controller.
    void doSearch();
    void beginSearch(const QString &text);
    bool isFinding() const;
    void cancelFindString();
    void clearFindString();

    // --- Sidebar spinners (FRWindow+Modes.cpp) -------------------------------------------------
    // Shows or hides the spinner of the source-list row of `rowMode` ("SMS", "LOG", ...).
    void spinner(bool on, const QString &rowMode);
    // The backup progress bar goes, with its timer.
    void endBackupProgress();
    bool spinnerShown(const QString &rowMode) const;
    void hideAllSpinners();

    // --- Source list (FRWindow+Layout.cpp) -----------------------------------------------------
    LNSSourceListView *sourceListView() const { return mSourceList; }
    // The sidebar's tree: two groups ("Data", "Media") of rows with a "name" and a "mode".
    static QVariantList generateSourceList();
    // The sidebar chose a row: its mode becomes the current one.
    void outlineViewSelectionDidChange();
    // Selects the row of `mode` in the sidebar (which then switches to it).
    bool selectSourceListMode(const QString &mode);
    // A drop on the Notes row or the notes table (FRWindow+NoteImports.cpp): its rich text,
    // else its files, else its text become new notes in the edit queue; NO while the notes
    // load or when it holds none of these. Files and rich text are read on a worker; the
    // notes are queued in file order and notesImported() tells how many were made.
    bool addNotesFromPasteboard(const QMimeData *data);
    void addNotesFromFile(const QStringList &paths);
    // Copy To in Notes mode: the panel of note files, whose chosen files become notes.
    void chooseNoteFiles();
    void addNoteFromText(const QString &text);
    void addNoteFromRTFData(const QByteArray &rtf);
    // The Copy command: the current list's selection onto the clipboard (FRWindow+Copy.cpp).
    void copy();
    // A drop on the Disk row: an upload (FRWindow+Uploads.cpp), which posts
    // "DragMoveFinished" on every path.
    bool uploadFromPasteboard(const QStringList &files, const QString &destPath) override;
    // Files opened with the program (through the hand-over road below): uploaded into the start
    // folder of the current file area, or in Notes mode made notes as a drop on the list makes
    // them; refused (false) while a sheet or transfer runs, without a reachable device, and in
    // Notes mode while the notes load or the phone takes no edits.
    bool filesDroppedOnDock(const QStringList &files);
    // Files handed to the program (FRWindow+HandOver.cpp), by its own start or a later one:
    // taken as filesDroppedOnDock takes them, once the window is free (no copy, no command
    // waiting on the phone, no sheet up, the phone set up) and for the phone shown when they
    // came; those that came before the start chose its phone are for the phone it chose. The
    // person is told of any not taken, by name, and of the `unreadable` names at once.
    // takeHandOversFrom makes `handOver`'s files come here.
    void takeHandOversFrom(FileHandOver *handOver);
    void takeHandedOverFiles(const QStringList &files, const QStringList &unreadable = {});
    void startupDeviceChoiceMade() override;
    // Hand-overs kept until the window is free.
    int handOversKept() const { return int(mKeptHandOvers.size()); }
    // Checks and starts an upload of local files into a device folder (browser path). A file
    // whose name exists there asks Stop/Skip/Replace; Replace uploads it beside the old item,
    // which goes only once the new one is whole (DeviceReplace).
    int uploadFiles(const QStringList &files, const QString &folder);
    // "Copy To": a panel of files to copy into the selected folder (Disk and Apps modes).
    void upload();

    // --- Layout (FRWindow+Layout.cpp) ------------------------------------------------------------
    // Restores the current mode's dividers and collapses every other mode's.
    void setupSplitViews();
    // Restores (collapse NO) or saves and collapses (collapse YES) one divider.
    void collapseRestoreSplitViewDivider(bool collapse, QWidget *fixedSide, QWidget *variableSide, QSplitter *view,
                                         const QString &pref);
    QSplitter *splitViewForMode(const QString &mode) const;
    // The one-row messages layout ("useLegacySMSView2"): the message list over the chosen
    // message's text, in their own split view ("smsSide") beside the conversations, made the
    // first time it is asked for; null in the bubble layout.
    QSplitter *legacyMessageSplit();

    // --- Menus, toolbar items and validation (FRWindow+Menus.cpp) ---------------------------------
    // The menu bar in the strip; the device submenu and the device popup follow devicesMenu().
    void setupMenus();
    // Titles that name the device ("Copy To iPhone...").
    void fixMenus();
    // A new toolbar item of an identifier, with its label, tool tip, icon and command; null
    // for an identifier the toolbar does not know.
    QAction *toolbarItem(const QString &identifier);
    // Runs a command by its action name ("refresh:", "download:", ...) through its handler;
    // one without a handler is logged and reported by commandWithoutHandler. Commands other
    // parts of the program provide are registered with setCommandHandler.
    void performCommand(const QString &selector);
    void setCommandHandler(const QString &selector, std::function<void()> handler);
    bool hasCommandHandler(const QString &selector) const;
    // Whether the focused widget of this window carries out a text command ("paste:", ...).
    bool focusTakes(const QString &selector) const;
    // "About Quillon": the program's name, icon and version, beside the window.
    void showAbout();
    static QString version();
    // "Manage Archives...": the archive manager's window (not owned; null until it exists).
    void setArchiveManager(QWidget *manager);
    void showArchiveManager();
    // What the command rule reads, now; and the rule's answer for one action.
    CommandState commandState() const;
    Q_INVOKABLE bool validateSelector(const QString &action) const;
    // Enables every menu item and toolbar item by the rule.
    void validateCommands();
    QMenuBar *menuBarInStrip() const { return mMenuBar; }
    QMenu *devicesSubmenu() const { return mDevicesSubmenu; }
    QToolButton *devicePopup() const { return mDevicePopup; }
    QPushButton *connectButton() const { return mConnectButton; }
    void showDevicePopup();
    void hideConnectWithDelay();
    void doHideConnectWithDelay();
    void showLogs();
    static constexpr int kConnectDelayMs = 2100;
    // State the command rule reads that other parts of the window keep.
    // The device cannot take on-device edits (its restore speaks the current backup protocol):
    // deleting messages, calls and notes, new and changed notes and note drops are refused
    // before anything is queued. Set at each connection.
    void setEditsRefused(bool refused);
    bool editsRefused() const { return mEditsRefused; }
    // Whether a drop of notes would be taken now (the drag highlight shows only then).
    bool acceptsNoteDrops() const;
    bool notesLoadRunning() const;
    // Whether an edit may join the queue now: not while an apply runs, nor on a device that
    // cannot take edits.
    bool queueTakesEdits() const;
    // The apply under way waits for the device to restart.
    bool restartAfterApply() const;
    void setNotesLoadRunning(bool running) { mNotesLoadRunning = running; }
    void setNoteEditor(QWidget *editor) { mNoteEditor = editor; }

    // --- Printing (FRWindow+Printing.cpp) --------------------------------------------------------
    // A connected device, not the file modes, and rows in the current mode's table.
    bool isPrintable() const;
    // The printable of the current mode's list over its printing objects; null when none.
    std::unique_ptr<FRViewPrintable> viewToPrint() const;
    // The photos' printing rows with the thumbnails read so far in their "Thumb" column.
    QList<QVariantMap> photosWithPictures(QList<QVariantMap> rows) const;
    // The mode's name in the source list; "Messages with <name>" for one conversation.
    QString printoutTitle() const;
    QString currentModeName() const;
    // Print and Save as PDF of the current mode: nothing when there is nothing to print.
    void printAction();
    void savePDFAction();

    // --- Settings (FRWindow+Settings.cpp) --------------------------------------------------------
    void settings();
    SettingsWindow *settingsWindow() const;
    // A control of the settings window changed: writes every key and reacts to what changed.
    void prefsChanged();
    void debugPrefChanged(bool on);
    void appsPrefChanged(bool on);
    // Shows the archive folder in the file manager.
    void revealArchiveLocation();
    void devAppsPrefChanged();
    void toggledAdvancedMode();
    void toggledAllAppsMode();
    void pickDisconnect();
    // The one-time notices: before the first backup, and on entering Apps mode.
    void showFirstBackupMessage();
    void showFirstAppsModeMessage();
    // Start-up: the storage prompt (Alt held alone, or --choose-storage) and its panels.
    static bool chooseStorageRequested;
    static bool wantsStoragePrompt();
    void askAboutStuff();
    void pickLocation(bool temporary);
    // The archive folder for a chosen folder: "Quillon" inside it unless it is so named.
    static QString archiveFolderFor(const QString &chosen);

    // --- Copy From (FRWindow+CopyFrom.cpp) ---------------------------------------------------------
    struct CopyFromRequest
    {
        Mode mode = Mode::Other;
        // What the export engine copies (the folder panels), or the one file's data (the save
        // panels of the call log and contacts).
        QList<DownloadItem> items;
        QVariant saveData;
        bool savePanel = false;
        bool perConversation = false;
        bool hasMedia = false;
        bool hasNonMedia = false;
        bool singleMediaFile = false;
        QString defaultName;
        AskedFor asked; // the phone the items are on
    };
    void download();
    QFileDialog *beginCopyFromPanel(const CopyFromRequest &request);
    QWidget *saveOptionsView(bool withMedia);
    void updateSaveOptions(QFileDialog *panel);
    void doSaveMultiPanelDidEnd(QFileDialog *panel, int code, const CopyFromRequest &request);
    static QString extensionForFormat(int format);
    // "~/Music/From <device>" (the XDG music folder), made when missing; empty when it cannot be.
    QString musicExportDir() const;
    void iTunes();
    // "Send To Photos": the selected photos, copied into the temporary folder, then into the album.
    void iPhoto();
    // "Send To Contacts": the selected contacts as one vCard file, opened by the desktop.
    void AddressBook();

    // --- Toolbar (FRWindow+Toolbar.cpp) ----------------------------------------------------------
    // The toolbar with its default items: New Folder, Copy To, Copy From, Delete, a separator,
    // Settings, a flexible space and the search field.
    void setupToolbar(QWidget *parent);
    void updateToolbar() override;
    // The Backups item in the variant the backup folder calls for: the backups menu, or the
    // help for a folder the system refuses.
    void updateBackupsItem();
    // The items show their labels only while all of them fit the toolbar's width with their
    // labels; icons alone otherwise.
    void fitToolbarLabels();
    void removeThese(const QStringList &remove, const QStringList &butNotThese);
    int indexOfToolbarItemWithIdentifier(const QString &identifier) const;
    QStringList toolbarIdentifiers() const;

    // --- Archive and backup windows, backup progress (FRWindow+Archives.cpp) -------------------
    // The six auxiliary windows (not owned; null until they exist). They answer the slots
    // "setupWindow()", "refreshIfNeeded(QString)" and "numDevices()" by name.
    void setArchiveWindows(QWidget *sms, QWidget *calls, QWidget *voicemail);
    void setBackupWindows(QWidget *sms, QWidget *calls, QWidget *voicemail);
    // Makes the six windows (through the two calls above) the first time one is needed: a
    // command that shows one, the archive list being read, or makeArchiveWindows(). Null:
    // none is made from here on.
    void setArchiveWindowMaker(std::function<void()> make);
    // Makes them now unless they are made (or nothing makes them); a backup refresh asked for
    // before they existed follows.
    void makeArchiveWindows();
    void showArchives();
    void showBackups();
    void showMessageArchives();
    void showCallArchives();
    void showVoicemailArchives();
    void showMessageiTunesBackup();
    void showCalliTunesBackup();
    void showVoicemailiTunesBackup();
    QProgressBar *backupProgress() const { return mBackupProgress; }
    bool backupProgressTimerRunning() const;
    void startBackupProgressTimer();
    void doSetBackupProgressMax(double max);
    void doSetBackupProgressValue();
    // Brings the window to the front.
    void showMe();
    // The manual: none is shipped, so nothing happens.
    void help();

    // --- Device state (FRWindow+DeviceState.cpp) ---------------------------------------------
    void deviceConnected();
    void deviceDisconnected();
    const DevicesMenu &devicesMenu() const { return mDevicesMenu; }
    // The sidebar as a device is shown: every group expanded, the row of "LAST_SOURCE_INDEX"
    // selected.
    void configureSourceList();
    // Loads every list still without data, when `deviceInstance` is still the device's and
    // "DONT_LOAD_DATA" is absent.
    void loadDataIfNoError(int deviceInstance);
    // Forgets the fetched backup and every list's data.
    void flushBackup();
    // Once for each device generation (at a disconnect, a switch, a reconnection): every
    // list, count, search and shown item of the device before is emptied.
    void resetListsForDeviceGeneration();
    // Reloads: in Disk and Apps modes (force NO) the browser; otherwise drops every list's
    // data and the queued edits and loads again ("FORCE_SCAN" with force or Alt held).
    void doRefresh(bool force);
    // A device chosen in the device menu or popup; the current one again does nothing.
    void doSwitchToDevice(const ConnectedDeviceEntry &entry);
    // The archive question is on the window (null when not).
    QWidget *archiveQuestion() const { return mArchiveQuestion; }
    // Queued on-device edits: the discard questions ask about them (FRWindow+Sync.cpp fills it).
    const SyncList &syncList() const { return mSyncList; }
    void setSyncList(const SyncList &edits) { mSyncList = edits; updateApplyButton(); }
    // A window-modal question with up to three buttons. `didEnd` receives 1 for the default
    // button, 0 for the alternate, -1 for the other (also Escape: the alternate's answer when
    // there is one, else the default's).
    QWidget *beginSheet(const QString &title, const QString &message, const QString &defaultButton,
                        const QString &alternateButton, const QString &otherButton,
                        std::function<void(int code)> didEnd);
    // The window-modal dialogs on the window (a device going away ends them with their
    // cancelling answer, except a question that offers "Quit").
    QList<QWidget *> attachedSheets() const;

    // The load-error alert's text for a code: empty when none shows (a lost connection while
    // the device is still reachable). `tryAgain` tells whether it offers "Try Again".
    struct DownloadErrorText
    {
        QString message;
        bool tryAgain = false;
    };
    static DownloadErrorText downloadErrorText(int code, const QString &deviceClass, const QString &kinds,
                                               bool reachable, bool spaceReported);
    // "Contacts, Notes and Bookmarks" and so on, from the device's class and capabilities.
    static QString downloadKinds(const QString &deviceClass, bool hasiMessage, bool hasVoicemail);
    // The name of one kind in the alert.
    static QString downloadKind(LoadKind kind);

    // --- Launch on attach (FRWindow+HelperApp.cpp) --------------------------------------------
    // Installs, registers and starts QuillonHelper; stops, unregisters and deletes it.
    void setupHelperApp();
    void unsetupHelperApp();
    // "AUTOLAUNCH" on: setupHelperApp, off: unsetupHelperApp. Start-up and the setting call it.
    void stopOrStartAutoLaunch();

    // --- Send-to (FRWindow+SendTo.cpp) ----------------------------------------------------------
    // Notes to the mail composer (a message each, or one mailbox file) or the text editor;
    // photos into the "<device class> Photos" album in the pictures folder. Media reach their
    // playlist through setSendToiTunes.
    void tigerSendToMail(const QList<std::shared_ptr<FRNoteInfo>> &notes);
    bool sendToMail(const QList<std::shared_ptr<FRNoteInfo>> &notes);
    bool sendToTextEdit(const QList<std::shared_ptr<FRNoteInfo>> &notes);
    bool sendToPhotos(const QStringList &paths);
    QString sendToDeviceClass() const;
    // The next transfer's files go, once it succeeded, to the playlist (media, Voice Memos,
    // Voicemail) or the album (Photos), by the mode the window is in now.
    void setSendToiTunes();

    // --- Diagnostics (FRWindow+SendLogs.cpp) ----------------------------------------------------
    // Shows the sheet that sends the logs to support (made on first use).
    void sendLogs();
    VKLogSubmitterSheet *logSubmitter() const;

    // --- Error reports (FRWindow+DeviceState.cpp) ---------------------------------------------
    // The error sheet with one "OK" button; any thread. A code of 0 adds no code line.
    void reportError(const QString &title, const QString &message, long code) override;
    // The same with "Quit" (and "Retry"): Quit ends the program, anything else asks the
    // controller to try the device again (terminateSelected). Any thread.
    void reportFatalError(const QString &title, const QString &message, long code);
    void reportRetryError(const QString &title, const QString &message, long code);
    void terminateSelected(bool retry);
    ErrorSheet *errorSheet() const { return mErrorSheet; }

    // --- On-device edits, Apply and the restart wait (FRWindow+Sync.cpp) ----------------------
    // Each edit shows at once in its list, queues what Apply must do to the device and goes
    // on the undo stack (whose undo puts the list and the queue back). Only the device's own
    // rows are queued; archive-only rows change the list alone.
    void deleteSMS(const QList<std::shared_ptr<FRSMSInfo>> &items);
    // Asks first when parts of a selected multi-part message would go too.
    void confirmDeleteSMS(const QList<std::shared_ptr<FRSMSInfo>> &items);
    void deleteCalls(const QList<std::shared_ptr<FRCallInfo>> &calls);
    void deleteNotes(const QList<std::shared_ptr<FRNoteInfo>> &notes);
    void addNotes(const QList<std::shared_ptr<FRNoteInfo>> &notes);
    void updateNote(const std::shared_ptr<FRNoteInfo> &newVersion, const std::shared_ptr<FRNoteInfo> &oldVersion);
    // The list's Delete command ("trash:" outside the file modes): the selection of the
    // messages, calls or notes list.
    void deleteSelectedItems();
    // The Delete command in Photos and Voice Memos mode: after the question, the selected
    // photos (through the camera) or voice memos leave the device (FRWindow+MediaDeletes.cpp).
    void trashMediaSelection();
    // The camera link reloaded the photo list: a deletion's wait ends.
    void photoListReloadedAfterDeletion();
    void updateApplyButton();
    QPushButton *applyButton() const { return mApplyButton; }
    QUndoStack *undoStack() const { return mUndoStack; }
    void setRestoreMessage(const QString &message) { mRestoreMessage = message; }
    QString restoreMessage() const { return mRestoreMessage; }
    // The Apply Changes button: refused for devices that cannot take edits, asked first
    // when the device must restart, then startDBThread.
    void apply();
    bool determineifRebootRequired() const { return mSyncList.determineifRebootRequired(); }
    // Fetch, entries on copies, checks, restore; the status sheet shows it. The queue keeps
    // every entry until the device confirmed the restore.
    void startDBThread();
    bool applying() const { return mApplying; }
    bool waitingForRestart() const { return mWaitingForRestart || mDidWaitForRestartAndGotIt; }
    // The phone shown holds what the last Apply wrote: its own phone, on the connection the
    // edit went over or the one it came back on from its restart.
    bool showsAppliedPhone() const;
    // Another phone is shown in the place of the one an Apply wrote to: the wait for that
    // one ends, and nothing is said of its end.
    void forgetApplyOfReplacedPhone();
    // The stack's undo and redo; refused while an apply runs (the queue is being applied).
    void undo();
    void redo();
    // The note editor (new note, or the one note selected): OK queues it.
    void editSheet(const std::shared_ptr<FRNoteInfo> &note);
    QWidget *noteEditor() const { return mNoteEditor; }

    // FRWindowHub
    // Asks before quitting with queued edits (YES: the quit waits for the answer), and
    // makes a quit wait for an apply that runs.
    bool askAboutQuitting() override;
    void closeup() override;
    void setStatusMessage(const QString &text, const QString &status, const QString &deviceName) override;
    void reportiTunes81Required() override;
    // Any thread; the commands are validated anew on the main thread.
    void setThreadRunning(bool running) override;
    void initiateIndeterminateProgressAfterAFewSeconds(const QString &headline) override;
    void loadArchiveWindows() override;
    void setupDevice() override;
    void updateDevicesMenuContents(const QList<ConnectedDeviceEntry> &entries) override;
    void updateDevicesMenuSelection(const ConnectedDeviceEntry &entry) override;
    void loadData(int deviceInstance) override;
    // The device asks for a full reload (a Wi-Fi phone back after a long absence): queued
    // edits are never dropped without the person's word, as with the refresh command.
    void doRefresh() override { refresh(false); }
    // The Wi-Fi device shown is back from away: an Apply that waits for its restart ends.
    void wirelessDeviceCameBack() override;
    bool keepsDeviceThatLeft() const override;
    void showErrorOnMain() override;
    void reportPassCodeError(int code) override;
    void reportPairingRefused(int code) override;
    void showInformationPanel(const QString &title, const QString &text) override;
    void showInformationPanel(const QString &title, const QString &text, const QString &button1, const QString &button2,
                              const QString &button3, std::function<void(int button)> didEnd) override;
    // The photo-loading thread (FRWindow+Photos.cpp): the photo list loads on it; a stop
    // waits for it, bounded, before the device changes.
    void stopPhotosThread() override;
    void loadPhotosOnThread();
    bool photosThreadRunning() const;
    // The device's photos changed: the photo list is emptied and, in Photos mode, loaded again.
    void refreshPhotos();
    void refreshBackupWindows() override;
    void setBackupProgressMax(double max) override;
    void setBackupProgressValue(double value) override;

    // WindowInterface
    void displayDownloadError(int code) override;
    void displayLoadError(int code, LoadKind failed) override;
    void doSMSSpinner(bool on) override;
    void doCallSpinner(bool on) override;
    void doNotesSpinner(bool on) override;
    void doAddressSpinner(bool on) override;
    void doBookmarkSpinner(bool on) override;
    void doVoicemailSpinner(bool on) override;
    void updateSMSArchive() override;
    void updateCallArchive() override;
    void updateVoicemailArchive() override;
    void archiveAnswerNeeded(const QString &deviceId) override;
    void setSMSText(const QString &html, bool isHTML, const FRSMSInfo *smsid) override;
    void setNoteText(const FRNoteInfo *note) override; // FRWindow+Notes.cpp
    void editNote(const std::shared_ptr<FRNoteInfo> &note) override;
    void explainNoteNotEditable() override;
    bool checkForFileType(const QString &path) const override;
    NotesDataController *notesDataController() const override;
    CallListController *itunesDataController() const override;
    void updatePlaybackUI() override;
    // The play, previous and next buttons: shown (YES) only in the modes that play.
    void showPlaybackControls(bool show);
    bool isSMSMode() const override;
    bool isCallMode() const override;
    bool isNotesMode() const override;
    bool isAddressMode() const override;
    bool isBookmarkMode() const override;
    bool isPhotoMode() const override;
    bool isVoicemailMode() const override;
    bool isMusicMode() const override;
    bool isPlayableMusicMode() const override;
    bool isWatchableMode() const override;
    // What the export engine does with the files of the transfer the list starts next.
    void setRevealDownload() override;
    void setSendToPreview() override;
    void setSendToEditor() override;
    ListControllerInterface *dataController() const override { return smsController; }
    // Only archive windows load archives.
    void setLoading(bool) override {}
    void showBackupsAccessHelp() override;

    // DeviceFilesWindow
    Mode windowMode() const override { return mWindowMode.load(); }
    bool selectionIsInUserArea() const override { return mSelectionInUserArea.load(); }
    int itemCount(Mode mode) const override;
    QString subModeName() const override;
    void clearItemCounts() override;
    void reportCantGetDirectoriesError(int code) override;
    // The app list does not exist yet: nothing to redraw.
    void reloadData() override;
    void reloadPending() override;
    void appsChanged() override;                     // FRWindow+Apps.cpp
    void appIconFetched(const QString &bundleId) override;

    // --- Transfers: progress, cancel, the export engine (FRWindow+Transfers.cpp) -------------
    // The export engine every list copies through (see device/DownloadEngine.h).
    QStringList downloadFiles(const QList<DownloadItem> &items, const QString &path, bool makeUnique,
                              bool atRoot) override;
    DownloadEngine *downloadEngine() const { return mDownloadEngine; }
    // TransferWindow
    bool running() const override;
    void startTransferProgress(const QString &headline) override;
    void askReplace(const QString &title, const QString &text, const QStringList &buttons,
                    std::function<void(int button)> answer) override;
    // Starts the 0.05 s poll that shows, updates and closes the status sheet.
    void waitForThreadToFinish(const QString &headline);
    // One tick of the poll.
    void checkForFinished();
    void doInitiateIndeterminateProgress(const QString &headline);
    void updateProgressAfterAFewSeconds(const QString &headline) override;
    void cancelIndeterminateProgressAfterAFewSeconds() { mThreadRunning.store(false); }
    void cancelClicked();
    // Whether the sheet's button may stop the work `headline` names.
    bool pdfCancellable(const QString &headline) const;
    TransferStatusSheet *statusSheet() const { return mStatusSheet; }

    // --- The browser's inspector (FRWindow+ItemDescription.cpp) ---------------------------------------
    QWidget *setupInspector(QWidget *parent);
    // Shows the one selected item's icon and description; a null `size` asks the size worker
    // (the text says "Calculating..." until updateStatusTextWithSize brings it).
    void setStatusWithSize(const QString &size);
    // The size worker's result for `path` (browser path); shown only while it is selected.
    void updateStatusTextWithSize(const QString &path, const QString &size);
    // "/" for column 0, else the folder column `column` shows.
    QString fsPathToColumn(int column) const;
    // The inspector text: bold labels, the values escaped (names come from the device).
    static QString attributedInspectorStringForFSNode(const FSNodeInfo &node, const QString &size);
    QLabel *inspectorText() const { return nodeInspector; }

    // --- The app list of Apps mode (FRWindow+Apps.cpp) ------------------------------------------
    // Made by the layout in the left pane of Apps mode, under the "Show All Apps" box;
    // choosing an app opens its container.
    QWidget *setupAppList(QWidget *parent);
    // The box shows on devices that can open every app's container (and not while the
    // developer setting lists every app anyway), ticked as "ALL_APPS_MODE" says.
    void showAllAppsBox();
    QCheckBox *allAppsBox() const { return mAllAppsBox; }
    QNAppListTableView *appList() const { return mAppList; }
    AppListModel *appListModel() const { return mAppListModel; }
    void appListSelectionChanged();
    // Apps mode: the app chosen in the list has its container open, so what is made or copied
    // there has its place (the commands that do so are offered only then).
    bool chosenAppContainerOpen() const;
    // Another phone, or this one connected again: the browser forgets the files it showed,
    // and Apps mode starts as a first visit does, with no app chosen and no files.
    void forgetBrowserOfEarlierConnection();

    // --- The file browser and its commands (FRWindow+Browser.cpp) ------------------------------
    void setupFileBrowser(ICDragDropBrowser *browser);
    ICDragDropBrowser *fileBrowser() const { return fsBrowser; }
    DeviceFilesModel *filesModel() const { return mFilesModel; }
    // Lists `folder` (browser path) again and selects `selectFile` once it is listed.
    void refreshPath(const QString &folder, const QString &selectFile);
    void browserSelectionChanged();
    // The one reading of the browser's selection every command takes: the items selected in
    // the last column that has a selection, in their visible order.
    QModelIndexList selectedBrowserIndexes() const;
    QStringList getSelectedElements() const;
    QString getSelectedDir() const;
    // A double click on a browser row (or the inspector's icon): a file is copied into the
    // temporary folder and opened; a folder is opened by the browser itself.
    void browserDoubleClick();
    void openDeviceItem(const QString &path);
    // The data of a drag of device items (browser paths) out to the desktop, copied only once
    // a target asks for it.
    LazyFileDragData *deviceItemsDragData(const QStringList &paths);
    // Refresh (force NO) and Reload Attachments (force YES): each asks before a refresh that
    // would drop queued on-device edits.
    void refresh(bool force = false);
    void newFolder();
    // The name sheet of New Folder, once a worker found the first free "Untitled Folder" in
    // `folder` of the phone `asked`.
    void askNewFolderName(const QString &proposal, const AskedFor &asked, const QString &folder);
    // The commands below without `asked` are asked of the phone chosen now (in the selected
    // folder); with it, of the phone the person chose them on, and not at all once it is gone.
    void makeNewFolder(const QString &typed);
    void makeNewFolder(const QString &typed, const AskedFor &asked, const QString &folder);
    void rename();
    void doRename(const QString &oldPath, const QString &newPath);
    void doRename(const QString &oldPath, const QString &newPath, const AskedFor &asked);
    void trash();
    // "Permanently Delete Selection?" for `count` items; `erase` runs on "Delete".
    void askToDeletePermanently(int count, std::function<void()> erase);
    // The deletions of Photos and Voice Memos mode, on the phone the items were chosen on.
    void erasePhotos(const QList<std::shared_ptr<const FRPhotoInfo>> &photos, const AskedFor &asked);
    void eraseMemos(const QList<std::shared_ptr<FRMediaTrackInfo>> &memos, const AskedFor &asked);
    // A media deletion begins (main thread, before its worker): its own Cancel, the
    // "Deleting..." sheet. It ends with mediaDeleteEnded, unless Cancel ended it first.
    std::shared_ptr<std::atomic<bool>> mediaDeleteStarts();
    void mediaDeleteEnded(const std::shared_ptr<std::atomic<bool>> &stop);
    // The answer to a deletion's code: nothing for 0, else its error sheet.
    void reportDeleteCode(int code, int missed, int items);
    // The delete question's answer (1: Delete).
    void askEraseSelected(int returnCode, const QStringList &items);
    void askEraseSelected(int returnCode, const QStringList &items, const AskedFor &asked);
    void doEraseSelected(const QStringList &items, const AskedFor &asked);
    // A move dropped inside the browser; posts "DragMoveFinished" when handled.
    void doMoveFiles(const QStringList &paths, const QString &folder);
    int moveFiles(const QStringList &paths, const QString &folder);
    // An upload asked of the phone `asked` (the Copy To panel's: the phone it was opened on).
    int uploadFiles(const QStringList &files, const QString &folder, const AskedFor &asked);
    // The same checks again after a replace sheet's Skip or Replace, with its answers kept.
    int checkUpload(const QStringList &files, const QString &folder, const AskedFor &asked);
    // The replace question for `file`, then the checks again with its answer.
    void askUploadReplace(const QStringList &files, const QString &file, const QString &folder, const AskedFor &asked);
    // The copy's start once a worker's checks found room and no name to ask about.
    void startUpload(const QStringList &files, const QString &folder, uint64_t total, const AskedFor &asked);
    // Another copy (to or from the phone) holds the window's one transfer; a sheet alone, or
    // a command waiting on the phone, does not.
    bool copyUnderWay() const;
    // A Copy To that cannot run now: said, never dropped.
    void sayCopyToWaits();
    // Where a Copy To asked now goes: the folder the browser shows (the one chosen, else that
    // of the rows chosen), "/" with nothing chosen.
    QString folderShown() const;
    int checkMove(const QStringList &paths, const QString &folder, const AskedFor &asked);
    // The hand-overs kept, the first ones first, as long as the window is free.
    void takeKeptHandOvers();
    void lookForTheWindowToBeFree();
    bool busyForHandOver() const;
    // A command the person answered for (a question, a file panel) starts `delayMs` later,
    // once its sheet has gone; a hand-over that comes meanwhile waits for it.
    void startAnswered(int delayMs, std::function<void()> command) override;
    void takeHandOverNow(const QStringList &files);
    void sayHandOverNotTaken(const QString &title, const QString &why, const QStringList &files);
    // A command waiting on the phone: the status sheet shows `headline` (after its usual
    // moment) until every waiting command has settled, unless a copy holds the sheet already.
    // The answer is the Cancel the command's loops test (AskedFor::stop): one for all the
    // commands under one sheet, a new one for the first command after it.
    std::shared_ptr<std::atomic<bool>> commandWaits(const QString &headline);
    void commandSettled();
    // A file command's device request (DeviceRequests), shown pending while it waits;
    // `settle` runs on the main thread whatever becomes of it, before `apply`.
    template <typename Result>
    void askDevice(const AskedFor &asked, const QString &headline, std::function<Result()> request,
                   std::function<void(Result)> apply, Result failed, std::function<void()> settle = {});
    // Whether the phone and connection `asked` of are still the chosen ones (logged when not).
    bool stillAskedOf(const AskedFor &asked, const char *what) const;
    // Whether the file browser still shows what `asked` was asked of: the phone, its
    // connection, the mode and (Apps mode) the app chosen.
    bool browserShows(const AskedFor &asked) const;

signals:
    // A drop's notes were made and queued (possibly none).
    void notesImported(int count);
    // A command reached no handler, or a text command no widget that takes it.
    void commandWithoutHandler(const QString &selector);

protected:
    // A sheet that opens or ends changes what may run: the commands are validated again then
    // (watched from the moment each dialog of the window is first shown).
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The load-error alert naming `kinds`.
    void showDownloadError(int code, const QString &kinds);
    void importNotes(std::function<QList<NoteImport::Note>()> read);
    void queueSMSDeletion(const QList<std::shared_ptr<FRSMSInfo>> &items, bool undoing);
    // An Apply found the device's messages database too new to write: its queued deletions
    // leave the queue and the messages show again.
    void showUndeletableMessagesAgain();
    void queueCallDeletion(const QList<std::shared_ptr<FRCallInfo>> &calls, bool undoing);
    void queueNoteDeletion(const QList<std::shared_ptr<FRNoteInfo>> &notes, bool undoing);
    void queueNoteAddition(const QList<std::shared_ptr<FRNoteInfo>> &notes, bool undoing);
    // `shown` is the version the list shows after the edit, `before` the one it replaces.
    void queueNoteUpdate(const std::shared_ptr<FRNoteInfo> &shown, const std::shared_ptr<FRNoteInfo> &before,
                         bool undoing);
    // The phone the edits made now are made on: the device and its connection.
    EditPhone editPhone() const;
    // An Apply refused an edit before writing anything: the person is told which, and why.
    void showUnmatchedEdit(const SyncApply::Outcome &outcome);
    void initializeSyncProgress();
    void updateSyncProgress();
    void showSyncStatus(const QString &text);
    void entriesDone(const SyncApply::Outcome &outcome);
    void syncBackupData();
    void uploadComplete(bool ok, int code);
    void endWaitingSheet();
    void cancelingSync(int code, bool wrongPassword);
    void cancelSync();
    void warnPasscode();
    void finishApply();
    void joinSyncThread();
    // Cancels the copies under way and ends the browser's listing, waiting for their threads:
    // they reach this window and the device controller, so they end before either goes.
    void endCopiesAndListing();

    void buildStrip();
    void registerCommandHandlers();
    void focusSearchField();
    void sendToFocus(const QString &selector);
    // An enabled command found nothing to act on: logged and reported like a missing handler.
    void nothingToDo(const QString &selector);
    void buildDeviceArea(QWidget *area);
    void buildModeViews();
    QWidget *modeView(const QString &name) const;
    void showModeView();
    void setSpinnerOfKind(bool on, const QString &rowMode);
    QList<QWidget *> archiveWindowsFor(bool backups) const;
    // The archive question, for the phone and generation it is asked of; its answer acts only
    // while they are still the ones shown.
    void askArchive(const QString &uid, int instance);
    void continueLaunching();
    QString deviceWord() const;
    QAction *addCommand(QMenu *menu, const QString &title, const QString &selector, const QKeySequence &key);
    QAction *addCommand(QMenu *menu, const QString &title, const QString &selector);
    void showDevicesMenu();
    void triggerSaveFile(Mode mode, const QString &fileName);
    void triggerDownloadFiles();
    void confirmArchive(int returnCode, const QString &uid, int instance);
    // A new phone's data waits for its own answer to the archive question: nothing of it is
    // loaded while the question asked of this generation is unanswered.
    bool awaitingArchiveAnswer() const;
    // The wait for a device that restarts after an Apply is over: it is back (a new connection
    // whose lists load again, or a Wi-Fi device back from away whose lists stay).
    void restartedDeviceIsBack(bool listsReload);
    // What a phone's window showed of that phone alone goes with it (the first-load notice).
    void closePanelsOfGonePhone();
    void endSheetsForGoneDevice();

    AppController *mDevice;
    AppDelegate *mDelegate;
    bool mOpened = false;
    QRect mOpenedRect;
    bool mPlaceDividersOnResize = false; // the expansion's size has not reached the dividers yet
    bool mFirstTime = true;
    bool mSecondTime = false;
    std::atomic<bool> mThreadRunning{false}; // workers clear it
    bool miPhoneMightReattach = false;
    QString mEditsDeviceID; // the device whose lists the queued edits were made on
    int mListsGeneration = 0; // the device generation the lists were last emptied for (0: none yet)
    int mAppsGeneration = 0;  // the device generation of the app list shown
    int mAppChosenGeneration = 0; // the device generation an app was last chosen on (0: none chosen)
    bool mListsMayHoldDevice = false; // a device was shown since the lists were last emptied
    bool mSourceListConfigured = false;
    SyncList mSyncList;
    QUndoStack *mUndoStack = nullptr;
    QPushButton *mApplyButton = nullptr;
    QString mRestoreMessage;
    bool mApplying = false;
    bool mRebootRequired = false;
    bool mWaitingForRestart = false;
    bool mDidWaitForRestartAndGotIt = false;
    bool mQuitAfterApply = false;
    bool mAppliedToReport = false; // the device confirmed an apply: say so once its sheet ends
    bool mQuitWithoutApplying = false; // the quit question was answered Quit
    std::shared_ptr<std::atomic<bool>> mSyncCanceled = std::make_shared<std::atomic<bool>>(false);
    QList<SyncEntry> mApplyingEntries; // the snapshot the running apply works on
    QStringList mApplyFiles;
    int mApplyDeviceInstance = -1; // the connection the entries ran against
    QString mApplyDeviceID; // the phone the running (or last) apply writes to
    int mRestartedInstance = -1; // the connection that phone came back on after its restart
    bool mRestoring = false; // the databases are being written to the phone: Cancel is off
    QList<QPair<qint64, qint64>> mAppliedNoteIds;
    double mSyncProgress = 0;
    double mSyncProgressMax = 18;
    QTimer *mSyncProgressTimer = nullptr;
    QTimer *mRestartFallbackTimer = nullptr;
    std::thread mSyncThread;
    QPointer<QWidget> mArchiveQuestion;
    int mArchiveAskedInstance = -1; // the generation whose archive answer is awaited (-1: none)
    // The generation asked again after its archive went while it was shown: its lists, loaded
    // before, load again once answered (-1: none).
    int mArchiveReaskedInstance = -1;
    bool mBackFromRestartEarly = false; // a Wi-Fi device was back before its restore was confirmed
    QPointer<QWidget> mFirstLoadNotice; // "Now Loading ... Data" while it is up
    QPointer<QWidget> mReattachQuestion;
    bool mLaunched = false;
    QWidget *mStrip = nullptr;
    QMenuBar *mMenuBar = nullptr;
    QMenu *mDevicesSubmenu = nullptr;
    QToolButton *mDevicePopup = nullptr;
    QPushButton *mConnectButton = nullptr;
    QAction *mDebugMenuItem = nullptr;
    QHash<QString, std::function<void()>> mCommandHandlers;
    QPointer<QWidget> mArchiveManager;
    QPointer<QWidget> mAppsModePanel; // "Entering Apps Mode" while it is up
    bool mEditsRefused = false;
    bool mNotesLoadRunning = false;
    QPointer<QWidget> mNoteEditor;
    QPointer<SettingsWindow> mSettings;
    QList<DownloadItem> mCurrentDownloadFiles;
    QVariant mCurrentSaveData;
    QString mCurrentDownloadDest;
    bool mCurrentMakeUnique = false;
    bool mCurrentDownloadFromRoot = false;
    bool mReplaceAll = false;
    QTimer *mSetupTimer = nullptr;
    int mConnectedInstance = -1; // the device generation the connected path last ran for
    QString mCurrentMode;
    ListControllerInterface *itunesController = nullptr;
    ListControllerInterface *iphotoController = nullptr;
    iPhotoDataController *mPhotoDataController = nullptr;
    PhotoLoadThread *mPhotoThread = nullptr; // owned; made on the first photo load
    ListControllerInterface *notesController = nullptr;
    ListControllerInterface *smsController = nullptr;
    SMSDataController *mSmsDataController = nullptr;
    class FRWebView *mConversationView = nullptr;
    ListControllerInterface *callController = nullptr;
    ListControllerInterface *addressController = nullptr;
    ListControllerInterface *bookmarkController = nullptr;
    ListControllerInterface *mCurrentSearchController = nullptr;
    QPointer<QWidget> smsArchive, callArchive, voicemailArchive;
    QPointer<QWidget> smsiTunesBackup, calliTunesBackup, voicemailiTunesBackup;
    std::function<void()> mArchiveWindowMaker;
    bool mBackupWindowsRefreshWanted = false;
    QWidget *mDeviceArea = nullptr;
    QStackedWidget *mModeViews = nullptr;
    QToolBar *mToolbar = nullptr;
    QLineEdit *mSearchField = nullptr;
    LNSSourceListView *mSourceList = nullptr;
    QProgressBar *mBackupProgress = nullptr;
    QTimer *mProgressTimer = nullptr;
    QSplitter *smsView = nullptr, *appSplitView = nullptr, *noteView = nullptr, *photoBrowser = nullptr,
              *addressBrowser = nullptr, *bookmarkBrowser = nullptr;
    QWidget *appsView = nullptr;
    std::atomic<Mode> mWindowMode{Mode::Other};
    std::atomic<double> mProgressMax{0};
    std::atomic<double> mProgressValue{0};
    std::atomic<bool> mProgressTimerRunning{false}; // read by session threads
    DevicesMenu mDevicesMenu;
    ErrorSheet *mErrorSheet = nullptr;
    QNSecurityWindow *mSecWindow = nullptr; // the backup-folder help, made on first use
    QPointer<VKLogSubmitterSheet> mLogSubmitter; // the send-logs sheet, made on first use
    QLabel *mStatusIcon = nullptr;
    QLabel *mStatusText = nullptr;
    QLabel *mConnectHint = nullptr; // how to attach a device, while none is
    QString mStatusColour;
    DownloadEngine *mDownloadEngine = nullptr;
    // The file commands' device requests, on a worker one at a time (shared: the type is
    // only declared here).
    std::shared_ptr<DeviceRequests> mDeviceRequests;
    TransferStatusSheet *mStatusSheet = nullptr;
    QTimer *mPollTimer = nullptr;
    QString mPollHeadline;
    double mTimerTimes = 0;
    bool mIndeterminate = false;
    bool mCopyCancelled = false; // the copy's sheet went at its Cancel; its worker still ends
    bool mIndeterminatePending = false;
    bool mDeletingPhotos = false; // a camera deletion waits for the list's reload
    double mTransferMaximum = 0; // uploads set it
    int mBarWidth = 0;
    ICDragDropBrowser *fsBrowser = nullptr;
    QNAppListTableView *mAppList = nullptr;
    QWidget *mAppCheckboxBox = nullptr;
    QCheckBox *mAllAppsBox = nullptr;
    QLabel *nodeIconWell = nullptr, *nodeInspector = nullptr;
    AppListModel *mAppListModel = nullptr;
    bool mRestoringAppSelection = false; // a new list shows the open app again without reopening it
    DeviceFilesModel *mFilesModel = nullptr;
    std::atomic<bool> mSelectionInUserArea{true}; // read by the free-space thread
    // Items the replace sheet was answered Replace for in the upload or move being checked.
    QStringList mUploadReplacing, mMoveReplacing;
    bool mUploadWaitsForDevice = false; // an upload's free-space and exists checks run on a worker
    int mCommandsWaiting = 0;        // file commands whose device request has not settled
    bool mCommandHoldsSheet = false; // the status sheet shows them (until it ends)
    int mCommandsCancelled = 0;      // times the person cancelled that sheet
    // The Cancel of the commands under the sheet, and how many commands a Cancel ended that
    // have still to settle (they settle before any asked after it: one queue).
    std::shared_ptr<std::atomic<bool>> mCommandStop;
    int mCancelledStillSettling = 0;
    std::shared_ptr<std::atomic<bool>> mMediaDeleteStop; // the media deletion the sheet shows
    uint64_t mUploadChecks = 0;      // Copy To checks asked (the last one owns mUploadWaitsForDevice)
    std::thread mUploadThread;
    // Files handed over while the window was busy, with the phone shown then (UniqueDeviceID;
    // empty: the phone the start will choose), in the order they came; a timer looks for the
    // window to be free meanwhile.
    struct KeptHandOver
    {
        QStringList files;
        QString phone;
    };
    QList<KeptHandOver> mKeptHandOvers;
    QTimer *mHandOverTimer = nullptr;
    int mAnsweredNotStarted = 0; // commands answered for whose start is still to come (startAnswered)
    QString mRenamingFile;
    QString mPendingSelectFolder, mPendingSelectFile;
};

