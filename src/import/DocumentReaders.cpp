// The program's side of the PDF and .docx readers: the first read loads the readers' module,
// then each call goes through its table. Without the module those documents are refused with
// the loader's reason and every other kind of import works as before.

#include "DocumentReadersModule.h"
#include "DocxReader.h"
#include "ImportFile.h"
#include "PDFReader.h"
#include "platform/ProgramModules.h"
#include "shell/VarnekLogger.h"

namespace {

const char kModuleName[] = "libquillon-document-readers.so";

void logLine(const char *line)
{
    VarnekLog("%s", line);
}

using Module = ProgramModules::TableModule<QuillonDocumentReaders>;

const Module &readers()
{
    return ProgramModules::loadTableOnce<QuillonDocumentReaders>(
        kModuleName, QUILLON_DOCUMENT_READERS_ENTRY,
        QStringLiteral("The document readers could not be loaded: %1"), &logLine);
}

using Reader = std::optional<TypedAttributedString> (*)(const QByteArray &bytes, QString *error);

// The module's `reader`, or the loader's reason when the module could not be loaded.
std::optional<TypedAttributedString> readWith(Reader QuillonDocumentReaders::*reader,
                                              const QByteArray &bytes, QString *error)
{
    const Module &module = readers();
    if (module.table)
        return (module.table->*reader)(bytes, error);
    if (error)
        *error = module.failure;
    return std::nullopt;
}

std::optional<TypedAttributedString> readFileWith(Reader read, const QString &path, QString *error)
{
    const std::optional<QByteArray> data = ImportFile::read(path, error);
    if (!data)
        return std::nullopt;
    return read(*data, error);
}

} // namespace

namespace PDFReader {

std::optional<TypedAttributedString> read(const QByteArray &pdf, QString *error)
{
    return readWith(&QuillonDocumentReaders::readPdf, pdf, error);
}

std::optional<TypedAttributedString> readFile(const QString &path, QString *error)
{
    return readFileWith(&PDFReader::read, path, error);
}

} // namespace PDFReader

namespace DocxReader {

std::optional<TypedAttributedString> read(const QByteArray &docx, QString *error)
{
    return readWith(&QuillonDocumentReaders::readDocx, docx, error);
}

std::optional<TypedAttributedString> readFile(const QString &path, QString *error)
{
    return readFileWith(&DocxReader::read, path, error);
}

} // namespace DocxReader
