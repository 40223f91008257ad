#pragma once
// The app list of Apps mode as a headless model: one row per app the controller listed
// (AppController::sharableApps, sorted by display name), its display name, bundle identifier
// and cached icon (the 24 x 24 PNG data of the icon cache, empty until fetched). The window's
// QNAppListTableView shows it and turns the icon data into a picture.
//
// Main thread only: setApps replaces the whole list (the controller publishes a new one on
// the main thread), iconFetched reports the one row whose icon arrived.

#include "device/QNSharableApp.h"

#include <QAbstractListModel>
#include <QList>

class AppListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        BundleIdRole = Qt::UserRole + 1,
        IconDataRole, // QByteArray: the cached icon, or empty
    };

    explicit AppListModel(QObject *parent = nullptr);

    void setApps(const QList<QNSharableApp> &apps);
    void iconFetched(const QString &bundleId);
    const QList<QNSharableApp> &apps() const { return mApps; }
    // The row of the app, or -1.
    int rowOf(const QString &bundleId) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<QNSharableApp> mApps;
};
