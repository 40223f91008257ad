// The archive window's set-up, toolbar, menus, source popup, refresh and layout. The actions
// (delete with undo, save, print, search) are in ArchiveWindow+Actions.cpp, the password flow
// in ArchiveWindow+Password.cpp, the progress sheet of printing in ArchiveWindow+Progress.cpp.

#include "archive/ui/ArchiveWindow.h"

#include "device/KnownDeviceAnswers.h"

#include "archive/ArchiveDB.h"
#include "archive/QNArchive.h"
#include "archive/ui/ArchiveListRole.h"
#include "archive/ui/ArchiveManagerWindow.h"
#include "archive/ui/FRSplitViewDelegate.h"
#include "device/AppController.h"
#include "interfaces/ListControllerInterface.h"
#include "messages/SMSDataController.h"
#include "platform/UserDefaults.h"
#include "shell/DataLocks.h"
#include "shell/Defaults.h"
#include "shell/SystemFlags.h"
#include "shell/VarnekLogger.h"
#include "window/FRSearchToolbarItem.h"
#include "window/FRWebView.h"
#include "window/NoteViewerLayout.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <utility>

using namespace ArchiveWindowLogic;

ArchiveWindow::ArchiveWindow(AppController *app, Kind kind, bool backup, std::unique_ptr<ArchiveListRole> role,
                             QWidget *parent)
    : QMainWindow(parent), mApp(app), mKind(kind), mIsBackup(backup), mRole(std::move(role)),
      mSplitViewDelegate(new FRSplitViewDelegate(this)), mUndo(new QUndoStack(this))
{
    setWindowTitle(ArchiveWindowLogic::windowTitle(kind, backup));
    setObjectName(ArchiveWindowLogic::windowTitle(kind, backup));
    buildBody();
    buildToolbar();
    buildMenus();
    // Wide enough for the toolbar: the picker, Save, Print, Delete and the search field.
    resize(kind == Kind::Messages ? 900 : 800, 520);
    showEncryptedNotice(false);
}

ArchiveWindow::~ArchiveWindow() = default;

ListControllerInterface *ArchiveWindow::dataController() const
{
    return mRole ? mRole->controller() : nullptr;
}

// --- Building ------------------------------------------------------------------------------------

