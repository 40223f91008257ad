#include "personal/SyncList.h"

#include "messages/FRMMSInfo.h"
#include "messages/FRSMSInfo.h"
#include "personal/FRCallInfo.h"
#include "personal/FRNoteInfo.h"

namespace {

const QString kWhatsAppProvider = QStringLiteral("net.whatsapp.WhatsApp");

std::optional<qint64> positiveId(const QVariant &value)
{
    bool ok = false;
    const qint64 id = value.toString().trimmed().toLongLong(&ok);
    if (!ok || id <= 0)
        return std::nullopt;
    return id;
}

// What the person saw of a row when they chose it.
RowIdentity identityOf(const FRSMSInfo &message)
{
    const QVariantMap info = message.info();
    return {info.value(SMSKey::Date).toDateTime(), info.value(SMSKey::Address).toString(),
            info.value(SMSKey::Text).toString()};
}

RowIdentity identityOf(const FRCallInfo &call)
{
    return {call.CallNSDate(), call.CallNumber(), {}};
}

RowIdentity identityOf(const FRNoteInfo &note)
{
    const QVariantMap info = note.info();
    return {info.value(NoteKey::Date).toDateTime(), info.value(NoteKey::Title).toString(), {}};
}

const FRSMSInfo &wholeMessage(const FRSMSInfo &message)
{
    if (const auto *part = dynamic_cast<const FRMMSInfo *>(&message); part && part->parent())
        return *part->parent();
    return message;
}

} // namespace

QString SyncEntry::itemKey() const
{
    switch (kind) {
    case Kind::SMSToDelete: return QStringLiteral("SMSToDelete");
    case Kind::CallToDelete: return QStringLiteral("CallToDelete");
    case Kind::NoteToDelete: return QStringLiteral("NoteToDelete");
    case Kind::NoteToAdd: return QStringLiteral("NoteToAdd");
    case Kind::NoteToUpdate: return QStringLiteral("NoteToUpdate");
    }
    return {};
}

QString SyncEntry::selector() const
{
    switch (kind) {
    case Kind::SMSToDelete: return QStringLiteral("doDeleteSMS:");
    case Kind::CallToDelete: return QStringLiteral("doDeleteCall:");
    case Kind::NoteToDelete: return QStringLiteral("doDeleteNote:");
    case Kind::NoteToAdd:
    case Kind::NoteToUpdate: return QStringLiteral("doAddUpdateNote:");
    }
    return {};
}

std::optional<qint64> SyncList::deviceRowId(const FRSMSInfo &message)
{
    // A part stands for its message: the row is the message's.
    if (const auto *part = dynamic_cast<const FRMMSInfo *>(&message); part && part->parent())
        return deviceRowId(*part->parent());
    if (!message.SMSOnPhone() || message.SMSWhatsApp() || message.SMSFB())
        return std::nullopt;
    return positiveId(message.info().value(SMSKey::SMSID));
}

std::optional<qint64> SyncList::deviceRowId(const FRCallInfo &call)
{
    if (!call.CallOnPhone() || call.isVoicemail() || call.CallProvider().toString() == kWhatsAppProvider)
        return std::nullopt;
    return positiveId(call.info().value(CallKey::CallID));
}

SyncEntry &SyncList::append(SyncEntry::Kind kind, qint64 rowid, const EditPhone &phone)
{
    SyncEntry entry;
    entry.phone = phone;
    entry.kind = kind;
    entry.db = kind == SyncEntry::Kind::SMSToDelete    ? kSMSDB
               : kind == SyncEntry::Kind::CallToDelete ? kCallDB
                                                       : kNotesDB;
    entry.rowid = rowid;
    entry.serial = mNextSerial++;
    mEntries.append(std::move(entry));
    return mEntries.last();
}

RowIdentity SyncList::rowAsChosen(const QString &db, qint64 rowid, const RowIdentity &chosen) const
{
    // A row changed here and then changed or deleted again: the device still holds what the
    // first edit saw, not the version the list shows now.
    for (const SyncEntry &entry : mEntries)
        if (entry.db == db && entry.rowid == rowid && entry.row)
            return *entry.row;
    return chosen;
}

SyncEntry *SyncList::find(SyncEntry::Kind kind, qint64 rowid)
{
    for (SyncEntry &entry : mEntries)
        if (entry.kind == kind && entry.rowid == rowid)
            return &entry;
    return nullptr;
}

bool SyncList::removeOne(SyncEntry::Kind kind, qint64 rowid, bool latest)
{
    const qsizetype count = mEntries.size();
    for (qsizetype n = 0; n < count; ++n) {
        const qsizetype i = latest ? count - 1 - n : n;
        if (mEntries[i].kind == kind && mEntries[i].rowid == rowid) {
            mEntries.removeAt(i);
            return true;
        }
    }
    return false;
}

