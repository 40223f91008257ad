#include "QtMediaPlayer.h"

#include "MediaPlayerModule.h"
#include "platform/ProgramModules.h"
#include "shell/VarnekLogger.h"

#include <QPointer>
#include <QTimer>

namespace {

void playerLogLine(const char *line)
{
    VarnekLog("%s", line);
}

// Loaded the first time a player plays or asks for an audio device; null (logged once) when
// it cannot be.
const QuillonMediaPlayerModule *playerModule()
{
    static const QuillonMediaPlayerModule *const table = [] {
        QString failure;
        const auto entry = reinterpret_cast<QuillonMediaPlayerEntry *>(
            ProgramModules::entry("libquillon-media-player.so", QUILLON_MEDIA_PLAYER_ENTRY, &failure));
        const QuillonMediaPlayerModule *found = entry ? entry(&playerLogLine) : nullptr;
        if (entry && (!found || found->size != sizeof(QuillonMediaPlayerModule))) {
            failure = QStringLiteral("libquillon-media-player.so was built for another version of Quillon");
            found = nullptr;
        }
        if (!found)
            VarnekLog("nothing can be played: %s", qUtf8Printable(failure));
        return found;
    }();
    return table;
}

} // namespace

QtMediaPlayer::QtMediaPlayer(QObject *parent) : QObject(parent) {}

QtMediaPlayer::~QtMediaPlayer() = default;

bool QtMediaPlayer::hasAudioDevice()
{
    const QuillonMediaPlayerModule *player = playerModule();
    return player && player->hasAudioDevice();
}

void QtMediaPlayer::setHandlers(std::function<void()> ended, std::function<void()> failed)
{
    mEnded = std::move(ended);
    mFailed = std::move(failed);
    if (mPlayer)
        mPlayer->setHandlers(mEnded, mFailed);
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
    if (!mPlayer) {
        if (const QuillonMediaPlayerModule *player = playerModule()) {
            mPlayer = player->create(this);
            mPlayer->setHandlers(mEnded, mFailed);
        }
    }
    mFailure.clear();
    if (!mPlayer) {
        VarnekLog("no player: cannot play %s", qUtf8Printable(path));
        mFailure = tr("Sound cannot be played on this computer: its player could not be loaded.");
        failLater();
        return;
    }
    mPlayer->open(path, paused);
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
    if (mPlayer)
        mPlayer->close();
}

qint64 QtMediaPlayer::position() const
{
    return mPlayer ? mPlayer->position() : 0;
}

QString QtMediaPlayer::failureReason() const
{
    if (!mFailure.isEmpty() || !mPlayer)
        return mFailure;
    return mPlayer->failureReason();
}