void ArchiveWindow::buildBody()
{
    mBody = new QStackedWidget(this);
    mListPage = new QWidget(mBody);
    auto *listLayout = new QVBoxLayout(mListPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    if (mRole) {
        QWidget *views = mRole->buildViews(mListPage, this);
        listLayout->addWidget(views);
        if (auto *split = qobject_cast<QSplitter *>(views))
            mSplitViewDelegate->attach(split);
    }
    auto *notice = new QWidget(mBody);
    auto *noticeLayout = new QVBoxLayout(notice);
    noticeLayout->addStretch(1);
    mEncryptLabel = new QLabel(notice);
    mEncryptLabel->setObjectName(QStringLiteral("encryptLabel"));
    QFont big = mEncryptLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    mEncryptLabel->setFont(big);
    mEncryptLabel->setAlignment(Qt::AlignCenter);
    mEncryptLabel2 = new QLabel(notice);
    mEncryptLabel2->setObjectName(QStringLiteral("encryptLabel2"));
    mEncryptLabel2->setAlignment(Qt::AlignCenter);
    mEncryptLabel2->setWordWrap(true);
    mEncryptButton = new QPushButton(notice);
    mEncryptButton->setObjectName(QStringLiteral("encryptButton"));
    connect(mEncryptButton, &QPushButton::clicked, this, &ArchiveWindow::decryptButtonClicked);
    noticeLayout->addWidget(mEncryptLabel);
    noticeLayout->addWidget(mEncryptLabel2);
    noticeLayout->addWidget(mEncryptButton, 0, Qt::AlignCenter);
    noticeLayout->addStretch(2);
    mBody->addWidget(mListPage);
    mBody->addWidget(notice);
    setCentralWidget(mBody);
}

void ArchiveWindow::buildToolbar()
{
    mToolbar = new QToolBar(QStringLiteral("Archive Toolbar Identifier"), this);
    mToolbar->setObjectName(QStringLiteral("Archive Toolbar Identifier"));
    mToolbar->setMovable(false);
    mToolbar->setFloatable(false);
    mToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    mToolbar->toggleViewAction()->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, mToolbar);

    auto *picker = new QWidget(mToolbar);
    auto *pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(4, 0, 4, 0);
    mPickerLabel = new QLabel(mKind == Kind::Voicemail ? tr("Phone:") : tr("Device:"), picker);
    mDevicePopup = new QComboBox(picker);
    mDevicePopup->setObjectName(QStringLiteral("devicePopup"));
    mDevicePopup->setToolTip(tr("Select a Device"));
    pickerLayout->addWidget(mPickerLabel);
    pickerLayout->addWidget(mDevicePopup, 1);
    const int width = mKind == Kind::Messages ? 330 : 320;
    picker->setMinimumWidth(width);
    picker->setMaximumWidth(width);
    auto *pickerItem = mToolbar->addWidget(picker);
    pickerItem->setObjectName(QStringLiteral("Archive Toolbar Picker Item Identifier"));
    if (mKind == Kind::Messages) {
        // The conversation order, as the thread order reads it: date, name, size.
        mSortPicker = new QComboBox(mToolbar);
        mSortPicker->setObjectName(QStringLiteral("sortPicker"));
        mSortPicker->addItems({tr("Date"), tr("Name"), tr("Size")});
        mSortPicker->setToolTip(tr("Order of the conversations"));
        const qint64 stored = preferenceInteger(sortKey());
        mSortPicker->setCurrentIndex(stored >= 0 && stored < mSortPicker->count() ? int(stored) : 0);
        mToolbar->addWidget(mSortPicker);
        connect(mSortPicker, &QComboBox::activated, this, &ArchiveWindow::pickSortPicker);
    }
    connect(mDevicePopup, &QComboBox::activated, this, [this] { deviceSelected(); });

    const QString word = mKind == Kind::Calls ? tr("Calls") : tr("Messages");
    mSaveItem = mToolbar->addAction(tr("Save %1").arg(word), this, &ArchiveWindow::download);
    mSaveItem->setObjectName(QStringLiteral("Archive Save Item Identifier"));
    mSaveItem->setToolTip(tr("Save the selected items to this computer"));
    mPrintItem = mToolbar->addAction(tr("Print %1").arg(word), this, &ArchiveWindow::printAction);
    mPrintItem->setObjectName(QStringLiteral("Archive Print Item Identifier"));
    mPrintItem->setToolTip(tr("Print the selected items"));
    if (!mIsBackup) {
        mDeleteItem = mToolbar->addAction(tr("Delete From Archive"), this,
                                          [this] { trash(QGuiApplication::queryKeyboardModifiers()); });
        mDeleteItem->setObjectName(QStringLiteral("Archive Delete Item Identifier"));
        mDeleteItem->setToolTip(tr("Delete the selected items from the archive."));
    }
    auto *space = new QWidget(mToolbar);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    mToolbar->addWidget(space);
    mSearchField = new QLineEdit(mToolbar);
    mSearchField->setPlaceholderText(tr("Search"));
    mSearchField->setClearButtonEnabled(true);
    mSearchField->setMaximumWidth(220);
    mSearchField->setToolTip(mIsBackup ? tr("Search the iTunes backup") : tr("Search the archive"));
    mSearchItem = new FRSearchToolbarItem(QStringLiteral("Archive Toolbar Item Identifier"), this, mSearchField);
    mToolbar->addAction(mSearchItem);
    connect(mSearchField, &QLineEdit::textChanged, this, &ArchiveWindow::doSearch);

    mProgressView = new QProgressBar(mToolbar);
    mProgressView->setRange(0, 0);
    mProgressView->setMaximumWidth(60);
    mProgressView->setTextVisible(false);
    mProgressView->hide();
    mToolbar->addWidget(mProgressView);
}

void ArchiveWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(tr("File"));
    mSavePDFMenuItem = file->addAction(tr("Save as PDF..."), this, &ArchiveWindow::savePDFAction);
    mSavePDFMenuItem->setObjectName(QStringLiteral("savePDFAction:"));
    mPrintMenuItem = file->addAction(tr("Print..."), this, &ArchiveWindow::printAction);
    mPrintMenuItem->setObjectName(QStringLiteral("printAction:"));
    mPrintMenuItem->setShortcut(QKeySequence::Print);
    file->addSeparator();
    QAction *closeItem = file->addAction(tr("Close"), this, &QWidget::close);
    // Every key the platform binds to Close (Ctrl+W among them), as the main window's Close.
    closeItem->setShortcuts(QKeySequence::Close);
    connect(file, &QMenu::aboutToShow, this, &ArchiveWindow::validateToolbar);

    QMenu *edit = menuBar()->addMenu(tr("Edit"));
    QAction *undo = mUndo->createUndoAction(this, tr("Undo"));
    undo->setShortcut(QKeySequence::Undo);
    QAction *redo = mUndo->createRedoAction(this, tr("Redo"));
    redo->setShortcut(QKeySequence::Redo);
    edit->addAction(undo);
    edit->addAction(redo);
    edit->addSeparator();
    QAction *copyItem = edit->addAction(tr("Copy"));
    copyItem->setShortcut(QKeySequence::Copy);
    connect(copyItem, &QAction::triggered, this, &ArchiveWindow::copy);
    if (!mIsBackup) {
        mDeleteMenuItem = edit->addAction(tr("Delete Item"));
        mDeleteMenuItem->setShortcut(QKeySequence::Delete);
        connect(mDeleteMenuItem, &QAction::triggered, this,
                [this] { trash(QGuiApplication::queryKeyboardModifiers()); });
    }
    edit->addSeparator();
    QAction *findItem = edit->addAction(tr("Find"));
    findItem->setShortcut(QKeySequence::Find);
    connect(findItem, &QAction::triggered, this, &ArchiveWindow::find);
    connect(edit, &QMenu::aboutToShow, this, [this] { flagsChanged(QGuiApplication::queryKeyboardModifiers()); });
}

void ArchiveWindow::flagsChanged(Qt::KeyboardModifiers modifiers)
{
    if (!mDeleteMenuItem)
        return;
    const bool shifted = modifiers & Qt::ShiftModifier;
    mDeleteMenuItem->setText(shifted ? tr("Remove Item") : tr("Delete Item"));
    mDeleteMenuItem->setShortcut(shifted ? QKeySequence(Qt::SHIFT | Qt::Key_Delete) : QKeySequence::Delete);
}

// --- Validation -----------------------------------------------------------------------------------

bool ArchiveWindow::validateSelector(const QString &selector) const
{
    SelectorState state;
    state.kind = mKind;
    state.backup = mIsBackup;
    state.numDevices = numDevices();
    if (mRole && listShown()) {
        state.listRows = mRole->listRows();
        state.listSelected = mRole->listSelected();
        state.sidebarSelected = mRole->sidebarSelected();
    }
    return ArchiveWindowLogic::validateSelector(selector, state);
}

void ArchiveWindow::validateToolbar()
{
    mSaveItem->setEnabled(validateSelector(QStringLiteral("download:")));
    mPrintItem->setEnabled(validateSelector(QStringLiteral("printAction:")));
    if (mDeleteItem)
        mDeleteItem->setEnabled(validateSelector(QStringLiteral("trash:")));
    if (mDeleteMenuItem)
        mDeleteMenuItem->setEnabled(validateSelector(QStringLiteral("trash:")));
    if (mSavePDFMenuItem)
        mSavePDFMenuItem->setEnabled(validateSelector(QStringLiteral("savePDFAction:")));
    if (mPrintMenuItem)
        mPrintMenuItem->setEnabled(validateSelector(QStringLiteral("printAction:")));
    mSearchItem->validate();
}

void ArchiveWindow::updateToolbar()
{
    validateToolbar();
}

int ArchiveWindow::numDevices() const
{
    return ArchiveWindowLogic::numDevices(mPopup, mIsBackup);
}

// --- Popup ----------------------------------------------------------------------------------------

