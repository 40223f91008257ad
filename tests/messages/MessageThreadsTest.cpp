// Conversations from a list of messages: who is in which thread and what the thread is
// called, how rows merge, the thread order preferences and the messages' order in time.

#include "messages/FRMMSInfo.h"
#include "messages/SMSDataController.h"
#include "personal/FRAddressExtras.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// Failures print the texts.
inline void PrintTo(const QStringList &list, std::ostream *os) { *os << '"' << qPrintable(list.join("\", \"")) << '"'; }

namespace {

const QString kDB = QStringLiteral("threads-test-db");

void contact(const QString &number, const QString &name, const QString &entry)
{
    FRAddressExtras::addName(name, entry, QByteArray(), FRAddressExtras::lookupKey(number), kDB);
}

FRSMSInfoPtr sms(int id, const QString &address, qint64 seconds, const QString &text, qint64 flags = 0,
                 quint64 size = 0, const QString &sender = {})
{
    QVariantMap info{{SMSKey::SMSID, id},         {SMSKey::RemoteID, id},
                     {SMSKey::Address, address},  {SMSKey::Date, QDateTime::fromSecsSinceEpoch(seconds)},
                     {SMSKey::Text, text},        {SMSKey::Flags, flags},
                     {SMSKey::Size, size}};
    if (!sender.isEmpty())
        info.insert(SMSKey::Sender, sender);
    return FRSMSInfo::infoWithInfo(info, nullptr);
}

QStringList names(const QList<QVariantMap> &threads)
{
    QStringList out;
    for (const QVariantMap &thread : threads)
        out.append(thread.value("name").toString());
    return out;
}

QVariantMap thread(const MessageSnapshotPtr &snapshot, const QString &name)
{
    for (const QVariantMap &t : snapshot->allThreads)
        if (t.value("name").toString() == name)
            return t;
    return {};
}

} // namespace

TEST(MessageThreads, ConversationsNamesAndOrder)
{
    contact("+1 555 000 0001", "Ann Lee", "e1");
    contact("+1 555 000 0002", "Bob Day", "e2");
    contact("+1 555 000 0003", "Cy Fox", "e3");
    contact("+1 555 000 0004", "Mom", "e4");
    contact("+44 7700 900005", "Mom", "e5");
    const QString group = QStringLiteral("+15550000001, +15550000002, +15550000003");
    const QString groupOtherOrder = QStringLiteral("+15550000003, +15550000001, +15550000002");
    const QList<FRSMSInfoPtr> list = {
        sms(1, "+15550000001", 1000, "Hi Ann", 0, 10),
        sms(2, "+15550000001", 1010, "Reply to Ann", 1, 5), // sent: joins Ann's thread
        sms(3, group, 1020, "Group hello", 0, 0, "+15550000002"),
        sms(4, groupOtherOrder, 1030, "Group again", 1),
        sms(5, "+15550000004", 1040, "Mom US", 0, 100),
        sms(6, "+447700900005", 1050, "Mom UK", 0, 200),
        sms(7, "+15550000002", 1060, "Bob alone"),
        sms(9, "+15550000003", 1070, "Cy equal second, higher id"),
        sms(8, "+15550000003", 1070, "Cy equal second, lower id"),
        sms(10, "+15550000001", 990, "Ann earliest"),
        sms(11, "+19999999999", 1080, "Stranger"),
        sms(12, "+15550000002", 1090, "Bob later", 1),
        sms(13, "+15550000001", 1100, "Ann last"),
        sms(14, "+15550000004", 1110, "Mom US again"),
        sms(15, "+15550000003", 1065, "Cy first"),
    };
    UserDefaults::standard().setInteger(0, "messageSort");
    SMSDataController controller;
    auto snapshot = controller.buildSnapshot(list, kDB, true, "messageSort");

    // Newest first; only SMS: no service groups, "All" leads.
    const QString guy = QString::fromUtf8("\xF0\x9F\x91\xA5 ");
    EXPECT_EQ(names(snapshot->allThreads),
              QStringList({"All", "Mom", "Ann Lee", "Bob Day", "+19999999999", "Cy Fox", guy + "Ann Lee, Bob Day, Cy Fox"}));

    // Messages in time order; equal seconds by remote id.
    QStringList order;
    for (const FRSMSInfoPtr &m : snapshot->messages)
        order.append(m->SMSFullText());
    EXPECT_EQ(order.mid(0, 2), QStringList({"Ann earliest", "Hi Ann"}));
    EXPECT_LT(order.indexOf("Cy equal second, lower id"), order.indexOf("Cy equal second, higher id"));

    // A thread's ids match its messages by membership.
    auto texts = [&](const QString &name) {
        QStringList out;
        const QVariantList selection{thread(snapshot, name)};
        for (const FRSMSInfoPtr &m : snapshot->parts)
            if (m->isInThreads(selection))
                out.append(m->SMSFullText());
        return out;
    };
    EXPECT_EQ(texts("Ann Lee"), QStringList({"Ann earliest", "Hi Ann", "Reply to Ann", "Ann last"}));
    EXPECT_EQ(texts(guy + "Ann Lee, Bob Day, Cy Fox"), QStringList({"Group hello", "Group again"}));
    // Two contacts called "Mom": one row, both threads, sizes summed.
    const QVariantMap mom = thread(snapshot, "Mom");
    EXPECT_EQ(mom.value("ids").toList().size(), 2);
    EXPECT_EQ(mom.value("size").toULongLong(), 300u);
    EXPECT_EQ(texts("Mom"), QStringList({"Mom US", "Mom UK", "Mom US again"}));
    // A group message's sender is named in its part.
    const auto groupParts = FRMMSInfo::objectsFromSMSInfo(list[2]);
    EXPECT_EQ(groupParts[0]->SMSAddressSpecific(), "Bob Day");

    // By name, and by size (largest first).
    UserDefaults::standard().setInteger(1, "messageSort");
    snapshot = controller.buildSnapshot(list, kDB, true, "messageSort");
    EXPECT_EQ(names(snapshot->allThreads),
              QStringList({"All", "+19999999999", "Ann Lee", guy + "Ann Lee, Bob Day, Cy Fox", "Bob Day", "Cy Fox", "Mom"}));
    UserDefaults::standard().setInteger(2, "messageSort");
    snapshot = controller.buildSnapshot(list, kDB, true, "messageSort");
    EXPECT_EQ(names(snapshot->allThreads).mid(0, 3), QStringList({"All", "Mom", "Ann Lee"}));
    UserDefaults::standard().setInteger(0, "messageSort");
}

