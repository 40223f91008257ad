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

SyncEntry &SyncList::append(SyncEntry::Kind kind, qint64 rowid)
{
    SyncEntry entry;
    entry.kind = kind;
    entry.db = kind == SyncEntry::Kind::SMSToDelete    ? kSMSDB
               : kind == SyncEntry::Kind::CallToDelete ? kCallDB
                                                       : kNotesDB;
    entry.rowid = rowid;
    entry.serial = mNextSerial++;
    mEntries.append(std::move(entry));
    return mEntries.last();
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

bool SyncList::queueMessageDeletion(const std::shared_ptr<FRSMSInfo> &message)
{
    const std::optional<qint64> id = message ? deviceRowId(*message) : std::nullopt;
    if (!id)
        return false;
    append(SyncEntry::Kind::SMSToDelete, *id).message = message;
    return true;
}

bool SyncList::unqueueMessageDeletion(const FRSMSInfo &message)
{
    const std::optional<qint64> id = deviceRowId(message);
    return id && removeOne(SyncEntry::Kind::SMSToDelete, *id, false);
}

bool SyncList::queueCallDeletion(const std::shared_ptr<FRCallInfo> &call)
{
    const std::optional<qint64> id = call ? deviceRowId(*call) : std::nullopt;
    if (!id)
        return false;
    append(SyncEntry::Kind::CallToDelete, *id).call = call;
    return true;
}

bool SyncList::unqueueCallDeletion(const FRCallInfo &call)
{
    const std::optional<qint64> id = deviceRowId(call);
    return id && removeOne(SyncEntry::Kind::CallToDelete, *id, false);
}

void SyncList::queueNoteDeletion(const std::shared_ptr<FRNoteInfo> &note)
{
    if (!note)
        return;
    const qint64 id = note->noteId();
    if (id >= 0) {
        append(SyncEntry::Kind::NoteToDelete, id).note = note;
        return;
    }
    mEntries.removeIf([id](const SyncEntry &e) { return e.kind == SyncEntry::Kind::NoteToAdd && e.rowid == id; });
}

void SyncList::queueNoteAddition(const std::shared_ptr<FRNoteInfo> &note)
{
    if (!note)
        return;
    const qint64 id = note->noteId();
    if (id < 0)
        append(SyncEntry::Kind::NoteToAdd, id).note = note;
    else
        removeOne(SyncEntry::Kind::NoteToDelete, id, true);
}

void SyncList::queueNoteUpdate(const std::shared_ptr<FRNoteInfo> &shown)
{
    if (!shown)
        return;
    const qint64 id = shown->noteId();
    if (SyncEntry *addition = id < 0 ? find(SyncEntry::Kind::NoteToAdd, id) : nullptr) {
        addition->note = shown;
        return;
    }
    append(SyncEntry::Kind::NoteToUpdate, id).note = shown;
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
