#pragma once
// Which media category a catalogue's media-kind code (the database readers' media_kind
// column, the binary catalogue's media type field) lists its item under. Any thread.

#include <QString>

#include <cstdint>

struct MediaKindCategory
{
    QString category; // empty: the item is not listed and not counted
    bool pdf = false; // the item is a PDF document (its "PDF" key is set)
    bool other = false; // a code the table does not know (logged as such)
};

// `fromDatabase`: the SQLite readers, which know the two newer kinds; the binary catalogue
// lists them as music.
MediaKindCategory categoryForMediaKind(int64_t kind, bool fromDatabase);
