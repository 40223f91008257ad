// The document readers' module side: its table, and the program log its diagnostics go to.
// Everything else in the module is hidden, so its readers never stand in for the program's
// forwarders of the same names, nor the other way round.

#include "DocumentReadersModule.h"
#include "DocxReader.h"
#include "PDFReader.h"
#include "shell/VarnekLogger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<void (*)(const char *)> gLog{nullptr};

const QuillonDocumentReaders kTable = {
    sizeof(QuillonDocumentReaders),
    &PDFReader::read,
    &DocxReader::read,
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

extern "C" __attribute__((visibility("default"))) const QuillonDocumentReaders *
quillonDocumentReaders(void (*log)(const char *))
{
    gLog.store(log);
    return &kTable;
}