void ArchiveWindow::fillPopup(const Popup &popup)
{
    mPopup = popup;
    QSignalBlocker block(mDevicePopup);
    mDevicePopup->clear();
    for (int i = 0; i < popup.entries.size(); ++i) {
        const PopupEntry &entry = popup.entries.at(i);
        if (entry.separator) {
            mDevicePopup->insertSeparator(i);
            continue;
        }
        mDevicePopup->addItem(entry.title);
        if (!entry.enabled) {
            // The combo box's own model: a disabled entry cannot be chosen.
            mDevicePopup->setItemData(i, 0, Qt::UserRole - 1);
        }
    }
    // Ctrl+1 .. Ctrl+9 choose the first nine archives.
    for (QAction *old : actions()) {
        if (old->property("archiveShortcut").toBool()) {
            removeAction(old);
            old->deleteLater();
        }
    }
    for (int i = 0; i < popup.entries.size(); ++i) {
        const QString key = popup.entries.at(i).shortcut;
        if (key.isEmpty())
            continue;
        auto *shortcut = new QAction(this);
        shortcut->setProperty("archiveShortcut", true);
        shortcut->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + key));
        connect(shortcut, &QAction::triggered, this, [this, i] {
            selectIndex(i);
            deviceSelected();
        });
        addAction(shortcut);
    }
}

void ArchiveWindow::setupPopup()
{
    if (mIsBackup) {
        const QList<DeviceBackupPtr> backups = mApp ? mApp->backups : QList<DeviceBackupPtr>{};
        VarnekLog("backups: %d", int(backups.size()));
        fillPopup(backupPopup(backups, HASDECRYPT.load()));
        return;
    }
    QList<QNArchivePtr> archives = mApp ? mApp->devices : QList<QNArchivePtr>{};
    readCountsLater(archives);
    fillPopup(archivePopup(archives, mKind));
}

void ArchiveWindow::readCountsLater(const QList<QNArchivePtr> &archives)
{
    // The popup is built from the counts known now; a load's batch may hold the archive lock
    // they are read under, so they come back later and rebuild the popup when its archives
    // differ from them (without reading them once more: a load writing for minutes would
    // keep a worker reading them).
    if (mApp)
        mApp->readArchiveCounts(archives, this, [this] { refreshArchives(QString()); });
}

void ArchiveWindow::selectIndex(int index)
{
    QSignalBlocker block(mDevicePopup);
    mDevicePopup->setCurrentIndex(index);
}

QString ArchiveWindow::selectedSourceKey() const
{
    const int index = mDevicePopup->currentIndex();
    return index >= 0 && index < mPopup.entries.size() ? mPopup.entries.at(index).sourceKey() : QString();
}

DeviceBackupPtr ArchiveWindow::selectedBackup() const
{
    const int index = mDevicePopup->currentIndex();
    return index >= 0 && index < mPopup.entries.size() ? mPopup.entries.at(index).backup : nullptr;
}

QString ArchiveWindow::selectedArchive() const
{
    const int index = mDevicePopup->currentIndex();
    return index >= 0 && index < mPopup.entries.size() ? mPopup.entries.at(index).archiveId : QString();
}

QString ArchiveWindow::selectedDeviceName() const
{
    const int index = mDevicePopup->currentIndex();
    if (index < 0 || index >= mPopup.entries.size() || !mPopup.entries.at(index).isSource())
        return QString();
    return mDevicePopup->itemText(index);
}

int ArchiveWindow::storedIndex(bool *found) const
{
    const QVariant value = UserDefaults::standard().objectForKey(selectedIndexKey(ArchiveWindowLogic::windowTitle(mKind, mIsBackup)));
    *found = value.isValid();
    return value.isValid() ? value.toInt() : 0;
}

void ArchiveWindow::storeSelectedIndex()
{
    UserDefaults::standard().setInteger(mDevicePopup->currentIndex(), selectedIndexKey(ArchiveWindowLogic::windowTitle(mKind, mIsBackup)));
}

void ArchiveWindow::setupWindow()
{
    isSetup = true;
    setupPopup();
    bool found = false;
    const int stored = storedIndex(&found);
    const int index = initialIndex(mPopup, found ? std::optional<int>(stored) : std::nullopt, HASDECRYPT.load());
    if (index >= 0) {
        selectIndex(index);
        deviceSelected();
    }
    validateToolbar();
}