// The archive reads its messages newest first, extraction oldest first, a backup in no order:
// whatever order a list comes in, its messages end in time order, equal seconds by remote id,
// and messages equal in both as they were listed.
TEST(MessageThreads, TimeOrderWhateverTheListsOrder)
{
    struct Message
    {
        qint64 seconds;
        int id;
        const char *text;
    };
    const struct
    {
        const char *name;
        std::vector<Message> listed;
    } cases[] = {
        {"oldest first", {{10, 1, "a"}, {20, 2, "b1"}, {20, 2, "b2"}, {20, 3, "c"}, {30, 4, "d"}}},
        {"newest first", {{30, 4, "d"}, {20, 3, "c"}, {20, 2, "b1"}, {20, 2, "b2"}, {10, 1, "a"}}},
        {"newest first, equal seconds by rising id", {{30, 4, "d"}, {20, 2, "b1"}, {20, 3, "c"}, {10, 1, "a"}}},
        {"no order", {{20, 3, "c"}, {10, 1, "a"}, {30, 4, "d"}, {20, 2, "b1"}, {20, 2, "b2"}}},
        {"one", {{10, 1, "a"}}},
        {"none", {}},
    };
    SMSDataController controller;
    for (const auto &c : cases) {
        QList<FRSMSInfoPtr> list;
        for (const Message &m : c.listed)
            list.append(sms(m.id, "+15550000001", m.seconds, QString::fromLatin1(m.text)));
        std::vector<Message> expected = c.listed;
        std::stable_sort(expected.begin(), expected.end(), [](const Message &a, const Message &b) {
            return a.seconds != b.seconds ? a.seconds < b.seconds : a.id < b.id;
        });
        QStringList wanted, order;
        for (const Message &m : expected)
            wanted.append(QString::fromLatin1(m.text));
        const auto snapshot = controller.buildSnapshot(list, kDB, true, "messageSort");
        for (const FRSMSInfoPtr &m : snapshot->messages)
            order.append(m->SMSFullText());
        EXPECT_EQ(order, wanted) << c.name;
    }
}

