#pragma once
// The media list's player over Qt Multimedia (FFmpeg backend), in the player module
// (MediaPlayerModule.h): one QMediaPlayer with one audio output (videos are exported and opened
// by the desktop's player, never played here). Without any audio device the player is never
// started (Qt's audio output crashes then): every file fails at once, as a file that cannot be
// opened does.
//
// Main thread only. Handlers run queued, never inside the caller's open().

#include "interfaces/MediaPlayer.h"

#include <QObject>

class QAudioOutput;
class QMediaPlayer;

class MultimediaPlayer : public QObject, public MediaPlayer
{
    Q_OBJECT

public:
    explicit MultimediaPlayer(QObject *parent = nullptr);
    ~MultimediaPlayer() override;

    void setHandlers(std::function<void()> ended, std::function<void()> failed) override;
    void open(const QString &path, bool paused) override;
    void play() override;
    void pause() override;
    void close() override;
    qint64 position() const override;
    QString failureReason() const override;

    static bool hasAudioDevice();

private:
    void failLater();
    void createPlayer();

    QMediaPlayer *mPlayer = nullptr;
    QAudioOutput *mOutput = nullptr;
    std::function<void()> mEnded, mFailed;
    quint64 mOpenCount = 0; // a handler of an earlier file is dropped
    QString mFailure;       // why the current file failed
};