void ArchiveWindow::deviceSelected()
{
    deviceSelectedWithModifiers(QGuiApplication::queryKeyboardModifiers());
}

void ArchiveWindow::deviceSelectedWithModifiers(Qt::KeyboardModifiers modifiers)
{
    if (mRole && mRole->controller())
        mRole->controller()->stopPlaying();
    const int index = mDevicePopup->currentIndex();
    if (index < 0 || index >= mPopup.entries.size())
        return;
    const PopupEntry entry = mPopup.entries.at(index);
    if (entry.manageArchives) {
        bool found = false;
        const int stored = storedIndex(&found);
        selectIndex(reselectAfterManage(mPopup, found ? stored : 0));
        if (auto *manager = qobject_cast<ArchiveManagerWindow *>(mArchiveManager.data()))
            manager->present();
        return;
    }
    if (!entry.isSource())
        return;
    mUndo->clear();
    if (mKind == Kind::Calls && mRole)
        mRole->scrollToTop();
    const bool locked = entry.backup && entry.backup->encrypted() && !entry.backup->hasUnlockedKeybag();
    if (entry.backup && (modifiers & Qt::AltModifier) && !locked) {
        loadBackupIntoArchive(entry.backup);
    } else if (mRole) {
        if (entry.backup)
            mRole->loadBackup(entry.backup, false);
        else
            mRole->loadBackup(entry.archiveId, false);
    }
    showEncryptedNotice(locked);
    mPreviousIndex = index;
    storeSelectedIndex();
    validateToolbar();
}

void ArchiveWindow::loadBackupIntoArchive(const DeviceBackupPtr &backup)
{
    // With Option held a backup on disk goes into its device's archive as it is read: the
    // archive is made (switched on) and listed first, so the load's extraction, keyed by the
    // device, finds the device archived and writes what the archive lacks. The archive takes
    // the backup's name. Made on the edit worker (a merge may hold localLock for long); the
    // load starts from its answer, which comes after the archive was listed.
    if (!mApp || backup->targetID().isEmpty()) {
        if (mRole)
            mRole->loadBackup(backup, false);
        return;
    }
    AppController *app = mApp;
    const QString target = backup->targetID();
    const QString name = backup->displayName();
    setLoading(true);
    app->editArchive(
        [app, target, name] {
            std::lock_guard local(localLock);
            int error = 0;
            // The phone's own answer holds: a "Don't Archive" phone stays unarchived. Where it
            // never gave one, choosing its backup with Option is the person's "Archive".
            const std::optional<bool> known = app->archiveAnswerFor(target);
            QString why;
            if (!known)
                KnownDeviceAnswers::keepNames({{target, name}}); // the archive it makes takes the backup's name
            const ArchiveDBPtr db = known ? app->getBackupDB(target, &error)
                                          : app->openArchiveToAnswer(target, true, &error, &why);
            if (!db) {
                VarnekLog("loadBackupIntoArchive: no archive for %s (%d)", qUtf8Printable(target), error);
                if (!known)
                    app->reportArchiveTrouble(target, AppController::ArchiveTrouble::NotMade,
                                              why.isEmpty() ? QString::number(error) : why);
                return false;
            }
            app->addProps(db, target, name, known.value_or(true));
            return true;
        },
        this, [this, backup](bool) {
            setLoading(false);
            // The person may have chosen another source meanwhile.
            const DeviceBackupPtr selected = selectedBackup();
            if (mRole && selected && selected->backupPath() == backup->backupPath())
                mRole->loadBackup(backup, false);
        });
}

void ArchiveWindow::showEncryptedNotice(bool show)
{
    if (!show) {
        mBody->setCurrentWidget(mListPage);
        placeSplitViewOnce();
        return;
    }
    mEncryptLabel->setText(tr("Encrypted"));
    if (HASDECRYPT.load()) {
        mEncryptLabel2->setText(tr("Quillon needs a password to view this backup."));
        mEncryptButton->setText(tr("Enter Password..."));
        mEncryptButton->setEnabled(true);
        mEncryptButton->show();
    } else {
        mEncryptLabel2->setText(tr("Quillon cannot access this iTunes backup because it is encrypted."));
        mEncryptButton->hide();
    }
    mBody->setCurrentIndex(1);
}

