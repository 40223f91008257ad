#include "PlistDate.h"

#include <cmath>

std::optional<QDateTime> plistDateFromSeconds(double seconds)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // Beyond this, milliseconds no longer fit the 64 bits the rounding below gives them.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
        return std::nullopt;
    return reference.addMSecs(qint64(std::llround(seconds * 1000.0)));
}
