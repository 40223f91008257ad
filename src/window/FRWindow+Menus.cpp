// The menu bar, the toolbar's items and the device popup, and how their commands are
// enabled: every action carries its command's name ("refresh:", "trash:", ...) in the
// "selector" property, and validateCommands() sets each one from validateSelector() over a
// snapshot of the window (commandState()). It runs whenever a menu opens and whenever the
// mode, the selection, the device, a sheet or the running work changes.

#include "FRWindow.h"

#include "CommandRules.h"
#include "FRSearchToolbarItem.h"
#include "MnemonicText.h"
#include "PageSetupDialog.h"
#include "SettingsWindow.h"
#include "backup/DeviceBackup.h"
#include "device/AppController.h"
#include "interfaces/ListControllerInterface.h"
#include "personal/NotesDataController.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "platform/QueuedCall.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QChildEvent>
#include <QDialog>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QUndoStack>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {

const char kSelector[] = "selector";

// The window the person is in: the main window when none of the program's is active.
QWidget *windowInFront(QWidget *main)
{
    QWidget *front = QApplication::activeWindow();
    return front ? front->window() : main;
}

// The text of the note editor that Undo and Redo act on: the field it edits (its title or its
// body), or its body while the focus is on neither.
QWidget *editorText(QWidget *editor)
{
    if (!editor || !editor->isVisible())
        return nullptr;
    QWidget *focus = editor->focusWidget();
    if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus))
        return focus;
    return editor->findChild<QTextEdit *>();
}

// Whether `text` has typing to undo (or redo).
bool hasTyping(const QWidget *text, bool redo)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(text))
        return !line->isReadOnly() && (redo ? line->isRedoAvailable() : line->isUndoAvailable());
    if (const auto *edit = qobject_cast<const QTextEdit *>(text))
        return !edit->isReadOnly() && edit->isUndoRedoEnabled()
               && (redo ? edit->document()->isRedoAvailable() : edit->document()->isUndoAvailable());
    return false;
}

// Undoes (or redoes) the last typing in `text`; false when there is none.
bool undoTyping(QWidget *text, bool redo)
{
    if (!hasTyping(text, redo))
        return false;
    if (auto *line = qobject_cast<QLineEdit *>(text))
        redo ? line->redo() : line->undo();
    else if (auto *edit = qobject_cast<QTextEdit *>(text))
        redo ? edit->redo() : edit->undo();
    return true;
}

int sourceCount(QWidget *window)
{
    int count = 0;
    if (window)
        QMetaObject::invokeMethod(window, "numDevices", Qt::DirectConnection, Q_RETURN_ARG(int, count));
    return count;
}

struct ItemTraits
{
    const char *identifier;
    const char *label;   // "%1": the device word
    const char *toolTip; // "%1": the device word
    const char *theme;   // the desktop theme's icon
    QStyle::StandardPixmap fallback;
    const char *selector;
};

