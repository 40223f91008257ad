#include "archive/ui/MessagesArchiveRole.h"

#include "device/AppController.h"
#include "interfaces/FileOpener.h"
#include "interfaces/WindowInterface.h"
#include "messages/FRMMSInfo.h"
#include "messages/SMSDataController.h"
#include "messages/ui/BubbleRowHeights.h"
#include "messages/ui/ConversationSelection.h"
#include "messages/ui/FRSMSCell.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"
#include "shell/RecordTreeModel.h"
#include "window/FROutlineView.h"
#include "window/FRTableView.h"
#include "window/FRWebView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QSet>
#include <QSplitter>

#include <utility>

namespace {

FRSMSInfoPtr wholeMessage(const FRSMSInfoPtr &row)
{
    const auto part = std::dynamic_pointer_cast<FRMMSInfo>(row);
    return part && part->parent() ? part->parent() : row;
}

} // namespace

MessagesArchiveRole::MessagesArchiveRole(AppController *app, MediaPlayer *player)
    : mController(std::make_unique<SMSDataController>(app))
{
    mController->setPlayer(player);
}

MessagesArchiveRole::~MessagesArchiveRole()
{
    // The list's bubble heights are measured on a thread of their own from the controller's
    // records; the list goes with the window's children, after the role: that thread ends
    // here, before the controller it reads through.
    mController->onRowsChanged = nullptr;
    mController->onThumbnail = nullptr;
    if (mList)
        delete mList->findChild<BubbleRowHeights *>();
    mController->terminate();
}

ListControllerInterface *MessagesArchiveRole::controller() const
{
    return mController.get();
}

QWidget *MessagesArchiveRole::buildViews(QWidget *parent, WindowInterface *window)
{
    mController->setWindow(window);
    mSideSplitView = new QSplitter(Qt::Horizontal, parent);
    mSideSplitView->setObjectName(QStringLiteral("sideSplitView"));
    mThreads = new FROutlineView(mSideSplitView);
    mThreads->setObjectName(QStringLiteral("threads"));
    mThreads->setModel(mController->threadModel());
    mThreads->setDataSource(mController.get());
    mThreads->setHeaderHidden(true);
    mThreads->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mList = new FRTableView(mSideSplitView);
    mList->setObjectName(QStringLiteral("list"));
    mList->setModel(mController->tableModel());
    mList->setDataSource(mController.get());
    mList->setItemDelegate(new FRSMSCell(mList));
    mList->setSelectionBehavior(QAbstractItemView::SelectRows);
    mList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mList->setShowGrid(false);
    mList->horizontalHeader()->setStretchLastSection(true);
    mList->verticalHeader()->hide();
    fixTableHeader(mList);
    mSideSplitView->addWidget(mThreads);
    if (preferenceBool(QStringLiteral("useLegacySMSView2"))) {
        mSplitView = new QSplitter(Qt::Vertical, mSideSplitView);
        mSplitView->setObjectName(QStringLiteral("splitView"));
        mSplitView->addWidget(mList);
        mText = new FRWebView(mSplitView);
        mText->setObjectName(QStringLiteral("text"));
        mSplitView->addWidget(mText);
        mSideSplitView->addWidget(mSplitView);
    } else {
        mSideSplitView->addWidget(mList);
    }

    SMSDataController *controller = mController.get();
    FROutlineView *threads = mThreads;
    // The window's Save, Print and Delete follow both selections.
    QObject::connect(threads->selectionModel(), &QItemSelectionModel::selectionChanged, threads, [controller, threads, window] {
        QList<QVariantMap> selected;
        for (const QModelIndex &index : threads->selectionModel()->selectedRows())
            selected.append(controller->threadModel()->values(index));
        controller->setCurrentThreads(selected);
        controller->setExportConversation(selected);
        if (window)
            window->updateToolbar();
    });
    FRTableView *list = mList;
    const bool legacy = mText != nullptr;
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, list, [controller, list, window, legacy] {
        QList<FRSMSInfoPtr> rows;
        for (const QModelIndex &index : list->selectionModel()->selectedRows())
            rows.append(index.data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>());
        controller->setSelectedRows(rows);
        controller->stopPlaying();
        if (window)
            window->updateToolbar();
        if (!legacy || !window)
            return;
        if (rows.size() == 1 && rows.first() && !rows.first()->SMSFullHTML().isEmpty())
            window->setSMSText(rows.first()->SMSFullHTML(), true, rows.first().get());
        else if (rows.size() == 1 && rows.first())
            window->setSMSText(rows.first()->SMSFullText(), false, nullptr);
        else
            window->setSMSText(QString(), false, nullptr);
    });
    QObject::connect(list, &QAbstractItemView::doubleClicked, list, [controller, list] {
        QString error;
        const QStringList open = controller->doubleClickExport(&error);
        if (!error.isEmpty()) {
            auto *panel = new QMessageBox(QMessageBox::Warning, QObject::tr("The messages could not be exported."),
                                          error, QMessageBox::Ok, list->window());
            panel->setObjectName(QStringLiteral("exportFailedSheet"));
            panel->setWindowModality(Qt::WindowModal);
            panel->setAttribute(Qt::WA_DeleteOnClose);
            panel->open();
        }
        if (!open.isEmpty())
            FileOpener::opener()->previewFiles(open);
    });
    auto *heights = new BubbleRowHeights(list);
    controller->onRowsChanged = [this, list, window, heights] {
        heights->refill();
        reselect();
        list->viewport()->update();
        if (window)
            window->updateToolbar();
    };
    controller->onThreadsChanged = [threads, controller] { chooseConversationsAgain(threads, controller); };
    controller->onThumbnail = [list, heights] {
        heights->refill();
        list->viewport()->update();
    };
    return mSideSplitView;
}

