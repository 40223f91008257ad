#include "archive/ui/CallsArchiveRole.h"

#include "device/AppController.h"
#include "personal/CallDataController.h"
#include "personal/ui/CallListView.h"
#include "interfaces/WindowInterface.h"
#include "shell/RecordTableModel.h"
#include "window/FRTableView.h"

#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>

CallsArchiveRole::CallsArchiveRole(AppController *app) : mController(std::make_unique<CallDataController>(app)) {}

CallsArchiveRole::~CallsArchiveRole() = default;

ListControllerInterface *CallsArchiveRole::controller() const
{
    return mController.get();
}

QWidget *CallsArchiveRole::buildViews(QWidget *parent, WindowInterface *window)
{
    mController->setWindow(window);
    mList = new FRTableView(parent);
    mList->setObjectName(QStringLiteral("list"));
    mList->setSelectionBehavior(QAbstractItemView::SelectRows);
    mList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mList->verticalHeader()->hide();
    new CallListView(mController.get(), mList);
    // The window's Delete, Save and Copy follow the selection (after the list took it).
    QObject::connect(mList->selectionModel(), &QItemSelectionModel::selectionChanged, mList,
                     [window] { window->updateToolbar(); });
    return mList;
}

void CallsArchiveRole::loadBackup(const Source &source, bool keepSelection)
{
    const QList<FRCallInfoPtr> selection = keepSelection ? selectedItems().calls : QList<FRCallInfoPtr>();
    if (const auto *backup = std::get_if<DeviceBackupPtr>(&source))
        mController->loadBackup(*backup, selection);
    else
        mController->loadBackup(std::get<QString>(source), selection);
}

void CallsArchiveRole::scrollToTop()
{
    if (mList)
        mList->scrollToTop();
}

void CallsArchiveRole::flush()
{
    mController->flush();
}

bool CallsArchiveRole::isLoading() const
{
    return mController->isLoading() || mController->isListing();
}

void CallsArchiveRole::endLoads()
{
    mController->terminate();
}

int CallsArchiveRole::listRows() const
{
    return mController->model()->rowCount();
}

int CallsArchiveRole::listSelected() const
{
    return int(mController->selectedRows().size());
}

ArchiveListRole::Items CallsArchiveRole::selectedItems() const
{
    // Only what is selected: the controller's own selection falls back to every row.
    Items items;
    const QList<FRCallInfoPtr> shown = mController->displayedCalls();
    for (const int row : mController->selectedRows())
        if (row >= 0 && row < shown.size())
            items.calls << shown.at(row);
    return items;
}

void CallsArchiveRole::removeFromList(const Items &items)
{
    for (const FRCallInfoPtr &call : items.calls)
        mController->deleteItem(call);
    mController->updateTable(std::nullopt);
}

void CallsArchiveRole::putBackInList(const Items &items)
{
    for (const FRCallInfoPtr &call : items.calls)
        mController->addBackItem(call);
    mController->updateTable(items.calls);
}

QStringList CallsArchiveRole::save(const QString &folder, const QString &fileName, QString *error)
{
    // A name chosen in the save panel is the user's (the panel asked before replacing); a
    // folder gets "Call History.txt", numbered when one is there.
    const bool chosen = !fileName.isEmpty();
    const QStringList names = AppController::saveDataFile(mController->getExportData(),
                                                          chosen ? fileName : CallDataController::saveName(), folder,
                                                          !chosen);
    if (names.isEmpty() && error)
        *error = QCoreApplication::translate("ArchiveWindow", "The calls could not be written into %1.")
                     .arg(QDir::toNativeSeparators(folder));
    QStringList paths;
    for (const QString &name : names)
        paths << QDir(folder).filePath(name);
    return paths;
}

QString CallsArchiveRole::copyText() const
{
    QList<int> rows = mController->selectedRows();
    return mController->writeRows(rows).text;
}

void CallsArchiveRole::selectRows(const QList<int> &rows)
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
