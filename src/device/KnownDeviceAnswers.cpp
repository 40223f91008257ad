#include "device/KnownDeviceAnswers.h"

#include "platform/UserDefaults.h"
#include "shell/VarnekLogger.h"

#include <QVariantMap>

#include <mutex>

namespace {

const QString kAnswersKey = QStringLiteral("KnownDeviceArchiveAnswers");
const QString kNamesKey = QStringLiteral("KnownDeviceArchiveNames");

// Two workers keeping answers of two phones at once would each write back the dictionary
// they read, the one without the other's answer. Held for the in-memory change only; the
// settings file is written by the defaults' writer, outside it.
std::mutex gAnswersLock;

bool namesAPhone(const QString &uid)
{
    return !uid.isEmpty() && !uid.startsWith(QLatin1String("DETACHED")) && !uid.startsWith(QLatin1String("thumbcache"));
}

QVariantMap storedAnswers()
{
    const QVariant stored = UserDefaults::standard().objectForKey(kAnswersKey);
    return stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
}

// Changes the phones' entries (an invalid value removes one) in one write; true when
// something changed.
bool change(const QMap<QString, QVariant> &entries)
{
    std::lock_guard lock(gAnswersLock);
    QVariantMap answers = storedAnswers();
    bool changed = false;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!namesAPhone(it.key()))
            continue;
        if (it.value().isValid() ? answers.value(it.key()) == it.value() : !answers.contains(it.key()))
            continue;
        if (it.value().isValid())
            answers.insert(it.key(), it.value());
        else
            answers.remove(it.key());
        changed = true;
    }
    if (changed)
        UserDefaults::standard().setObject(answers, kAnswersKey);
    return changed;
}

} // namespace

std::optional<bool> KnownDeviceAnswers::answerFor(const QString &uid)
{
    if (!namesAPhone(uid))
        return std::nullopt;
    const QVariant answer = storedAnswers().value(uid);
    // Anything but a yes or a no (a hand-edited file) is no answer: the phone is asked.
    if (answer.typeId() != QMetaType::Bool)
        return std::nullopt;
    return answer.toBool();
}

void KnownDeviceAnswers::keep(const QString &uid, bool archiveThis)
{
    keep(QMap<QString, bool>{{uid, archiveThis}});
}

void KnownDeviceAnswers::keep(const QMap<QString, bool> &answers)
{
    QMap<QString, QVariant> entries;
    for (auto it = answers.begin(); it != answers.end(); ++it)
        entries.insert(it.key(), it.value());
    // Not waited into the file (the defaults' own writer puts it there at once): a wait for the
    // file would never end while another thread keeps changing a preference, and the answer it
    // goes with would never be written.
    if (change(entries))
        VarnekLog("Archive answers kept beside the known devices: %d", int(answers.size()));
}

void KnownDeviceAnswers::forget(const QString &uid)
{
    change({{uid, QVariant()}});
}

QString KnownDeviceAnswers::nameFor(const QString &uid)
{
    if (!namesAPhone(uid))
        return {};
    const QVariant names = UserDefaults::standard().objectForKey(kNamesKey);
    if (names.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant name = names.toMap().value(uid);
    return name.typeId() == QMetaType::QString ? name.toString() : QString();
}

void KnownDeviceAnswers::keepNames(const QMap<QString, QString> &names)
{
    std::lock_guard lock(gAnswersLock);
    const QVariant stored = UserDefaults::standard().objectForKey(kNamesKey);
    QVariantMap kept = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    bool changed = false;
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (!namesAPhone(it.key()) || it.value().isEmpty() || kept.value(it.key()) == it.value())
            continue;
        kept.insert(it.key(), it.value());
        changed = true;
    }
    if (changed)
        UserDefaults::standard().setObject(kept, kNamesKey);
}

QStringList KnownDeviceAnswers::phonesNamed(const QString &name)
{
    const QVariant names = UserDefaults::standard().objectForKey(kNamesKey);
    QStringList phones;
    if (names.typeId() != QMetaType::QVariantMap)
        return phones;
    const QVariantMap map = names.toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().typeId() == QMetaType::QString && it.value().toString() == name)
            phones << it.key();
    return phones;
}
