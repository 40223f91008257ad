#include "MediaPlaybackBar.h"

#include "interfaces/MediaPlayer.h"
#include "media/iTunesDataController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

MediaPlaybackBar::MediaPlaybackBar(iTunesDataController *controller, MediaPlayer *player, QWidget *parent)
    : QWidget(parent), mController(controller), mPlayer(player)
{
    setObjectName(QStringLiteral("playbackBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    auto button = [this, row](const QString &name, QStyle::StandardPixmap icon, const QString &tip) {
        auto *b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(tip);
        row->addWidget(b);
        return b;
    };
    mPrev = button(QStringLiteral("prevButton"), QStyle::SP_MediaSkipBackward, tr("Previous"));
    mPlay = button(QStringLiteral("playButton"), QStyle::SP_MediaPlay, tr("Play"));
    mNext = button(QStringLiteral("nextButton"), QStyle::SP_MediaSkipForward, tr("Next"));
    mNowPlaying = new QLabel(this);
    mNowPlaying->setObjectName(QStringLiteral("nowPlaying"));
    row->addWidget(mNowPlaying, 1);
    mClock = new QTimer(this);
    mClock->setInterval(500);

    connect(mPrev, &QToolButton::clicked, controller, &iTunesDataController::prev);
    connect(mNext, &QToolButton::clicked, controller, &iTunesDataController::next);
    connect(mPlay, &QToolButton::clicked, controller, &iTunesDataController::play);
    connect(controller, &iTunesDataController::playbackChanged, this, &MediaPlaybackBar::refresh);
    connect(mClock, &QTimer::timeout, this, &MediaPlaybackBar::refresh);
    refresh();
}

void MediaPlaybackBar::refresh()
{
    const bool playing = mController->isPlaying();
    const bool paused = mController->isPaused();
    mPlay->setIcon(style()->standardIcon(playing && !paused ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    mPlay->setToolTip(playing && !paused ? tr("Pause") : tr("Play"));
    const bool stepping = !mController->playList().isEmpty();
    mPrev->setEnabled(stepping);
    mNext->setEnabled(stepping);
    QString text;
    if (playing) {
        if (const auto row = mController->currentlyPlayingTrack()) {
            const QString title = row->track ? (row->isVoiceMemo() ? row->track->label() : row->track->trackName())
                                             : row->call->CallName();
            const qint64 seconds = mPlayer ? mPlayer->position() / 1000 : 0;
            text = QStringLiteral("%1  %2:%3").arg(title).arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
        }
    }
    mNowPlaying->setText(text);
    if (playing && !paused)
        mClock->start();
    else
        mClock->stop();
}
