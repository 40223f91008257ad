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

struct Module
{
    const QuillonDocumentReaders *table = nullptr;
    QString failure;
};

// Loaded once for the process and never unloaded: a worker may still be inside it at quit.
Module load()
{
    Module module;
    QString failure;
    const auto entry = reinterpret_cast<QuillonDocumentReadersEntry *>(
        ProgramModules::entry(kModuleName, QUILLON_DOCUMENT_READERS_ENTRY, &failure));
    if (!entry) {
        module.failure = QStringLiteral("The document readers could not be loaded: %1").arg(failure);
    } else if (const QuillonDocumentReaders *table = entry(&logLine);
               !table || table->size != sizeof(QuillonDocumentReaders)) {
        module.failure = QStringLiteral("%1 was built for another version of Quillon").arg(QLatin1String(kModuleName));
    } else {
        module.table = table;
    }
    if (!module.table)
        VarnekLog("%s", qUtf8Printable(module.failure));
    return module;
}

const Module &readers()
{
    static const Module module = load();
    return module;
}

std::optional<TypedAttributedString> unavailable(QString *error)
{
    if (error)
        *error = readers().failure;
    return std::nullopt;
}

} // namespace

namespace PDFReader {

std::optional<TypedAttributedString> read(const QByteArray &pdf, QString *error)
{
    const Module &module = readers();
    return module.table ? module.table->readPdf(pdf, error) : unavailable(error);
}

std::optional<TypedAttributedString> readFile(const QString &path, QString *error)
{
    const std::optional<QByteArray> data = ImportFile::read(path, error);
    if (!data)
        return std::nullopt;
    return read(*data, error);
}

} // namespace PDFReader

namespace DocxReader {

std::optional<TypedAttributedString> read(const QByteArray &docx, QString *error)
{
    const Module &module = readers();
    return module.table ? module.table->readDocx(docx, error) : unavailable(error);
}

std::optional<TypedAttributedString> readFile(const QString &path, QString *error)
{
    const std::optional<QByteArray> data = ImportFile::read(path, error);
    if (!data)
        return std::nullopt;
    return read(*data, error);
}

} // namespace DocxReader
