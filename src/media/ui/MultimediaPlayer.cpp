#include "MultimediaPlayer.h"

#include "MediaPlayerModule.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <atomic>

namespace {

std::atomic<void (*)(const char *)> gLog{nullptr};

// The program's log, which lives in the program.
void logLine(const QString &line)
{
    if (const auto log = gLog.load())
        log(line.toUtf8().constData());
}

} // namespace

MultimediaPlayer::MultimediaPlayer(QObject *parent) : QObject(parent) {}

MultimediaPlayer::~MultimediaPlayer()
{
    if (mPlayer)
        mPlayer->stop();
}

bool MultimediaPlayer::hasAudioDevice()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

void MultimediaPlayer::setHandlers(std::function<void()> ended, std::function<void()> failed)
{
    mEnded = std::move(ended);
    mFailed = std::move(failed);
}

void MultimediaPlayer::createPlayer()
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
            mFailure = tr("The file could not be opened.");
            failLater();
        }
    });
    connect(mPlayer, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
        if (error != QMediaPlayer::NoError) {
            logLine(QStringLiteral("player error %1: %2").arg(int(error)).arg(text));
            mFailure = error == QMediaPlayer::FormatError || error == QMediaPlayer::ResourceError
                ? tr("The file could not be opened.")
                : tr("The sound could not be played (%1).").arg(text);
            failLater();
        }
    });
}

void MultimediaPlayer::failLater()
{
    const quint64 count = mOpenCount;
    QPointer<MultimediaPlayer> self(this);
    QTimer::singleShot(0, this, [self, count] {
        if (self && self->mOpenCount == count && self->mFailed) {
            self->mOpenCount++; // one handler per file
            self->mFailed();
        }
    });
}

void MultimediaPlayer::open(const QString &path, bool paused)
{
    ++mOpenCount;
    mFailure.clear();
    if (!hasAudioDevice()) {
        logLine(QStringLiteral("no audio device: cannot play %1").arg(path));
        mFailure = tr("There is no sound output on this computer.");
        failLater();
        return;
    }
    createPlayer();
    mPlayer->setSource(QUrl::fromLocalFile(path));
    if (!paused)
        mPlayer->play();
}

void MultimediaPlayer::play()
{
    if (mPlayer)
        mPlayer->play();
}

void MultimediaPlayer::pause()
{
    if (mPlayer)
        mPlayer->pause();
}

void MultimediaPlayer::close()
{
    ++mOpenCount;
    if (mPlayer) {
        mPlayer->stop();
        mPlayer->setSource(QUrl());
    }
}

qint64 MultimediaPlayer::position() const
{
    return mPlayer ? mPlayer->position() : 0;
}

QString MultimediaPlayer::failureReason() const
{
    return mFailure;
}

namespace {

MediaPlayer *create(QObject *parent)
{
    return new MultimediaPlayer(parent);
}

const QuillonMediaPlayerModule kTable = {sizeof(QuillonMediaPlayerModule), &create, &MultimediaPlayer::hasAudioDevice};

} // namespace

extern "C" __attribute__((visibility("default"))) const QuillonMediaPlayerModule *quillonMediaPlayer(void (*log)(const char *))
{
    gLog.store(log);
    return &kTable;
}
