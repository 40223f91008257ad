#pragma once
// The call-history window's list in its archive role: a second CallDataController (owned)
// under the same table widget part the main window's Call Log uses.
//
// Main thread only.

#include "archive/ui/ArchiveListRole.h"

#include <memory>

class CallDataController;
class FRTableView;

class CallsArchiveRole : public ArchiveListRole
{
public:
    explicit CallsArchiveRole(AppController *app);
    ~CallsArchiveRole() override;

    CallDataController *calls() const { return mController.get(); }
    FRTableView *list() const { return mList; }

    ListControllerInterface *controller() const override;
    QWidget *buildViews(QWidget *parent, WindowInterface *window) override;
    void loadBackup(const Source &source, bool keepSelection) override;
    void flush() override;
    bool isLoading() const override;
    void endLoads() override;
    int listRows() const override;
    int listSelected() const override;
    Items selectedItems() const override;
    void removeFromList(const Items &items) override;
    void putBackInList(const Items &items) override;
    QStringList save(const QString &folder, const QString &fileName, QString *error) override;
    QString copyText() const override;
    void selectRows(const QList<int> &rows) override;
    void scrollToTop() override;

private:
    std::unique_ptr<CallDataController> mController;
    FRTableView *mList = nullptr;
};
