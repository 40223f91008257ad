#pragma once
// The media list's player: the player over Qt Multimedia (MultimediaPlayer), which lives in a
// module of its own loaded by the first file played, so that a start that plays nothing maps
// none of Qt Multimedia's libraries. Without the module, or without any audio device, every
// file fails, later, as a file that cannot be opened does.
//
// Main thread only. Handlers run queued, never inside the caller's open().

#include "interfaces/MediaPlayer.h"

#include <QObject>

class QtMediaPlayer : public QObject, public MediaPlayer
{
    Q_OBJECT

public:
    explicit QtMediaPlayer(QObject *parent = nullptr);
    ~QtMediaPlayer() override;

    void setHandlers(std::function<void()> ended, std::function<void()> failed) override;
    void open(const QString &path, bool paused) override;
    void play() override;
    void pause() override;
    void close() override;
    qint64 position() const override;
    QString failureReason() const override;

    // Whether this system has an audio output the player may use (loads the module).
    static bool hasAudioDevice();

private:
    void failLater();

    MediaPlayer *mPlayer = nullptr; // a child of this object, made by the first open()
    std::function<void()> mEnded, mFailed;
    quint64 mOpenCount = 0; // a handler of an earlier file is dropped
    QString mFailure;       // the module could not be loaded
};
