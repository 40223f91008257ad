#include "personal/RecordListing.h"

#include "personal/LoadThreads.h"
#include "platform/MainThread.h"

#include <algorithm>

QString Listing::searchForm(const QString &text)
{
    return text.toLower().normalized(QString::NormalizationForm_KD);
}

namespace {

// -1, 0 or 1; missing values first, numbers as numbers, anything else by its text.
int compareValues(const QVariant &left, const QVariant &right)
{
    const bool hasLeft = left.isValid() && !left.isNull();
    const bool hasRight = right.isValid() && !right.isNull();
    if (!hasLeft || !hasRight)
        return int(hasLeft) - int(hasRight);
    const auto numeric = [](const QVariant &v) {
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
            return true;
        default:
            return false;
        }
    };
    if (numeric(left) && numeric(right)) {
        const double l = left.toDouble(), r = right.toDouble();
        return l < r ? -1 : (r < l ? 1 : 0);
    }
    const int c = QString::compare(left.toString(), right.toString(), Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

QList<int> Listing::build(const QList<QVariantMap> &rows, const QStringList &searchTexts, const Request &request)
{
    QList<int> shown;
    shown.reserve(rows.size());
    const bool searching = !request.needle.isEmpty();
    for (int i = 0; i < rows.size(); ++i) {
        if (request.cancelled && (i & 255) == 0 && request.cancelled())
            return shown;
        if (request.keep && !request.keep(i))
            continue;
        if (searching && (i >= searchTexts.size() || !searchTexts.at(i).contains(request.needle)))
            continue;
        shown.append(i);
    }
    if (request.sortKey.isEmpty())
        return shown;
    QList<std::pair<int, QVariant>> keyed;
    keyed.reserve(shown.size());
    for (int i : std::as_const(shown))
        keyed.append({i, rows.at(i).value(request.sortKey)});
    const bool ascending = request.order == Qt::AscendingOrder;
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto &a, const auto &b) {
        const int c = compareValues(a.second, b.second);
        return ascending ? c < 0 : c > 0;
    });
    for (qsizetype i = 0; i < keyed.size(); ++i)
        shown[i] = keyed.at(i).first;
    return shown;
}

void Listing::buildOnWorker(const std::shared_ptr<LoadThreads> &threads, const QList<QVariantMap> &rows,
                            const QStringList &searchTexts, const Request &request, const char *what,
                            std::function<void(const QList<int> &)> done)
{
    const bool started = LoadThreads::start(threads, what, [rows, searchTexts, request, done] {
        const QList<int> listed = build(rows, searchTexts, request);
        MainThread::performOnMainThread([done, listed] { done(listed); });
    });
    if (!started)
        done(build(rows, searchTexts, request));
}
