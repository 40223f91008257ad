// The codec module's side: its table, and the program log its diagnostics go to. Everything
// else in the module is hidden, so its copies of the media functions never stand in for the
// program's forwarders of the same names, nor the other way round.

#include "media/ConvertToWav.h"
#include "media/MediaCodecsModule.h"
#include "platform/ModuleLog.h"

namespace {

const QuillonMediaCodecs kTable = {
    sizeof(QuillonMediaCodecs),
    &AudioExport::canExport,
    &AudioExport::exportToMpeg4Audio,
    &make_wav_header,
    &convertToWav,
    &setConvertToWavDither,
    &VideoFrame::middleFrameAsPPM,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const QuillonMediaCodecs *quillonMediaCodecs(void (*log)(const char *))
{
    ModuleLog::setWriter(log);
    return &kTable;
}