bool ArchiveWindow::listShown() const
{
    return mBody->currentWidget() == mListPage;
}

void ArchiveWindow::refreshForDisplayModeChange()
{
    deviceSelected();
}

void ArchiveWindow::redrawList()
{
    if (mRole && mRole->controller())
        mRole->controller()->flush();
    deviceSelected();
}

void ArchiveWindow::refreshIfNeeded(const QString &archiveId)
{
    if (mIsBackup) {
        if (!isSetup) {
            setupWindow();
            return;
        }
        const DeviceBackupPtr before = selectedBackup();
        const QString previous = before ? before->backupPath() : QString();
        setupPopup();
        if (mPopup.entries.isEmpty()) {
            if (mRole)
                mRole->flush();
            hide();
            return;
        }
        const int index = backupReselect(mPopup, previous, HASDECRYPT.load());
        if (index >= 0) {
            selectIndex(index);
            // The entry is the same backup; only a backup whose notice was shown (now
            // unlocked) loads again.
            if (!listShown())
                deviceSelected();
        } else {
            selectIndex(0);
            deviceSelected();
        }
        validateToolbar();
        return;
    }

    readCountsLater(mApp ? mApp->devices : QList<QNArchivePtr>{});
    refreshArchives(archiveId);
}

void ArchiveWindow::refreshArchives(const QString &archiveId)
{
    const QList<QNArchivePtr> archives = mApp ? mApp->devices : QList<QNArchivePtr>{};
    if (archivePopupNeedsRebuild(mPopup, archives, mKind)) {
        const QString previous = selectedArchive();
        bool reloadSelected = false;
        for (const QNArchivePtr &archive : archives)
            reloadSelected = reloadSelected
                             || (archive->uuid() == previous && archive->updated() == QNArchive::kUpdatedMerged);
        fillPopup(archivePopup(archives, mKind));
        if (mPopup.entries.isEmpty()) {
            if (mRole)
                mRole->flush();
            hide();
            validateToolbar();
            return;
        }
        const int index = archiveReselect(mPopup, previous);
        if (index >= 0) {
            selectIndex(index);
            if (reloadSelected)
                deviceSelected();
        } else {
            selectIndex(0);
            deviceSelected();
        }
    } else if (!archiveId.isEmpty() && archiveId == selectedArchive() && mRole) {
        mRole->loadBackup(archiveId, true);
    }
    validateToolbar();
}

// --- Loading indicator ----------------------------------------------------------------------------

void ArchiveWindow::setLoading(bool loading)
{
    mLoading += loading ? 1 : -1;
    if (mLoading < 0)
        mLoading = 0;
    if (loading && mLoading == 1) {
        if (!mProgressTimer) {
            mProgressTimer = new QTimer(this);
            mProgressTimer->setSingleShot(true);
            connect(mProgressTimer, &QTimer::timeout, this, [this] {
                if (mLoading > 0)
                    mProgressView->show();
            });
        }
        mProgressTimer->start(1000);
    } else if (mLoading == 0) {
        if (mProgressTimer)
            mProgressTimer->stop();
        mProgressView->hide();
        validateToolbar();
    }
}

void ArchiveWindow::setSMSText(const QString &text, bool isHTML, const FRSMSInfo *smsid)
{
    auto *view = mListPage->findChild<FRWebView *>(QStringLiteral("text"));
    if (!view)
        return;
    const QString temp = getTempDir();
    if (!isHTML || !smsid || temp.isEmpty()) {
        NoteViewerLayout::clear(*view);
        view->setPlainText(text);
        return;
    }
    // The HTML names its attachments by their own names: a backup's are in its work folder;
    // an archive's are written out of the archive into a folder of this message's own. Its
    // pictures are sized and decoded on workers at the size they are drawn at.
    const auto showPage = [view = QPointer<FRWebView>(view), text](const QString &folder) {
        if (view)
            NoteViewerLayout::show(*view, text, folder, NoteViewerLayout::Use::Message);
    };
    if (const DeviceBackupPtr backup = selectedBackup()) {
        showPage(temp + QStringLiteral("thumbcache") + QFileInfo(backup->backupPath()).fileName());
        return;
    }
    NoteViewerLayout::clear(*view);
    view->setPlainText(smsid->SMSFullText());
    const QString archive = selectedArchive();
    SMSDataController *list = smsid->dataController();
    if (!mApp || archive.isEmpty() || !list)
        return;
    // The archive is read on a worker: a load may be writing it, a merge may hold it for
    // minutes. Its words show meanwhile; the page once its pictures are written out.
    AppController *app = mApp;
    const int rowid = smsid->itemId();
    QPointer<ArchiveWindow> self(this);
    list->writeOutChosenMessage([app, rowid, archive] { app->getSMSPiecesFromBackup(rowid, archive); },
                                [self, showPage, archive, folder = temp + archive + QLatin1Char('/') + QString::number(rowid)] {
                                    if (self && self->selectedArchive() == archive)
                                        showPage(folder);
                                });
}

