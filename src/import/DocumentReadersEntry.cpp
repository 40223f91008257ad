// The document readers' module side: its table, and the program log its diagnostics go to.
// Everything else in the module is hidden, so its readers never stand in for the program's
// forwarders of the same names, nor the other way round.

#include "DocumentReadersModule.h"
#include "DocxReader.h"
#include "PDFReader.h"
#include "platform/ModuleLog.h"

namespace {

const QuillonDocumentReaders kTable = {
    sizeof(QuillonDocumentReaders),
    &PDFReader::read,
    &DocxReader::read,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const QuillonDocumentReaders *
quillonDocumentReaders(void (*log)(const char *))
{
    ModuleLog::setWriter(log);
    return &kTable;
}