// Labels and tool tips as the toolbar shows them; icons from the desktop's theme, else the
// style's own.
const ItemTraits kItems[] = {
    {"New Folder Item Identifier", "New Folder", "Create a new folder", "folder-new", QStyle::SP_FileDialogNewFolder,
     "newFolder:"},
    {"Rename Item Identifier", "Rename", "Rename a file or folder", "edit-rename", QStyle::SP_FileDialogDetailedView,
     "rename:"},
    {"Delete Item Identifier", "Delete", "Delete a file or folder", "user-trash", QStyle::SP_TrashIcon, "trash:"},
    {"Upload Item Identifier", "Copy To %1", "Copy files and folders to the %1", "go-up", QStyle::SP_ArrowUp,
     "upload:"},
    {"Download Item Identifier", "Copy From %1", "Copy files and folders from the %1", "go-down",
     QStyle::SP_ArrowDown, "download:"},
    {"iPhoto Item Identifier", "Send To Photos", "Copy selected file and send to the Photos app", "document-send",
     QStyle::SP_DialogOpenButton, "iPhoto:"},
    {"Address Book Item Identifier", "Send To Contacts", "Send selected items to this computer's Contacts",
     "document-send", QStyle::SP_DialogOpenButton, "AddressBook:"},
    {"iTunes Item Identifier", "Send To Music", "Copy selected file and send to Music", "document-send",
     QStyle::SP_DialogOpenButton, "iTunes:"},
    {"Mail Item Identifier", "Send To Mail", "Use note as outgoing Mail message", "mail-send",
     QStyle::SP_DialogOpenButton, "Mail:"},
    {"Edit Item Identifier", "Edit Note", "Edit an existing note item", "document-edit",
     QStyle::SP_FileDialogContentsView, "editButton:"},
    {"New Note Item Identifier", "New Note", "Add a new blank note item", "document-new", QStyle::SP_FileIcon,
     "newNoteButton:"},
    {"Print Main Item Identifier", "Print Selection", "Print the selected items", "document-print",
     QStyle::SP_DialogSaveButton, "printAction:"},
    {"Archive Item Identifier", "Archives", "View archived items", "folder", QStyle::SP_DirIcon, "showArchives:"},
    {"Backups Item Identifier", "iTunes Backups", "View items from backup files", "drive-harddisk",
     QStyle::SP_DriveHDIcon, "showBackups:"},
    {"Prefs Item Identifier", "Settings", "Settings", "preferences-system", QStyle::SP_FileDialogInfoView,
     "settings:"},
};

const ItemTraits *traitsOf(const QString &identifier)
{
    for (const ItemTraits &traits : kItems) {
        if (identifier == QLatin1String(traits.identifier))
            return &traits;
    }
    return nullptr;
}

} // namespace

SettingsWindow *FRWindow::settingsWindow() const
{
    return mSettings.data();
}

QString FRWindow::deviceWord() const
{
    return mDevice ? mDevice->deviceClassNoConfusion() : QStringLiteral("iPhone");
}

QAction *FRWindow::toolbarItem(const QString &identifier)
{
    const ItemTraits *traits = traitsOf(identifier);
    if (!traits)
        return nullptr;
    const QString word = deviceWord();
    auto *item = new QAction(mToolbar);
    item->setObjectName(identifier);
    // Labels that name the device are composed at once; the rest stay as the table has them.
    item->setText(tr(traits->label).replace(QLatin1String("%1"), word));
    item->setToolTip(tr(traits->toolTip).replace(QLatin1String("%1"), word));
    item->setIcon(QIcon::fromTheme(QLatin1String(traits->theme), style()->standardIcon(traits->fallback)));
    const bool backups = identifier == QLatin1String("Backups Item Identifier");
    // Where the system refuses the backup folder, the Backups item explains how to allow it
    // instead of offering backups it cannot list.
    const bool blocked = backups && gBackupsBlocked.load();
    const QString selector = blocked ? QStringLiteral("showBackupsMessage:") : QLatin1String(traits->selector);
    item->setProperty(kSelector, selector);
    item->setProperty("blocked", blocked);
    if (blocked)
        item->setIcon(QIcon::fromTheme(QStringLiteral("dialog-warning"), style()->standardIcon(QStyle::SP_MessageBoxWarning)));
    connect(item, &QAction::triggered, this, [this, selector] { performCommand(selector); });
    if (!blocked && (identifier == QLatin1String("Archive Item Identifier") || backups)) {
        auto *menu = new QMenu(this);
        menu->setObjectName(backups ? QStringLiteral("backupsPopupMenu") : QStringLiteral("archivesPopupMenu"));
        const char *const titles[3][2] = {{"View Message Archives", "showMessageArchives:"},
                                          {"View Call Log Archives", "showCallArchives:"},
                                          {"View Voicemail Archives", "showVoicemailArchives:"}};
        const char *const backupTitles[3][2] = {{"View Message iTunes Backups", "showMessageiTunesBackup:"},
                                                {"View Call Log iTunes Backups", "showCalliTunesBackup:"},
                                                {"View Voicemail iTunes Backups", "showVoicemailiTunesBackup:"}};
        const auto *entries = backups ? backupTitles : titles;
        for (int i = 0; i < 3; ++i)
            addCommand(menu, tr(entries[i][0]), QLatin1String(entries[i][1]));
        if (!backups) {
            menu->addSeparator();
            addCommand(menu, tr("Manage Archives..."), QStringLiteral("manageArchives:"));
        }
        connect(menu, &QMenu::aboutToShow, this, [this] { validateCommands(); });
        item->setMenu(menu);
    }
    return item;
}

