#include "device/KnownDeviceAnswers.h"

#include "platform/UserDefaults.h"
#include "shell/VarnekLogger.h"

#include <QVariantMap>

#include <mutex>

namespace {

const QString kAnswersKey = QStringLiteral("KnownDeviceArchiveAnswers");

// Two workers keeping answers of two phones at once would each write back the dictionary
// they read, the one without the other's answer. Held for the in-memory change only; the
// settings file is written outside it.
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

// Changes the phone's entry (an invalid value removes it); true when something changed.
bool change(const QString &uid, const QVariant &value)
{
    std::lock_guard lock(gAnswersLock);
    QVariantMap answers = storedAnswers();
    if (value.isValid() ? answers.value(uid) == value : !answers.contains(uid))
        return false;
    if (value.isValid())
        answers.insert(uid, value);
    else
        answers.remove(uid);
    UserDefaults::standard().setObject(answers, kAnswersKey);
    return true;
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
    if (!namesAPhone(uid) || !change(uid, archiveThis))
        return;
    VarnekLog("The archive answer for %s is kept: %s", qUtf8Printable(uid), archiveThis ? "YES" : "NO");
    UserDefaults::standard().synchronize();
}

void KnownDeviceAnswers::forget(const QString &uid)
{
    if (!namesAPhone(uid) || !change(uid, QVariant()))
        return;
    UserDefaults::standard().synchronize();
}
