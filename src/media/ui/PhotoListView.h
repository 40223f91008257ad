#pragma once
// The widget part of the photo list: connects the main window's album list ("albumList")
// and photo table ("photoTable") to the headless iPhotoDataController. The table shows the
// controller's model with each row's thumbnail drawn by a delegate ("outline" until the
// controller has read it); the rows in view are asked for whenever the table scrolls, resizes
// or reloads. Selections, sorting and double-clicks go to the controller; drags of rows or of
// albums carry the photos, copied off the device only when a drop asks for them (`copy`).
//
// Main thread only. Owned by the photo table (a child object).

#include <QHash>
#include <QImage>
#include <QObject>

#include <functional>

#include "device/DownloadItem.h"

class iPhotoDataController;
class FRTableView;
class QListView;
class QTimer;

class PhotoListView : public QObject
{
    Q_OBJECT

public:
    // Copies the items into the staging folder and answers the paths written (the window's
    // export engine, waiting with its progress).
    using Copy = std::function<QStringList(const QList<DownloadItem> &items, const QString &folder)>;

    PhotoListView(iPhotoDataController *controller, FRTableView *table, QListView *albums, Copy copy);

    // The row picture (badged, made once per thumbnail), or "outline".
    QImage rowImage(int row);

private:
    void askForVisibleThumbnails();

    iPhotoDataController *mController;
    FRTableView *mTable;
    QListView *mAlbums;
    Copy mCopy;
    QTimer *mVisibleTimer;
    struct Badged
    {
        const char *pixels; // the thumbnail's bytes it was made from
        QImage image;
    };
    QHash<int, Badged> mBadged; // by the record's "Index"
    bool mSelecting = false;
};
