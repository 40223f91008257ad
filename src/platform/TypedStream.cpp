#include "TypedStream.h"

#include <cstring>
#include <vector>

namespace {

// Tag bytes (as signed values): -128 .. -111 are tags, -110 is the first reference number.
constexpr int kTagInteger2 = -127;
constexpr int kTagInteger4 = -126;
constexpr int kTagFloat = -125;
constexpr int kTagNew = -124;
constexpr int kTagNil = -123;
constexpr int kTagEndOfObject = -122;
constexpr int kFirstTag = -128;
constexpr int kLastTag = -111;
constexpr int kFirstReference = -110;

// Real message bodies nest a handful of levels; deeper is damage or an attack.
constexpr int kMaxDepth = 64;
constexpr qsizetype kMaxTypeEncoding = 4096;

bool isTag(int head) { return head >= kFirstTag && head <= kLastTag; }

// Whether a name read from the stream is `text`: the length first, from the literal itself
// (a view of a bare literal measured it anew at every comparison, thousands in a run).
template <size_t N>
bool is(const QByteArray &name, const char (&text)[N])
{
    return name.size() == qsizetype(N - 1) && std::memcmp(name.constData(), text, N - 1) == 0;
}

// Qualifiers (const, in, out, ...) that may lead a type.
bool isQualifier(char c)
{
    switch (c) {
    case 'r': case 'n': case 'N': case 'o': case 'O': case 'R': case 'V':
        return true;
    default:
        return false;
    }
}


class Reader
{
public:
    explicit Reader(const QByteArray &data)
        : mData(reinterpret_cast<const unsigned char *>(data.constData()))
        , mSize(data.size())
        , mTables(tKept.inUse ? mOwn : tKept)
        , mStrings(mTables.strings)
        , mEntries(mTables.entries)
    {
        mTables.inUse = true;
        // A message body holds about a dozen of each.
        mStrings.reserve(16);
        mEntries.reserve(16);
    }
    ~Reader()
    {
        mStrings.clear();
        mEntries.clear();
        // A stream of very many objects does not leave its room to the thread for good.
        constexpr size_t kKeptRoom = 1024;
        if (mStrings.capacity() > kKeptRoom)
            std::vector<QByteArray>().swap(mStrings);
        if (mEntries.capacity() > kKeptRoom)
            std::vector<Entry>().swap(mEntries);
        mTables.inUse = false;
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    QString error;

    bool header()
    {
        int version = 0;
        if (!rawByte(version))
            return false;
        if (version != 4 && version != 3)
            return fail(QStringLiteral("unknown stream version %1").arg(version));
        qint64 length = 0;
        if (!integer(length, false) || length != 11 || remaining() < 11)
            return fail(QStringLiteral("no stream signature"));
        const QByteArray signature = QByteArray::fromRawData(reinterpret_cast<const char *>(mData + mPos), 11);
        mPos += 11;
        if (is(signature, "streamtyped"))
            mBigEndian = false;
        else if (is(signature, "typedstream"))
            mBigEndian = true;
        else
            return fail(QStringLiteral("unknown stream signature"));
        qint64 systemVersion = 0;
        return integer(systemVersion, false);
    }

    std::optional<QVariant> firstValue()
    {
        int head = 0;
        if (!signedByte(head))
            return failValue(QStringLiteral("stream holds no value"));
        std::optional<QByteArray> encoding = sharedString(head);
        if (!encoding || encoding->isEmpty())
            return failValue(QStringLiteral("stream holds no type encoding"));
        QVariantList values;
        if (!group(*encoding, values, 0) || values.isEmpty())
            return std::nullopt;
        return values.first();
    }

private:
    // Classes, objects and C strings share one table, numbered in the order they first appear.
    enum class Kind { Class, Object, CString };
    struct Entry
    {
        Kind kind = Kind::Object;
        bool complete = false;
        // Classes: the name (the string table's bytes, not copied) and the superclass's entry.
        QByteArray name;
        qsizetype super = kNoClass;
        QVariant value; // objects and C strings
    };
    static constexpr qsizetype kNoClass = -1;

    // The names of a class and its ancestors, most specific first.
    QStringList classNames(qsizetype index) const
    {
        QStringList names;
        // Each superclass was finished before its subclass: the walk ends within the table.
        for (qsizetype steps = 0; index != kNoClass && steps < qsizetype(mEntries.size()); ++steps) {
            names.append(QString::fromUtf8(mEntries[size_t(index)].name));
            index = mEntries[size_t(index)].super;
        }
        return names;
    }

    bool fail(const QString &text)
    {
        if (error.isEmpty())
            error = text;
        return false;
    }
    std::optional<QVariant> failValue(const QString &text)
    {
        fail(text);
        return std::nullopt;
    }
    qsizetype remaining() const { return mSize - mPos; }

    bool rawByte(int &value)
    {
        if (mPos >= mSize)
            return fail(QStringLiteral("stream ends early"));
        value = mData[mPos++];
        return true;
    }
    bool signedByte(int &value)
    {
        if (!rawByte(value))
            return false;
        value = int(static_cast<signed char>(value));
        return true;
    }
    bool fixed(int bytes, quint64 &value)
    {
        if (remaining() < bytes)
            return fail(QStringLiteral("stream ends early"));
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            const int shift = mBigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            value |= quint64(mData[mPos + i]) << shift;
        }
        mPos += bytes;
        return true;
    }

