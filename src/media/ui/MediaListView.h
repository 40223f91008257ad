#pragma once
// The widget part of one of the media list's tables (media, voice memos, voicemail): shows
// the headless iTunesDataController's model for that table, sorts through the controller,
// passes the selection and double-clicks to it, selects the rows it selects, draws voicemail
// without audio dimmed, and drags rows out as files that are copied off the device only
// when the drop asks for them.
//
// Main thread only. Owned by the table (a child object).

#include "media/iTunesDataController.h"

#include <QObject>

class FRTableView;
class FRWindow;

class MediaListView : public QObject
{
    Q_OBJECT

public:
    MediaListView(iTunesDataController *controller, iTunesDataController::Table table, FRTableView *view,
                  FRWindow *window);

private:
    bool current() const { return mController->currentTable() == mTable; }

    iTunesDataController *mController;
    iTunesDataController::Table mTable;
    FRTableView *mView;
    bool mSelecting = false;
};
