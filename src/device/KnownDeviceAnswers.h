#pragma once
// The person's answer to "Archive Data From This iPhone?" for each phone, kept in the user
// defaults beside the known devices ("KnownDeviceArchiveAnswers": a dictionary of device
// identifier -> YES for "Archive", NO for "Don't Archive"), apart from the phone's archive
// file. A file damaged by a crash mid-write, a full disk or a copy cut short takes its own
// 'archive' prop with it; the archive that replaces it is made with the answer kept here,
// and a phone with no answer here is asked again.
//
// Only answers of phones are kept: a detached archive's key or a backup's cache key names no
// phone. A defaults file written before answers were kept here has none, and every phone then
// reads as unanswered here (its archive file still answers for it).
//
// Threads: answerFor from any thread. keep and forget from workers (the archive's writers and
// the start's list): they change the values in memory at once, under a lock of their own held
// for that change only, and the defaults' writer thread puts them in the file.

#include <QMap>
#include <QStringList>
#include <QString>

#include <optional>

class KnownDeviceAnswers
{
public:
    // The answer kept for the phone, or nothing when none was kept (or what is stored there
    // is not one).
    static std::optional<bool> answerFor(const QString &uid);
    static void keep(const QString &uid, bool archiveThis);
    // Several phones' answers in one write (the archives listed at start).
    static void keep(const QMap<QString, bool> &answers);
    // The phone's archive went (deleted or detached): its next archive is asked about anew.
    static void forget(const QString &uid);
    // The phone's name as it was when it answered ("KnownDeviceArchiveNames"), so that what
    // is said of its archive names it even before it connects; empty when none was kept.
    static QString nameFor(const QString &uid);
    static void keepNames(const QMap<QString, QString> &names);
    // Every phone whose kept name is `name`.
    static QStringList phonesNamed(const QString &name);
};
