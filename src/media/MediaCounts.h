#pragma once
// Items per media category of the last catalogue read (gCounts), for the status line. A
// library reader empties the table before it reads; the book and ringtone readers add to it.
// Any thread: every use is serialised by one lock, which exists from program start.

#include <QString>

#include <utility>
#include <vector>

namespace MediaCounts {

void reset();
void add(const QString &category, int count = 1);
// The count of a category; 0 when none was found.
int numTracks(const QString &category);

// The counts of one read, added to the table when it ends (or is flushed): a catalogue of
// 50,000 items takes the lock once, not once an item. Not thread-safe; one reader owns it.
class Tally
{
public:
    Tally() = default;
    Tally(const Tally &) = delete;
    Tally &operator=(const Tally &) = delete;
    ~Tally() { flush(); }

    void add(const QString &category);
    void flush();

private:
    std::vector<std::pair<QString, int>> mCounts;
};

} // namespace MediaCounts
