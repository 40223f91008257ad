#pragma once
// The app list of Apps mode: one row per app (AppListModel) with its icon (the cached 24 x 24
// icon, a placeholder until it is fetched) and name. Choosing a row opens the app's container
// in the file browser (the window's handler); local files dropped on a row are uploaded into
// that app: the row is selected alone, then the device controller takes the files
// (AppController::addFileFromPasteboard). A drop is refused while the window shows a sheet or
// runs a transfer, and below the last row; the row under a drop is framed. Main thread only.

#include <QListView>

class AppController;
class AppListModel;
class FRWindow;

class QNAppListTableView : public QListView
{
    Q_OBJECT

public:
    static constexpr int kIconSize = 24;

    QNAppListTableView(FRWindow *window, AppController *importer, AppListModel *model, QWidget *parent = nullptr);

    // The row under the drop being dragged, or -1.
    int dropRow() const { return mDropRow; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Whether a drop of `data` at `position` is taken; remembers its row in mDropRow.
    bool canDrag(const QMimeData *data, const QPoint &position);

    FRWindow *mWindow;
    AppController *importer;
    int mDropRow = -1;
};
