#pragma once
// Dates of property lists and keyed archives: seconds from 2001-01-01 00:00 UTC, as a double.
// Every reader takes one range, so that a date one of them accepts (a telemetry log read from
// a property list, say) is never refused by another when it comes back: a finite number of
// seconds within 1e15 either way (some 31 million years), to the millisecond. Any thread.

#include <QDateTime>

#include <optional>

// The date, or nothing when the seconds are out of range (or not a number).
std::optional<QDateTime> plistDateFromSeconds(double seconds);