void MessagesArchiveRole::loadBackup(const Source &source, bool keepSelection)
{
    QVariantList selection;
    mReselect.clear();
    if (keepSelection) {
        for (const QVariantMap &thread : mController->currentThreads())
            selection << thread;
        for (const FRSMSInfoPtr &row : mController->getSelectedItems())
            if (mList && mList->selectionModel()->hasSelection())
                mReselect << row->itemId();
    }
    if (const auto *backup = std::get_if<DeviceBackupPtr>(&source))
        mController->loadBackup(*backup, selection);
    else
        mController->loadBackup(std::get<QString>(source), selection);
}

void MessagesArchiveRole::reselect()
{
    if (mReselect.isEmpty() || !mList)
        return;
    // The rows may arrive in batches while a filter pass runs: the selection waits until
    // every wanted row is there.
    QList<int> rows;
    QSet<int> found;
    const QList<FRSMSInfoPtr> shown = mController->displayedRows();
    for (int i = 0; i < shown.size(); ++i) {
        if (mReselect.contains(shown.at(i)->itemId())) {
            rows << i;
            found.insert(shown.at(i)->itemId());
        }
    }
    if (found.size() < QSet<int>(mReselect.begin(), mReselect.end()).size())
        return;
    mReselect.clear();
    selectRows(rows);
}

void MessagesArchiveRole::flush()
{
    mController->flush();
}

bool MessagesArchiveRole::isLoading() const
{
    return mController->isLoading();
}

void MessagesArchiveRole::endLoads()
{
    mController->terminate();
}

int MessagesArchiveRole::listRows() const
{
    return mController->tableModel()->rowCount();
}

int MessagesArchiveRole::listSelected() const
{
    return mList ? int(mList->selectionModel()->selectedRows().size()) : 0;
}

int MessagesArchiveRole::sidebarSelected() const
{
    return mThreads ? int(mThreads->selectionModel()->selectedRows().size()) : 0;
}

ArchiveListRole::Items MessagesArchiveRole::selectedItems() const
{
    Items items;
    for (const FRSMSInfoPtr &row : mController->getSelectedItems()) {
        const FRSMSInfoPtr message = wholeMessage(row);
        bool seen = false;
        for (const FRSMSInfoPtr &kept : items.messages)
            seen = seen || kept->itemId() == message->itemId();
        if (!seen)
            items.messages << message;
    }
    return items;
}

bool MessagesArchiveRole::deleteWillAffectOthers() const
{
    return mController->deleteWillAffectOthers();
}

void MessagesArchiveRole::removeFromList(const Items &items)
{
    for (const FRSMSInfoPtr &message : items.messages)
        mController->deleteItem(message);
    if (mList)
        mList->clearSelection();
}

void MessagesArchiveRole::putBackInList(const Items &items)
{
    for (const FRSMSInfoPtr &message : items.messages)
        mController->addBackItem(message);
    // The thumbnails of the restored pictures are made again.
    mController->processThumbQueueOnThread();
}

QStringList MessagesArchiveRole::save(const QString &folder, const QString &fileName, QString *error)
{
    const int format = int(preferenceInteger(QStringLiteral("SMS_SAVE_FORMAT")));
    const bool media = preferenceBool(QStringLiteral("SMS_SAVE_MEDIA_FILES"));
    return mController->exportMessages(mController->getSelectedItems(), folder, fileName, media, format, false, error);
}

QString MessagesArchiveRole::singleThreadName() const
{
    return mController->individualThread() ? mController->individualThreadName() : QString();
}

void MessagesArchiveRole::selectRows(const QList<int> &rows)
{
    if (!mList)
        return;
    QItemSelection selection;
    const int columns = mList->model()->columnCount();
    for (const int row : rows) {
        if (row >= 0 && row < mList->model()->rowCount())
            selection.select(mList->model()->index(row, 0), mList->model()->index(row, columns - 1));
    }
    mList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MessagesArchiveRole::sortThreads()
{
    mController->sortAndAddAll();
}
