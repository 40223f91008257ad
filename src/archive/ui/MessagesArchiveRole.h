#pragma once
// The messages window's list in its archive role: a second SMSDataController (owned) with the
// conversation sidebar beside the bubble table, as the main window shows them.
//
// Main thread only.

#include "archive/ui/ArchiveListRole.h"

#include <memory>

class AppController;
class FROutlineView;
class FRTableView;
class SMSDataController;
class QSplitter;

class MessagesArchiveRole : public ArchiveListRole
{
public:
    explicit MessagesArchiveRole(AppController *app);
    ~MessagesArchiveRole() override;

    SMSDataController *sms() const { return mController.get(); }
    FROutlineView *threads() const { return mThreads; }
    FRTableView *list() const { return mList; }
    QSplitter *sideSplitView() const { return mSideSplitView; }

    ListControllerInterface *controller() const override;
    QWidget *buildViews(QWidget *parent, WindowInterface *window) override;
    void loadBackup(const Source &source, bool keepSelection) override;
    void flush() override;
    bool isLoading() const override;
    int listRows() const override;
    int listSelected() const override;
    int sidebarSelected() const override;
    Items selectedItems() const override;
    bool deleteWillAffectOthers() const override;
    void removeFromList(const Items &items) override;
    void putBackInList(const Items &items) override;
    QStringList save(const QString &folder, const QString &fileName, QString *error) override;
    QString singleThreadName() const override;
    void selectRows(const QList<int> &rows) override;
    void sortThreads() override;

private:
    void reselect();

    std::unique_ptr<SMSDataController> mController;
    FROutlineView *mThreads = nullptr;
    FRTableView *mList = nullptr;
    QSplitter *mSideSplitView = nullptr;
    QList<int> mReselect; // row ids to select again once a load is shown
};
