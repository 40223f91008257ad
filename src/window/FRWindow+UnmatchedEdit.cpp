// What the person is told when Apply refuses an edit before writing anything: the edit was
// made on another phone or connection, or its row on the phone is gone or holds something
// else now. The queue stays as it was; the person can undo that edit, or refresh to see
// what the phone holds now.

#include "FRWindow.h"

#include "device/AppController.h"
#include "messages/FRSMSInfo.h"
#include "personal/FRCallInfo.h"
#include "personal/FRNoteInfo.h"

namespace {

// The edit's item as the list showed it when the person chose it.
QString describe(const SyncEntry &entry)
{
    const QString who = entry.row ? entry.row->who : QString();
    switch (entry.kind) {
    case SyncEntry::Kind::CallToDelete: {
        const QString date = entry.call ? entry.call->CallDate() : QString();
        return who.isEmpty() ? FRWindow::tr("The call of %1").arg(date) : FRWindow::tr("The call with %1 on %2").arg(who, date);
    }
    case SyncEntry::Kind::SMSToDelete: {
        const QString date = entry.message ? entry.message->SMSDate() : QString();
        return FRWindow::tr("The message with %1 on %2").arg(who, date);
    }
    case SyncEntry::Kind::NoteToDelete:
    case SyncEntry::Kind::NoteToUpdate: return FRWindow::tr("The note \"%1\"").arg(who);
    case SyncEntry::Kind::NoteToAdd:
        return FRWindow::tr("The new note \"%1\"").arg(entry.note ? entry.note->noteTitle() : QString());
    }
    return {};
}

} // namespace

void FRWindow::showUnmatchedEdit(const SyncApply::Outcome &outcome)
{
    mAppliedToReport = false;
    mWaitingForRestart = false;
    mDidWaitForRestartAndGotIt = false;
    endWaitingSheet();
    finishApply();
    const SyncEntry &entry = *outcome.unmatched;
    const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
    const QString item = describe(entry);
    QString why;
    switch (outcome.refusal) {
    case SyncApply::Refusal::OtherPhone:
        why = tr("%1 was chosen on another device (\"%2\"), not on this %3.").arg(item, entry.phone.name, deviceClass);
        break;
    case SyncApply::Refusal::OtherConnection:
        why = tr("%1 was chosen before this %2 was connected again.").arg(item, deviceClass);
        break;
    case SyncApply::Refusal::RowGone: why = tr("%1 is no longer on this %2.").arg(item, deviceClass); break;
    case SyncApply::Refusal::RowDiffers:
    case SyncApply::Refusal::None:
        why = tr("%1 has changed on this %2 since you chose it.").arg(item, deviceClass);
        break;
    }
    showInformationPanel(tr("Can't Apply Changes"),
                         why + QLatin1Char(' ')
                             + tr("Nothing was written to the %1, and your changes are still waiting to be applied: "
                                  "undo that change, or refresh to see what the %1 holds now.")
                                   .arg(deviceClass));
}
