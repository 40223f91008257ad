// The codec module's side: its table, and the program log its diagnostics go to. Everything
// else in the module is hidden, so its copies of the media functions never stand in for the
// program's forwarders of the same names, nor the other way round.

#include "media/ConvertToWav.h"
#include "media/MediaCodecsModule.h"
#include "shell/VarnekLogger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<void (*)(const char *)> gLog{nullptr};

const QuillonMediaCodecs kTable = {
    sizeof(QuillonMediaCodecs),
    &AudioExport::canExport,
    &AudioExport::exportToMpeg4Audio,
    &make_wav_header,
    &convertToWav,
    &setConvertToWavDither,
};

} // namespace

// The module's own VarnekLog: the program's logger lives in the program.
void VarnekLog(const char *format, ...)
{
    const auto log = gLog.load();
    if (!log)
        return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log(line);
}

extern "C" __attribute__((visibility("default"))) const QuillonMediaCodecs *quillonMediaCodecs(void (*log)(const char *))
{
    gLog.store(log);
    return &kTable;
}
