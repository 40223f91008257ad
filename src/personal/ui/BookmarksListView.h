#pragma once
// The widget part of the bookmarks list: connects the main window's groups outline
// ("webList") and bookmarks table ("bookmarkTable") to the headless BookmarkDataController.
// Choosing a node lists its records; after a load "All" and its first groups are expanded.
// The tool tip is the record's date. A drag carries the addresses as text and the linked
// labels as rich text, and ".webloc" files that `download` writes (the window's export engine,
// waited for) only when the drop asks for them.
//
// Main thread only. Owned by the table.

#include "device/DownloadItem.h"

#include <QObject>

#include <functional>

class BookmarkDataController;
class FRTableView;
class QTreeView;

class BookmarksListView : public QObject
{
    Q_OBJECT

public:
    // Writes the items into the folder and answers the paths written.
    using Download = std::function<QStringList(const QList<DownloadItem> &items, const QString &folder)>;

    BookmarksListView(BookmarkDataController *controller, FRTableView *table, QTreeView *outline, Download download);
};
