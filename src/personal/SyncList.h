#pragma once
// The queue of edits made here to data that lives on the device: messages and calls deleted,
// notes added, changed and deleted. The lists show each edit at once; the queue keeps what
// Apply must do to the device's own databases, in the order the edits were made.
//
// An entry names the device database it changes ("DB"), the operation that performs it
// ("Selector") and the record. Only the device's own rows are queued: a message of the
// device's messages database (not WhatsApp's or Messenger's), a call of its call history
// (not a WhatsApp call), a note. Entries are matched by their database and the row's whole
// id, never by a 32-bit item number, so an undo takes out the entry of that very row.
//
// Value type; main thread only (the window owns one, and hands a copy to the apply).

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class FRCallInfo;
class FRNoteInfo;
class FRSMSInfo;

// The phone an edit was made on: its "UniqueDeviceID" and the device generation of the
// connection it was made in (the name only to tell the person).
struct EditPhone
{
    QString deviceID;
    int generation = 0;
    QString name;

    bool isSameConnection(const EditPhone &other) const
    {
        return !deviceID.isEmpty() && deviceID == other.deviceID && generation == other.generation;
    }
};

// What a device row held when the person chose it: its date, and the number or address of
// a call or message or the title of a note; a message of the oldest generations also its text.
struct RowIdentity
{
    QDateTime date;
    QString who;
    QString text;
};

struct SyncEntry
{
    enum class Kind { SMSToDelete, CallToDelete, NoteToDelete, NoteToAdd, NoteToUpdate };

    Kind kind = Kind::NoteToDelete;
    QString db;       // device-relative path of the database the entry changes
    qint64 rowid = 0; // the row's whole id there (a note made here: its negative id)
    std::shared_ptr<FRSMSInfo> message;
    std::shared_ptr<FRCallInfo> call;
    std::shared_ptr<FRNoteInfo> note;
    quint64 serial = 0; // tells entries apart when an apply takes out the ones it applied
    EditPhone phone;
    std::optional<RowIdentity> row; // none for a note made here

    // "SMSToDelete", "CallToDelete", "NoteToDelete", "NoteToAdd", "NoteToUpdate".
    QString itemKey() const;
    // "doDeleteSMS:", "doDeleteCall:", "doDeleteNote:", "doAddUpdateNote:".
    QString selector() const;
};

class SyncList
{
public:
    static inline const QString kSMSDB = QStringLiteral("Library/SMS/sms.db");
    static inline const QString kCallDB = QStringLiteral("Library/CallHistory/call_history.db");
    static inline const QString kNotesDB = QStringLiteral("Library/Notes/notes.db");
    static inline const QString kSpringBoardPlist = QStringLiteral("Library/Preferences/com.apple.springboard.plist");

    // The row id of a message or call in the device's own database, or none for a row that
    // lives elsewhere (archive only, WhatsApp, Messenger) or has no usable id.
    static std::optional<qint64> deviceRowId(const FRSMSInfo &message);
    static std::optional<qint64> deviceRowId(const FRCallInfo &call);

    // Deleting and undoing the deletion of a message or call. queue: true when an entry was
    // added (the row is the device's own); unqueue takes out the first entry of that row.
    // `phone`: the phone the edit is made on, in every queueing call.
    bool queueMessageDeletion(const std::shared_ptr<FRSMSInfo> &message, const EditPhone &phone = {});
    bool unqueueMessageDeletion(const FRSMSInfo &message);
    bool queueCallDeletion(const std::shared_ptr<FRCallInfo> &call, const EditPhone &phone = {});
    bool unqueueCallDeletion(const FRCallInfo &call);

    // A deleted note: one of the device is queued for deletion; one made here and not yet
    // applied takes its addition out instead, so nothing is written for it.
    void queueNoteDeletion(const std::shared_ptr<FRNoteInfo> &note, const EditPhone &phone = {});
    // An added note: one made here is queued for addition; a device note put back (its
    // deletion undone) takes out the latest deletion of it.
    void queueNoteAddition(const std::shared_ptr<FRNoteInfo> &note, const EditPhone &phone = {});
    // A changed note (the version now shown; `before`, the version the person changed, names
    // the device's row unless an earlier entry of that row already does). A device note
    // queues the change; a note made here and not yet applied has its addition carry the new
    // version instead (a change queued beside the addition would add the note twice).
    void queueNoteUpdate(const std::shared_ptr<FRNoteInfo> &shown, const std::shared_ptr<FRNoteInfo> &before = nullptr,
                         const EditPhone &phone = {});
    // The change undone: `shown` is the version shown again. A device note loses its latest
    // change; a note made here has its addition carry `shown` again.
    void unqueueNoteUpdate(const std::shared_ptr<FRNoteInfo> &shown);

    bool isEmpty() const { return mEntries.isEmpty(); }
    qsizetype size() const { return mEntries.size(); }
    const QList<SyncEntry> &entries() const { return mEntries; }
    void clear() { mEntries.clear(); }
    // Takes out the entries of an apply the device confirmed; entries queued since stay.
    void removeApplied(const QList<SyncEntry> &applied);
    // The phone `phone` names came back and the window keeps the edits made on it: they now
    // belong to its new connection. Edits of any other phone keep theirs.
    void carryOver(const EditPhone &phone);

    // Whether the device restarts after the apply: the messages or calls database changes.
    bool determineifRebootRequired() const;
    // The databases to fetch, each once, in order of first appearance (with the home
    // screen's settings for devices restored the old way).
    QStringList filesToGet(bool usingOldStuff) const;

private:
    // A new entry at the end, its database the one its kind writes to.
    SyncEntry &append(SyncEntry::Kind kind, qint64 rowid, const EditPhone &phone);
    // What an earlier entry says the device row `rowid` of `db` held, else `chosen`'s.
    RowIdentity rowAsChosen(const QString &db, qint64 rowid, const RowIdentity &chosen) const;
    SyncEntry *find(SyncEntry::Kind kind, qint64 rowid);
    // Takes out one entry of `kind` for `rowid`: the oldest, or with `latest` the newest.
    bool removeOne(SyncEntry::Kind kind, qint64 rowid, bool latest);

    QList<SyncEntry> mEntries;
    quint64 mNextSerial = 1;
};
