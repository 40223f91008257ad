#include "archive/ui/ArchiveManagerWindow.h"

#include "archive/ArchiveRemoveAction.h"
#include "archive/ui/ArchiveSheetDialogs.h"
#include "archive/ui/CircleImageCell.h"
#include "archive/ui/QNDevicesArrayController.h"
#include "device/AppController.h"
#include "interfaces/ArchiveSheets.h"
#include "window/OnScreen.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

ArchiveManagerWindow::ArchiveManagerWindow(AppController *app, QWidget *parent)
    : QMainWindow(parent), mApp(app), mDevices(new QNDevicesArrayController(app, this))
{
    setObjectName(QStringLiteral("archiveManager"));
    setWindowTitle(tr("Manage Archives"));
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    mTopText = new QLabel(
        tr("Quillon will automatically archive Messages, Call Log and Voicemails for the devices checked below."),
        central);
    mTopText->setWordWrap(true);
    mTable = new QTableView(central);
    mTable->setObjectName(QStringLiteral("archiveTable"));
    mTable->setModel(mDevices);
    mTable->setItemDelegateForColumn(QNDevicesArrayController::PictureColumn, new CircleImageCell(mTable));
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    mTable->setDragEnabled(true);
    mTable->setAcceptDrops(true);
    mTable->setDropIndicatorShown(true);
    mTable->setDragDropMode(QAbstractItemView::DragDrop);
    mTable->setDefaultDropAction(Qt::CopyAction);
    mTable->setDragDropOverwriteMode(true);
    mTable->verticalHeader()->hide();
    mTable->verticalHeader()->setDefaultSectionSize(42);
    mTable->horizontalHeader()->setStretchLastSection(true);
    mTable->setColumnWidth(QNDevicesArrayController::CheckColumn, 60);
    mTable->setColumnWidth(QNDevicesArrayController::PictureColumn, 48);
    mBottomText = new QLabel(tr("Double-click a device name to rename it.") + QLatin1Char('\n')
                                 + tr("Drag a row into another row to merge archive data from one device to another."),
                             central);
    mDeleteButton = new QPushButton(ArchiveRemoveAction::buttonTitle(ArchiveRemoveAction::Action::Remove), central);
    mDeleteButton->setObjectName(QStringLiteral("deleteButton"));
    layout->addWidget(mTopText);
    layout->addWidget(mTable, 1);
    layout->addWidget(mBottomText);
    layout->addWidget(mDeleteButton, 0, Qt::AlignRight);
    setCentralWidget(central);
    resize(520, 380);

    connect(mDeleteButton, &QPushButton::clicked, this,
            [this] { deleteArchive(QGuiApplication::queryKeyboardModifiers()); });
    // The archive actions ask here.
    mSheets = new ArchiveSheetDialogs(this);
    mSheets->setRemoveButton(mDeleteButton);
    ArchiveSheets::install(mSheets);
    qApp->installEventFilter(this);
}

ArchiveManagerWindow::~ArchiveManagerWindow()
{
    if (ArchiveSheets::installed() == mSheets)
        ArchiveSheets::install(nullptr);
}

void ArchiveManagerWindow::flagsChanged(Qt::KeyboardModifiers modifiers)
{
    mDeleteButton->setText(ArchiveRemoveAction::buttonTitle(ArchiveRemoveAction::actionForModifiers(modifiers)));
}

void ArchiveManagerWindow::deleteArchive(Qt::KeyboardModifiers modifiers)
{
    if (!mApp)
        return;
    QList<QNArchivePtr> selected;
    for (const QModelIndex &index : mTable->selectionModel()->selectedRows()) {
        if (QNArchivePtr archive = mDevices->archiveAt(index.row()))
            selected << archive;
    }
    const auto action = ArchiveRemoveAction::actionForModifiers(modifiers);
    flagsChanged(modifiers);
    mApp->deleteArchive(selected, ArchiveRemoveAction::removeModifiers(action));
}

void ArchiveManagerWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The archives are read after this window is made, and reading them posts no change:
    // the list is taken now, whatever was read since.
    mDevices->refresh();
    // Wholly on the screen it opens on, however it was placed before.
    setGeometry(onScreen(*this, geometry()));
}

void ArchiveManagerWindow::present()
{
    // Shown already, it takes no show event: the list is taken again here.
    if (isVisible())
        mDevices->refresh();
    show();
    raise();
    activateWindow();
}

void ArchiveManagerWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape closes it as it closes a panel; a name being edited takes its Escape first.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool ArchiveManagerWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The button follows the keys while this window is the active one.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && isActiveWindow()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control || key->key() == Qt::Key_Alt
            || key->key() == Qt::Key_Meta)
            flagsChanged(key->modifiers());
    }
    return QMainWindow::eventFilter(watched, event);
}
