// The app list of Apps mode: the controller's list shown with its icons as they arrive, the
// chosen app's container opened in the file browser, and the "Show All Apps" box above the
// list on devices that can show every app's container.

#include "FRWindow.h"

#include "device/AppController.h"
#include "device/AppListModel.h"
#include "device/DeviceFilesModel.h"
#include "window/ICDragDropBrowser.h"
#include "window/QNAppListTableView.h"

#include "shell/Defaults.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QPointer>
#include <QVBoxLayout>

QWidget *FRWindow::setupAppList(QWidget *parent)
{
    auto *side = new QWidget(parent);
    auto *column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    mAppCheckboxBox = new QWidget(side);
    mAppCheckboxBox->setObjectName(QStringLiteral("appCheckboxBox"));
    auto *boxRow = new QVBoxLayout(mAppCheckboxBox);
    boxRow->setContentsMargins(6, 4, 6, 4);
    mAllAppsBox = new QCheckBox(tr("Show All Apps"), mAppCheckboxBox);
    mAllAppsBox->setObjectName(QStringLiteral("prefsAllApps"));
    mAllAppsBox->setProperty("selector", QStringLiteral("appsPrefChanged:"));
    mAllAppsBox->setChecked(preferenceBool(QStringLiteral("ALL_APPS_MODE")));
    // A click, not a toggle: the window sets the box from the key without writing it back.
    connect(mAllAppsBox, &QCheckBox::clicked, this, [this] { performCommand(QStringLiteral("appsPrefChanged:")); });
    boxRow->addWidget(mAllAppsBox);
    column->addWidget(mAppCheckboxBox);
    mAppCheckboxBox->hide();

    mAppListModel = new AppListModel(this);
    mAppList = new QNAppListTableView(this, mDevice, mAppListModel, side);
    connect(mAppList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!mRestoringAppSelection)
            appListSelectionChanged();
    });
    column->addWidget(mAppList, 1);
    return side;
}

void FRWindow::showAllAppsBox()
{
    if (!mAppCheckboxBox)
        return;
    // Only a device that opens whole containers has more apps to show, and the developer
    // setting already shows them all.
    const bool offered = mDevice && mDevice->connectedStatus() && mDevice->hasAllAppsCapability()
                         && !preferenceBool(QStringLiteral("DEV_ALL_APPS_MODE"));
    mAppCheckboxBox->setVisible(offered);
    mAllAppsBox->setChecked(preferenceBool(QStringLiteral("ALL_APPS_MODE")));
}

void FRWindow::appsChanged()
{
    if (!mAppListModel || !mDevice)
        return;
    // The new list replaces the rows the choice was made in: the view forgets it without a word.
    const bool wasChosen = mAppList && mAppList->selectionModel()->hasSelection();
    mAppListModel->setApps(mDevice->sharableApps());
    mAppsGeneration = mDevice->deviceInstance();
    showAllAppsBox();
    // The open container's app stays chosen in the new list, if it is this phone's and the
    // list still holds it (an app of the phone shown before may have the same name).
    const int row = mAppChosenGeneration == mAppsGeneration ? mAppListModel->rowOf(mDevice->currentAppID()) : -1;
    if (row >= 0 && mAppList) {
        mRestoringAppSelection = true;
        mAppList->selectionModel()->select(mAppListModel->index(row), QItemSelectionModel::ClearAndSelect);
        mRestoringAppSelection = false;
    } else if (wasChosen && mWindowMode.load() == Mode::FileSharing) {
        // The app chosen is no longer listed: its container closes and the browser empties,
        // as when the person chooses no app.
        appListSelectionChanged();
    }
    validateCommands();
}

bool FRWindow::chosenAppContainerOpen() const
{
    if (!mDevice || !mAppList || !mAppListModel)
        return false;
    const QModelIndexList chosen = mAppList->selectionModel()->selectedRows();
    return chosen.size() == 1 && mAppChosenGeneration == mDevice->deviceInstance()
           && chosen.first().data(AppListModel::BundleIdRole).toString() == mDevice->currentAppID()
           && mDevice->chosenAppContainerOpen();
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
    mAppChosenGeneration = rows.isEmpty() ? 0 : mDevice->deviceInstance();
    // The browser shows the new container (or nothing) from its first column.
    if (fsBrowser && fsBrowser->selectionModel())
        fsBrowser->selectionModel()->clearSelection();
    // Nothing of the last container stays to be clicked while the device serves the choice;
    // the browser lists once the chosen container is open (or the last one closed), never
    // before, so it never lists the container the person left.
    if (mFilesModel)
        mFilesModel->holdUntilReload();
    // Run by the controller on the main thread, only while this is still the choice; the
    // window may have gone by the time a put-off close is done.
    const QPointer<FRWindow> window(this);
    const auto showChoice = [window](bool opened) {
        if (!window)
            return;
        if (opened && window->isFileSharingMode())
            window->mDevice->refreshDirectories();
        else if (window->mFilesModel)
            window->mFilesModel->reload();
        window->updateStatus();
        // Copy To and New Folder follow the container: open now, or closed.
        window->validateCommands();
    };
    if (rows.isEmpty())
        mDevice->disconnectFromApp([showChoice] { showChoice(false); });
    else
        mDevice->selectionChanged(rows, *mDeviceRequests, [showChoice] { showChoice(true); });
    updateStatus();
    validateCommands();
}

void FRWindow::forgetBrowserOfEarlierConnection()
{
    if (fsBrowser && fsBrowser->selectionModel())
        fsBrowser->selectionModel()->clearSelection();
    // The container shown was that connection's, of the app chosen there: nothing of it is
    // chosen any more, nor listed.
    if (mAppList && mAppList->selectionModel()) {
        mRestoringAppSelection = true;
        mAppList->selectionModel()->clearSelection();
        mRestoringAppSelection = false;
    }
    if (mWindowMode.load() == Mode::FileSharing)
        appListSelectionChanged();
    else if (mFilesModel)
        mFilesModel->holdUntilReload(); // the next phone's refresh lists its own
}
