#include "messages/RecordKeys.h"

#include <QHash>

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace {

struct KeyHash
{
    size_t operator()(const QString &key) const noexcept { return qHash(key); }
};

// Nodes of a standard set never move, so a kept key's address stays valid as the set grows.
std::mutex gLock;
std::unordered_set<QString, KeyHash> *gKeys = new std::unordered_set<QString, KeyHash>; // never freed: records may outlive statics

// Recent keys of this thread by the address of their text. The address only points the way:
// a hit is taken only when the kept key has the same text, as an address that was freed may
// since hold another key.
struct Recent
{
    const QChar *text = nullptr;
    const QString *kept = nullptr;
};
constexpr size_t kRecent = 64;
thread_local std::array<Recent, kRecent> tRecent;

size_t slotOf(const QChar *text)
{
    return (reinterpret_cast<uintptr_t>(text) >> 4) % kRecent;
}

} // namespace

const QString *RecordKeys::shared(const QString &key)
{
    Recent &recent = tRecent[slotOf(key.constData())];
    if (recent.text == key.constData() && recent.kept->size() == key.size()
        && (recent.kept->constData() == key.constData() || *recent.kept == key))
        return recent.kept;
    const QString *kept;
    {
        std::lock_guard lock(gLock);
        kept = &*gKeys->insert(key).first;
    }
    recent = {key.constData(), kept};
    return kept;
}
