#pragma once
// What the document readers' module (libquillon-document-readers.so, the PDF and .docx readers
// over poppler and libzip) hands the program when it is loaded. Those libraries and theirs are
// only needed when a person imports such a document, so the program loads the module the
// first time a PDF or .docx is read (DocumentReaders.cpp) and a start that imports nothing
// maps none of them.
//
// The module and the program are built together from one tree: the table's size is the whole
// check of their agreement. Entries may be called from any thread once the table is had.

#include "platform/TypedStream.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

struct QuillonDocumentReaders
{
    size_t size; // sizeof(QuillonDocumentReaders) as the module was built
    std::optional<TypedAttributedString> (*readPdf)(const QByteArray &pdf, QString *error);
    std::optional<TypedAttributedString> (*readDocx)(const QByteArray &docx, QString *error);
};

// The module's one exported entry point. `log` takes each diagnostic line the readers write
// (the program's own log); it stays valid for the life of the process.
#define QUILLON_DOCUMENT_READERS_ENTRY "quillonDocumentReaders"
using QuillonDocumentReadersEntry = const QuillonDocumentReaders *(void (*log)(const char *line));
