// The edit queue: which rows it takes, how an undo finds its entry again, what an apply
// fetches and whether the device restarts.

#include "messages/FRSMSInfo.h"
#include "personal/FRCallInfo.h"
#include "personal/FRNoteInfo.h"
#include "personal/SyncList.h"

#include <gtest/gtest.h>

namespace {

FRSMSInfoPtr message(const QString &id, bool onPhone, int flags = 0)
{
    return FRSMSInfo::infoWithInfo({{SMSKey::SMSID, id}, {SMSKey::OnPhone, onPhone}, {SMSKey::Flags, QString::number(flags)}},
                                   nullptr);
}

FRCallInfoPtr call(const QString &id, const QString &provider = {})
{
    QVariantMap info{{CallKey::CallID, id}, {CallKey::OnPhone, true}};
    if (!provider.isEmpty())
        info.insert(CallKey::Provider, provider);
    return FRCallInfo::infoWithInfo(info, nullptr);
}

FRNoteInfoPtr note(qint64 id, const QString &title)
{
    return FRNoteInfo::infoWithInfo({{NoteKey::NoteID, QString::number(id)}, {NoteKey::Title, title}, {NoteKey::Body, title}});
}

QStringList describe(const SyncList &list)
{
    QStringList out;
    for (const SyncEntry &entry : list.entries())
        out << QStringLiteral("%1 %2").arg(entry.itemKey()).arg(entry.rowid);
    return out;
}

} // namespace