    // An encoded integer whose first byte is `head` (signed).
    bool integerFrom(int head, qint64 &value, bool isUnsigned)
    {
        quint64 raw = 0;
        if (head == kTagInteger2) {
            if (!fixed(2, raw))
                return false;
            value = isUnsigned ? qint64(quint16(raw)) : qint64(qint16(raw));
            return true;
        }
        if (head == kTagInteger4) {
            if (!fixed(4, raw))
                return false;
            value = isUnsigned ? qint64(quint32(raw)) : qint64(qint32(raw));
            return true;
        }
        if (isTag(head))
            return fail(QStringLiteral("unexpected tag %1 where a number belongs").arg(head));
        value = isUnsigned ? qint64(quint8(head)) : qint64(head);
        return true;
    }
    bool integer(qint64 &value, bool isUnsigned)
    {
        int head = 0;
        return signedByte(head) && integerFrom(head, value, isUnsigned);
    }

    // Whether `length` bytes follow; sets the error when not.
    bool fits(qint64 length)
    {
        if (length < 0)
            return fail(QStringLiteral("a negative length (%1) at offset %2").arg(length).arg(mPos));
        if (length > remaining())
            return fail(QStringLiteral("a length of %1 at offset %2 runs past the stream's end").arg(length).arg(mPos));
        return true;
    }
    std::optional<QByteArray> bytes(qint64 length)
    {
        auto view = span(length);
        if (!view)
            return std::nullopt;
        return copied(*view);
    }
    // As bytes(), without copying: the result points into the stream, so it must not leave
    // the reader (take a copy of what does).
    std::optional<QByteArray> span(qint64 length)
    {
        if (!fits(length))
            return std::nullopt;
        const qsizetype at = mPos;
        mPos += qsizetype(length);
        return QByteArray::fromRawData(reinterpret_cast<const char *>(mData + at), qsizetype(length));
    }
    static QByteArray copied(const QByteArray &bytes) { return QByteArray(bytes.constData(), bytes.size()); }

    // A shared string (type encodings, class names, C strings); a null QByteArray for nil.
    // It points into the stream (see span()).
    std::optional<QByteArray> sharedString(int head)
    {
        if (head == kTagNil)
            return QByteArray();
        if (head == kTagNew) {
            qint64 length = 0;
            if (!integer(length, false))
                return std::nullopt;
            auto text = span(length);
            if (!text)
                return std::nullopt;
            mStrings.push_back(*text);
            return text;
        }
        qint64 number = 0;
        if (!integerFrom(head, number, false))
            return std::nullopt;
        const qint64 index = number - kFirstReference;
        if (index < 0 || index >= qint64(mStrings.size())) {
            fail(QStringLiteral("string reference %1 of %2").arg(index).arg(qint64(mStrings.size())));
            return std::nullopt;
        }
        return mStrings[size_t(index)];
    }
    std::optional<QByteArray> sharedString()
    {
        int head = 0;
        if (!signedByte(head))
            return std::nullopt;
        return sharedString(head);
    }

