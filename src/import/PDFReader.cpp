#include "PDFReader.h"

#include "shell/VarnekLogger.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

namespace PDFReader {

namespace {

// Past these a note is no longer something anyone reads; the rest of the document is left out.
constexpr int kMaxPages = 10000;
constexpr qsizetype kMaxCharacters = 16 * 1024 * 1024;

void logPopplerMessage(const std::string &message, void *)
{
    VarnekLog("PDF import: %s", message.c_str());
}

} // namespace

std::optional<TypedAttributedString> read(const QByteArray &pdf, QString *error)
{
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(logPopplerMessage, nullptr); });
    const auto fail = [&](const QString &text) -> std::optional<TypedAttributedString> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (pdf.size() > INT_MAX)
        return fail(QStringLiteral("The PDF document is too large."));
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(pdf.constData(), int(pdf.size())));
    if (!document)
        return fail(QStringLiteral("The file is not a PDF document that can be read."));
    if (document->is_locked())
        return fail(QStringLiteral("The PDF document is protected by a password."));
    if (document->pages() <= 0)
        return fail(QStringLiteral("The PDF document has no pages."));
    TypedAttributedString out;
    const int pages = qMin(document->pages(), kMaxPages);
    for (int i = 0; i < pages && out.string.size() < kMaxCharacters; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        QString text;
        if (page) {
            const poppler::byte_array utf8 = page->text().to_utf8();
            text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        }
        out.append(text + QStringLiteral("\n\n"));
    }
    return out;
}

} // namespace PDFReader
