#pragma once
// One row of the media list: a catalogue track or a voicemail. The list asks both kinds the
// same questions; exactly one pointer is set. A small value, copied freely between threads
// (the records themselves are shared and immutable but for their file names).

#include "media/FRMediaTrackInfo.h"
#include "personal/FRCallInfo.h"

struct MediaRow
{
    FRMediaTrackInfoPtr track;
    FRCallInfoPtr call;

    bool isVoicemail() const { return bool(call); }
    bool isVoiceMemo() const { return track && track->isVoiceMemo(); }
    bool isPDF() const { return track && track->isPDF(); }
    // A voicemail without audio cannot be played, dragged or exported.
    bool hasAudio() const { return track || (call && call->hasAMR()); }
    QString category() const { return track ? track->category() : QStringLiteral("VOICEMAIL"); }
    QString fileLocation() const { return track ? track->fileLocation() : QString(); }
    QString uniqueFileName() const { return track ? track->uniqueFileName() : call->uniqueFileName(); }
    bool matchesSearchFor(const QString &text) const
    {
        return track ? track->matchesSearchFor(text) : call->matchesSearchFor(text);
    }
    // The identity the tables reselect by: the call id of a voicemail, the record otherwise.
    bool sameItem(const MediaRow &other) const
    {
        if (call && other.call)
            return call->itemId() == other.call->itemId();
        return track && track == other.track;
    }
    bool operator==(const MediaRow &other) const { return track == other.track && call == other.call; }
};