QAction *FRWindow::addCommand(QMenu *menu, const QString &title, const QString &selector)
{
    return addCommand(menu, title, selector, QKeySequence());
}

QAction *FRWindow::addCommand(QMenu *menu, const QString &title, const QString &selector, const QKeySequence &key)
{
    QAction *action = menu->addAction(title);
    action->setProperty(kSelector, selector);
    action->setObjectName(selector);
    if (!key.isEmpty())
        action->setShortcut(key);
    connect(action, &QAction::triggered, this, [this, selector] { performCommand(selector); });
    return action;
}

void FRWindow::setCommandHandler(const QString &selector, std::function<void()> handler)
{
    mCommandHandlers.insert(selector, std::move(handler));
}

bool FRWindow::hasCommandHandler(const QString &selector) const
{
    return mCommandHandlers.contains(selector);
}

void FRWindow::registerCommandHandlers()
{
    const auto browser = [this] { return isFileMode() || isFileSharingMode(); };
    const QList<QPair<const char *, std::function<void()>>> handlers{
        {"orderFrontStandardAboutPanel:", [this] { showAbout(); }},
        {"settings:", [this] { settings(); }},
        {"sendLogClicked:", [this] { sendLogs(); }},
        {"showLogs:", [this] { showLogs(); }},
        {"revealArchiveLocation:", [this] { revealArchiveLocation(); }},
        {"appsPrefChanged:", [this] { appsPrefChanged(mAllAppsBox && mAllAppsBox->isChecked()); }},
        {"stopOrStartAutoLaunch", [this] { stopOrStartAutoLaunch(); }},
        {"find:", [this] { focusSearchField(); }},
        {"doSearch:", [this] { focusSearchField(); }},
        {"refresh:", [this] { refresh(); }},
        {"reloadAttachmnets:", [this] { refresh(true); }},
        {"newFolder:", [this, browser] { browser() ? newFolder() : nothingToDo("newFolder:"); }},
        {"rename:", [this, browser] { browser() ? rename() : nothingToDo("rename:"); }},
        {"trash:",
         [this, browser] {
             if (browser())
                 trash();
             else if (isPhotoMode() || isRecordingsMode())
                 trashMediaSelection();
             else
                 deleteSelectedItems();
         }},
        {"upload:", [this, browser] { browser() || isNotesMode() ? upload() : nothingToDo("upload:"); }},
        {"download:", [this] { download(); }},
        {"printAction:", [this] { printAction(); }},
        {"savePDFAction:", [this] { savePDFAction(); }},
        {"runPageLayout:", [this] { PageSetupDialog::run(this); }},
        {"newNoteButton:", [this] { editSheet(nullptr); }},
        {"editButton:",
         [this] {
             if (NotesDataController *notes = notesDataController(); notes && notes->getSelectedNotes().size() == 1)
                 editSheet(notes->getSelectedNotes().first());
             else
                 nothingToDo("editButton:");
         }},
        {"Mail:",
         [this] {
             if (NotesDataController *notes = notesDataController())
                 tigerSendToMail(notes->getSelectedNotes());
         }},
        {"iTunes:", [this] { iTunes(); }},
        {"iPhoto:", [this] { iPhoto(); }},
        {"AddressBook:", [this] { AddressBook(); }},
        {"copy:", [this] { copy(); }},
        // The edits of the lists; under the note editor, what was typed in it.
        {"undo:",
         [this] {
             if (!mNoteEditor || !mNoteEditor->isVisible())
                 undo();
             else if (!undoTyping(editorText(mNoteEditor), false))
                 nothingToDo("undo:");
         }},
        {"redo:",
         [this] {
             if (!mNoteEditor || !mNoteEditor->isVisible())
                 redo();
             else if (!undoTyping(editorText(mNoteEditor), true))
                 nothingToDo("redo:");
         }},
        {"cut:", [this] { sendToFocus("cut:"); }},
        {"paste:", [this] { sendToFocus("paste:"); }},
        {"selectAll:", [this] { sendToFocus("selectAll:"); }},
        {"pickDisconnect:", [this] { pickDisconnect(); }},
        {"showArchives:", [this] { showArchives(); }},
        {"showBackups:", [this] { showBackups(); }},
        {"showBackupsMessage:", [this] { showBackupsAccessHelp(); }},
        {"showMessageArchives:", [this] { showMessageArchives(); }},
        {"showCallArchives:", [this] { showCallArchives(); }},
        {"showVoicemailArchives:", [this] { showVoicemailArchives(); }},
        {"showMessageiTunesBackup:", [this] { showMessageiTunesBackup(); }},
        {"showCalliTunesBackup:", [this] { showCalliTunesBackup(); }},
        {"showVoicemailiTunesBackup:", [this] { showVoicemailiTunesBackup(); }},
        {"manageArchives:", [this] { mArchiveManager ? showArchiveManager() : nothingToDo("manageArchives:"); }},
        {"showMe:", [this] { showMe(); }},
        {"performClose:", [this] { close(); }},
        // The Window menu's commands act on the window in front, whichever it is.
        {"performMiniaturize:", [this] { windowInFront(this)->showMinimized(); }},
        {"performZoom:",
         [this] {
             QWidget *front = windowInFront(this);
             front->isMaximized() ? front->showNormal() : front->showMaximized();
         }},
    };
    for (const auto &[selector, handler] : handlers)
        mCommandHandlers.insert(QLatin1String(selector), handler);
}

