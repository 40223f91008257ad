#pragma once
// What the codec module (libquillon-media-codecs.so, the audio export over FFmpeg and opusfile,
// and the still frames of videos) hands the program when it is loaded. The codec libraries bring half of the process's shared
// libraries, and only an audio export uses them, so the program loads the module the first
// time an export or a decode is asked for (MediaCodecs.cpp) and a start that exports nothing
// maps none of them.
//
// The module and the program are built together from one tree: the table's size is the whole
// check of their agreement. Entries may be called from any thread once the table is had.

#include "media/AudioExport.h"
#include "media/VideoFrame.h"

#include <cstddef>
#include <cstdint>

struct QuillonMediaCodecs
{
    size_t size; // sizeof(QuillonMediaCodecs) as the module was built
    bool (*canExport)(const QString &path, const char *formats);
    AudioExport::Outcome (*exportToMpeg4Audio)(const QString &input, const char *formats, const QString &output,
                                               const std::function<bool()> &keepGoing, QString *error);
    void (*makeWavHeader)(unsigned char *header, int64_t frames);
    int (*convertToWav)(const char *inputPath, const char *outputPath);
    void (*setConvertToWavDither)(bool enabled);
    QByteArray (*middleFrameAsPPM)(const QString &path);
};

// The module's one exported entry point. `log` takes each diagnostic line the codecs write
// (the program's own log); it stays valid for the life of the process.
#define QUILLON_MEDIA_CODECS_ENTRY "quillonMediaCodecs"
using QuillonMediaCodecsEntry = const QuillonMediaCodecs *(void (*log)(const char *line));