    // The entry of an object's class (its chain through each entry's superclass); kNoClass
    // for nil.
    std::optional<qsizetype> classChain(int depth)
    {
        if (depth > kMaxDepth) {
            fail(QStringLiteral("classes nest too deep"));
            return std::nullopt;
        }
        int head = 0;
        if (!signedByte(head))
            return std::nullopt;
        if (head == kTagNil)
            return kNoClass;
        if (head == kTagNew) {
            const auto name = sharedString();
            if (!name)
                return std::nullopt;
            if (name->isEmpty()) {
                fail(QStringLiteral("a class without a name"));
                return std::nullopt;
            }
            qint64 version = 0;
            if (!integer(version, false))
                return std::nullopt;
            const qsizetype index = qsizetype(mEntries.size());
            mEntries.push_back({Kind::Class, false, *name, kNoClass, {}});
            const auto super = classChain(depth + 1);
            if (!super)
                return std::nullopt;
            mEntries[size_t(index)].super = *super;
            mEntries[size_t(index)].complete = true;
            return index;
        }
        const Entry *entry = reference(head);
        if (!entry)
            return std::nullopt;
        if (entry->kind != Kind::Class || !entry->complete) {
            fail(QStringLiteral("a class reference names no finished class"));
            return std::nullopt;
        }
        return qsizetype(entry - mEntries.data());
    }

    // The entry a reference names; null (with the error set) when there is none. Valid until
    // the next entry is added.
    const Entry *reference(int head)
    {
        qint64 number = 0;
        if (!integerFrom(head, number, false))
            return nullptr;
        const qint64 index = number - kFirstReference;
        if (index < 0 || index >= qint64(mEntries.size())) {
            fail(QStringLiteral("object reference %1 of %2").arg(index).arg(qint64(mEntries.size())));
            return nullptr;
        }
        return &mEntries[size_t(index)];
    }

    // A C string is an object of its own: new (holding a shared string), nil, or a reference
    // to one read before. The device writes the type of every number this way, so the second
    // number of a body names its type by one reference byte.
    std::optional<QVariant> cString()
    {
        int head = 0;
        if (!signedByte(head))
            return std::nullopt;
        if (head == kTagNil)
            return QByteArray();
        if (head != kTagNew) {
            const Entry *entry = reference(head);
            if (!entry)
                return std::nullopt;
            if (entry->kind != Kind::CString)
                return failValue(QStringLiteral("a C string reference names a class or an object"));
            return entry->value;
        }
        auto text = sharedString();
        if (!text)
            return std::nullopt;
        const QByteArray value = copied(*text);
        mEntries.push_back({Kind::CString, true, {}, kNoClass, value});
        return value;
    }

    std::optional<QVariant> object(int depth)
    {
        if (depth > kMaxDepth)
            return failValue(QStringLiteral("objects nest too deep"));
        int head = 0;
        if (!signedByte(head))
            return std::nullopt;
        if (head == kTagNil)
            return QVariant();
        if (head != kTagNew) {
            const Entry *entry = reference(head);
            if (!entry)
                return std::nullopt;
            if (entry->kind != Kind::Object || !entry->complete)
                return failValue(QStringLiteral("an object reference names a class, a C string or an unfinished object"));
            return entry->value;
        }
        const size_t index = mEntries.size();
        mEntries.push_back({Kind::Object, false, {}, kNoClass, {}});
        const auto classIndex = classChain(depth + 1);
        if (!classIndex)
            return std::nullopt;
        if (*classIndex == kNoClass)
            return failValue(QStringLiteral("an object without a class"));
        if (auto text = plainString(*classIndex)) {
            mEntries[index].value = *text;
            mEntries[index].complete = true;
            return text;
        }
        Kept kept(shapeOf(*classIndex));
        for (;;) {
            int groupHead = 0;
            if (!signedByte(groupHead))
                return std::nullopt;
            if (groupHead == kTagEndOfObject)
                break;
            const auto encoding = sharedString(groupHead);
            if (!encoding)
                return std::nullopt;
            if (encoding->isEmpty())
                return failValue(QStringLiteral("a group without a type encoding"));
            if (!groupEach(*encoding, kept, depth + 1))
                return std::nullopt;
        }
        std::optional<QVariant> value;
        switch (kept.shape) {
        case Kept::Shape::Last:
            value = std::move(kept.last);
            break;
        case Kept::Shape::Dictionary:
            if (kept.seen == 0)
                value = QVariantMap();
            else if (kept.count < 0 || kept.count * 2 != kept.seen - 1)
                return failValue(QStringLiteral("a dictionary whose count does not match its items"));
            else
                value = std::move(kept.map);
            break;
        case Kept::Shape::List:
            value = interpret(*classIndex, kept.values);
            break;
        }
        if (!value)
            return std::nullopt;
        mEntries[index].value = *value;
        mEntries[index].complete = true;
        return value;
    }

