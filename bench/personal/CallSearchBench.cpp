// Searching the calls list: the listing the list builds on its worker for a search over
// 100,000 calls, against a plain loop over the same prebuilt search texts. The listing should
// stay within 2 times the plain loop (the group filter and the cancel checks are all it adds).

#include "personal/CallDataController.h"

#include <benchmark/benchmark.h>

namespace {

const CallDataController::ListingPtr &calls()
{
    static const CallDataController::ListingPtr listing = [] {
        QList<FRCallInfoPtr> rows;
        rows.reserve(100000);
        for (int i = 0; i < 100000; ++i)
            rows.append(FRCallInfo::infoWithInfo(
                {{CallKey::CallID, QString::number(i + 1)},
                 {CallKey::Date, QDateTime::fromSecsSinceEpoch(1500000000 + i * 37, Qt::UTC)},
                 {CallKey::Number, QStringLiteral("+1555%1").arg(i % 9973, 7, 10, QLatin1Char('0'))},
                 {CallKey::Name, QStringLiteral("Caller %1").arg(i % 613)},
                 {CallKey::Duration, i % 300},
                 {CallKey::Flags, QString::number(i % 2)}},
                nullptr));
        return CallDataController::makeListing(rows);
    }();
    return listing;
}

const QString kNeedle = QStringLiteral("caller 61");

void plainLoop(benchmark::State &state)
{
    const QStringList texts = calls()->searchTexts;
    for (auto _ : state) {
        QList<int> found;
        for (int i = 0; i < texts.size(); ++i)
            if (texts.at(i).contains(kNeedle))
                found.append(i);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(plainLoop)->Unit(benchmark::kMillisecond);

void listingSearch(benchmark::State &state)
{
    const CallDataController::ListingPtr listing = calls();
    Listing::Request request;
    request.needle = Listing::searchForm(kNeedle);
    request.sortKey = CallDataController::sortKeyFor(CallDataController::kDateColumn); // as the list sorts
    std::atomic<quint64> generation{1};
    request.cancelled = [&generation] { return generation.load() != 1; };
    for (auto _ : state) {
        QList<int> found = Listing::build(listing->rows, listing->searchTexts, request);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(listingSearch)->Unit(benchmark::kMillisecond);

} // namespace
