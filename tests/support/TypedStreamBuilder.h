#pragma once
// Writes typed streams (the old-style archive format of message bodies) for tests, byte for
// byte as phones write them:
// - the header "streamtyped" of system version 1000;
// - a body is an NSMutableAttributedString holding an NSMutableString, then per run the
//   number of its attribute set (1-based) and its length ("iI"), followed by the set as an
//   NSDictionary the first time that number appears;
// - class chains as the phone's classes have them (NSMutableString < NSString < NSObject at
//   version 1, the others at version 0), each class written once and referred to afterwards;
// - attribute names are one string object each, referred to by every later set;
// - a number is an NSNumber < NSValue < NSObject holding its type as a C string ("*"), which
//   is an object of its own: the first "i" is a new C-string object, every later one a
//   reference to it.
// Shared strings (type encodings, class names, C strings' text) and objects (classes,
// objects, C strings) are numbered in two tables, in order of first appearance, as readers
// count them.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>

class TypedStreamBuilder
{
public:
    struct Run
    {
        int length; // UTF-16 units
        QVariantMap attributes;
    };

    TypedStreamBuilder()
    {
        mData.append(char(4));
        mData.append(char(11));
        mData.append("streamtyped");
        integer(1000);
    }

    QByteArray data() const { return mData; }

    // The root object: an attributed string with its runs (sets repeated by equality).
    TypedStreamBuilder &attributedRoot(const QString &text, const QList<Run> &runs)
    {
        sharedString("@");
        beginObject({"NSMutableAttributedString", "NSAttributedString", "NSObject"});
        sharedString("@");
        string(text, {"NSMutableString", "NSString", "NSObject"});
        QList<QVariantMap> sets;
        for (const Run &run : runs) {
            qsizetype index = sets.indexOf(run.attributes);
            const bool fresh = index < 0;
            if (fresh) {
                sets.append(run.attributes);
                index = sets.size() - 1;
            }
            sharedString("iI");
            integer(index + 1);
            integer(run.length);
            if (fresh) {
                sharedString("@");
                dictionary(run.attributes);
            }
        }
        endObject();
        return *this;
    }

    TypedStreamBuilder &stringRoot(const QString &text)
    {
        sharedString("@");
        string(text, {"NSString", "NSObject"});
        return *this;
    }

    // Encoded integers: one byte when it is not a tag, else a 2- or 4-byte form.
    void integer(qint64 value)
    {
        if (value >= -110 && value <= 127) {
            mData.append(char(value));
        } else if (value >= -32768 && value <= 32767) {
            mData.append(char(0x81));
            mData.append(char(value & 0xff));
            mData.append(char((value >> 8) & 0xff));
        } else {
            mData.append(char(0x82));
            for (int i = 0; i < 4; ++i)
                mData.append(char((value >> (8 * i)) & 0xff));
        }
    }

    void sharedString(const QByteArray &text)
    {
        const auto found = mStrings.constFind(text);
        if (found != mStrings.constEnd()) {
            reference(*found);
            return;
        }
        mData.append(char(kNew));
        integer(text.size());
        mData.append(text);
        mStrings.insert(text, int(mStrings.size()));
    }

    // A new object of the class chain (most specific first): the object takes its number,
    // then each class not seen before, up to the first known one or the end of the chain.
    void beginObject(const QList<QByteArray> &chain)
    {
        mData.append(char(kNew));
        ++mObjects;
        for (const QByteArray &name : chain) {
            const auto found = mClasses.constFind(name);
            if (found != mClasses.constEnd()) {
                reference(*found);
                return;
            }
            mData.append(char(kNew));
            sharedString(name);
            integer(name == "NSString" || name == "NSMutableString" ? 1 : 0);
            mClasses.insert(name, mObjects++);
        }
        mData.append(char(kNil));
    }

    void endObject() { mData.append(char(kEnd)); }

    void string(const QString &text, const QList<QByteArray> &chain = {"NSString", "NSObject"})
    {
        beginObject(chain);
        sharedString("+");
        const QByteArray utf8 = text.toUtf8();
        integer(utf8.size());
        mData.append(utf8);
        endObject();
    }

    // A C string ("*"): an object of its own, written once and referred to afterwards.
    void cString(const QByteArray &text)
    {
        const auto found = mCStrings.constFind(text);
        if (found != mCStrings.constEnd()) {
            reference(*found);
            return;
        }
        mData.append(char(kNew));
        mCStrings.insert(text, mObjects++);
        sharedString(text);
    }

    void number(qint64 value)
    {
        const QByteArray type = value >= INT32_MIN && value <= INT32_MAX ? "i" : "q";
        beginObject({"NSNumber", "NSValue", "NSObject"});
        sharedString("*");
        cString(type);
        sharedString(type);
        integer(value);
        endObject();
    }

    void value(const QVariant &v)
    {
        if (v.typeId() == QMetaType::QString)
            string(v.toString());
        else
            number(v.toLongLong());
    }

    // Attribute names are constants on the phone: one object each, referred to afterwards.
    void key(const QString &name)
    {
        const auto found = mKeys.constFind(name);
        if (found != mKeys.constEnd()) {
            reference(*found);
            return;
        }
        mKeys.insert(name, mObjects);
        string(name);
    }

    void dictionary(const QVariantMap &map)
    {
        beginObject({"NSDictionary", "NSObject"});
        sharedString("i");
        integer(map.size());
        for (auto it = map.begin(); it != map.end(); ++it) {
            sharedString("@");
            key(it.key());
            sharedString("@");
            value(it.value());
        }
        endObject();
    }

private:
    static constexpr unsigned char kNew = 0x84;
    static constexpr unsigned char kNil = 0x85;
    static constexpr unsigned char kEnd = 0x86;

    void reference(int number) { integer(number - 110); }

    QByteArray mData;
    QHash<QByteArray, int> mStrings;
    QHash<QByteArray, int> mClasses;
    QHash<QByteArray, int> mCStrings;
    QHash<QString, int> mKeys;
    int mObjects = 0;
};
