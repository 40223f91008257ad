// The media list's playback: the play list, copying each item off the device into a file of
// its own, the player's end and failure, pause, and next/previous with their short wait.

#include "media/iTunesDataController.h"

#include "device/AppController.h"
#include "interfaces/FRWindowHub.h"
#include "interfaces/MediaPlayer.h"
#include "interfaces/WindowInterface.h"
#include "personal/LoadThreads.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

namespace {

std::atomic<quint64> gPlaybackCopies{0};

// A device path as the file service takes it.
QString absoluteDevicePath(const QString &location)
{
    return location.startsWith(QLatin1Char('/')) ? location : QLatin1Char('/') + location;
}

QString copyFailure()
{
    return QCoreApplication::translate("iTunesDataController", "It could not be copied from the device.");
}

} // namespace

QString iTunesDataController::localCopyName(const MediaRow &row)
{
    // Named by the list, never by the device: no two items share a copy, and no device name
    // can point elsewhere.
    QString extension = row.isVoicemail() ? QStringLiteral("amr") : row.fileLocation().section(QLatin1Char('.'), -1);
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
    if (!row.isVoicemail() && (!row.fileLocation().contains(QLatin1Char('.')) || !plain.match(extension).hasMatch()))
        extension = QStringLiteral("media");
    const QString temp = getTempDir();
    if (temp.isEmpty())
        return {};
    return QDir(temp).filePath(QStringLiteral("playing-%1-%2.%3")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(gPlaybackCopies.fetch_add(1) + 1)
                                   .arg(extension));
}

void iTunesDataController::playTracks()
{
    mFailureTold = false;
    stopPlaying();
    mPlayList.clear();
    for (const MediaRow &row : std::as_const(mShown))
        if (!row.isPDF() && row.hasAudio())
            mPlayList.append(row);
    mPlayingSelectionChanged = false;
    mPlayingIndex = 0;
    if (selectedRows().isEmpty()) {
        if (!mPlayList.isEmpty())
            playCurrentTrack();
        return;
    }
    const MediaRow first = mShown.value(selectedRows().first());
    if (mTable == Table::Voicemail && !first.hasAudio()) {
        UserDefaults::standard().setBool(true, QStringLiteral("FORCE_SCAN"));
        if (mApp && mApp->window())
            mApp->window()->showInformationPanel(
                QCoreApplication::translate("iTunesDataController", "Audio Not Available"),
                QCoreApplication::translate("iTunesDataController",
                                            "%1 was unable to play this voicemail because no audio data was found. "
                                            "The voicemail may not yet have been downloaded to the iPhone.")
                    .arg(QCoreApplication::applicationName()));
        return;
    }
    const qsizetype index = mPlayList.indexOf(first);
    if (index < 0)
        return; // a PDF: nothing plays
    mPlayingIndex = index;
    playCurrentTrack();
}

void iTunesDataController::playCurrentTrack()
{
    if (mPlayingIndex < 0 || mPlayingIndex >= mPlayList.size())
        return;
    const MediaRow row = mPlayList.at(mPlayingIndex);
    mPlaying = true;
    mPaused = false;
    mOpenRow = row;
    if (row.call) {
        if (row.call->unread()) {
            row.call->setread();
            // The row's mark changes at once, where the list shows it.
            for (int i = 0; i < mShown.size(); ++i)
                if (mShown[i].sameItem(row))
                    model(mTable)->setRow(i, rowMap(mShown[i]));
        }
        const quint64 ticket = ++mPlayTicket;
        const QString path = localCopyName(row);
        QFile file(path);
        if (!path.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(row.call->amr()) == row.call->amr().size()) {
            file.close();
            finishedDownloading(path, ticket);
        } else {
            file.remove();
            playbackFailed(QCoreApplication::translate("iTunesDataController", "It could not be written to the temporary folder."));
        }
    } else {
        downloadForPlayback(row);
    }
    emit playbackChanged();
    if (mWindow)
        mWindow->updatePlaybackUI();
}

void iTunesDataController::downloadForPlayback(const MediaRow &row)
{
    const quint64 ticket = ++mPlayTicket;
    const QString local = localCopyName(row);
    const QString device = absoluteDevicePath(row.fileLocation());
    if (local.isEmpty() || row.fileLocation().isEmpty() || !mApp) {
        playbackFailed(copyFailure());
        return;
    }
    QPointer<iTunesDataController> self(this);
    AppController *app = mApp;
    const bool started = LoadThreads::start(mControllerUsers, "playback copy", [self, app, local, device, ticket] {
        const int result = app->_downloadFile(device, local, false);
        MainThread::performOnMainThread([self, local, ticket, result] {
            if (!self) {
                QFile::remove(local);
                return;
            }
            if (result == 0) {
                self->finishedDownloading(local, ticket);
            } else {
                QFile::remove(local);
                if (ticket == self->mPlayTicket && self->mPlaying)
                    self->playbackFailed(copyFailure());
            }
        });
    });
    if (!started)
        playbackFailed(copyFailure());
}

