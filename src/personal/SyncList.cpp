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

void SyncList::append(SyncEntry entry)
{
    entry.serial = mNextSerial++;
    mEntries.append(std::move(entry));
}

bool SyncList::queueMessageDeletion(const std::shared_ptr<FRSMSInfo> &message)
{
    if (!message)
        return false;
    const std::optional<qint64> id = deviceRowId(*message);
    if (!id)
        return false;
    SyncEntry entry;
    entry.kind = SyncEntry::Kind::SMSToDelete;
    entry.db = kSMSDB;
    entry.rowid = *id;
    entry.message = message;
    append(std::move(entry));
    return true;
}

bool SyncList::unqueueMessageDeletion(const FRSMSInfo &message)
{
    const std::optional<qint64> id = deviceRowId(message);
    if (!id)
        return false;
    for (qsizetype i = 0; i < mEntries.size(); ++i)
        if (mEntries[i].kind == SyncEntry::Kind::SMSToDelete && mEntries[i].rowid == *id) {
            mEntries.removeAt(i);
            return true;
        }
    return false;
}

bool SyncList::queueCallDeletion(const std::shared_ptr<FRCallInfo> &call)
{
    if (!call)
        return false;
    const std::optional<qint64> id = deviceRowId(*call);
    if (!id)
        return false;
    SyncEntry entry;
    entry.kind = SyncEntry::Kind::CallToDelete;
    entry.db = kCallDB;
    entry.rowid = *id;
    entry.call = call;
    append(std::move(entry));
    return true;
}

bool SyncList::unqueueCallDeletion(const FRCallInfo &call)
{
    const std::optional<qint64> id = deviceRowId(call);
    if (!id)
        return false;
    for (qsizetype i = 0; i < mEntries.size(); ++i)
        if (mEntries[i].kind == SyncEntry::Kind::CallToDelete && mEntries[i].rowid == *id) {
            mEntries.removeAt(i);
            return true;
        }
    return false;
}

void SyncList::queueNoteDeletion(const std::shared_ptr<FRNoteInfo> &note)
{
    if (!note)
        return;
    const qint64 id = note->noteId();
    if (id >= 0) {
        SyncEntry entry;
        entry.kind = SyncEntry::Kind::NoteToDelete;
        entry.db = kNotesDB;
        entry.rowid = id;
        entry.note = note;
        append(std::move(entry));
        return;
    }
    mEntries.removeIf([id](const SyncEntry &e) { return e.kind == SyncEntry::Kind::NoteToAdd && e.rowid == id; });
}

void SyncList::queueNoteAddition(const std::shared_ptr<FRNoteInfo> &note)
{
    if (!note)
        return;
    const qint64 id = note->noteId();
    if (id < 0) {
        SyncEntry entry;
        entry.kind = SyncEntry::Kind::NoteToAdd;
        entry.db = kNotesDB;
        entry.rowid = id;
        entry.note = note;
        append(std::move(entry));
        return;
    }
    for (qsizetype i = mEntries.size() - 1; i >= 0; --i)
        if (mEntries[i].kind == SyncEntry::Kind::NoteToDelete && mEntries[i].rowid == id) {
            mEntries.removeAt(i);
            return;
        }
}

void SyncList::queueNoteUpdate(const std::shared_ptr<FRNoteInfo> &shown)
{
    if (!shown)
        return;
    const qint64 id = shown->noteId();
    if (id < 0) {
        for (SyncEntry &entry : mEntries)
            if (entry.kind == SyncEntry::Kind::NoteToAdd && entry.rowid == id) {
                entry.note = shown;
                return;
            }
    }
    SyncEntry entry;
    entry.kind = SyncEntry::Kind::NoteToUpdate;
    entry.db = kNotesDB;
    entry.rowid = id;
    entry.note = shown;
    append(std::move(entry));
}

void SyncList::unqueueNoteUpdate(const std::shared_ptr<FRNoteInfo> &shown)
{
    if (!shown)
        return;
    const qint64 id = shown->noteId();
    if (id < 0) {
        for (SyncEntry &entry : mEntries)
            if (entry.kind == SyncEntry::Kind::NoteToAdd && entry.rowid == id) {
                entry.note = shown;
                return;
            }
    }
    for (qsizetype i = mEntries.size() - 1; i >= 0; --i)
        if (mEntries[i].kind == SyncEntry::Kind::NoteToUpdate && mEntries[i].rowid == id) {
            mEntries.removeAt(i);
            return;
        }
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
