// The notes request of the connected device: the newest generation ("NoteStore.sqlite",
// NewestNotes) and, when it gives no note, the middle one ("notes.sqlite") on devices whose
// backup service is of version 2 or later; the oldest ("notes.db") on the others. Once per
// connection, like the other category requests; the list is kept in gNotes.

#include "device/AppController.h"

#include "archive/ArchiveDates.h"
#include "archive/ArchiveSql.h"
#include "backup/BackupSessionFlags.h"
#include "extract/CategoryState.h"
#include "extract/DeviceDatabase.h"
#include "extract/NewestNotes.h"
#include "extract/ProcessingStatus.h"
#include "extract/Notes.h"
#include "personal/FRNoteInfo.h"
#include "shell/DataLocks.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"
#include "shell/VarnekLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <functional>
#include <mutex>

RecordSnapshot<FRNoteInfo> gNotes;

namespace {
// gNotes itself: a leaf lock held only to read or replace the pointer. notesLock is held by
// a notes request for its whole run (a backup session included), and an edit made in the
// window replaces the list without waiting for that.
std::mutex gNotesListLock;
int gNotesGeneration = 0; // gNotesListLock: the device generation whose notes gNotes holds

// The kept notes of `generation`; null when they are another generation's (another phone's).
RecordSnapshot<FRNoteInfo> keptNotes(int generation)
{
    std::lock_guard lock(gNotesListLock);
    return gNotesGeneration == generation ? gNotes : nullptr;
}

void keepNotes(RecordSnapshot<FRNoteInfo> notes, int generation)
{
    std::lock_guard lock(gNotesListLock);
    gNotes = std::move(notes);
    gNotesGeneration = generation;
}
} // namespace

namespace {

const QString kHome = QStringLiteral("HomeDomain");
const QString kNotesGroup = QStringLiteral("AppDomainGroup-group.com.apple.notes");

QDateTime dateSince2001(double seconds)
{
    return ArchiveDates::from2001(seconds);
}

FRNoteInfoPtr record(const QString &id, const QDateTime &date, const QString &title, const QString &summary,
                     const QString &body)
{
    return FRNoteInfo::infoWithInfo({{NoteKey::Title, title},
                                     {NoteKey::Date, date},
                                     {NoteKey::Summary, summary},
                                     {NoteKey::Body, body},
                                     {NoteKey::NoteID, id},
                                     {NoteKey::UniqueFileName, FRNoteInfo::fixFileName(title, body)}});
}

// The middle generation: 0, or -8711 (cannot open) / -98714 (query); `*count` the rows read.
int readMiddleNotes(const QString &path, QList<FRNoteInfoPtr> &notes, int *count)
{
    VarnekLog("processNotesData9 got nothing");
    if (path.isEmpty() || !QFileInfo::exists(path))
        return 0;
    DeviceDatabase database;
    if (const int rc = database.open(path); rc != SQLITE_OK) {
        VarnekLog("Error processing notes2 db file: (%d) %s", rc, qUtf8Printable(database.message()));
        return -8711;
    }
    sqlite3 *db = database.handle();
    *count = 0;
    {
        SqlStatement select(db, "SELECT ZNOTE.ROWID, ZNOTE.ZMODIFICATIONDATE, ZNOTE.ZTITLE, ZNOTEBODY.ZCONTENT from "
                                "ZNOTE, ZNOTEBODY WHERE ZNOTEBODY.ZOWNER = ZNOTE.ROWID and ZNOTE.ZDELETEDFLAG=0 ORDER "
                                "BY ZNOTE.ZMODIFICATIONDATE DESC, ZNOTE.ROWID ASC");
        if (!select.ok()) {
            VarnekLog("SELECT ZNOTE Error %d %s", select.rc(), sqlite3_errmsg(db));
            return -98714;
        }
        while (select.step() == SQLITE_ROW) {
            sqlite3_stmt *row = select.get();
            QString title = ArchiveSql::text(row, 2);
            if (title.isEmpty())
                title = QStringLiteral("Untitled");
            notes.append(record(ArchiveSql::text(row, 0), dateSince2001(sqlite3_column_double(row, 1)), title, title,
                                ArchiveSql::text(row, 3)));
            ++*count;
        }
    }
    database.close();
    QFile::remove(path);
    return 0;
}

// The oldest generation: 0, -8711 (cannot open) or -8712 to -8716 (the five reads), or
// kExtractionCancelled once `stopped` says the device went (looked at every few thousand rows:
// a phone with many notes must not keep the next phone's notes waiting for the lock).
int readOldestNotes(const QString &path, QList<FRNoteInfoPtr> &notes, const std::function<bool()> &stopped)
{
    VarnekLog("running super old notes");
    if (path.isEmpty() || !QFileInfo::exists(path))
        return 0;
    DeviceDatabase database;
    if (const int rc = database.open(path); rc != SQLITE_OK) {
        VarnekLog("Error processing notes db file: (%d) %s", rc, qUtf8Printable(database.message()));
        return -8711;
    }
    sqlite3 *db = database.handle();
    const QString dateColumn = AppController::getClientVersion(db) >= 5 ? QStringLiteral("modification_date")
                                                                        : QStringLiteral("creation_date");
    const QString order = QStringLiteral(" FROM Note, note_bodies WHERE note_bodies.note_id = Note.ROWID ORDER BY Note.%1 "
                                         "DESC, Note.ROWID ASC")
                              .arg(dateColumn);
    struct Read
    {
        QString column;
        const char *log;
        int code;
    };
    const Read reads[] = {
        {QStringLiteral("Note.") + dateColumn, "sqlite3_exec: SELECT Note.creation_date Error %d %s", -8712},
        {QStringLiteral("Note.title"), "sqlite3_exec: 2 Error %d %s", -8713},
        {QStringLiteral("Note.summary"), "sqlite3_exec: 3 Error %d %s", -8714},
        {QStringLiteral("note_bodies.note_id"), "sqlite3_exec: 4 Error %d %s", -8715},
        {QStringLiteral("note_bodies.data"), "sqlite3_exec: 5 Error %d %s", -8716},
    };
    // One column per read; NULL reads as "" (a date as 0), so the five stay aligned row for row.
    QList<QStringList> columns;
    QList<double> dates;
    for (const Read &read : reads) {
        SqlStatement select(db, QStringLiteral("SELECT ") + read.column + order);
        QStringList values;
        int rc = select.rc();
        while (select.ok() && (rc = select.step()) == SQLITE_ROW) {
            if (&read == &reads[0])
                dates.append(sqlite3_column_double(select.get(), 0));
            values.append(ArchiveSql::text(select.get(), 0));
            if (values.size() % 4096 == 0 && stopped())
                return AppController::kExtractionCancelled;
        }
        if (!select.ok() || rc != SQLITE_DONE) {
            VarnekLog(read.log, rc, sqlite3_errmsg(db));
            return read.code;
        }
        columns.append(values);
    }
    qsizetype rows = dates.size();
    for (const QStringList &values : columns)
        rows = std::min(rows, values.size());
    for (qsizetype i = 0; i < rows; ++i)
        notes.append(record(columns[3][i], dateSince2001(dates[i]), columns[1][i], columns[2][i], columns[4][i]));
    database.close();
    QFile::remove(path);
    return 0;
}

void copyError(int *error, int code)
{
    if (error && code != 0)
        *error = code;
}

} // namespace

