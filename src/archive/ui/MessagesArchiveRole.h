#pragma once
// The messages window's list in its archive role: a second SMSDataController (owned) with the
// conversation sidebar beside the bubble table, as the main window shows them. In the
// one-row-per-message view ("useLegacySMSView2") the chosen message is shown whole below the
// list, in the window's text view. A double click writes the rows into the messages folder and
// shows them, as in the main window.
//
// Main thread only.

#include "archive/ui/ArchiveListRole.h"
#include "window/FRTableView.h"

#include <QPointer>

#include <memory>

class AppController;
class FROutlineView;
class FRTableView;
class FRWebView;
class MediaPlayer;
class SMSDataController;
class QSplitter;

class MessagesArchiveRole : public ArchiveListRole
{
public:
    // `player` (not owned, may be null) plays a double-clicked voice note.
    explicit MessagesArchiveRole(AppController *app, MediaPlayer *player = nullptr);
    ~MessagesArchiveRole() override;

    SMSDataController *sms() const { return mController.get(); }
    FROutlineView *threads() const { return mThreads; }
    FRTableView *list() const { return mList; }
    QSplitter *sideSplitView() const { return mSideSplitView; }
    // The one-row-per-message view's split of list and text, and its text; null otherwise.
    QSplitter *splitView() const { return mSplitView; }
    FRWebView *text() const { return mText; }

    ListControllerInterface *controller() const override;
    QWidget *buildViews(QWidget *parent, WindowInterface *window) override;
    void loadBackup(const Source &source, bool keepSelection) override;
    void flush() override;
    bool isLoading() const override;
    void endLoads() override;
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
    QPointer<FRTableView> mList; // the window's child: it may go before the role
    QSplitter *mSideSplitView = nullptr;
    QSplitter *mSplitView = nullptr;
    FRWebView *mText = nullptr;
    QList<int> mReselect; // row ids to select again once a load is shown
};
