#pragma once
// The text of a PDF document (poppler), page after page, each page's text followed by a blank
// line, as one unstyled run. A document that poppler cannot open or that needs a password is
// refused with an error text. Any thread; poppler's own complaints about damaged files go to
// the log.

#include "platform/TypedStream.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace PDFReader {

std::optional<TypedAttributedString> read(const QByteArray &pdf, QString *error = nullptr);
std::optional<TypedAttributedString> readFile(const QString &path, QString *error = nullptr);

} // namespace PDFReader
