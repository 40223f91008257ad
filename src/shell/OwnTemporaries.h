#pragma once
// Temporary files of ours that lie beside their final names until they are complete: a
// download (".quillon-download-…", a file or the staging folder of a folder copy), a
// decrypted backup file (".qnpart…"). Each is noted in a journal in the data folder while it
// exists, so that the next start removes the ones a kill left behind; the file keychain's
// temporary ("items.json.tmp-<pid>") is found by its name. Lines of a kind this program does
// not write (earlier runs noted placeholders, "placeholder:…", "settled:…") are passed over.
//
// The start sweeps once, after the single-instance lock is held (so no other copy with this
// data folder can be writing them), and only ever removes files and folders whose names are
// of our own making. Temporaries are created readable by the user only.
// At the sweep's start the journal a killed run left is set aside ("pending-temporaries.
// sweeping"), so this run notes its own in a fresh journal meanwhile; the sweep removes the
// aside journal once it has gone through it, and one a killed sweep left is swept again.
// The journal is emptied once it has passed kJournalLimit bytes while nothing is in progress.
// Threads: begin/end (and the Noted guard) may be called from any thread. The journal's lock
// is held for a line or the setting aside: never across a removal, so a sweep never holds up
// a note.

#include <QString>

#include <functional>

namespace OwnTemporaries {

constexpr qint64 kJournalLimit = 64 * 1024;

// A temporary file now exists at `path` (absolute); end() when it is renamed or removed.
void begin(const QString &path);
void end(const QString &path);

// Removes what earlier runs left behind; returns how many files and per-run work folders
// it removed (each logged). A work folder goes only when it is ours (our name, our user, a
// real folder) and the process its name records is gone, so another copy's folder stays.
// Runs on the calling thread.
int removeStale();

// The start's sweep: sets the killed run's journal aside on the calling thread (one rename)
// and removes what earlier runs left on a thread of its own, for a killed run's work folder
// can hold a decrypted backup of a hundred thousand files; that thread runs below the
// program's priority (processor and disk), so the window's threads go first. `done` runs on that thread with
// removeStale()'s count. False when no thread could be had: nothing is removed, and the next
// start sweeps it all.
bool startRemovingStale(std::function<void(int removed)> done = {});
// Stops a sweep still running at its next file and waits for it (the quit); what it did not
// reach is swept at the next start.
void stopRemovingStale();
// Tests only: runs on the sweeping thread before each leftover (a file, a folder) is removed.
void setBeforeEachRemoval(std::function<void(const QString &path)> hook);

// Whether a file name is one of ours: only such files are ever removed.
bool isOurTemporaryName(const QString &fileName);

// The journal's path (the data folder's "pending-temporaries").
QString journalPath();

// begin() now, end() when the guard goes.
class Noted
{
public:
    explicit Noted(QString path) : mPath(std::move(path)) { begin(mPath); }
    ~Noted() { end(mPath); }
    Noted(const Noted &) = delete;
    Noted &operator=(const Noted &) = delete;

private:
    QString mPath;
};

} // namespace OwnTemporaries