void ArchiveWindow::updatePlaybackUI()
{
    // The play button comes with the voicemail list; the list redraws itself.
}

// --- Layout ---------------------------------------------------------------------------------------

QString ArchiveWindow::sortKey() const
{
    return mIsBackup ? QStringLiteral("messageSortBackup") : QStringLiteral("messageSortArchive");
}

void ArchiveWindow::pickSortPicker()
{
    if (!mSortPicker)
        return;
    UserDefaults::standard().setInteger(mSortPicker->currentIndex(), sortKey());
    if (mRole)
        mRole->sortThreads();
}

QString ArchiveWindow::splitKey(const char *which) const
{
    return QStringLiteral("SMS%1_SPLITVIEW_%2")
        .arg(mIsBackup ? QStringLiteral("BACKUP") : QStringLiteral("ARCHIVE"), QLatin1String(which));
}

void ArchiveWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    placeSplitViewOnce();
}

void ArchiveWindow::placeSplitViewOnce()
{
    // Before the window is shown its panes have no size of their own: the stored width would
    // be cut to that of an unplaced view (the column opened a fraction of its width).
    if (mSplitPlaced || !isVisible() || !listShown())
        return;
    mSplitPlaced = true;
    for (QLayout *layout : {this->layout(), mBody->layout(), mListPage->layout()})
        if (layout)
            layout->activate();
    restoreSplitView();
}

void ArchiveWindow::restoreSplitView()
{
    auto *split = mListPage->findChild<QSplitter *>(QStringLiteral("sideSplitView"));
    if (!split || split->count() != 2)
        return;
    const QVariant stored = UserDefaults::standard().objectForKey(splitKey("WIDTH"));
    int width = stored.isValid() ? stored.toInt() : 130;
    const int total = std::max(1, split->width());
    if (width >= total)
        width = total - split->handleWidth() - 1;
    split->setSizes({width, std::max(0, total - width - split->handleWidth())});
    // The one-row-per-message view: the text pane below the list keeps its height.
    auto *stacked = mListPage->findChild<QSplitter *>(QStringLiteral("splitView"));
    if (!stacked || stacked->count() != 2)
        return;
    const QVariant storedHeight = UserDefaults::standard().objectForKey(splitKey("HEIGHT"));
    int height = (storedHeight.isValid() ? storedHeight.toInt() : 100) + 2;
    const int tall = std::max(1, stacked->height());
    if (height >= tall)
        height = tall - stacked->handleWidth() - 1;
    stacked->setSizes({std::max(0, tall - height - stacked->handleWidth()), height});
}

void ArchiveWindow::endLoads()
{
    if (mRole)
        mRole->endLoads();
}

void ArchiveWindow::save()
{
    // A window never shown has only the sizes of unplaced views: the person's stay stored.
    if (mSplitPlaced) {
        if (auto *split = mListPage->findChild<QSplitter *>(QStringLiteral("sideSplitView")))
            UserDefaults::standard().setInteger(split->sizes().value(0), splitKey("WIDTH"));
        if (auto *stacked = mListPage->findChild<QSplitter *>(QStringLiteral("splitView")))
            UserDefaults::standard().setInteger(stacked->sizes().value(1), splitKey("HEIGHT"));
    }
    if (mDevicePopup->currentIndex() >= 0)
        storeSelectedIndex();
}
