#pragma once
// The validators of tests/fixtures/validators (Python's csv, vobject and plistlib), run with
// the system's Python on files a test had the program write.

#include "TestHome.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

// Runs `script` on `files`; its JSON lines, or nothing with the validator's complaint in `failure`.
inline QStringList validate(const QString &script, const QStringList &files, QString *failure)
{
    QProcess python;
    const QString interpreter = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                                    ? QStringLiteral("/usr/bin/python3")
                                    : QStandardPaths::findExecutable(QStringLiteral("python3"));
    python.start(interpreter, QStringList{fixturePath(QStringLiteral("validators/") + script)} + files);
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        *failure = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    QStringList values;
    for (const QByteArray &line : python.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            values << QString::fromUtf8(line);
    return values;
}

// The fields of one JSON array line.
inline QStringList fieldsOf(const QString &line)
{
    QStringList fields;
    for (const QJsonValue &value : QJsonDocument::fromJson(line.toUtf8()).array())
        fields << value.toString();
    return fields;
}