bool SyncList::queueMessageDeletion(const std::shared_ptr<FRSMSInfo> &message, const EditPhone &phone)
{
    const std::optional<qint64> id = message ? deviceRowId(*message) : std::nullopt;
    if (!id)
        return false;
    const RowIdentity row = rowAsChosen(kSMSDB, *id, identityOf(wholeMessage(*message)));
    SyncEntry &entry = append(SyncEntry::Kind::SMSToDelete, *id, phone);
    entry.message = message;
    entry.row = row;
    return true;
}

bool SyncList::unqueueMessageDeletion(const FRSMSInfo &message)
{
    const std::optional<qint64> id = deviceRowId(message);
    return id && removeOne(SyncEntry::Kind::SMSToDelete, *id, false);
}

bool SyncList::queueCallDeletion(const std::shared_ptr<FRCallInfo> &call, const EditPhone &phone)
{
    const std::optional<qint64> id = call ? deviceRowId(*call) : std::nullopt;
    if (!id)
        return false;
    const RowIdentity row = rowAsChosen(kCallDB, *id, identityOf(*call));
    SyncEntry &entry = append(SyncEntry::Kind::CallToDelete, *id, phone);
    entry.call = call;
    entry.row = row;
    return true;
}

bool SyncList::unqueueCallDeletion(const FRCallInfo &call)
{
    const std::optional<qint64> id = deviceRowId(call);
    return id && removeOne(SyncEntry::Kind::CallToDelete, *id, false);
}

void SyncList::queueNoteDeletion(const std::shared_ptr<FRNoteInfo> &note, const EditPhone &phone)
{
    if (!note)
        return;
    const qint64 id = note->noteId();
    if (id >= 0) {
        const RowIdentity row = rowAsChosen(kNotesDB, id, identityOf(*note));
        SyncEntry &entry = append(SyncEntry::Kind::NoteToDelete, id, phone);
        entry.note = note;
        entry.row = row;
        return;
    }
    mEntries.removeIf([id](const SyncEntry &e) { return e.kind == SyncEntry::Kind::NoteToAdd && e.rowid == id; });
}

void SyncList::queueNoteAddition(const std::shared_ptr<FRNoteInfo> &note, const EditPhone &phone)
{
    if (!note)
        return;
    const qint64 id = note->noteId();
    if (id < 0)
        append(SyncEntry::Kind::NoteToAdd, id, phone).note = note;
    else
        removeOne(SyncEntry::Kind::NoteToDelete, id, true);
}

void SyncList::queueNoteUpdate(const std::shared_ptr<FRNoteInfo> &shown, const std::shared_ptr<FRNoteInfo> &before,
                               const EditPhone &phone)
{
    if (!shown)
        return;
    const qint64 id = shown->noteId();
    if (SyncEntry *addition = id < 0 ? find(SyncEntry::Kind::NoteToAdd, id) : nullptr) {
        addition->note = shown;
        return;
    }
    const RowIdentity row = rowAsChosen(kNotesDB, id, identityOf(before ? *before : *shown));
    SyncEntry &entry = append(SyncEntry::Kind::NoteToUpdate, id, phone);
    entry.note = shown;
    entry.row = row;
}

void SyncList::unqueueNoteUpdate(const std::shared_ptr<FRNoteInfo> &shown)
{
    if (!shown)
        return;
    const qint64 id = shown->noteId();
    if (SyncEntry *addition = id < 0 ? find(SyncEntry::Kind::NoteToAdd, id) : nullptr) {
        addition->note = shown;
        return;
    }
    removeOne(SyncEntry::Kind::NoteToUpdate, id, true);
}

void SyncList::removeApplied(const QList<SyncEntry> &applied)
{
    mEntries.removeIf([&applied](const SyncEntry &e) {
        for (const SyncEntry &done : applied)
            if (done.serial == e.serial)
                return true;
        return false;
    });
}

void SyncList::carryOver(const EditPhone &phone)
{
    for (SyncEntry &entry : mEntries)
        if (!phone.deviceID.isEmpty() && entry.phone.deviceID == phone.deviceID)
            entry.phone = phone;
}

bool SyncList::determineifRebootRequired() const
{
    for (const SyncEntry &entry : mEntries)
        if (entry.db == kSMSDB || entry.db == kCallDB)
            return true;
    return false;
}

QStringList SyncList::filesToGet(bool usingOldStuff) const
{
    QStringList files;
    for (const SyncEntry &entry : mEntries)
        if (!files.contains(entry.db))
            files.append(entry.db);
    if (usingOldStuff && !files.isEmpty())
        files.append(kSpringBoardPlist);
    return files;
}
