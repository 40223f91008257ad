#pragma once
// A WindowInterface for the media list's core tests: a mode, the export engine run for real
// against the simulated device (with a recording transfer window), and counts of the calls
// the list makes. And a MediaPlayer that records what it is asked to play.

#include "RecordingTransferWindow.h"

#include "device/DownloadEngine.h"
#include "interfaces/MediaPlayer.h"
#include "interfaces/WindowInterface.h"

#include <QFile>
#include <QStringList>

#include <memory>

class MediaTestWindow : public WindowInterface
{
public:
    void updateStatus() override { ++statusUpdates; }
    void updateToolbar() override {}
    void displayDownloadError(int code) override { errors << code; }
    void doSMSSpinner(bool) override {}
    void doCallSpinner(bool) override {}
    void doNotesSpinner(bool) override {}
    void doAddressSpinner(bool) override {}
    void doBookmarkSpinner(bool) override {}
    void doVoicemailSpinner(bool on) override { voicemailSpinner = on; }
    void updateSMSArchive() override {}
    void updateCallArchive() override {}
    void updateVoicemailArchive() override { ++voicemailArchiveUpdates; }
    void setSMSText(const QString &, bool, const FRSMSInfo *) override {}
    void setNoteText(const FRNoteInfo *) override {}
    void updatePlaybackUI() override { ++playbackUpdates; }
    bool isSMSMode() const override { return false; }
    bool isCallMode() const override { return false; }
    bool isNotesMode() const override { return false; }
    bool isAddressMode() const override { return false; }
    bool isBookmarkMode() const override { return false; }
    bool isPhotoMode() const override { return false; }
    bool isVoicemailMode() const override { return mode == QLatin1String("VOICEMAIL"); }
    bool isMusicMode() const override
    {
        return QStringList{"MUSIC", "VIDEO", "PODCAST", "AUDIOBOOK", "RINGTONE"}.contains(mode);
    }
    bool isPlayableMusicMode() const override
    {
        return QStringList{"MUSIC", "PODCAST", "RINGTONE", "RECORDINGS", "VOICEMAIL"}.contains(mode);
    }
    bool isWatchableMode() const override { return mode == QLatin1String("VIDEO"); }
    void setRevealDownload() override
    {
        ++reveals;
        if (engine)
            engine->setRevealDownload();
    }
    void setSendToPreview() override
    {
        ++previews;
        if (engine)
            engine->setSendToPreview();
    }
    void setSendToEditor() override {}
    void setThreadRunning(bool running) override { threadRunning = running; }
    // As the window does: the sheet's work counts as running until a worker clears it.
    void initiateIndeterminateProgressAfterAFewSeconds(const QString &) override
    {
        ++progressSheets;
        threadRunning = true;
    }
    QStringList downloadFiles(const QList<DownloadItem> &items, const QString &path, bool makeUnique,
                              bool atRoot) override
    {
        downloads.append({items, path});
        return engine ? engine->downloadFiles(items, path, makeUnique, atRoot) : QStringList();
    }
    ListControllerInterface *dataController() const override { return nullptr; }
    void setLoading(bool) override {}

    struct Download
    {
        QList<DownloadItem> items;
        QString folder;
    };
    QString mode = QStringLiteral("MUSIC");
    RecordingTransferWindow transfers;
    std::unique_ptr<DownloadEngine> engine;
    QList<Download> downloads;
    QList<int> errors;
    int statusUpdates = 0, playbackUpdates = 0, voicemailArchiveUpdates = 0, progressSheets = 0;
    int reveals = 0, previews = 0;
    bool voicemailSpinner = false;
    bool threadRunning = false;
};

class RecordingPlayer : public MediaPlayer
{
public:
    void setHandlers(std::function<void()> ended, std::function<void()> failed) override
    {
        mEnded = std::move(ended);
        mFailed = std::move(failed);
    }
    void open(const QString &path, bool paused) override
    {
        QFile file(path);
        opened.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        openedPaths.append(path);
        playing = !paused;
    }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    void close() override
    {
        ++closes;
        playing = false;
    }
    qint64 position() const override { return 0; }
    QString failureReason() const override { return reason; }
    void end() { if (mEnded) mEnded(); }
    void fail() { if (mFailed) mFailed(); }

    QList<QByteArray> opened; // the bytes of each file when it was opened
    QStringList openedPaths;
    bool playing = false;
    int closes = 0;
    QString reason; // why a failed file failed

private:
    std::function<void()> mEnded, mFailed;
};
