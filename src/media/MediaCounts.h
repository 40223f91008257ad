#pragma once
// Items per media category of the last catalogue read (gCounts), for the status line. A
// library reader empties the table before it reads; the book and ringtone readers add to it.
// Any thread: every use is serialised by one lock, which exists from program start.

#include <QString>

namespace MediaCounts {

void reset();
void add(const QString &category, int count = 1);
// The count of a category; 0 when none was found.
int numTracks(const QString &category);

} // namespace MediaCounts