void FRWindow::performCommand(const QString &selector)
{
    if (const auto handler = mCommandHandlers.value(selector)) {
        handler();
        return;
    }
    VarnekLog("FRWindow: %s has no handler here", qUtf8Printable(selector));
    emit commandWithoutHandler(selector);
}

void FRWindow::focusSearchField()
{
    if (mSearchField)
        mSearchField->setFocus();
}

namespace {

// The slot of the focused widget that carries out a text command ("cut:" -> "cut()").
QByteArray textSlot(const QString &selector)
{
    return selector.left(selector.size() - 1).toLatin1() + "()";
}

} // namespace

bool FRWindow::focusTakes(const QString &selector) const
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && focus->window() == window() && focus->metaObject()->indexOfMethod(textSlot(selector)) >= 0;
}

void FRWindow::sendToFocus(const QString &selector)
{
    // Text commands go to the focused field or view, as its own shortcuts would.
    QWidget *focus = QApplication::focusWidget();
    const QByteArray slot = selector.left(selector.size() - 1).toLatin1();
    if (!focus || !QMetaObject::invokeMethod(focus, slot.constData()))
        nothingToDo(selector);
}

void FRWindow::nothingToDo(const QString &selector)
{
    VarnekLog("FRWindow: nothing here takes %s", qUtf8Printable(selector));
    emit commandWithoutHandler(selector);
}

void FRWindow::showAbout()
{
    auto *about = new QMessageBox(QMessageBox::NoIcon, tr("About Quillon"),
                                  QStringLiteral("Quillon %1").arg(version()), QMessageBox::Ok,
                                  this);
    about->setObjectName(QStringLiteral("aboutPanel"));
    about->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowModality(Qt::NonModal);
    about->show();
}

