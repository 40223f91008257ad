#include "UserDefaults.h"

#include "platform/MainThreadLockWaits.h"
#include "Paths.h"
#include "PropertyList.h"
#include "UserDefaultsWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

struct Store
{
    QString path;       // the file the values were read from
    QVariantMap values;
};

// Held for reads and changes of the values in memory alone, never across the file's write
// (UserDefaultsWriter): the window takes it for every preference it reads.
WatchedLock<std::mutex> gDefaultsMutex("the user defaults' lock");
Store gStore;

// A damaged or missing file reads as empty defaults; it is replaced on the next change.
void load(Store &store, const QString &path)
{
    store.path = path;
    store.values.clear();
    if (!QFileInfo::exists(path))
        return;
    QString error;
    const std::optional<QVariant> root = PropertyList::fromFile(path, &error);
    if (root && root->typeId() == QMetaType::QVariantMap)
        store.values = root->toMap();
    else
        qWarning("UserDefaults: ignoring unreadable %s: %s", qUtf8Printable(path), qUtf8Printable(error));
}

// Called with gDefaultsMutex held.
Store &store()
{
    const QString path = UserDefaults::storePath();
    if (gStore.path != path) {
        // Another home (tests): a change of the new home's file may still be on its way.
        UserDefaultsWriter::flush();
        load(gStore, path);
    }
    return gStore;
}

// Called with gDefaultsMutex held, so changes reach the file in the order they were made.
void save(const Store &s)
{
    UserDefaultsWriter::write(s.path, s.values);
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    static UserDefaults instance;
    return instance;
}

QString UserDefaults::storePath()
{
    return Paths::configHome() + QStringLiteral("/Quillon/Quillon.plist");
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    std::lock_guard lock(gDefaultsMutex);
    return store().values.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(gDefaultsMutex);
    return store().values.contains(key);
}

namespace {

// A value the store cannot write (a date past the year 9999, a string holding a NUL) is
// refused on its own, so it never keeps the other values from being saved.
bool writable(const QVariant &value, const QString &key)
{
    QString error;
    if (!PropertyList::toData(value, PropertyList::Format::Xml, &error).isEmpty())
        return true;
    qWarning("UserDefaults: refusing the value of %s: %s", qUtf8Printable(key), qUtf8Printable(error));
    return false;
}

// Each write of the file waits for the disk: a value stored again as it is (with its type,
// which the file keeps) is not a change.
bool alreadyStored(const QVariantMap &values, const QString &key, const QVariant &value)
{
    const auto found = values.constFind(key);
    return found != values.constEnd() && found->typeId() == value.typeId() && *found == value;
}

} // namespace

void UserDefaults::setObjects(const QVariantMap &values)
{
    QVariantMap accepted;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.value().isValid() && writable(it.value(), it.key()))
            accepted.insert(it.key(), it.value());
    }
    if (accepted.isEmpty())
        return;
    std::lock_guard lock(gDefaultsMutex);
    Store &s = store();
    bool changed = false;
    for (auto it = accepted.cbegin(); it != accepted.cend(); ++it)
        changed = changed || !alreadyStored(s.values, it.key(), it.value());
    if (!changed)
        return;
    s.values.insert(accepted);
    save(s);
}

void UserDefaults::setObject(const QVariant &value, const QString &key)
{
    if (value.isValid() && !writable(value, key))
        return;
    std::lock_guard lock(gDefaultsMutex);
    Store &s = store();
    if (!value.isValid()) {
        if (s.values.remove(key) == 0)
            return;
    } else {
        if (alreadyStored(s.values, key, value))
            return;
        s.values.insert(key, value);
    }
    save(s);
}

void UserDefaults::removeObject(const QString &key)
{
    setObject(QVariant(), key);
}

bool UserDefaults::boolForKey(const QString &key) const { return variantBoolValue(objectForKey(key)); }
qint64 UserDefaults::integerForKey(const QString &key) const { return variantIntegerValue(objectForKey(key)); }
double UserDefaults::doubleForKey(const QString &key) const { return variantDoubleValue(objectForKey(key)); }

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.canConvert<QString>() ? v.toString() : QString();
}

void UserDefaults::synchronize()
{
    // The file is read once every change made here is in it; the wait for the write is made
    // without the values' lock, which others take meanwhile (and may change a value again).
    for (;;) {
        UserDefaultsWriter::flush();
        std::lock_guard lock(gDefaultsMutex);
        if (UserDefaultsWriter::idle()) {
            load(gStore, storePath());
            return;
        }
    }
}

bool variantBoolValue(const QVariant &value)
{
    if (!value.isValid())
        return false;
    if (value.typeId() == QMetaType::QString) {
        // The host reads a string as YES when it starts with Y, y, T, t or a non-zero digit.
        const QString s = value.toString().trimmed();
        if (s.isEmpty())
            return false;
        const QChar c = s.at(0);
        if (c == u'Y' || c == u'y' || c == u'T' || c == u't')
            return true;
        return s.toLongLong() != 0;
    }
    return value.toBool();
}

namespace {

// A hand-edited file may hold any real: converting one outside the integer range is
// undefined, so such values saturate and NaN reads as 0.
qint64 saturatedInteger(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exact as a double; anything at or above it cannot be held.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

} // namespace

qint64 variantIntegerValue(const QVariant &value)
{
    if (!value.isValid())
        return 0;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return saturatedInteger(value.toDouble());
    case QMetaType::QString:
        return saturatedInteger(value.toString().trimmed().toDouble());
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return value.toULongLong() > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                 : value.toLongLong();
    default:
        return value.toLongLong();
    }
}

double variantDoubleValue(const QVariant &value)
{
    return value.isValid() ? value.toDouble() : 0.0;
}
