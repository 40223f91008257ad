#pragma once
// The player the media list plays its items with: one local file at a time. Implemented in
// the window library over the platform's media framework and installed by the main
// interface; core tests use a recording player.
//
// Main thread only. After open(), exactly one of the handlers runs later for that file:
// `failed` when it cannot be played (no such format, no audio device), or `ended` when it
// has played to its end; close() (or another open) drops the file and its pending handler.

#include <QString>

#include <functional>

class MediaPlayer
{
public:
    virtual ~MediaPlayer() = default;

    virtual void setHandlers(std::function<void()> ended, std::function<void()> failed) = 0;
    // Loads a local file and plays it unless `paused`.
    virtual void open(const QString &path, bool paused) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Stops and lets go of the file (it may be deleted afterwards).
    virtual void close() = 0;
    // Milliseconds into the current file.
    virtual qint64 position() const = 0;
    // Why the last file failed, in words for the person (empty when not known).
    virtual QString failureReason() const { return {}; }
};