CommandState FRWindow::commandState() const
{
    CommandState s;
    s.mode = mWindowMode.load();
    if (mDevice) {
        s.connected = mDevice->deviceConnected();
        s.reachable = mDevice->deviceReachable();
        s.wirelessConnected = mDevice->wirelessDeviceConnected();
    }
    const QList<QWidget *> sheets = attachedSheets();
    s.running = mThreadRunning || !sheets.isEmpty();
    s.noteEditorUp = mNoteEditor && sheets.contains(mNoteEditor.data());
    if (s.noteEditorUp) {
        const QWidget *text = editorText(mNoteEditor);
        s.editorCanUndo = hasTyping(text, false);
        s.editorCanRedo = hasTyping(text, true);
    }
    if (notesController)
        s.numNotes = notesController->numNotes();
    if (s.mode == Mode::Files || s.mode == Mode::FileSharing) {
        s.selected = int(getSelectedElements().size());
        s.appContainerOpen = s.mode == Mode::FileSharing && chosenAppContainerOpen();
    } else if (const ListControllerInterface *c = controllerForCurrentMode()) {
        s.selected = c->getSelectedItemsCount();
        s.deletableSelected = c->getSelectedDeletableItemsCount();
        s.canDeletePhotos = c->canDeletePhotos();
    }
    s.editsAllowed = !mEditsRefused;
    s.notesLoadRunning = notesLoadRunning();
    s.printable = isPrintable();
    s.canUndo = mUndoStack && mUndoStack->canUndo() && !mApplying;
    s.canRedo = mUndoStack && mUndoStack->canRedo() && !mApplying;
    s.messageArchives = sourceCount(smsArchive) != 0;
    s.callArchives = sourceCount(callArchive) != 0;
    s.voicemailArchives = sourceCount(voicemailArchive) != 0;
    s.messageBackups = sourceCount(smsiTunesBackup) != 0;
    s.callBackups = sourceCount(calliTunesBackup) != 0;
    s.voicemailBackups = sourceCount(voicemailiTunesBackup) != 0;
    s.archiveManager = !mArchiveManager.isNull();
    for (const char *text : {"cut:", "paste:", "pasteAsPlainText:", "selectAll:", "delete:"})
        if (focusTakes(QLatin1String(text)))
            s.focusTakes << QLatin1String(text);
    return s;
}

bool FRWindow::validateSelector(const QString &action) const
{
    return ::validateSelector(action, commandState());
}

void FRWindow::validateCommands()
{
    const CommandState state = commandState();
    QList<QAction *> actions;
    if (mMenuBar)
        actions += mMenuBar->findChildren<QAction *>();
    if (mToolbar)
        actions += mToolbar->actions();
    for (QMenu *menu : findChildren<QMenu *>())
        actions += menu->actions();
    for (QAction *action : actions) {
        if (auto *search = qobject_cast<FRSearchToolbarItem *>(action))
            search->validate();
        const QString selector = action->property(kSelector).toString();
        if (!selector.isEmpty())
            action->setEnabled(::validateSelector(selector, state));
    }
    // Buttons and boxes of the window's views that carry a command follow the same rule.
    for (QAbstractButton *button : findChildren<QAbstractButton *>()) {
        const QString selector = button->property(kSelector).toString();
        if (!selector.isEmpty())
            button->setEnabled(::validateSelector(selector, state));
    }
    if (mDebugMenuItem)
        mDebugMenuItem->setVisible(preferenceBool(QStringLiteral("DEBUG_LOG")));
}

void FRWindow::childEvent(QChildEvent *event)
{
    QMainWindow::childEvent(event);
    // Polished just before it first shows: by then the child is a whole dialog.
    if (event->type() == QEvent::ChildPolished)
        if (auto *dialog = qobject_cast<QDialog *>(event->child()))
            dialog->installEventFilter(this);
}

