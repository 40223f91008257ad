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
    QVariantMap values; // shared, never changed in place: a change makes a new map
    quint64 version = 0; // counts the maps installed, so a change made on an older one is made again
};

// Held only to read or swap the store's map: never across a copy of the map, the file's read
// or write, or the freeing of a map. The window takes it for every preference it reads, and
// workers change preferences (a phone's set-up records it), so every hold is a few pointer
// moves whatever the store's size.
WatchedLock<std::mutex> gDefaultsMutex("the user defaults' lock", MainThreadUse::ShortHold);
Store gStore;

// A damaged or missing file reads as empty defaults; it is replaced on the next change.
QVariantMap readFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        return {};
    QString error;
    const std::optional<QVariant> root = PropertyList::fromFile(path, &error);
    if (root && root->typeId() == QMetaType::QVariantMap)
        return root->toMap();
    qWarning("UserDefaults: ignoring unreadable %s: %s", qUtf8Printable(path), qUtf8Printable(error));
    return {};
}

// Puts `values` in the store as the current map. Called with gDefaultsMutex held; the map it
// replaces comes back in `values`, for the caller to let go of once the lock is released (the
// last holder of a large map spends its time freeing it).
void install(const QString &path, QVariantMap &values)
{
    gStore.path = path;
    std::swap(gStore.values, values);
    ++gStore.version;
}

// Reads `path` into the store unless it holds that file's values already.
void loadHome(const QString &path)
{
    // Another home (tests): a change of the new home's file may still be on its way.
    UserDefaultsWriter::flush();
    QVariantMap values = readFile(path);
    std::lock_guard lock(gDefaultsMutex);
    if (gStore.path != path)
        install(path, values);
}

// The current map and its version, shared: a copy costs a reference, not the values.
struct Snapshot
{
    QVariantMap values;
    quint64 version = 0;
};

template <class Use>
auto withStore(const QString &path, Use use)
{
    for (;;) {
        {
            std::lock_guard lock(gDefaultsMutex);
            if (gStore.path == path)
                return use(std::as_const(gStore));
        }
        loadHome(path);
    }
}

Snapshot snapshot(const QString &path)
{
    return withStore(path, [](const Store &s) { return Snapshot{s.values, s.version}; });
}

// Applies `edit` to a copy of the current map, made outside the lock, and installs the copy
// when no other change came meanwhile (else edits the newer map again). `edit` returns false
// when it changed nothing. Each installed map is handed to the writer under the lock, so the
// file gets changes in the order they were made.
template <class Edit>
void change(Edit edit)
{
    const QString path = UserDefaults::storePath();
    for (;;) {
        Snapshot current = snapshot(path);
        if (!edit(current.values))
            return;
        QVariantMap superseded; // freed after the lock, with the map `current` replaces
        {
            std::lock_guard lock(gDefaultsMutex);
            if (gStore.path != path || gStore.version != current.version)
                continue;
            install(path, current.values);
            superseded = UserDefaultsWriter::write(path, gStore.values);
        }
        UserDefaultsWriter::writeHereIfNoThread();
        return;
    }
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
    return withStore(storePath(), [&](const Store &s) { return s.values.value(key); });
}

bool UserDefaults::contains(const QString &key) const
{
    return withStore(storePath(), [&](const Store &s) { return s.values.contains(key); });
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
    change([&](QVariantMap &stored) {
        bool changed = false;
        for (auto it = accepted.cbegin(); it != accepted.cend(); ++it)
            changed = changed || !alreadyStored(stored, it.key(), it.value());
        if (changed)
            stored.insert(accepted);
        return changed;
    });
}

void UserDefaults::setObject(const QVariant &value, const QString &key)
{
    if (value.isValid() && !writable(value, key))
        return;
    change([&](QVariantMap &stored) {
        if (!value.isValid())
            return stored.remove(key) != 0;
        if (alreadyStored(stored, key, value))
            return false;
        stored.insert(key, value);
        return true;
    });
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
    // The file is read once every change made here is in it. The wait for the write and the
    // read are made without the values' lock, which others take meanwhile: a change made
    // while the file was read is in a newer map, and the read is made again after it.
    const QString path = storePath();
    for (;;) {
        UserDefaultsWriter::flush();
        const quint64 seen = snapshot(path).version;
        QVariantMap values = readFile(path);
        std::lock_guard lock(gDefaultsMutex);
        if (gStore.path == path && gStore.version == seen && UserDefaultsWriter::idle()) {
            install(path, values);
            return; // `values`, now the map replaced, is freed after the lock: declared before it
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