void iTunesDataController::finishedDownloading(const QString &path, quint64 ticket)
{
    // A copy for an item that is no longer wanted goes at once.
    if (ticket != mPlayTicket || !mPlaying) {
        QFile::remove(path);
        return;
    }
    openForPlayback(path);
}

void iTunesDataController::openForPlayback(const QString &path)
{
    if (!mPlayer) {
        QFile::remove(path);
        playbackFailed(QCoreApplication::translate("iTunesDataController", "Nothing can be played on this computer."));
        return;
    }
    const QString previous = mOpenFile;
    mOpenFile = path;
    mPlayer->open(path, mPaused);
    if (!previous.isEmpty() && previous != path)
        QFile::remove(previous);
    emit playbackChanged();
    if (mWindow)
        mWindow->updatePlaybackUI();
}

void iTunesDataController::playbackEnded()
{
    const std::optional<MediaRow> ended = mOpenRow;
    stopPlaying();
    if (ended && !ended->isVoicemail() && !ended->isVoiceMemo() && !mPlayList.isEmpty()) {
        mPlayingIndex = (mPlayingIndex + 1) % mPlayList.size();
        playCurrentTrack();
    }
    emit playbackChanged();
}

void iTunesDataController::playbackFailed(const QString &reason)
{
    VarnekLog("Couldn't open movie: %s", qUtf8Printable(mOpenFile));
    const QString item = mOpenRow ? mOpenRow->uniqueFileName() : QString();
    QString why = reason;
    if (why.isEmpty() && mPlayer)
        why = mPlayer->failureReason();
    if (why.isEmpty())
        why = QCoreApplication::translate("iTunesDataController", "The file could not be opened.");
    stopPlaying();
    mPaused = false;
    emit playbackChanged();
    // Said once, in the window: a failing file is not worth a panel for every retry of the
    // player, but a Play that does nothing and says nothing leaves the person guessing.
    if (mFailureTold || !mApp || !mApp->window())
        return;
    mFailureTold = true;
    mApp->window()->showInformationPanel(
        QCoreApplication::translate("iTunesDataController", "Unable to Play"),
        QCoreApplication::translate("iTunesDataController", "%1 could not play \"%2\". %3")
            .arg(QCoreApplication::applicationName(), item, why));
}

void iTunesDataController::stopPlaying()
{
    mPlaying = false;
    ++mPlayTicket; // copies still on their way are dropped when they arrive
    if (mPlayer)
        mPlayer->close();
    if (!mOpenFile.isEmpty())
        QFile::remove(mOpenFile); // only this item's own copy
    mOpenFile.clear();
    mOpenRow.reset();
    emit playbackChanged();
    if (mWindow)
        mWindow->updatePlaybackUI();
}

void iTunesDataController::terminate()
{
    mPlayList.clear();
    mPrevTimer->stop();
    stopPlaying();
    endControllerUses();
}

void iTunesDataController::startPlaying()
{
    mFailureTold = false;
    stopPlaying();
    playCurrentTrack();
    if (mWindow)
        mWindow->updatePlaybackUI();
}

void iTunesDataController::stepTo(qsizetype index)
{
    mPlayingIndex = index;
    mPrevTimer->stop();
    emit playbackChanged();
    mPrevTimer->start(mStepDelayMs);
}

void iTunesDataController::next()
{
    if (mPlayList.isEmpty())
        return;
    stepTo((mPlayingIndex + 1) % mPlayList.size());
}

void iTunesDataController::prev()
{
    if (mPlayList.isEmpty())
        return;
    // A first press restarts the current entry; presses while waiting step back.
    const qsizetype index = mPrevTimer->isActive() ? (mPlayingIndex + mPlayList.size() - 1) % mPlayList.size()
                                                   : mPlayingIndex;
    stepTo(index);
}

void iTunesDataController::togglePlaying()
{
    if (!mPlaying || (mPaused && mPlayingSelectionChanged))
        playTracks();
    else
        togglePausePlaying();
}

void iTunesDataController::play()
{
    togglePlaying();
    emit playbackChanged();
}

void iTunesDataController::togglePausePlaying()
{
    if (!mPlaying)
        return;
    if (mPlayer) {
        if (mPaused)
            mPlayer->play();
        else
            mPlayer->pause();
    }
    mPaused = !mPaused;
    emit playbackChanged();
    if (mWindow)
        mWindow->updatePlaybackUI();
}

std::optional<MediaRow> iTunesDataController::currentlyPlayingTrack() const
{
    if (mPlayingIndex < 0 || mPlayingIndex >= mPlayList.size())
        return std::nullopt;
    return mPlayList.at(mPlayingIndex);
}
