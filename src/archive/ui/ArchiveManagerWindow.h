#pragma once
// "Manage Archives": which devices are archived automatically, renaming (double-click a
// name), merging (drag one row onto another) and one remove button whose action follows the
// keys held (archive/ArchiveRemoveAction.h): remove, detach, export the images, or remove
// duplicates. The archive actions' sheets and progress show on this window.
//
// Ownership: made by the main interface, lives as long as the program; owns its table model
// and the sheets it installs. Main thread only.

#include <QMainWindow>

class AppController;
class ArchiveSheetDialogs;
class QLabel;
class QPushButton;
class QTableView;
class QNDevicesArrayController;

class ArchiveManagerWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit ArchiveManagerWindow(AppController *app, QWidget *parent = nullptr);
    ~ArchiveManagerWindow() override;

    QPushButton *deleteButton() const { return mDeleteButton; }
    QTableView *tableView() const { return mTable; }
    QNDevicesArrayController *devices() const { return mDevices; }
    ArchiveSheetDialogs *sheets() const { return mSheets; }

    // The button's title for the keys held now (read at the event, not tracked).
    void flagsChanged(Qt::KeyboardModifiers modifiers);
    // The remove action with the keys held now.
    void deleteArchive(Qt::KeyboardModifiers modifiers);
    // "Manage Archives" chosen: shown in front with the archives read since, whether it was
    // open already or not.
    void present();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    AppController *mApp;
    QNDevicesArrayController *mDevices;
    QTableView *mTable;
    QPushButton *mDeleteButton;
    QLabel *mTopText;
    QLabel *mBottomText;
    ArchiveSheetDialogs *mSheets;
};
