// libFuzzer entry points of note bodies before they reach the text document:
//   note_body  a newest-generation body message (gzip-compressed here, as the device stores
//              it) decoded and written as HTML;
//   note_html  a body's HTML (the device's older generations, an imported file) checked
//              against the layout bounds and flattened.
// Either ends in HTML the note viewer lays out as it stands only within the bounds, and in
// flattened text that always fits. Every test run replays tests/fixtures/extract/fuzz/<name>.

#include "FuzzTargetName.h"
#include "NoteStoreEncoder.h"

#include "extract/NoteDocument.h"
#include "extract/NoteHTMLWriter.h"
#include "shell/HTMLLayoutBounds.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkLayout(const QString &html)
{
    if (!HTMLLayoutBounds::plainFits(HTMLLayoutBounds::flattened(html)))
        std::abort();
    if (HTMLLayoutBounds::htmlFits(html) &&
        !HTMLLayoutBounds::htmlFits(HTMLLayoutBounds::closed(html)))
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
