// Conversations: which thread each message belongs to and what the thread is called, the
// messages' order in time, the order of the threads and the sidebar tree with its "All"
// entries. All of it is built on the load thread into the snapshot.

#include "messages/SMSDataController.h"

#include "device/AppController.h"
#include "messages/ConversationInputs.h"
#include "messages/FRMMSInfo.h"
#include "messages/RecordMemory.h"
#include "personal/FRAddressExtras.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

using MessageThreads::Inputs;
using MessageThreads::KnownInputs;

const QString kName = QStringLiteral("name");
const QString kIds = QStringLiteral("ids");
// The group marker put before a group conversation's name: U+1F465 and a space.
const QString gGuy = QString::fromUtf8("\xF0\x9F\x91\xA5 ");

bool titleUsable(const QString &title)
{
    QString t = title;
    if (t.startsWith(QChar(0x202A)))
        t.remove(0, 1);
    return !t.isEmpty() && !t.startsWith(QLatin1Char('+'));
}

QString digitsOf(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (alldigits.contains(c))
            out += c;
    return out;
}

struct Membership
{
    QString number, names, thread;
};

struct Conversation
{
    QString joined, key, number;
    // The number key of its service: one conversation of each service per number, so a
    // WhatsApp chat and the messages of the same number never take each other's place (nor
    // a WhatsApp group of one member and the chat with that member).
    QString service, membership;
    bool group = false;
};

struct Sender
{
    QString name;
    QByteArray picture;
};

struct ThreadFacts
{
    QDateTime date, waDate, fbDate, imDate;
    uint64_t size = 0, waSize = 0, fbSize = 0, imSize = 0;
    QString title, tip;
    bool group = false; // the key names a group
};

// Messages of one conversation from one sender carry one thread object between them.
struct ThreadObjectKey
{
    QString name, names, id, senderName;
    bool operator==(const ThreadObjectKey &other) const
    {
        return name == other.name && names == other.names && id == other.id && senderName == other.senderName;
    }
};

size_t qHash(const ThreadObjectKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.name, key.names, key.id, key.senderName);
}

// Two texts that are one (the same characters in memory): equal without reading them.
bool sameText(const QString &a, const QString &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

// What the messages of one set of inputs share.
struct Resolved
{
    Conversation conversation;
    Sender from;
    QString title, threadName; // the usable title, else the joined names
    bool usableTitle = false;
    bool shortAddress = false; // a short address (a service's) not its own name
    int number = -1;           // the number key among the membership keys
    int joined = -1;           // the joined names among them (short addresses only)
    int key = -1;              // the conversation's thread key
    int thread = -1;           // the thread object of `key`, once made
};

// A membership: the conversation that stored it and its thread key.
struct MemberSlot
{
    int resolved = -1;
    int key = -1;
};

// The messages in time order (equal seconds by remote id, then as listed). The archive reads
// them newest first: that list is put in order by turning it round (a run of equal times kept
// as listed), without the keys, the sort's buffer and the sort of a million messages.
QList<FRSMSInfoPtr> timeOrdered(const QList<FRSMSInfoPtr> &messages)
{
    const qsizetype count = messages.size();
    bool ascending = true, descending = true;
    for (qsizetype i = 1; i < count && (ascending || descending); ++i) {
        if (SMSDataController::inTimeOrder(messages.at(i), messages.at(i - 1)))
            ascending = false;
        else if (SMSDataController::inTimeOrder(messages.at(i - 1), messages.at(i)))
            descending = false;
    }
    if (ascending)
        return messages;
    QList<FRSMSInfoPtr> ordered;
    ordered.reserve(count);
    if (descending) {
        for (qsizetype end = count; end > 0;) {
            qsizetype start = end - 1;
            while (start > 0 && !SMSDataController::inTimeOrder(messages.at(start), messages.at(start - 1)))
                --start;
            for (qsizetype i = start; i < end; ++i)
                ordered.append(messages.at(i));
            end = start;
        }
        return ordered;
    }
    // Sorted by their keys side by side: comparing the records themselves reached into a
    // scattered record at every comparison, which grew faster than the count once they
    // outgrew the caches.
    struct TimeKey
    {
        double seconds;
        int64_t remote;
        qsizetype index;
    };
    std::vector<TimeKey> keys;
    keys.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        keys.push_back({messages.at(i)->SMSSeconds(), messages.at(i)->SMSRemoteID(), i});
    std::stable_sort(keys.begin(), keys.end(), [](const TimeKey &a, const TimeKey &b) {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.remote < b.remote;
    });
    for (const TimeKey &key : keys)
        ordered.append(messages.at(key.index));
    return ordered;
}

} // namespace