// The archive reader hands out one text for all the messages that share it, other readers a
// text of each message's own: both lists make the same conversations.
TEST(MessageThreads, SameConversationsWhetherTextsAreSharedOrNot)
{
    contact("+1 555 000 0001", "Ann Lee", "e1");
    FRAddressExtras::addName("Bob Day", "e2", QByteArray("Bob's picture"), FRAddressExtras::lookupKey("+1 555 000 0002"),
                             kDB);
    const char *const addresses[] = {"+15550000001", "+15550000002", "+15550000001, +15550000002", "12345"};
    const QString sharedAddresses[] = {addresses[0], addresses[1], addresses[2], addresses[3]};
    const auto list = [&](bool shared) {
        QList<FRSMSInfoPtr> messages;
        for (int i = 0; i < 40; ++i) {
            const int which = (i * 7) % 4;
            const QString address = shared ? sharedAddresses[which] : QString::fromLatin1(addresses[which]);
            const QString sender = which == 2 ? (shared ? sharedAddresses[1] : QString::fromLatin1(addresses[1])) : QString();
            messages.append(sms(i + 1, address, 1000 + i, QStringLiteral("Message %1").arg(i), i % 3 == 0 ? 1 : 0, 0, sender));
        }
        return messages;
    };
    SMSDataController controller;
    const auto separate = controller.buildSnapshot(list(false), kDB, true, "messageSort");
    const auto shared = controller.buildSnapshot(list(true), kDB, true, "messageSort");
    EXPECT_EQ(names(shared->allThreads), names(separate->allThreads));
    ASSERT_EQ(shared->messages.size(), separate->messages.size());
    for (qsizetype i = 0; i < shared->messages.size(); ++i) {
        EXPECT_EQ(shared->messages[i]->SMSAddress(), separate->messages[i]->SMSAddress()) << i;
        EXPECT_EQ(shared->messages[i]->SMSThreadIds(), separate->messages[i]->SMSThreadIds()) << i;
        EXPECT_EQ(shared->messages[i]->SMSAddressSpecific(), separate->messages[i]->SMSAddressSpecific()) << i;
        EXPECT_EQ(shared->messages[i]->image(), separate->messages[i]->image()) << i;
    }
    EXPECT_EQ(names(separate->allThreads).size(), 5); // "All", Ann, Bob, the group, the short number

    // Hundreds of conversations in both directions: the texts met before outgrow the first
    // table of them several times over.
    QList<QString> many;
    for (int c = 0; c < 700; ++c)
        many.append(QStringLiteral("+1555100%1").arg(c, 4, 10, QLatin1Char('0')));
    const auto longList = [&](bool shared) {
        QList<FRSMSInfoPtr> messages;
        for (int i = 0; i < 3000; ++i) {
            const QString &address = many[(i * 13) % many.size()];
            messages.append(sms(i + 1, shared ? address : QString(address.constData(), address.size()), 5000 + i,
                                QStringLiteral("Message %1").arg(i), i % 2));
        }
        return messages;
    };
    const auto separateMany = controller.buildSnapshot(longList(false), kDB, true, "messageSort");
    const auto sharedMany = controller.buildSnapshot(longList(true), kDB, true, "messageSort");
    EXPECT_EQ(names(sharedMany->allThreads), names(separateMany->allThreads));
    EXPECT_EQ(names(sharedMany->allThreads).size(), 701);
    ASSERT_EQ(sharedMany->messages.size(), separateMany->messages.size());
    for (qsizetype i = 0; i < sharedMany->messages.size(); ++i) {
        ASSERT_EQ(sharedMany->messages[i]->SMSAddress(), separateMany->messages[i]->SMSAddress()) << i;
        ASSERT_EQ(sharedMany->messages[i]->SMSThreadIds(), separateMany->messages[i]->SMSThreadIds()) << i;
    }
}

