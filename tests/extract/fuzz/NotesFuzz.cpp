// libFuzzer entry points of note bodies before they reach the text document:
//   note_body  a newest-generation body message (gzip-compressed here, as the device stores
//              it) decoded and written as HTML;
//   note_html  a body's HTML (the device's older generations, an imported file) written again
//              from its parse tree, or flattened.
// Either ends in HTML we wrote that reads back as the same tree (so its elements close where
// we closed them), or in flattened text that always fits. The layout's own time is the
// note_layout target's (tests/window/fuzz). Every test run replays
// tests/fixtures/extract/fuzz/<name>.

#include "FuzzTargetName.h"
#include "NoteStoreEncoder.h"

#include "extract/NoteDocument.h"
#include "extract/NoteHTMLWriter.h"
#include "shell/WrittenHTML.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkLayout(const QString &html)
{
    const WrittenHTML::Layout shown = WrittenHTML::forLayout(html, true);
    if (!shown.html && !WrittenHTML::plainFits(shown.text))
        std::abort();
    if (shown.html && WrittenHTML::rewritten(shown.text) != shown.text)
        std::abort();
}

void noteBody(const QByteArray &input)
{
    if (const auto text = NoteDocument::decode(NoteStoreEncoder::gzip(input)))
        checkLayout(NoteHTMLWriter::html(*text, QStringLiteral("attachment")));
}

void noteHtml(const QByteArray &input)
{
    checkLayout(QString::fromUtf8(input));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Entry = void (*)(const QByteArray &);
    static const Entry entry =
        fuzzEntryNamed<Entry>({{"note_body", &noteBody}, {"note_html", &noteHtml}});
    entry(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
