#include "ExtractRig.h"
#include "SqlDatabase.h"

#include "shell/Defaults.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

ExtractRig::ExtractRig(const QString &uid)
    : ArchiveRig(uid)
{
    QDir().mkpath(workFolder());
}

void ExtractRig::makeArchive(const QString &uid)
{
    int error = 0;
    ASSERT_TRUE(controller.openArchiveToAnswer(uid, true, &error, nullptr)) << error;
    ASSERT_TRUE(waitUntil([&] { return controller.shouldArchive(uid); }));
}

QString ExtractRig::tempFile(const QString &name) const
{
    return getTempDir() + name;
}

QString ExtractRig::workFolder() const
{
    return home.path() + QStringLiteral("/work");
}

QString ExtractRig::workFile(const QString &name) const
{
    return workFolder() + QLatin1Char('/') + name;
}

void makeDatabase(const QString &path, const QString &sql)
{
    QFile::remove(path);
    writeSqlDatabase(path, sql);
}

QString blobLiteral(const QByteArray &bytes)
{
    return QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex()));
}
