#pragma once
// The dates of media handed to an export, by device path: the media and photo lists record
// them when they hand items over, and the export engine gives each media file it writes that
// date as its modification time, so a copy carries the date the photo was taken rather than
// the device file's. A path with or without its leading "/" names the same file.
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
