// The photo list's exports: double-clicks into the pictures folder, drags of rows and of
// whole albums, and the items the export engine copies.

#include "media/iPhotoDataController.h"

#include "device/AppController.h"
#include "device/DevicePath.h"
#include "interfaces/WindowInterface.h"
#include "media/MetaDates.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QList<std::pair<FRPhotoInfoPtr, QString>>
iPhotoDataController::getPhotosByIndexSet(const QList<int> &rows, const QList<FRPhotoInfoPtr> &list,
                                          QStringList *chosen) const
{
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QList<std::pair<FRPhotoInfoPtr, QString>> result;
    QStringList local;
    QStringList &names = chosen ? *chosen : local;
    for (int row : std::as_const(sorted)) {
        if (row < 0 || row >= list.size())
            continue;
        const FRPhotoInfoPtr &photo = list.at(row);
        const QString name = photo->makeUniqueFileName(names);
        result.append({photo, name});
        if (photo->dateTaken().isValid())
            MetaDates::set(photo->fullFile(), photo->dateTaken());
        names.append(name);
    }
    return result;
}

QList<DownloadItem> iPhotoDataController::exportItems(const QList<FRPhotoInfoPtr> &photos) const
{
    QList<int> rows;
    for (int i = 0; i < photos.size(); ++i)
        rows.append(i);
    QList<DownloadItem> items;
    QStringList chosen;
    for (const auto &[photo, name] : getPhotosByIndexSet(rows, photos, &chosen)) {
        // Paths of the catalogue are relative to the media area; the engine reads from the
        // connection's root.
        const QString path = DevicePath::join(QStringLiteral("/"), photo->fullFile());
        if (photo->isJPGItem())
            items.append(DownloadItem::media(path, name));
        else if (photo->isCameraItem() || photo->isSyncedVideo())
            items.append(DownloadItem::path(path));
    }
    return items;
}

QList<DownloadItem> iPhotoDataController::selectedDownloadItems() const
{
    const QList<FRPhotoInfoPtr> chosen = selectedPhotos();
    return chosen.isEmpty() ? QList<DownloadItem>() : exportItems(chosen);
}

bool iPhotoDataController::writeRows(const QList<int> &rows)
{
    mPathsToSave.clear();
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    for (int row : std::as_const(sorted)) {
        if (row >= 0 && row < mDisplayedPhotos.size() && !mPathsToSave.contains(mDisplayedPhotos.at(row)))
            mPathsToSave.append(mDisplayedPhotos.at(row));
    }
    return !mPathsToSave.isEmpty();
}

bool iPhotoDataController::writeAlbums(const QList<int> &albumRows)
{
    mPathsToSave.clear();
    QStringList albums;
    for (int row : albumRows) {
        if (row >= 0 && row < mAlbumNames.size())
            albums.append(mAlbumNames.at(row));
    }
    if (albums.isEmpty())
        return false;
    // The albums' photos whatever the search field holds.
    mPathsToSave = createPhotosListing(albums, false);
    return !mPathsToSave.isEmpty();
}

QList<QVariantMap> iPhotoDataController::dragItems() const
{
    QList<QVariantMap> items;
    for (const FRPhotoInfoPtr &photo : mPathsToSave)
        items.append(photo->info());
    return items;
}

QString iPhotoDataController::doubleClickFolder() const
{
    const QString deviceClass = mController ? mController->deviceClassOrDefault() : QStringLiteral("iPhone");
    // The class comes from the device: it names one folder, never a path.
    QString name = QCoreApplication::translate("iPhotoDataController", "From %1").arg(deviceClass);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.remove(QChar(0));
    // The XDG pictures folder (QStandardPaths reads the user-dirs file as the desktop does).
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QLatin1Char('/') + name;
}

void iPhotoDataController::doubleClick()
{
    const QList<FRPhotoInfoPtr> photos = selectedPhotos();
    if (photos.isEmpty() || !mWindow)
        return;
    const QList<DownloadItem> items = exportItems(photos);
    if (items.isEmpty())
        return;
    const QString folder = doubleClickFolder();
    QDir().mkpath(folder);
    if (!QFileInfo(folder).isDir()) {
        VarnekLog("Couldn't create photo folder at %s", qUtf8Printable(folder));
        return;
    }
    mWindow->setSendToPreview();
    mWindow->downloadFiles(items, folder, true, true);
}