    // A string object as phones write every one (its bytes as one "+" group, then the end
    // mark) read straight into its text: a body holds several, and the general road's list
    // of values and copy of the bytes were much of a body's reading. Anything else leaves
    // the reader as it was (the general road then reads it, errors included).
    std::optional<QVariant> plainString(qsizetype classIndex)
    {
        const QByteArray &name = mEntries[size_t(classIndex)].name;
        if (!is(name, "NSString") && !is(name, "NSMutableString"))
            return std::nullopt;
        const qsizetype startPos = mPos;
        const size_t startStrings = mStrings.size();
        const QString startError = error;
        int head = 0;
        qint64 length = 0;
        int end = 0;
        std::optional<QByteArray> encoding;
        std::optional<QByteArray> text;
        if (signedByte(head) && (encoding = sharedString(head)) && is(*encoding, "+")
            && integer(length, false) && (text = span(length)) && signedByte(end) && end == kTagEndOfObject)
            return QString::fromUtf8(*text);
        mPos = startPos;
        mStrings.resize(startStrings);
        error = startError;
        return std::nullopt;
    }

    // How an object keeps the values of its groups. A number is its last value and a
    // dictionary its pairs, each kept as it is read: every run of a body names a dictionary
    // of numbers, and a list of the values of each was much of a body's reading. Any other
    // object keeps the list for interpret().
    struct Kept
    {
        enum class Shape { List, Last, Dictionary };
        explicit Kept(Shape s) : shape(s)
        {
            if (shape == Shape::List)
                values.reserve(4);
        }
        void operator()(QVariant &&value)
        {
            switch (shape) {
            case Shape::List:
                values.append(std::move(value));
                break;
            case Shape::Last:
                last = std::move(value);
                break;
            case Shape::Dictionary:
                // The count, then keys and values in turn (a later key replaces an earlier).
                if (seen == 0)
                    count = value.toLongLong();
                else if (seen % 2 == 1)
                    key = value.toString();
                else
                    map.insert(key, std::move(value));
                break;
            }
            ++seen;
        }
        Shape shape;
        QVariantList values;
        QVariant last;
        QVariantMap map;
        QString key;
        qint64 count = 0;
        qsizetype seen = 0;
    };

    Kept::Shape shapeOf(qsizetype classIndex) const
    {
        const QByteArray &name = mEntries[size_t(classIndex)].name;
        if (is(name, "NSNumber") || is(name, "NSValue"))
            return Kept::Shape::Last;
        if (is(name, "NSDictionary") || is(name, "NSMutableDictionary"))
            return Kept::Shape::Dictionary;
        return Kept::Shape::List;
    }

    bool group(QByteArrayView encoding, QVariantList &values, int depth)
    {
        return groupEach(encoding, [&](QVariant &&value) { values.append(std::move(value)); }, depth);
    }
    // Reads the values of one type encoding (possibly several types, "iI"), each handed to
    // `keep` in order.
    template <typename Keep>
    bool groupEach(QByteArrayView encoding, Keep &&keep, int depth)
    {
        if (encoding.size() > kMaxTypeEncoding)
            return fail(QStringLiteral("type encoding too long"));
        qsizetype at = 0;
        while (at < encoding.size()) {
            const qsizetype end = typeEnd(encoding, at, 0);
            if (end < 0)
                return fail(QStringLiteral("malformed type encoding \"%1\"").arg(QString::fromLatin1(encoding)));
            auto value = typedValue(encoding.sliced(at, end - at), depth);
            if (!value)
                return false;
            keep(std::move(*value));
            at = end;
        }
        return true;
    }

