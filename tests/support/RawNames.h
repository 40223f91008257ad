#pragma once
// The names in a host folder as the bytes they are: QDir drops names that are not UTF-8,
// and the copies and uploads under test make such names on purpose.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <dirent.h>

// The entries of `folder` but "." and "..", sorted; none when it cannot be read.
inline QList<QByteArray> rawNamesIn(const QString &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}
