// The Quillon the apply kill test kills: the program's window and device controller over the
// simulated devices of QUILLON_SIM_DEVICES (HOME and TMPDIR are the test's). It waits for the
// device "older" to load, queues on-device edits through the window and applies them,
// answering the confirmation as a person does, and reports on its output:
//   "fetching"  the apply has begun fetching (the copies of the load are gone)
//   "entries"   an entry has changed the fetched copy of the messages database
//   "applied"   the device took the edits and came back ("finish" only)
//   "failed <what>"
// Usage: apply_kill_child fetch|entries|finish <messages to delete>
// With "fetch" and "entries" it never ends by itself after its report; the test kills it.

#include "shell/DeviceTempFolder.h"
#include "ChildReport.h"
#include "LiveQuillon.h"
#include "messages/FRSMSInfo.h"
#include "personal/FRNoteInfo.h"
#include "personal/NotesDataController.h"
#include "window/TransferStatusSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdlib>

namespace {

QAbstractButton *button(QWidget *sheet, const QString &title)
{
    if (auto *box = qobject_cast<QMessageBox *>(sheet))
        for (QAbstractButton *b : box->buttons())
            if (b->text() == title)
                return b;
    return nullptr;
}

QWidget *sheetTitled(FRWindow &window, const QString &title)
{
    for (QWidget *sheet : window.attachedSheets())
        if (auto *box = qobject_cast<QMessageBox *>(sheet); box && box->text() == title)
            return box;
    return nullptr;
}

} // namespace

using ChildReport::fail;
using ChildReport::say;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString stage = argc > 1 ? QString::fromUtf8(argv[1]) : QString();
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;
    if (stage != QLatin1String("fetch") && stage != QLatin1String("entries") && stage != QLatin1String("finish"))
        return fail(QStringLiteral("usage: apply_kill_child fetch|entries|finish <count>"));

    LiveQuillon q;
    FRWindow &window = *q.window;
    NotesDataController notes(q.controller.get());
    notes.setWindow(&window);
    window.setNotesController(&notes);
    const int wait = 120000;
    if (!waitUntil([&] { return window.opened() && q.controller->connectedStatus(); }, wait))
        return fail(QStringLiteral("no device"));
    // A device seen before is not asked about again: a killed run answered already.
    if (QWidget *question = window.archiveQuestion())
        button(question, QStringLiteral("Don't Archive"))->click();
    if (!waitUntil([&] { return notes.hasData() && window.attachedSheets().isEmpty(); }, wait))
        return fail(QStringLiteral("the notes did not load"));

    // Every message from 1 to count, and the note "Two", as the phone holds them.
    QList<FRSMSInfoPtr> messages;
    for (int id = 1; id <= count; ++id)
        messages.append(FRSMSInfo::infoWithInfo({{SMSKey::SMSID, QString::number(id)},
                                                 {SMSKey::OnPhone, true},
                                                 {SMSKey::Flags, "0"},
                                                 {SMSKey::Address, QStringLiteral("+15551234567")},
                                                 {SMSKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + id)},
                                                 {SMSKey::Text, QStringLiteral("text %1").arg(id)}},
                                                nullptr));
    window.deleteSMS(messages);
    window.deleteNotes({FRNoteInfo::infoWithInfo({{NoteKey::NoteID, QStringLiteral("2")},
                                                  {NoteKey::Title, QStringLiteral("Two")},
                                                  {NoteKey::Date, QDateTime::fromSecsSinceEpoch(978307202)},
                                                  {NoteKey::UniqueFileName, QStringLiteral("Two")}})});
    window.apply();
    QAbstractButton *confirm = button(sheetTitled(window, QStringLiteral("Apply Changes?")), QStringLiteral("Apply Changes"));
    if (!confirm)
        return fail(QStringLiteral("no confirmation"));
    confirm->click();
    if (!waitUntil([&] { return window.applying(); }, wait))
        return fail(QStringLiteral("the apply did not start"));

    const QString copy = DeviceTempFolder::path() + QStringLiteral("sms.db");
    if (stage == QLatin1String("fetch")) {
        if (!waitUntil([&] { return !QFileInfo::exists(copy); }, wait))
            return fail(QStringLiteral("the load's copy stayed"));
        say(QStringLiteral("fetching"));
    } else if (stage == QLatin1String("entries")) {
        // The entries write the apply's own copy, checked (read only) before the first entry.
        const QString edited = DeviceTempFolder::path() + QStringLiteral("apply/sms.db");
        QDateTime fetched;
        const bool changed = waitUntil(
            [&] {
                const QFileInfo info(edited);
                if (!info.exists())
                    return false;
                if (!fetched.isValid())
                    fetched = info.lastModified();
                return info.lastModified() != fetched || !window.applying();
            },
            wait);
        if (!changed || !window.applying())
            return fail(QStringLiteral("no entry was seen running"));
        say(QStringLiteral("entries"));
    } else {
        if (!waitUntil([&] { return window.waitingForRestart() || !window.applying(); }, wait) || !window.waitingForRestart())
            return fail(QStringLiteral("the restore did not end"));
        if (!waitUntil([&] { return !window.waitingForRestart() && !window.statusSheet()->isVisible(); }, wait))
            return fail(QStringLiteral("the device did not come back"));
        if (!window.syncList().isEmpty())
            return fail(QStringLiteral("edits are still queued"));
        say(QStringLiteral("applied"));
        window.setNotesController(nullptr);
        return 0;
    }
    // Killed from here on; a test that forgot this program ends it in time.
    waitUntil([] { return false; }, 300000);
    window.setNotesController(nullptr);
    return 2;
}
