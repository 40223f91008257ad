#include "device/AppListModel.h"

AppListModel::AppListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void AppListModel::setApps(const QList<QNSharableApp> &apps)
{
    beginResetModel();
    mApps = apps;
    endResetModel();
}

void AppListModel::iconFetched(const QString &bundleId)
{
    const int row = rowOf(bundleId);
    if (row < 0)
        return;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {Qt::DecorationRole, IconDataRole});
}

int AppListModel::rowOf(const QString &bundleId) const
{
    for (qsizetype row = 0; row < mApps.size(); ++row) {
        if (mApps.at(row).folderName() == bundleId)
            return int(row);
    }
    return -1;
}

int AppListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mApps.size());
}

QVariant AppListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QNSharableApp &app = mApps.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return app.displayName();
    case BundleIdRole:
        return app.folderName();
    case IconDataRole:
        return QNSharableApp::iconData(app.folderName());
    default:
        return {};
    }
}

QHash<int, QByteArray> AppListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(BundleIdRole, "bundleId");
    names.insert(IconDataRole, "iconData");
    return names;
}
