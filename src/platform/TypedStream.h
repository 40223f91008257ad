#pragma once
// Typed streams: the old-style (pre-keyed) archive format in which the device stores message
// bodies as archived attributed strings. A stream is a header ("streamtyped", little-endian,
// or "typedstream", big-endian) followed by groups of values, each group led by its type
// encoding ("@" an object, "i" an int, "+" a byte string, "*" a C string, ...). Objects carry
// their class chain and their own groups up to an end mark. Two tables number what was seen
// once so that later mentions are a reference: shared strings (type encodings, class names,
// the text of C strings) in one, classes, objects and C strings (each C string is an object
// of its own, holding a shared string) in the other.
//
// Decoding resolves every reference. Objects of the string, number, data and collection
// classes come back as plain values, as KeyedArchive does:
//   NSString/NSMutableString -> QString       NSNumber/NSValue -> qint64 or double
//   NSData/NSMutableData     -> QByteArray    NSArray/NSSet (+mutable) -> QVariantList
//   NSDictionary (+mutable)  -> QVariantMap (keys as text)
//   NSAttributedString (+mutable, concrete) -> TypedAttributedString
// Any other class comes back as a TypedStreamObject with its values in stream order.
//
// Malformed input (bad references, a reference to an object still being read, negative
// lengths or lengths past the end, nesting deeper than a fixed cap, unknown type codes) is
// refused with an error text, never a crash and never a read outside the buffer. Stateless and thread-safe.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

struct TypedStreamObject
{
    QString className;
    QStringList classes; // the class and its ancestors, most specific first
    QVariantList values; // every value of the object's groups, in stream order
};
Q_DECLARE_METATYPE(TypedStreamObject)

struct TypedAttributedString
{
    struct Run
    {
        qsizetype location = 0; // in UTF-16 units of `string`
        qsizetype length = 0;
        QVariantMap attributes;
    };
    QString string;
    QList<Run> runs; // in order, covering the string without gaps

    // Adds `text` with `attributes` at the end; a run with the same attributes as the last
    // one lengthens it, so readers that build text piece by piece keep few runs.
    void append(const QString &text, const QVariantMap &attributes = {});
    // The text of one run; empty for a run outside the string.
    QString text(const Run &run) const;
};
Q_DECLARE_METATYPE(TypedAttributedString)

namespace TypedStream {

// The first value of the stream's first group (the archived root object).
std::optional<QVariant> decode(const QByteArray &stream, QString *error = nullptr);

// The root as an attributed string; a root that is a plain string gives one run without
// attributes. nullopt (with *error) for anything else.
std::optional<TypedAttributedString> attributedString(const QByteArray &stream, QString *error = nullptr);

} // namespace TypedStream
