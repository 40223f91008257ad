#pragma once
// The voicemail window's list in its archive role: a second media list controller (owned),
// shown in its voicemail table with the playback controls under it.
//
// Main thread only.

#include "archive/ui/ArchiveListRole.h"

#include <memory>

class FRTableView;
class MediaPlayer;
class iTunesDataController;

class VoicemailArchiveRole : public ArchiveListRole
{
public:
    // `player` (may be null: nothing plays) is not owned and outlives the role.
    VoicemailArchiveRole(AppController *app, MediaPlayer *player);
    ~VoicemailArchiveRole() override;

    iTunesDataController *voicemail() const { return mController.get(); }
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
    QList<DownloadItem> downloadItems() override;
    QString copyText() const override;
    void selectRows(const QList<int> &rows) override;

private:
    std::unique_ptr<iTunesDataController> mController;
    MediaPlayer *mPlayer;
    FRTableView *mList = nullptr;
};
