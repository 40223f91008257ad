#include "archive/ArchiveDates.h"

#include <cmath>

namespace ArchiveDates {

double repairedSeconds(int64_t asInteger, double asReal, double now)
{
    if (asInteger >= kNanosecondThreshold)
        return double(asInteger / 1000000000 + kReferenceDate);
    if (now < kTooLateFrom && asReal >= kTooLateFrom)
        return asReal - double(kReferenceDate);
    return asReal;
}

double repairedSeconds(int64_t asInteger, double asReal)
{
    static const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    return repairedSeconds(asInteger, asReal, now);
}

QDateTime storedDate(int64_t asInteger, double asReal)
{
    return fromSeconds(repairedSeconds(asInteger, asReal));
}

QDateTime fromMilliseconds(double millisecondsSince1970)
{
    // A hundred million days either side of 1970: far past any date a device writes, and
    // well inside what both a 64-bit count of milliseconds and a calendar date hold.
    constexpr double kLimit = 8.64e15;
    if (!(std::fabs(millisecondsSince1970) <= kLimit))
        return {};
    return QDateTime::fromMSecsSinceEpoch(int64_t(millisecondsSince1970), Qt::UTC);
}

QDateTime fromSeconds(double secondsSince1970)
{
    return fromMilliseconds(std::trunc(secondsSince1970 * 1000.0));
}

QDateTime from2001(double secondsSince2001)
{
    return fromSeconds(secondsSince2001 + double(kReferenceDate));
}

} // namespace ArchiveDates
