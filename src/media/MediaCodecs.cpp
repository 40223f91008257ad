// The program's side of the audio export, the Opus decode and the frames of videos: each call loads
// the codec module the first time any of them is asked for, then goes through its table. Without
// the module every export fails with the loader's reason and the rest of the program runs as
// before.

#include "media/AudioExport.h"
#include "media/ConvertToWav.h"
#include "media/MediaCodecsModule.h"
#include "platform/ProgramModules.h"
#include "shell/VarnekLogger.h"

namespace {

const char kModuleName[] = "libquillon-media-codecs.so";

void logLine(const char *line)
{
    VarnekLog("%s", line);
}

using Module = ProgramModules::TableModule<QuillonMediaCodecs>;

const Module &codecs()
{
    return ProgramModules::loadTableOnce<QuillonMediaCodecs>(
        kModuleName, QUILLON_MEDIA_CODECS_ENTRY,
        QStringLiteral("the audio codecs could not be loaded: %1"), &logLine);
}

} // namespace

namespace AudioExport {

bool canExport(const QString &path, const char *formats)
{
    const Module &module = codecs();
    return module.table && module.table->canExport(path, formats);
}

Outcome exportToMpeg4Audio(const QString &input, const char *formats, const QString &output,
                           const std::function<bool()> &keepGoing, QString *error)
{
    const Module &module = codecs();
    if (!module.table) {
        if (error)
            *error = module.failure;
        return Outcome::Failed;
    }
    return module.table->exportToMpeg4Audio(input, formats, output, keepGoing, error);
}

} // namespace AudioExport

void make_wav_header(unsigned char header[kWavHeaderSize], int64_t frames)
{
    if (const Module &module = codecs(); module.table)
        module.table->makeWavHeader(header, frames);
    else
        std::memset(header, 0, kWavHeaderSize);
}

int convertToWav(const char *inputPath, const char *outputPath)
{
    const Module &module = codecs();
    return module.table ? module.table->convertToWav(inputPath, outputPath) : 1;
}

void setConvertToWavDither(bool enabled)
{
    if (const Module &module = codecs(); module.table)
        module.table->setConvertToWavDither(enabled);
}

namespace VideoFrame {

QByteArray middleFrameAsPPM(const QString &path)
{
    const Module &module = codecs();
    return module.table ? module.table->middleFrameAsPPM(path) : QByteArray();
}

} // namespace VideoFrame
