#include "archive/ui/VoicemailArchiveRole.h"

#include "device/DownloadItem.h"
#include "media/iTunesDataController.h"
#include "media/ui/MediaListView.h"
#include "media/ui/MediaPlaybackBar.h"
#include "interfaces/WindowInterface.h"
#include "shell/RecordTableModel.h"
#include "window/FRTableView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QVBoxLayout>

VoicemailArchiveRole::VoicemailArchiveRole(AppController *app, MediaPlayer *player)
    : mController(std::make_unique<iTunesDataController>(app)), mPlayer(player)
{
    mController->setPlayer(player);
}

VoicemailArchiveRole::~VoicemailArchiveRole()
{
    mController->stopPlaying();
}

ListControllerInterface *VoicemailArchiveRole::controller() const
{
    return mController.get();
}

QWidget *VoicemailArchiveRole::buildViews(QWidget *parent, WindowInterface *window)
{
    mController->setWindow(window);
    auto *pane = new QWidget(parent);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    mList = new FRTableView(pane);
    mList->setObjectName(QStringLiteral("list"));
    mList->verticalHeader()->hide();
    // No main window here: a drag of voicemail out of an archive carries the numbers only.
    new MediaListView(mController.get(), iTunesDataController::Table::Voicemail, mList, nullptr);
    fixTableHeader(mList);
    // The window's Delete, Save and Copy follow the selection (after the list took it).
    QObject::connect(mList->selectionModel(), &QItemSelectionModel::selectionChanged, mList,
                     [window] { window->updateToolbar(); });
    layout->addWidget(mList, 1);
    layout->addWidget(new MediaPlaybackBar(mController.get(), mPlayer, pane));
    return pane;
}

void VoicemailArchiveRole::loadBackup(const Source &source, bool keepSelection)
{
    const QList<FRCallInfoPtr> selection = keepSelection ? selectedItems().calls : QList<FRCallInfoPtr>();
    if (const auto *backup = std::get_if<DeviceBackupPtr>(&source))
        mController->loadBackup(*backup, selection);
    else
        mController->loadBackup(std::get<QString>(source), selection);
}

void VoicemailArchiveRole::flush()
{
    mController->flushTracks();
}

bool VoicemailArchiveRole::isLoading() const
{
    return mController->backupLoadRunning() || mController->isFinding();
}

void VoicemailArchiveRole::endLoads()
{
    mController->terminate();
}

int VoicemailArchiveRole::listRows() const
{
    return mController->model(iTunesDataController::Table::Voicemail)->rowCount();
}

int VoicemailArchiveRole::listSelected() const
{
    return int(mController->selectedRows().size());
}

ArchiveListRole::Items VoicemailArchiveRole::selectedItems() const
{
    Items items;
    for (const MediaRow &row : mController->getSelectedItems())
        if (row.call)
            items.calls << row.call;
    return items;
}

void VoicemailArchiveRole::removeFromList(const Items &items)
{
    for (const FRCallInfoPtr &call : items.calls)
        mController->deleteItem(call);
    mController->updateTable(std::nullopt);
}

void VoicemailArchiveRole::putBackInList(const Items &items)
{
    QList<MediaRow> rows;
    for (const FRCallInfoPtr &call : items.calls) {
        mController->addBackItem(call);
        rows.append(MediaRow{nullptr, call});
    }
    mController->updateTable(rows);
}

QList<DownloadItem> VoicemailArchiveRole::downloadItems()
{
    // Named as a drag names them: unique among themselves, voicemail without audio left out.
    if (!mController->writeRows(mController->selectedRows()))
        return {};
    return mController->promisedItems();
}

QString VoicemailArchiveRole::copyText() const
{
    return mController->copyRowText(mController->selectedRows());
}

void VoicemailArchiveRole::selectRows(const QList<int> &rows)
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