TEST(SyncList, TakesOnlyTheDevicesOwnRowsAndUndoFindsTheirEntries)
{
    struct Case
    {
        const char *name;
        std::function<void(SyncList &)> steps;
        QStringList expected;
    };
    const FRSMSInfoPtr onPhone = message("12", true);
    // 5,000,000,000 and 705,032,704 are one number in 32 bits.
    const FRCallInfoPtr big = call("5000000000"), alias = call("705032704");
    const FRNoteInfoPtr deviceNote = note(3, "Device"), madeHere = note(-1, "Made here");
    const Case cases[] = {
        {"a message on the device, deleted", [&](SyncList &l) { l.queueMessageDeletion(onPhone); }, {"SMSToDelete 12"}},
        {"deleted and undone",
         [&](SyncList &l) {
             l.queueMessageDeletion(onPhone);
             l.unqueueMessageDeletion(*onPhone);
         },
         {}},
        {"a message only in the archive", [&](SyncList &l) { l.queueMessageDeletion(message("13", false)); }, {}},
        {"a WhatsApp message on the phone",
         [&](SyncList &l) { l.queueMessageDeletion(message("14", true, SMSFlag::WhatsApp)); }, {}},
        {"a WhatsApp call on the phone",
         [&](SyncList &l) { l.queueCallDeletion(call("-978307300", "net.whatsapp.WhatsApp")); }, {}},
        {"calls whose ids share their low 32 bits: undo takes out its own",
         [&](SyncList &l) {
             l.queueCallDeletion(big);
             l.queueCallDeletion(alias);
             l.unqueueCallDeletion(*alias);
         },
         {"CallToDelete 5000000000"}},
        {"a note added, then deleted",
         [&](SyncList &l) {
             l.queueNoteAddition(madeHere);
             l.queueNoteDeletion(madeHere);
         },
         {}},
        {"a device note deleted twice, one deletion undone (the latest goes)",
         [&](SyncList &l) {
             l.queueNoteDeletion(deviceNote);
             l.queueMessageDeletion(onPhone);
             l.queueNoteDeletion(deviceNote);
             l.queueNoteAddition(deviceNote);
         },
         {"NoteToDelete 3", "SMSToDelete 12"}},
        {"a device note edited, the edit undone",
         [&](SyncList &l) {
             l.queueNoteUpdate(note(3, "Edited"));
             l.unqueueNoteUpdate(deviceNote);
         },
         {}},
        {"a note made here, then edited: one addition",
         [&](SyncList &l) {
             l.queueNoteAddition(madeHere);
             l.queueNoteUpdate(note(-1, "Edited"));
         },
         {"NoteToAdd -1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyncList list;
        c.steps(list);
        EXPECT_EQ(describe(list), c.expected);
    }

    // An edit of a note not yet applied travels in its addition, and its undo puts the
    // earlier version back there.
    SyncList list;
    list.queueNoteAddition(madeHere);
    const FRNoteInfoPtr edited = note(-1, "Edited");
    list.queueNoteUpdate(edited);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.entries().first().note, edited);
    list.unqueueNoteUpdate(madeHere);
    EXPECT_EQ(list.entries().first().note, madeHere);
}

TEST(SyncList, FetchesEachDatabaseOnceAndRestartsForMessagesOrCalls)
{
    SyncList notes;
    notes.queueNoteDeletion(note(1, "a"));
    notes.queueNoteAddition(note(-2, "b"));
    EXPECT_FALSE(notes.determineifRebootRequired());
    EXPECT_EQ(notes.filesToGet(false), QStringList{SyncList::kNotesDB});

    SyncList mixed = notes;
    mixed.queueCallDeletion(call("7"));
    mixed.queueMessageDeletion(message("8", true));
    mixed.queueCallDeletion(call("9"));
    EXPECT_TRUE(mixed.determineifRebootRequired());
    EXPECT_EQ(mixed.filesToGet(false), (QStringList{SyncList::kNotesDB, SyncList::kCallDB, SyncList::kSMSDB}));
    EXPECT_EQ(mixed.filesToGet(true).last(), SyncList::kSpringBoardPlist);
    EXPECT_FALSE(SyncList().determineifRebootRequired());

    // The entries an apply took leave; those queued meanwhile stay.
    const QList<SyncEntry> applied = mixed.entries();
    mixed.queueNoteDeletion(note(4, "later"));
    mixed.removeApplied(applied);
    EXPECT_EQ(describe(mixed), QStringList{"NoteToDelete 4"});
}

// Each edit carries its phone and what its row held when the person chose it: a note
// changed twice, then deleted, still names the row the device holds (the first version);
// a phone that comes back takes over only its own edits.
TEST(SyncList, EditsNameTheirPhoneAndTheRowAsTheDeviceHoldsIt)
{
    const EditPhone phoneA{"A", 3, "Phone A"};
    const EditPhone phoneB{"B", 4, "Phone B"};
    const auto dated = [](qint64 id, const QString &title, qint64 seconds) {
        return FRNoteInfo::infoWithInfo({{NoteKey::NoteID, QString::number(id)},
                                         {NoteKey::Title, title},
                                         {NoteKey::Date, QDateTime::fromSecsSinceEpoch(seconds)}});
    };
    const FRNoteInfoPtr onDevice = dated(5, "Bread", 1000), first = dated(5, "Rye", 2000), second = dated(5, "Spelt", 3000);
    SyncList list;
    list.queueNoteUpdate(first, onDevice, phoneA);
    list.queueNoteUpdate(second, first, phoneA);
    list.queueNoteDeletion(second, phoneA);
    ASSERT_EQ(list.size(), 3);
    for (const SyncEntry &entry : list.entries()) {
        ASSERT_TRUE(entry.row);
        EXPECT_EQ(entry.row->who, "Bread");
        EXPECT_EQ(entry.row->date, QDateTime::fromSecsSinceEpoch(1000));
        EXPECT_EQ(entry.phone.deviceID, "A");
    }
    // A note made here has no row yet; a call names its number and date.
    list.queueNoteAddition(dated(-1, "New", 4000), phoneB);
    EXPECT_FALSE(list.entries().last().row);
    ASSERT_TRUE(list.queueCallDeletion(FRCallInfo::infoWithInfo({{CallKey::CallID, "7"},
                                                                 {CallKey::OnPhone, true},
                                                                 {CallKey::Number, "+15550001111"},
                                                                 {CallKey::Date, QDateTime::fromSecsSinceEpoch(5000)}},
                                                                nullptr),
                                       phoneB));
    ASSERT_TRUE(list.entries().last().row);
    EXPECT_EQ(list.entries().last().row->who, "+15550001111");
    EXPECT_EQ(list.entries().last().row->date, QDateTime::fromSecsSinceEpoch(5000));

    // Phone A back in a new connection: its edits go with it, B's stay B's.
    list.carryOver({"A", 9, "Phone A"});
    QStringList stamps;
    for (const SyncEntry &entry : list.entries())
        stamps << QStringLiteral("%1 %2").arg(entry.phone.deviceID).arg(entry.phone.generation);
    EXPECT_EQ(stamps, (QStringList{"A 9", "A 9", "A 9", "B 4", "B 4"}));
    EXPECT_FALSE(list.entries().first().phone.isSameConnection(phoneA));
    EXPECT_FALSE(EditPhone().isSameConnection(EditPhone()));
}