    // The end of the single type that starts at `at`; -1 when malformed.
    static qsizetype typeEnd(QByteArrayView encoding, qsizetype at, int depth)
    {
        if (depth > 16)
            return -1;
        while (at < encoding.size() && isQualifier(encoding.at(at)))
            ++at;
        if (at >= encoding.size())
            return -1;
        const char c = encoding.at(at);
        if (c == '[') {
            qsizetype p = at + 1;
            while (p < encoding.size() && encoding.at(p) >= '0' && encoding.at(p) <= '9')
                ++p;
            if (p == at + 1)
                return -1;
            const qsizetype inner = typeEnd(encoding, p, depth + 1);
            if (inner < 0 || inner >= encoding.size() || encoding.at(inner) != ']')
                return -1;
            return inner + 1;
        }
        if (c == '{') {
            qsizetype p = encoding.indexOf('=', at);
            if (p < 0)
                return -1;
            ++p;
            while (p < encoding.size() && encoding.at(p) != '}') {
                p = typeEnd(encoding, p, depth + 1);
                if (p < 0)
                    return -1;
            }
            return p < encoding.size() ? p + 1 : -1;
        }
        switch (c) {
        case 'c': case 'C': case 's': case 'S': case 'i': case 'I': case 'l': case 'L': case 'q': case 'Q':
        case 'B': case 'f': case 'd': case '*': case ':': case '+': case '@': case '#':
            return at + 1;
        default:
            return -1;
        }
    }

    std::optional<QVariant> typedValue(QByteArrayView type, int depth)
    {
        while (!type.isEmpty() && isQualifier(type.at(0)))
            type = type.sliced(1);
        if (type.isEmpty())
            return failValue(QStringLiteral("an empty type"));
        const char c = type.at(0);
        switch (c) {
        case 'c': case 's': case 'i': case 'l': case 'q': case 'B': {
            qint64 value = 0;
            if (!integer(value, false))
                return std::nullopt;
            return value;
        }
        case 'C': case 'S': case 'I': case 'L': case 'Q': {
            qint64 value = 0;
            if (!integer(value, true))
                return std::nullopt;
            return value;
        }
        case 'f': case 'd': {
            int head = 0;
            if (!signedByte(head))
                return std::nullopt;
            if (head != kTagFloat) {
                qint64 value = 0;
                if (!integerFrom(head, value, false))
                    return std::nullopt;
                return double(value);
            }
            quint64 raw = 0;
            if (c == 'f') {
                if (!fixed(4, raw))
                    return std::nullopt;
                float f = 0;
                const quint32 bits = quint32(raw);
                std::memcpy(&f, &bits, 4);
                return double(f);
            }
            if (!fixed(8, raw))
                return std::nullopt;
            double d = 0;
            std::memcpy(&d, &raw, 8);
            return d;
        }
        case '*':
            return cString();
        case ':': {
            auto text = sharedString();
            if (!text)
                return std::nullopt;
            return copied(*text);
        }
        case '+': {
            qint64 length = 0;
            if (!integer(length, false))
                return std::nullopt;
            auto data = bytes(length);
            if (!data)
                return std::nullopt;
            return *data;
        }
        case '@':
            return object(depth);
        case '#': {
            const auto classIndex = classChain(depth);
            if (!classIndex)
                return std::nullopt;
            return *classIndex == kNoClass ? QString() : QString::fromUtf8(mEntries[size_t(*classIndex)].name);
        }
        case '[': {
            qsizetype p = 1;
            qint64 count = 0;
            while (p < type.size() && type.at(p) >= '0' && type.at(p) <= '9') {
                count = count * 10 + (type.at(p) - '0');
                if (count > mSize)
                    return failValue(QStringLiteral("an array longer than the stream"));
                ++p;
            }
            const QByteArrayView element = type.sliced(p, type.size() - p - 1);
            if (element == "c" || element == "C") {
                auto data = bytes(count);
                if (!data)
                    return std::nullopt;
                return *data;
            }
            // Every element takes at least one byte.
            if (count > remaining())
                return failValue(QStringLiteral("an array longer than the stream"));
            QVariantList list;
            for (qint64 i = 0; i < count; ++i) {
                auto value = typedValue(element, depth + 1);
                if (!value)
                    return std::nullopt;
                list.append(*value);
            }
            return list;
        }
        case '{': {
            QVariantList fields;
            const qsizetype equals = type.indexOf('=');
            const QByteArrayView inner = type.sliced(equals + 1, type.size() - equals - 2);
            if (depth > kMaxDepth)
                return failValue(QStringLiteral("structures nest too deep"));
            if (!group(inner, fields, depth + 1))
                return std::nullopt;
            return fields;
        }
        default:
            return failValue(QStringLiteral("unknown type code '%1'").arg(QChar::fromLatin1(c)));
        }
    }