RecordSnapshot<FRNoteInfo> Notes::doGetNotes(AppController &controller, int *error)
{
    std::lock_guard notes(notesLock);
    const int instance = controller.deviceInstance();
    if (controller.mHaveNotes.load()) {
        if (auto kept = keptNotes(instance))
            return kept;
    }
    keepNotes(makeSnapshot<FRNoteInfo>({}), instance);
    const ProcessingStatus processing{controller};
    if (!controller.sessionFilesReady(error))
        return nullptr;

    const QString temp = DeviceTempFolder::path();
    QList<FRNoteInfoPtr> list;
    int result = 0;
    if (is20Stuff.load()) {
        // Rows read to the end of a generation: the middle one is read only when the newest
        // gave none.
        int read = 0;
        const QString store = controller.sessionFile({kNotesGroup}, QStringLiteral("NoteStore.sqlite"));
        if (!store.isEmpty() && QFileInfo::exists(store)) {
            const auto newest = NewestNotes::read(controller, store, temp, QDateTime::currentSecsSinceEpoch());
            list = newest.notes;
            read = newest.count;
            DeviceDatabase::removeWithJournals(store);
        }
        if (read == 0)
            result = readMiddleNotes(controller.sessionFile({kHome}, QStringLiteral("Library/Notes/notes.sqlite")), list,
                                     &read);
        VarnekLog("got %ld notes", long(read));
    } else {
        result = readOldestNotes(controller.sessionFile({kHome}, QStringLiteral("Library/Notes/notes.db")), list,
                                 [&controller, instance] { return instance != controller.deviceInstance(); });
    }
    // A load that outlived its device keeps nothing: the next device's request would take these
    // notes for its own, and an edit of one would be written into that device's database.
    if (instance != controller.deviceInstance())
        return nullptr;
    keepNotes(makeSnapshot(std::move(list)), instance);

    if (result != 0) {
        copyError(error, result);
        return nullptr;
    }
    if (!controller.mCancelBackup.load())
        controller.markDoneForGeneration(controller.mHaveNotes, instance);
    controller.saveManifestIfCategoriesRead();
    return controller.mHaveNotes.load() ? keptNotes(instance) : nullptr;
}

void Notes::replaceNotes(QList<std::shared_ptr<FRNoteInfo>> notes, int generation)
{
    // The window's list stands for the kept one only while both are of the same phone and
    // generation: a list shown before a switch must not become the next phone's notes.
    std::lock_guard lock(gNotesListLock);
    if (generation == gNotesGeneration)
        gNotes = makeSnapshot(std::move(notes));
}
