#include "ImportFile.h"

#include "platform/RegularFile.h"

#include <QFileInfo>

namespace ImportFile {

std::optional<QByteArray> read(const QString &path, QString *error, qint64 maxBytes)
{
    const auto fail = [&](const QString &text) -> std::optional<QByteArray> {
        if (error)
            *error = text.arg(QFileInfo(path).fileName());
        return std::nullopt;
    };
    RegularFile file(path);
    if (!file.isFile())
        return fail(QStringLiteral("\"%1\" is not a regular file."));
    if (!file.readable())
        return fail(QStringLiteral("\"%1\" cannot be opened."));
    if (file.size() > maxBytes)
        return fail(QStringLiteral("\"%1\" is too large to import."));
    std::optional<QByteArray> data = file.readAll();
    if (!data)
        return fail(QStringLiteral("\"%1\" cannot be read."));
    return data;
}

} // namespace ImportFile
