#pragma once
// What a folder of a simulated phone holds, for comparing it and for a failure's message.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <string>

namespace PhoneFolders {

// Name -> bytes of every item, hidden ones too (folders with no bytes; the program's sidecar
// left out).
inline QMap<QString, QByteArray> contents(const QString &folder)
{
    QMap<QString, QByteArray> found;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.fileName() == QLatin1String(".metadata_file"))
            continue;
        QFile file(info.filePath());
        found.insert(info.fileName(), info.isDir() || !file.open(QIODevice::ReadOnly) ? QByteArray() : file.readAll());
    }
    return found;
}

// One line a name, "name: bytes".
inline std::string described(const QMap<QString, QByteArray> &items)
{
    QStringList lines;
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        lines << it.key() + QStringLiteral(": ") + QString::fromUtf8(it.value());
    return lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace PhoneFolders