bool SMSDataController::inTimeOrder(const FRSMSInfoPtr &a, const FRSMSInfoPtr &b)
{
    if (a->SMSSeconds() != b->SMSSeconds())
        return a->SMSSeconds() < b->SMSSeconds();
    return a->SMSRemoteID() < b->SMSRemoteID();
}

QList<FRSMSInfoPtr> SMSDataController::rowsOf(const FRSMSInfoPtr &message, bool legacy)
{
    if (legacy)
        return {message};
    QList<FRSMSInfoPtr> rows;
    for (const FRMMSInfoPtr &part : FRMMSInfo::objectsFromSMSInfo(message))
        rows.append(part);
    return rows;
}

bool SMSDataController::isAllMode(const QString &name)
{
    return name == QLatin1String("All") || name == QLatin1String("All From Messages")
           || name == QLatin1String("All From Facebook") || name == QLatin1String("All From WhatsApp");
}

QString SMSDataController::individualThreadNumber(const QVariantMap &thread)
{
    const QString number = thread.value(QStringLiteral("number")).toString();
    const QString name = thread.value(kName).toString();
    if (number.isEmpty() || number == name)
        return {};
    QString digits = digitsOf(number);
    if (digits.size() > 8)
        digits = digits.right(8);
    return number == digits ? QString() : number;
}

QString SMSDataController::individualThreadName() const
{
    if (mCurrentThreads.isEmpty())
        return {};
    const QVariantMap &thread = mCurrentThreads.first();
    const QString number = individualThreadNumber(thread);
    const QString name = thread.value(kName).toString();
    return number.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, number);
}

