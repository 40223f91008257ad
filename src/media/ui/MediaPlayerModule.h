#pragma once
// What the player module (libquillon-media-player.so, the player over Qt Multimedia) hands the
// program when it is loaded. Qt Multimedia brings the sound server's and its own libraries,
// which nothing uses until a file is played, so QtMediaPlayer loads the module the first time
// it is asked to play or whether there is an audio device.
//
// The module and the program are built together from one tree: the table's size is the whole
// check of their agreement. Main thread only, as the player.

#include <cstddef>

class MediaPlayer;
class QObject;

struct QuillonMediaPlayerModule
{
    size_t size; // sizeof(QuillonMediaPlayerModule) as the module was built
    // A player owned by `parent` (a QObject child).
    MediaPlayer *(*create)(QObject *parent);
    bool (*hasAudioDevice)();
};

// The module's one exported entry point. `log` takes each diagnostic line of the player (the
// program's own log); it stays valid for the life of the process.
#define QUILLON_MEDIA_PLAYER_ENTRY "quillonMediaPlayer"
using QuillonMediaPlayerEntry = const QuillonMediaPlayerModule *(void (*log)(const char *line));
