#pragma once
// The playback controls under a media table: previous, play/pause, next, and the playing
// item's title with its position. Follows the controller's playback state.
//
// Main thread only.

#include <QWidget>

class iTunesDataController;
class MediaPlayer;
class QLabel;
class QToolButton;
class QTimer;

class MediaPlaybackBar : public QWidget
{
    Q_OBJECT

public:
    MediaPlaybackBar(iTunesDataController *controller, MediaPlayer *player, QWidget *parent = nullptr);

    // Redraws the buttons and the label from the controller.
    void refresh();

private:
    iTunesDataController *mController;
    MediaPlayer *mPlayer;
    QToolButton *mPrev;
    QToolButton *mPlay;
    QToolButton *mNext;
    QLabel *mNowPlaying;
    QTimer *mClock;
};
