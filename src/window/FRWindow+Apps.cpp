// The app list of Apps mode: the controller's list shown with its icons as they arrive, and
// the chosen app's container opened in the file browser.

#include "FRWindow.h"

#include "device/AppController.h"
#include "device/AppListModel.h"
#include "device/DeviceFilesModel.h"
#include "window/ICDragDropBrowser.h"
#include "window/QNAppListTableView.h"

#include <QItemSelectionModel>

QNAppListTableView *FRWindow::setupAppList(QWidget *parent)
{
    mAppListModel = new AppListModel(this);
    mAppList = new QNAppListTableView(this, mDevice, mAppListModel, parent);
    connect(mAppList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!mRestoringAppSelection)
            appListSelectionChanged();
    });
    return mAppList;
}

void FRWindow::appsChanged()
{
    if (!mAppListModel || !mDevice)
        return;
    mAppListModel->setApps(mDevice->sharableApps());
    // The open container's app stays chosen in the new list.
    const int row = mAppListModel->rowOf(mDevice->currentAppID());
    if (row >= 0 && mAppList) {
        mRestoringAppSelection = true;
        mAppList->selectionModel()->select(mAppListModel->index(row), QItemSelectionModel::ClearAndSelect);
        mRestoringAppSelection = false;
    }
}

void FRWindow::appIconFetched(const QString &bundleId)
{
    if (mAppListModel)
        mAppListModel->iconFetched(bundleId);
}

void FRWindow::appListSelectionChanged()
{
    if (!mDevice || !mAppList)
        return;
    QList<int> rows;
    for (const QModelIndex &index : mAppList->selectionModel()->selectedRows())
        rows << index.row();
    // The browser shows the new container (or nothing) from its first column.
    if (fsBrowser && fsBrowser->selectionModel())
        fsBrowser->selectionModel()->clearSelection();
    if (rows.isEmpty())
        mDevice->disconnectFromApp();
    else
        mDevice->selectionChanged(rows);
    if (mFilesModel)
        mFilesModel->reload();
    if (isFileSharingMode() && !rows.isEmpty())
        mDevice->refreshDirectories();
    updateStatus();
}