bool FRWindow::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && qobject_cast<QDialog *>(watched))
        QTimer::singleShot(0, this, [this] { validateCommands(); });
    return QMainWindow::eventFilter(watched, event);
}

void FRWindow::setupMenus()
{
    // The menu bar sits in the strip, so the collapsed window keeps its height.
    mMenuBar = new QMenuBar(mStrip);
    mMenuBar->setObjectName(QStringLiteral("menuBar"));
    mMenuBar->setNativeMenuBar(false);
    if (auto *row = qobject_cast<QBoxLayout *>(mStrip->layout()))
        row->insertWidget(0, mMenuBar, 0, Qt::AlignVCenter);

    QMenu *app = mMenuBar->addMenu(QStringLiteral("Quillon"));
    addCommand(app, QString(), QStringLiteral("orderFrontStandardAboutPanel:"));
    app->addSeparator();
    addCommand(app, QString(), QStringLiteral("find:"), QKeySequence::Find);
    addCommand(app, QString(), QStringLiteral("refresh:"), QKeySequence(Qt::CTRL | Qt::Key_R));
    addCommand(app, QString(), QStringLiteral("reloadAttachmnets:"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    app->addSeparator();
    addCommand(app, QString(), QStringLiteral("settings:"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    addCommand(app, tr("Send Logs..."), QStringLiteral("sendLogClicked:"));
    mDebugMenuItem = addCommand(app, tr("Show Logs"), QStringLiteral("showLogs:"));
    mDebugMenuItem->setProperty(kSelector, QVariant());
    mDebugMenuItem->setVisible(false);
    app->addSeparator();
    QAction *quit = app->addAction(tr("Quit Quillon"));
    quit->setObjectName(QStringLiteral("terminate:"));
    // Ctrl+Q whatever the platform's theme binds (some bind nothing to Quit).
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (!quitKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q)))
        quitKeys.prepend(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcuts(quitKeys);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, [this] { close(); });

    QMenu *file = mMenuBar->addMenu(tr("File"));
    addCommand(file, QString(), QStringLiteral("newFolder:"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    addCommand(file, QString(), QStringLiteral("upload:"), QKeySequence(Qt::CTRL | Qt::Key_U));
    addCommand(file, QString(), QStringLiteral("download:"), QKeySequence(Qt::CTRL | Qt::Key_D));
    addCommand(file, QString(), QStringLiteral("rename:"));
    addCommand(file, QString(), QStringLiteral("trash:"), QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    file->addSeparator();
    QAction *archives = addCommand(file, QString(), QStringLiteral("showArchives:"));
    QMenu *archivesMenu = new QMenu(file);
    addCommand(archivesMenu, tr("Messages"), QStringLiteral("showMessageArchives:"));
    addCommand(archivesMenu, tr("Call Log"), QStringLiteral("showCallArchives:"));
    addCommand(archivesMenu, tr("Voicemail"), QStringLiteral("showVoicemailArchives:"));
    archives->setMenu(archivesMenu);
    QAction *backups = addCommand(file, QString(), QStringLiteral("showBackups:"));
    QMenu *backupsMenu = new QMenu(file);
    addCommand(backupsMenu, tr("Messages"), QStringLiteral("showMessageiTunesBackup:"));
    addCommand(backupsMenu, tr("Call Log"), QStringLiteral("showCalliTunesBackup:"));
    addCommand(backupsMenu, tr("Voicemail"), QStringLiteral("showVoicemailiTunesBackup:"));
    backups->setMenu(backupsMenu);
    file->addSeparator();
    mDevicesSubmenu = new QMenu(file);
    mDevicesSubmenu->setObjectName(QStringLiteral("devicesMenu"));
    file->addMenu(mDevicesSubmenu);
    addCommand(file, QString(), QStringLiteral("pickDisconnect:"));
    file->addSeparator();
    addCommand(file, QString(), QStringLiteral("runPageLayout:"));
    addCommand(file, QString(), QStringLiteral("savePDFAction:"));
    addCommand(file, QString(), QStringLiteral("printAction:"), QKeySequence::Print);
    file->addSeparator();
    // Every key the platform binds to Close, as each archive window's Close has them.
    addCommand(file, QString(), QStringLiteral("performClose:"))->setShortcuts(QKeySequence::Close);

    QMenu *edit = mMenuBar->addMenu(tr("Edit"));
    addCommand(edit, tr("Undo"), QStringLiteral("undo:"), QKeySequence::Undo);
    addCommand(edit, tr("Redo"), QStringLiteral("redo:"), QKeySequence::Redo);
    edit->addSeparator();
    addCommand(edit, QString(), QStringLiteral("cut:"), QKeySequence::Cut);
    addCommand(edit, QString(), QStringLiteral("copy:"), QKeySequence::Copy);
    addCommand(edit, tr("Paste"), QStringLiteral("paste:"), QKeySequence::Paste);
    addCommand(edit, QString(), QStringLiteral("selectAll:"), QKeySequence::SelectAll);

    QMenu *window = mMenuBar->addMenu(tr("Window"));
    addCommand(window, QString(), QStringLiteral("performMiniaturize:"), QKeySequence(Qt::CTRL | Qt::Key_M));
    addCommand(window, QString(), QStringLiteral("performZoom:"));
    window->addSeparator();
    addCommand(window, QString(), QStringLiteral("showMe:"));
    for (QAction *command : window->actions())
        command->setShortcutContext(Qt::ApplicationShortcut);

    for (QMenu *menu : mMenuBar->findChildren<QMenu *>())
        connect(menu, &QMenu::aboutToShow, this, [this] { validateCommands(); });
    fixMenus();
}

void FRWindow::fixMenus()
{
    if (!mMenuBar)
        return;
    const QString word = mDevice ? mDevice->deviceClassNoConfusion() : tr("Device");
    const QList<QAction *> menus = mMenuBar->actions();
    auto title = [&](int menu, int item, const QString &text) {
        if (menu >= menus.size() || !menus.at(menu)->menu())
            return;
        const QList<QAction *> items = menus.at(menu)->menu()->actions();
        if (item < items.size())
            items.at(item)->setText(text);
    };
    title(0, 0, tr("About Quillon"));
    title(0, 2, tr("Search"));
    title(0, 3, tr("Refresh"));
    title(0, 4, tr("Reload Attachments"));
    title(0, 6, tr("Settings..."));
    title(1, 0, tr("New Folder..."));
    title(1, 1, tr("Copy To %1...").arg(word));
    title(1, 2, tr("Copy Selection From %1...").arg(word));
    title(1, 3, tr("Rename Item..."));
    title(1, 4, tr("Delete Item..."));
    title(1, 6, tr("Archives"));
    title(1, 7, tr("iTunes Backup"));
    title(1, 9, tr("Connected Devices"));
    title(1, 10, tr("Disconnect"));
    title(1, 12, tr("Page Setup..."));
    title(1, 13, tr("Save as PDF..."));
    title(1, 14, tr("Print..."));
    title(1, 16, tr("Close"));
    title(2, 3, tr("Cut"));
    title(2, 4, tr("Copy"));
    title(2, 6, tr("Select All"));
    title(3, 0, tr("Minimize Window"));
    title(3, 1, tr("Zoom Window"));
    title(3, 3, tr("Device Viewer"));
    // The toolbar's labels name the device too.
    if (mToolbar) {
        for (QAction *item : mToolbar->actions()) {
            if (const ItemTraits *traits = traitsOf(item->objectName())) {
                item->setText(tr(traits->label).replace(QLatin1String("%1"), deviceWord()));
                item->setToolTip(tr(traits->toolTip).replace(QLatin1String("%1"), deviceWord()));
            }
        }
        fitToolbarLabels();
    }
}

void FRWindow::showDevicesMenu()
{
    if (mDevicesSubmenu) {
        mDevicesSubmenu->clear();
        for (const DevicesMenu::Item &item : mDevicesMenu.items()) {
            QAction *action = mDevicesSubmenu->addAction(mnemonicSafe(item.title));
            action->setCheckable(true);
            action->setChecked(item.checked);
            if (!item.image.isEmpty())
                action->setIcon(QIcon::fromTheme(item.image == QLatin1String("wifi") ? QStringLiteral("network-wireless")
                                                                                      : QStringLiteral("drive-removable-media"),
                                                 style()->standardIcon(item.image == QLatin1String("wifi")
                                                                           ? QStyle::SP_DriveNetIcon
                                                                           : QStyle::SP_DriveHDIcon)));
            if (!item.keyEquivalent.isEmpty())
                action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + item.keyEquivalent));
            action->setProperty(kSelector, QStringLiteral("deviceChanged:"));
            const ConnectedDeviceEntry entry = item.entry;
            connect(action, &QAction::triggered, this, [this, entry] { doSwitchToDevice(entry); });
        }
    }
    if (mDevicePopup) {
        QMenu *popup = mDevicePopup->menu();
        popup->clear();
        const QList<DevicesMenu::Item> &items = mDevicesMenu.items();
        for (int i = 0; i < items.size(); ++i) {
            QAction *action = popup->addAction(mnemonicSafe(items.at(i).title));
            action->setCheckable(true);
            action->setChecked(i == mDevicesMenu.popupSelection());
            const ConnectedDeviceEntry entry = items.at(i).entry;
            connect(action, &QAction::triggered, this, [this, entry] { doSwitchToDevice(entry); });
        }
        const int selected = mDevicesMenu.popupSelection();
        mDevicePopup->setText(selected >= 0 ? mnemonicSafe(items.at(selected).title) : QString());
    }
    hideConnectWithDelay();
}

void FRWindow::hideConnectWithDelay()
{
    if (!mDevicePopup || !mConnectButton)
        return;
    const bool noCurrent = !mDevice || mDevice->connectedDeviceID().isEmpty();
    const int items = int(mDevicesMenu.items().size());
    if (noCurrent && items > 0) {
        // Devices are there but none is chosen yet: offer Connect unless one comes soon.
        QTimer::singleShot(kConnectDelayMs, this, [this] { doHideConnectWithDelay(); });
        return;
    }
    mConnectButton->hide();
    mDevicePopup->setVisible(items > 1);
    mStatusText->show();
}

void FRWindow::doHideConnectWithDelay()
{
    if (!mDevicePopup || !mConnectButton)
        return;
    const int items = int(mDevicesMenu.items().size());
    const bool connectState = items > 0 && (!mDevice || mDevice->connectedDeviceID().isEmpty());
    mConnectButton->setVisible(connectState);
    mStatusText->setVisible(!connectState);
    mDevicePopup->setVisible(!connectState && items > 1);
}

void FRWindow::showDevicePopup()
{
    if (!mDevicePopup || !mConnectButton)
        return;
    QWidget *sender = mConnectButton->isVisible() ? static_cast<QWidget *>(mConnectButton) : mDevicePopup;
    mDevicePopup->menu()->popup(sender->mapToGlobal(QPoint(0, sender->height() / 2)));
}

void FRWindow::showLogs()
{
    const QString folder = Paths::logsRoot() + QStringLiteral("/Quillon");
    makePrivateFolder(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void FRWindow::setThreadRunning(bool running)
{
    // Stored at once: a worker's own caller reads it back before the queued validation runs.
    mThreadRunning.store(running);
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, QueuedCall([this] { validateCommands(); }), Qt::QueuedConnection);
        return;
    }
    validateCommands();
}
