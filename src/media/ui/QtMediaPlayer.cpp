#include "QtMediaPlayer.h"

#include "shell/VarnekLogger.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

QtMediaPlayer::QtMediaPlayer(QObject *parent) : QObject(parent) {}

QtMediaPlayer::~QtMediaPlayer()
{
    if (mPlayer)
        mPlayer->stop();
}

bool QtMediaPlayer::hasAudioDevice()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

void QtMediaPlayer::setHandlers(std::function<void()> ended, std::function<void()> failed)
{
    mEnded = std::move(ended);
    mFailed = std::move(failed);
}

void QtMediaPlayer::createPlayer()
{
    if (mPlayer)
        return;
    mPlayer = new QMediaPlayer(this);
    mOutput = new QAudioOutput(this);
    mPlayer->setAudioOutput(mOutput);
    connect(mPlayer, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) {
            if (mEnded)
                mEnded();
        } else if (status == QMediaPlayer::InvalidMedia) {
            failLater();
        }
    });
    connect(mPlayer, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
        if (error != QMediaPlayer::NoError) {
            VarnekLog("player error %d: %s", int(error), qUtf8Printable(text));
            failLater();
        }
    });
}

void QtMediaPlayer::failLater()
{
    const quint64 count = mOpenCount;
    QPointer<QtMediaPlayer> self(this);
    QTimer::singleShot(0, this, [self, count] {
        if (self && self->mOpenCount == count && self->mFailed) {
            self->mOpenCount++; // one handler per file
            self->mFailed();
        }
    });
}

void QtMediaPlayer::open(const QString &path, bool paused)
{
    ++mOpenCount;
    if (!hasAudioDevice()) {
        VarnekLog("no audio device: cannot play %s", qUtf8Printable(path));
        failLater();
        return;
    }
    createPlayer();
    mPlayer->setSource(QUrl::fromLocalFile(path));
    if (!paused)
        mPlayer->play();
}

void QtMediaPlayer::play()
{
    if (mPlayer)
        mPlayer->play();
}

void QtMediaPlayer::pause()
{
    if (mPlayer)
        mPlayer->pause();
}

void QtMediaPlayer::close()
{
    ++mOpenCount;
    if (mPlayer) {
        mPlayer->stop();
        mPlayer->setSource(QUrl());
    }
}

qint64 QtMediaPlayer::position() const
{
    return mPlayer ? mPlayer->position() : 0;
}