    std::optional<QVariant> interpret(qsizetype classIndex, const QVariantList &values)
    {
        const QByteArray name = mEntries[size_t(classIndex)].name;
        const auto isOneOf = [&name](const auto &...texts) { return (is(name, texts) || ...); };
        if (isOneOf("NSString", "NSMutableString")) {
            if (values.isEmpty() || values.first().typeId() != QMetaType::QByteArray)
                return failValue(QStringLiteral("a string without its bytes"));
            return QString::fromUtf8(values.first().toByteArray());
        }
        if (isOneOf("NSData", "NSMutableData")) {
            for (const QVariant &v : values)
                if (v.typeId() == QMetaType::QByteArray)
                    return v;
            return QByteArray();
        }
        if (isOneOf("NSArray", "NSMutableArray", "NSSet", "NSMutableSet")) {
            if (values.isEmpty())
                return QVariantList();
            const qint64 count = values.first().toLongLong();
            if (count < 0 || count != values.size() - 1)
                return failValue(QStringLiteral("an array whose count does not match its items"));
            return values.mid(1);
        }
        if (isOneOf("NSAttributedString", "NSMutableAttributedString", "NSConcreteAttributedString",
                "NSConcreteMutableAttributedString")) {
            auto attributed = attributedFrom(values);
            if (!attributed)
                return std::nullopt;
            return QVariant::fromValue(*attributed);
        }
        const QStringList names = classNames(classIndex);
        return QVariant::fromValue(TypedStreamObject{names.first(), names, values});
    }

    // The string, then for each run its attribute set's number (1-based; a number one past the
    // sets seen so far is followed by the new set) and its length.
    std::optional<TypedAttributedString> attributedFrom(const QVariantList &values)
    {
        if (values.isEmpty() || values.first().typeId() != QMetaType::QString) {
            fail(QStringLiteral("an attributed string without its string"));
            return std::nullopt;
        }
        TypedAttributedString result;
        result.string = values.first().toString();
        QList<QVariantMap> sets;
        qsizetype at = 1;
        qsizetype location = 0;
        while (at + 1 < values.size()) {
            const qint64 number = values.at(at).toLongLong();
            const qint64 length = values.at(at + 1).toLongLong();
            at += 2;
            if (number == sets.size() + 1 && at < values.size()) {
                sets.append(values.at(at).toMap());
                ++at;
            }
            if (number < 1 || number > sets.size() || length < 0 || length > result.string.size() - location) {
                fail(QStringLiteral("an attribute run outside its string"));
                return std::nullopt;
            }
            result.runs.append({location, qsizetype(length), sets.at(qsizetype(number - 1))});
            location += qsizetype(length);
        }
        if (at != values.size()) {
            fail(QStringLiteral("an attributed string with stray values"));
            return std::nullopt;
        }
        return result;
    }

    // The two tables of one read. A thread keeps its last ones for its next read (a run reads
    // a body a row, and making both anew was two allocations a body); a read inside another
    // on the same thread, were there one, makes its own.
    struct Tables
    {
        std::vector<QByteArray> strings;
        std::vector<Entry> entries;
        bool inUse = false;
    };
    static thread_local Tables tKept;

    const unsigned char *mData;
    qsizetype mSize;
    qsizetype mPos = 0;
    bool mBigEndian = false;
    Tables mOwn;
    Tables &mTables;
    std::vector<QByteArray> &mStrings;
    std::vector<Entry> &mEntries;
};

thread_local Reader::Tables Reader::tKept;

} // namespace

namespace TypedStream {

std::optional<QVariant> decode(const QByteArray &stream, QString *error)
{
    Reader reader(stream);
    std::optional<QVariant> result;
    if (reader.header())
        result = reader.firstValue();
    if (!result && error)
        *error = reader.error;
    return result;
}

std::optional<TypedAttributedString> attributedString(const QByteArray &stream, QString *error)
{
    const auto root = decode(stream, error);
    if (!root)
        return std::nullopt;
    if (root->canConvert<TypedAttributedString>() && root->typeId() == qMetaTypeId<TypedAttributedString>())
        return root->value<TypedAttributedString>();
    if (root->typeId() == QMetaType::QString) {
        TypedAttributedString plain;
        plain.string = root->toString();
        if (!plain.string.isEmpty())
            plain.runs.append({0, plain.string.size(), {}});
        return plain;
    }
    if (error)
        *error = QStringLiteral("the archived object is not a string");
    return std::nullopt;
}

} // namespace TypedStream
