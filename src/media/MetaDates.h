#pragma once
// The dates of media handed to an export, by device path: the media and photo lists record
// them when they hand items over, so the files written can carry the date the photo was
// taken rather than the moment of the copy.
//
// Threads: any; one lock guards the table (a leaf lock: nothing else is taken under it).

#include <QDateTime>
#include <QString>

namespace MetaDates {

void set(const QString &devicePath, const QDateTime &date);
// The date recorded for `devicePath`, or an invalid one.
QDateTime value(const QString &devicePath);
void clear();

} // namespace MetaDates