namespace {

// A WhatsApp message as the extraction makes it: a one-to-one chat's address is the partner's
// number and its title and recipient names the partner's WhatsApp name; a group's address
// and names are its members', and its flags say it is a group.
FRSMSInfoPtr whatsApp(int id, const QString &address, const QString &recipients, const QString &title,
                      qint64 seconds, const QString &text, bool sent = false, bool group = false)
{
    QVariantMap info{{SMSKey::SMSID, id},
                     {SMSKey::RemoteID, id},
                     {SMSKey::Address, address},
                     {SMSKey::RecipientNames, recipients},
                     {SMSKey::GroupTitle, title},
                     {SMSKey::SenderName, sent ? QString() : recipients.section(", ", 0, 0)},
                     {SMSKey::Sender, address.section(", ", 0, 0)},
                     {SMSKey::Date, QDateTime::fromSecsSinceEpoch(seconds)},
                     {SMSKey::Text, text},
                     {SMSKey::Flags, QString::number(SMSFlag::WhatsApp | (group ? SMSFlag::WhatsAppGroup : 0)
                                                     | (sent ? SMSFlag::Sent : 0))}};
    return FRSMSInfo::infoWithInfo(info, nullptr);
}

// The names of the conversations under the tree node `name`.
QStringList childrenOf(const MessageSnapshotPtr &snapshot, const QString &name)
{
    QStringList out;
    for (const MessageSnapshot::Node &node : snapshot->tree)
        if (node.values.value("name").toString() == name)
            for (const MessageSnapshot::Node &child : node.children)
                out.append(child.values.value("name").toString());
    return out;
}

// The texts of the messages a node of the tree selects.
QStringList textsUnder(const MessageSnapshotPtr &snapshot, const QString &group, const QString &name)
{
    QVariantMap selected;
    for (const MessageSnapshot::Node &node : snapshot->tree) {
        if (node.values.value("name").toString() == name && group.isEmpty())
            selected = node.values;
        if (node.values.value("name").toString() == group)
            for (const MessageSnapshot::Node &child : node.children)
                if (child.values.value("name").toString() == name)
                    selected = child.values;
    }
    QStringList out;
    if (selected.isEmpty())
        return out;
    for (const FRSMSInfoPtr &m : snapshot->parts)
        if (m->isInThreads({selected}))
            out.append(m->SMSFullText());
    return out;
}

} // namespace

// WhatsApp one-to-one chats are conversations as groups are: listed under "All From WhatsApp",
// and a chat with someone the contacts know shares that contact's conversation, never lost to
// the messages of the same number (nor they to it); a group of one other member stays a group.
TEST(MessageThreads, WhatsAppChatsOfOneAreConversationsWithTheContacts)
{
    contact("+44 7700 900123", "Wendy West", "e-wendy");
    const QList<FRSMSInfoPtr> list = {
        sms(1, "+447700900123", 2000, "Text from Wendy"),
        sms(2, "+447700900123", 2010, "Text to Wendy", 1),
        whatsApp(3, "447700900123", "Wendy", "Wendy", 2020, "Chat from Wendy"),
        whatsApp(4, "447700900123", "Wendy", "Wendy", 2030, "Chat to Wendy", true),
        whatsApp(5, "447700900777", "Zed", "Zed", 2040, "Chat from a stranger"),
        whatsApp(6, "447700900123, 447700900456", "Wendy, Dan", "Hikers", 2050, "Group chat", false, true),
        // A group whose only other member is Wendy.
        whatsApp(7, "447700900123", "Wendy", "Ben group", 2060, "Wendy in Ben group", false, true),
        whatsApp(8, "447700900123", "Wendy", "Ben group", 2070, "Me in Ben group", true, true),
    };
    UserDefaults::standard().setInteger(0, "messageSort");
    UserDefaults::standard().setBool(true, "SHOW_SMS");
    UserDefaults::standard().setBool(true, "SHOW_WA");
    SMSDataController controller;
    const auto snapshot = controller.buildSnapshot(list, kDB, true, "messageSort");
    const QString guy = QString::fromUtf8("\xF0\x9F\x91\xA5 ");

    EXPECT_EQ(childrenOf(snapshot, "All From WhatsApp"),
              QStringList({guy + "Ben group", guy + "Hikers", "Zed", "Wendy West"}));
    EXPECT_EQ(childrenOf(snapshot, "All From Messages"), QStringList({"Wendy West"}));
    // The contact's conversation holds both; under each service only that service's messages.
    EXPECT_EQ(textsUnder(snapshot, "", "Wendy West"),
              QStringList({"Text from Wendy", "Text to Wendy", "Chat from Wendy", "Chat to Wendy"}));
    EXPECT_EQ(textsUnder(snapshot, "All From WhatsApp", "Wendy West"), QStringList({"Chat from Wendy", "Chat to Wendy"}));
    EXPECT_EQ(textsUnder(snapshot, "All From Messages", "Wendy West"), QStringList({"Text from Wendy", "Text to Wendy"}));
    EXPECT_EQ(textsUnder(snapshot, "All From WhatsApp", "Zed"), QStringList({"Chat from a stranger"}));
    EXPECT_EQ(textsUnder(snapshot, "All From WhatsApp", guy + "Hikers"), QStringList({"Group chat"}));
    EXPECT_EQ(textsUnder(snapshot, "", guy + "Ben group"), QStringList({"Wendy in Ben group", "Me in Ben group"}));
}
