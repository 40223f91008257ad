#pragma once
// Message bodies written by real phones (tests/fixtures/platform/message-bodies: their texts
// replaced by letters of the same lengths, their identifiers made up) and what each holds.

#include "TestHome.h"
#include "TypedStreamBuilder.h"

#include <QFile>

namespace PhoneBodies {

inline const QString kPartKey = QStringLiteral("__kIMMessagePartAttributeName");
inline const QString kGuidKey = QStringLiteral("__kIMFileTransferGUIDAttributeName");
// The transfer identifiers of the "two-pictures" body.
inline const QString kFirstPicture = QStringLiteral("11111111-2222-4333-8444-555555555555");
inline const QString kSecondPicture = QStringLiteral("66666666-7777-4888-9999-AAAAAAAAAAAA");

// The bytes of "text", "older-phone" or "two-pictures".
inline QByteArray bytes(const char *name)
{
    QFile file(fixturePath(QStringLiteral("platform/message-bodies/attributedBody-%1.bin").arg(QLatin1String(name))));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Body
{
    const char *name;
    QString text;
    QList<TypedStreamBuilder::Run> runs;
};

inline QList<Body> all()
{
    const QString newer = QStringLiteral("xxxxx xxxx xxx xxx xxxxxxxx xxxx xx xxx xxxx xx xxx ");
    const QString older = QStringLiteral(
        "xxxxxxxx, xxxxxx xxx xxxx xxxxxx xxxxxxxx xxxx xxxxx x xxxxxxx xx xxx xx&x xxxxx. xx'xx xxxx xxx xxxxxxx xxx "
        "xxxx xxxxxxxx. (xxxxxx xxxxx xxx xxxx)");
    return {
        {"text", newer, {{int(newer.size()), {{kPartKey, 0}}}}},
        {"older-phone", older, {{int(older.size()), {{kPartKey, 0}}}}},
        {"two-pictures",
         QString(2, QChar(0xFFFC)),
         {{1, {{kGuidKey, kFirstPicture}, {kPartKey, 0}}}, {1, {{kGuidKey, kSecondPicture}, {kPartKey, 1}}}}},
    };
}

// The text of one of them.
inline QString text(const char *name)
{
    for (const Body &body : all())
        if (qstrcmp(body.name, name) == 0)
            return body.text;
    return {};
}

} // namespace PhoneBodies