MessageSnapshotPtr SMSDataController::buildSnapshot(const QList<FRSMSInfoPtr> &messages, const QString &device, bool live,
                                                    const QString &orderKey, const QString &dataLocation,
                                                    const std::optional<QString> &ownerPhone) const
{
    auto snapshot = std::make_shared<MessageSnapshot>();
    const QDateTime distantPast = QDateTime::fromSecsSinceEpoch(0);
    AppController *app = mApp;

    // Lookup key -> address of every name shown, for the archive's contacts.
    QVariantMap contactsToCache;
    const auto lookup = [&](const QString &address, QString *entry, QByteArray *image) {
        QString cacheKey;
        const QString name = FRAddressExtras::getAddressBookName(address, entry, image, device, &cacheKey);
        if (!name.isEmpty() && !cacheKey.isEmpty())
            contactsToCache.insert(cacheKey, address);
        return name.isEmpty() ? address : name;
    };

    // Address, recipient names; of messages, of WhatsApp chats with one person, of WhatsApp groups.
    QHash<QPair<QString, QString>, Conversation> conversations[3];
    const auto conversationOf = [&](const QString &address, const QString &recipients, bool whatsApp,
                                    bool whatsAppGroup) -> const Conversation & {
        auto &known = conversations[whatsApp ? (whatsAppGroup ? 2 : 1) : 0];
        if (const auto found = known.constFind({address, recipients}); found != known.cend())
            return *found;
        const QStringList addresses = address.split(QStringLiteral(", "));
        // A WhatsApp chat is a group by what WhatsApp said of it (a chat with one person
        // never has several members): never by how many members are left in it.
        const bool group = addresses.size() > 1 || (whatsApp && whatsAppGroup);
        const QStringList recipientNames = recipients.isEmpty() ? QStringList() : recipients.split(QStringLiteral(", "));
        struct Participant
        {
            QString name, entry;
        };
        QList<Participant> participants;
        for (qsizetype a = 0; a < addresses.size(); ++a) {
            const QString &one = addresses.at(a);
            Participant p;
            const bool named = !recipientNames.isEmpty() && recipientNames.size() == addresses.size();
            if (whatsApp && !group) {
                // A chat with one person is named as that person is everywhere else, so that
                // it joins the contact's conversation; a partner the contacts do not know
                // keeps the chat's own name.
                QString entry;
                p.name = lookup(one, &entry, nullptr);
                if (p.name == one && named && !recipientNames.at(a).isEmpty())
                    p.name = recipientNames.at(a);
                p.entry = QStringLiteral("WA_") + one;
            } else if (named || whatsApp) {
                QString entry;
                p.name = named ? recipientNames.at(a) : lookup(one, &entry, nullptr);
                p.entry = QStringLiteral("WA_") + one;
            } else if (one.startsWith(QLatin1String("Facebook ID "))) {
                const QVariantMap contact = app ? app->loadContactFromCache(one, false, device) : QVariantMap();
                p.name = contact.value(kName).toString();
                if (p.name.isEmpty())
                    p.name = one;
                p.entry = contact.value(QStringLiteral("entry")).toString();
            } else {
                p.name = lookup(one, &p.entry, nullptr);
            }
            if (p.name.isEmpty())
                continue;
            participants.append(p);
        }
        std::stable_sort(participants.begin(), participants.end(), [](const Participant &a, const Participant &b) {
            return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
        });
        QStringList names, entries;
        bool allEntries = !participants.isEmpty();
        for (const Participant &p : participants) {
            names.append(p.name);
            entries.append(p.entry);
            allEntries = allEntries && !p.entry.isEmpty();
        }
        Conversation made;
        made.joined = names.join(QStringLiteral(", "));
        made.key = allEntries ? entries.join(QStringLiteral(", ")) : made.joined;
        made.group = group;
        if (made.group)
            made.key = QStringLiteral("[x] ") + made.key;
        // The number key.
        // A group's addresses stay whole: the last digits of several numbers run together
        // would name another conversation's number (the group's messages landed in a
        // member's thread and a member's thread vanished).
        made.number = address;
        if (!((address.contains(QLatin1Char('@')) && address.contains(QLatin1Char('.'))) || address.size() <= 7
              || address == made.joined || made.group)) {
            QString digits = digitsOf(address);
            if (digits.size() > 8)
                digits = digits.right(8);
            if (!digits.isEmpty())
                made.number = digits;
        }
        // A group of one member is no chat with that member, whatever their numbers.
        made.service = !whatsApp ? QString() : made.group ? QStringLiteral("WA_[x] ") : QStringLiteral("WA_");
        made.membership = made.service + made.number;
        return *known.insert({address, recipients}, made);
    };
    QHash<QPair<QString, QString>, Sender> senders; // sender or address, sender name (received only)
    const Sender sent;
    const auto senderOf = [&](bool incoming, const QString &senderOrAddress, const QString &name) -> const Sender & {
        if (!incoming)
            return sent;
        const auto known = senders.constFind({senderOrAddress, name});
        if (known != senders.cend())
            return *known;
        Sender made;
        if (senderOrAddress.startsWith(QLatin1String("Facebook ID "))) {
            const QVariantMap contact = app ? app->loadContactFromCache(senderOrAddress, false, device) : QVariantMap();
            made.name = contact.value(kName).toString();
            if (made.name.isEmpty())
                made.name = senderOrAddress;
            made.picture = contact.value(QStringLiteral("image")).toByteArray();
        } else if (!name.isEmpty()) {
            made.name = name;
            QString entry;
            FRAddressExtras::getAddressBookName(QStringLiteral("WA") + senderOrAddress, &entry, &made.picture, device,
                                                nullptr);
        } else {
            QString entry;
            made.name = lookup(senderOrAddress, &entry, &made.picture);
        }
        return *senders.insert({senderOrAddress, name}, made);
    };

    // Membership keys (numbers and joined names) and thread keys by number, so that what is
    // kept per message is found by index.
    QHash<QString, int> memberIds;
    std::vector<MemberSlot> members;
    std::vector<int> receivedThread; // by number key: the thread key of a received message
    const auto memberId = [&](const QString &text) {
        const auto known = memberIds.constFind(text);
        if (known != memberIds.cend())
            return *known;
        members.emplace_back();
        receivedThread.push_back(-1);
        return *memberIds.insert(text, int(members.size() - 1));
    };
    QHash<QString, int> keyIds;
    std::vector<QString> keyTexts;
    std::vector<ThreadFacts> facts; // by thread key: dates, sizes, title
    const auto keyId = [&](const QString &text) {
        const auto known = keyIds.constFind(text);
        if (known != keyIds.cend())
            return *known;
        keyTexts.push_back(text);
        facts.emplace_back().group = text.startsWith(QLatin1String("[x] "));
        return *keyIds.insert(text, int(keyTexts.size() - 1));
    };
    // Shared by the records, carved beside them.
    std::vector<std::shared_ptr<const QVariantMap>> threadMaps;
    QHash<ThreadObjectKey, int> threadObjects;
    const auto threadObject = [&](const Resolved &r, int key) {
        const QString &keyText = keyTexts[size_t(key)];
        const auto known = threadObjects.constFind({r.threadName, r.conversation.joined, keyText, r.from.name});
        if (known != threadObjects.cend())
            return *known;
        threadMaps.push_back(RecordMemory::makeShared<QVariantMap>(
            QVariantMap{{kName, r.threadName},
                        {QStringLiteral("namelist"), r.conversation.joined},
                        {QStringLiteral("id"), QVariantList{keyText}},
                        {QStringLiteral("senderName"), r.from.name}}));
        return *threadObjects.insert({r.threadName, r.conversation.joined, keyText, r.from.name},
                                     int(threadMaps.size() - 1));
    };

    // Thousands of messages share a conversation, a sender and a title: what those make is
    // worked out once and found again by the very texts the records hold (the archive reader
    // keeps each distinct text once), without hashing or comparing the texts themselves. A
    // million messages' look-ups by text ran into keys scattered past the caches. Records whose
    // equal texts are not shared find it by content as before, and stop being remembered by
    // identity once they outnumber the distinct ones by far.
    std::vector<Resolved> resolved;
    QHash<Inputs, int> byContent;
    KnownInputs byIdentity;
    const auto resolve = [&](const Inputs &inputs) -> int {
        if (const int same = byIdentity.find(inputs); same >= 0)
            return same;
        int index;
        const auto known = byContent.constFind(inputs);
        if (known != byContent.cend()) {
            index = *known;
        } else {
            Resolved r;
            // Thousands of messages share a conversation and a sender: its names are worked
            // out (and looked up) once per load.
            r.conversation = conversationOf(inputs.address, inputs.recipients, inputs.whatsApp, inputs.whatsAppGroup);
            r.from = senderOf(inputs.incoming, inputs.senderOrAddress, inputs.senderName);
            // A WhatsApp chat with one person carries that person's name as its title: it is
            // named by its partner, as the contact's other conversations are.
            r.usableTitle = titleUsable(inputs.title) && !(inputs.whatsApp && !r.conversation.group);
            r.title = inputs.title;
            r.threadName = r.usableTitle ? inputs.title : r.conversation.joined;
            r.shortAddress = inputs.address.size() <= 7 && inputs.address != r.conversation.joined;
            r.number = memberId(r.conversation.membership);
            r.joined = r.shortAddress ? memberId(r.conversation.service + r.conversation.joined) : -1;
            r.key = keyId(r.conversation.key);
            resolved.push_back(std::move(r));
            index = int(resolved.size() - 1);
            byContent.insert(inputs, index);
        }
        if (byIdentity.size() < 4 * size_t(byContent.size()) + 1024)
            byIdentity.insert(inputs, index);
        return index;
    };

    bool hasIM = false, hasWA = false, hasFB = false; // services present
    // A quit does not wait for a large load to be shaped: a worker still building when its
    // controller goes would outlive it (a busy machine took past the quit's wait on 50,000).
    const auto quitAsked = [this](qsizetype i) { return (i & 1023) == 0 && mTerminating.load(); };
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (quitAsked(i))
            return std::make_shared<MessageSnapshot>();
        const FRSMSInfoPtr &message = messages.at(i);
        const QString address = message->keyOrReallyBlank(SMSKey::Address).toString();
        const QString sender = message->keyOrReallyBlank(SMSKey::Sender).toString();
        const bool fb = message->SMSFB(), wa = message->SMSWhatsApp();
        (wa ? hasWA : fb ? hasFB : hasIM) = true;
        const uint64_t size = live ? message->Size() : 0;
        const QDateTime date = message->SMSNSDate();
        const bool incoming = message->SMSIncoming();
        const Inputs inputs{address, message->RecipientNames(), sender.isEmpty() ? address : sender,
                            incoming ? message->SenderName() : QString(), message->GroupTitle(), incoming, wa,
                            message->SMSWhatsAppGroup()};
        Resolved &r = resolved[size_t(resolve(inputs))];
        const QString &joined = r.conversation.joined;
        int key = r.key;

        // Membership: a sent message joins the thread of a received one from the same number.
        const auto store = [&] {
            MemberSlot &slot = members[size_t(r.number)];
            if (slot.key < 0 || resolved[size_t(slot.resolved)].conversation.joined.size() <= joined.size())
                slot = {int(&r - resolved.data()), key};
            else if (r.shortAddress)
                members[size_t(r.joined)] = {int(&r - resolved.data()), key};
        };
        if (incoming) {
            receivedThread[size_t(r.number)] = key;
            store();
        } else if (receivedThread[size_t(r.number)] >= 0) {
            key = receivedThread[size_t(r.number)];
        } else {
            store();
        }

        // A thread's dates are those of its newest message (of each service), whatever order
        // the list came in, so "newest first" orders by the latest activity.
        ThreadFacts &f = facts[size_t(key)];
        const auto latest = [&](QDateTime &slot, bool ofService) {
            if (!slot.isValid())
                slot = distantPast;
            if (ofService && date > slot)
                slot = date;
        };
        latest(f.date, true);
        latest(f.waDate, wa);
        latest(f.fbDate, fb);
        latest(f.imDate, !wa && !fb);
        f.size += size;
        (wa ? f.waSize : fb ? f.fbSize : f.imSize) += size;
        if (r.usableTitle && !sameText(f.title, r.title))
            f.title = r.title;
        if (f.tip.isEmpty())
            f.tip = joined;

        int thread;
        if (key == r.key) {
            if (r.thread < 0)
                r.thread = threadObject(r, key);
            thread = r.thread;
        } else {
            thread = threadObject(r, key);
        }
        message->addThreadObject(threadMaps[size_t(thread)]);
        if (!r.from.picture.isEmpty())
            message->addImageObject(r.from.picture);
    }

    // The names go with the messages into the archive, so it shows them without the phone;
    // so do the owner's own pictures of Messenger ("0") and WhatsApp ("WA0"), each only with
    // messages of its service (a picture left from another device's load never goes).
    if (app && !dataLocation.isEmpty()) {
        const std::tuple<QByteArray, const char *, bool> ownPictures[] = {{fbImage(), "0", hasFB}, {waImage(), "WA0", hasWA}};
        for (const auto &[picture, key, present] : ownPictures) {
            if (picture.isEmpty() || !present)
                continue;
            const QString id = QString::fromLatin1(key);
            FRAddressExtras::addName(id == QLatin1String("0") ? QStringLiteral("FB") : QStringLiteral("WA"), std::nullopt,
                                     picture, id, device);
            contactsToCache.insert(id, id);
        }
        if (!contactsToCache.isEmpty())
            app->addContacts(contactsToCache, device, dataLocation, !mIsiTunesBackup.load());
    }

    // One row per conversation name; rows of the same name merge.
    QList<QVariantMap> rows;
    QHash<QString, qsizetype> rowOfName;
    // In the order of their keys, as a map kept them.
    std::vector<std::pair<const QString *, int>> memberships;
    memberships.reserve(size_t(memberIds.size()));
    for (auto it = memberIds.cbegin(); it != memberIds.cend(); ++it)
        if (members[size_t(it.value())].key >= 0)
            memberships.emplace_back(&it.key(), it.value());
    std::sort(memberships.begin(), memberships.end(), [](const auto &a, const auto &b) { return *a.first < *b.first; });
    std::vector<bool> seen(keyTexts.size());
    for (const auto &entry : memberships) {
        const MemberSlot &slot = members[size_t(entry.second)];
        const Conversation &c = resolved[size_t(slot.resolved)].conversation;
        const Membership m{c.number, c.joined, keyTexts[size_t(slot.key)]};
        if (seen[size_t(slot.key)])
            continue;
        seen[size_t(slot.key)] = true;
        if (m.names.trimmed().isEmpty() || m.names == tr("Unknown"))
            continue;
        const ThreadFacts &f = facts[size_t(slot.key)];
        QString name = f.title.isEmpty() ? m.names : f.title;
        const QString savename = f.title.isEmpty() || f.title == m.names ? m.names
                                                                          : QStringLiteral("%1 (%2)").arg(f.title, m.names);
        if (f.group)
            name = gGuy + name;
        const QString service = m.number.startsWith(QLatin1String("Facebook ID")) ? QStringLiteral("hasFB")
                                : (m.thread.startsWith(QLatin1String("WA_")) || m.thread.startsWith(QLatin1String("[x] WA_")))
                                    ? QStringLiteral("hasWA")
                                    : QStringLiteral("hasIM");
        const auto found = rowOfName.constFind(name);
        if (found != rowOfName.cend()) {
            QVariantMap &row = rows[*found];
            QVariantList ids = row.value(kIds).toList();
            ids.append(m.thread);
            row.insert(kIds, ids);
            for (const char *k : {"size", "WAsize", "FBsize", "IMsize"}) {
                const uint64_t add = QString::fromLatin1(k) == QLatin1String("size")     ? f.size
                                     : QString::fromLatin1(k) == QLatin1String("WAsize") ? f.waSize
                                     : QString::fromLatin1(k) == QLatin1String("FBsize") ? f.fbSize
                                                                                         : f.imSize;
                row.insert(QString::fromLatin1(k), QVariant::fromValue<quint64>(row.value(QString::fromLatin1(k)).toULongLong() + add));
            }
            const auto later = [&](const char *k, const QDateTime &d) {
                const QDateTime old = row.value(QString::fromLatin1(k)).toDateTime();
                if (!old.isValid() || d > old)
                    row.insert(QString::fromLatin1(k), d);
            };
            later("date", f.date);
            later("WAdate", f.waDate);
            later("FBdate", f.fbDate);
            later("IMdate", f.imDate);
            row.insert(service, true);
            continue;
        }
        QVariantMap row{{kName, name},
                        {QStringLiteral("savename"), savename},
                        {kIds, QVariantList{m.thread}},
                        {QStringLiteral("tip"), f.tip},
                        {QStringLiteral("number"), m.number},
                        {QStringLiteral("date"), f.date},
                        {QStringLiteral("WAdate"), f.waDate},
                        {QStringLiteral("FBdate"), f.fbDate},
                        {QStringLiteral("IMdate"), f.imDate},
                        {QStringLiteral("size"), QVariant::fromValue<quint64>(f.size)},
                        {QStringLiteral("WAsize"), QVariant::fromValue<quint64>(f.waSize)},
                        {QStringLiteral("FBsize"), QVariant::fromValue<quint64>(f.fbSize)},
                        {QStringLiteral("IMsize"), QVariant::fromValue<quint64>(f.imSize)},
                        {service, true}};
        rowOfName.insert(name, rows.size());
        rows.append(row);
    }

    snapshot->hasMessages = hasIM;
    snapshot->hasWA = hasWA;
    snapshot->hasFB = hasFB;
    snapshot->allThreadsNoAll = rows;

    // Order and tree.
    const int order = int(preferenceInteger(orderKey));
    // Each row's key is read once: comparing the rows themselves looked a key up in two maps
    // at every step of sorting 10,000s of conversations.
    const auto sortBy = [&](QList<QVariantMap> &list, const QString &dateKey, const QString &sizeKey) {
        struct Keyed
        {
            QString name;
            quint64 size = 0;
            QDateTime date;
            qsizetype index = 0;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(size_t(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QVariantMap &row = list.at(i);
            Keyed &k = keyed.emplace_back();
            k.index = i;
            if (order == 1)
                k.name = row.value(QStringLiteral("savename")).toString();
            else if (order == 2)
                k.size = row.value(sizeKey).toULongLong();
            else
                k.date = row.value(dateKey).toDateTime();
        }
        std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
            if (order == 1)
                return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
            if (order == 2)
                return a.size > b.size;
            return a.date > b.date;
        });
        QList<QVariantMap> sorted;
        sorted.reserve(list.size());
        for (const Keyed &k : keyed)
            sorted.append(std::move(list[k.index]));
        list = std::move(sorted);
    };
    QList<QVariantMap> sorted = rows;
    sortBy(sorted, QStringLiteral("date"), QStringLiteral("size"));
    struct Group
    {
        const char *name, *flag, *marker, *dateKey, *sizeKey;
        bool shown, present;
    };
    const Group groups[] = {
        {"All From Messages", "hasIM", "forIM", "IMdate", "IMsize", preferenceBool(QStringLiteral("SHOW_SMS")), hasIM},
        {"All From Facebook", "hasFB", "forFB", "FBdate", "FBsize", preferenceBool(QStringLiteral("SHOW_FB1")), hasFB},
        {"All From WhatsApp", "hasWA", "forWA", "WAdate", "WAsize", preferenceBool(QStringLiteral("SHOW_WA")), hasWA},
    };
    int servicesShown = 0;
    for (const Group &g : groups)
        servicesShown += (g.shown && g.present) ? 1 : 0;
    QList<QVariantMap> pseudo;
    QList<MessageSnapshot::Node> groupNodes;
    for (const Group &g : groups) {
        if (!(g.shown && g.present && servicesShown > 1))
            continue;
        QList<QVariantMap> members = rows;
        sortBy(members, QString::fromLatin1(g.dateKey), QString::fromLatin1(g.sizeKey));
        MessageSnapshot::Node node{{{kName, QString::fromLatin1(g.name)}, {QStringLiteral("id"), QString::fromLatin1(g.name)}},
                                   {}};
        for (QVariantMap member : members) {
            if (!member.value(QString::fromLatin1(g.flag)).toBool())
                continue;
            member.insert(QString::fromLatin1(g.marker), QString::fromLatin1(g.marker));
            node.children.append({member, {}});
        }
        groupNodes.append(node);
        pseudo.append(node.values);
    }
    const bool anyService = hasIM || hasWA || hasFB;
    if (anyService) {
        const QVariantMap all{{kName, QStringLiteral("All")}, {QStringLiteral("id"), QStringLiteral("All")}};
        pseudo.prepend(all);
        snapshot->tree.append({all, {}});
    }
    snapshot->tree += groupNodes;
    for (const QVariantMap &row : sorted)
        snapshot->tree.append({row, {}});
    snapshot->allThreads = pseudo + sorted;
    // The conversation list's labels are made here, on the load's thread.
    const std::function<void(QList<MessageSnapshot::Node> &)> label = [&](QList<MessageSnapshot::Node> &nodes) {
        for (MessageSnapshot::Node &node : nodes) {
            node.values.insert(kLabel, node.values.value(kName));
            label(node.children);
        }
    };
    label(snapshot->tree);

    const QList<FRSMSInfoPtr> ordered = timeOrdered(messages);
    snapshot->messages = ordered;
    snapshot->parts.reserve(ordered.size());
    const bool legacy = preferenceBool(QStringLiteral("useLegacySMSView2"));
    // One pass over the records, each placed and cut while at hand: at a million they lie far
    // past the caches, and a pass of its own for the places went to memory for every one.
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        if (quitAsked(i))
            return std::make_shared<MessageSnapshot>();
        const FRSMSInfoPtr &message = ordered.at(i);
        message->setSort(int(i)); // before the cut: parts take their message's place
        snapshot->parts += rowsOf(message, legacy);
    }

    // The owner's picture: what the names know for the backup's own number, or for the
    // connected device's; a backup never shows the picture of the phone attached now.
    snapshot->ownerPhone = ownerPhone;
    const QString phone = ownerPhone ? *ownerPhone : app ? app->devicePhoneNumber() : QString();
    if (phone.isEmpty()) {
        VarnekLog(ownerPhone ? "no phone number in the backup" : "null device phone");
    } else {
        QByteArray me;
        QString entry;
        FRAddressExtras::getAddressBookName(phone, &entry, &me, device, nullptr);
        snapshot->meImage = me;
    }
    return snapshot;
}

QString SMSDataController::sortPreferenceKey() const
{
    return mIsArchive.load()       ? QStringLiteral("messageSortArchive")
           : mIsiTunesBackup.load() ? QStringLiteral("messageSortBackup")
                                    : QStringLiteral("messageSort");
}

void SMSDataController::sortAndAddAll()
{
    const MessageSnapshotPtr current = snapshot();
    if (!current)
        return;
    const QString key = sortPreferenceKey();
    // The conversations were assigned already: only order and tree are rebuilt, from the
    // messages of the snapshot (their thread objects are kept).
    MessageSnapshotPtr rebuilt = buildSnapshot(current->messages, cacheDBName(), !mIsArchive.load() && !mIsiTunesBackup.load(),
                                               key, {}, current->ownerPhone);
    QVariantList selection;
    for (const QVariantMap &thread : mCurrentThreads)
        selection.append(thread);
    applySnapshot(rebuilt, selection);
}
