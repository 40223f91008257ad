#include "StallReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The mark nearest a stall's start: a window is mapped in the middle of the stall that made it.
const StallReport::Mark &nearestMark(const std::vector<StallReport::Mark> &marks, int64_t atNs)
{
    const StallReport::Mark *nearest = &marks.front();
    for (const StallReport::Mark &mark : marks)
        if (std::llabs(mark.atNs - atNs) < std::llabs(nearest->atNs - atNs))
            nearest = &mark;
    return *nearest;
}

} // namespace

void StallReport::add(const OutsidePing &ping, std::vector<Mark> marks, const std::vector<Phase> &phases,
                      int64_t startNs, int64_t endedNs)
{
    ++mRuns;
    for (const OutsidePing::Shown &shown : ping.shown())
        marks.push_back({shown.mappedNs, "\"" + shown.title + "\" shown"});
    std::sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) { return a.atNs < b.atNs; });
    if (mPrint)
        for (const Mark &mark : marks)
            std::fprintf(stderr, "%+8.3f s  %s (monotonic %.3f s)\n", double(mark.atNs - startNs) / 1e9,
                         mark.what.c_str(), double(mark.atNs) / 1e9);
    for (const Phase &phase : phases)
        if (std::none_of(mPhases.begin(), mPhases.end(), [&](const auto &known) { return known.first == phase.counter; }))
            mPhases.emplace_back(phase.counter, 0.0);
    for (const OutsidePing::Stall &stall : ping.stalls()) {
        const double ms = double((stall.answeredNs ? stall.answeredNs : endedNs) - stall.sentNs) / 1e6;
        const double ranMs = double(stall.ranNs) / 1e6, queuedMs = double(stall.queuedNs) / 1e6;
        const double serverRanMs = double(stall.serverRanNs) / 1e6, serverQueuedMs = double(stall.serverQueuedNs) / 1e6;
        const double pingerQueuedMs = double(stall.pingerQueuedNs) / 1e6;
        const double readerQueuedMs = double(stall.readerQueuedNs) / 1e6;
        const Mark &near = nearestMark(marks, stall.sentNs);
        if (mPrint)
            std::fprintf(stderr,
                         "%+8.3f s  stall of %.1f ms: main thread on a core %.1f ms, waiting for one %.1f ms; "
                         "the X server on a core %.1f ms, waiting for one %.1f ms; the pinger waiting for one %.1f ms, "
                         "the program's X reader %.1f ms; %+.2f s from %s (monotonic %.3f s)\n",
                         double(stall.sentNs - startNs) / 1e9, ms, ranMs, queuedMs, serverRanMs, serverQueuedMs,
                         pingerQueuedMs, readerQueuedMs,
                         double(stall.sentNs - near.atNs) / 1e9, near.what.c_str(), double(stall.sentNs) / 1e9);
        mOver50 += ms > 50;
        const Phase *in = phases.empty() ? nullptr : &phases.front();
        for (const Phase &phase : phases)
            if (phase.startNs <= stall.sentNs)
                in = &phase;
        for (auto &[counter, worst] : mPhases)
            if (in && counter == in->counter)
                worst = std::max(worst, ms);
        mMostRan = std::max(mMostRan, ranMs);
        if (ms > mLate) {
            mLate = ms;
            mWorstRan = ranMs;
            mWorstQueued = queuedMs;
            mWorstServerRan = serverRanMs;
            mWorstServerQueued = serverQueuedMs;
            mWorstPingerQueued = pingerQueuedMs;
            mWorstReaderQueued = readerQueuedMs;
            char text[256];
            std::snprintf(text, sizeof text, "worst %.0f ms %+.2f s from %s", ms,
                          double(stall.sentNs - near.atNs) / 1e9, near.what.c_str());
            mWhere = text;
        }
    }
}

void StallReport::report(benchmark::State &state) const
{
    state.counters["max_late_ms"] = mLate;
    // The main thread's time during the worst stall: on a core is the program's own work,
    // waiting for a core is the machine's load; the rest it slept.
    state.counters["worst_ran_ms"] = mWorstRan;
    state.counters["worst_queued_ms"] = mWorstQueued;
    // The X server meanwhile: its work (for every client, the program's drawing included) and
    // its wait for a core; a ping or its answer waited with either.
    state.counters["worst_server_ran_ms"] = mWorstServerRan;
    state.counters["worst_server_queued_ms"] = mWorstServerQueued;
    // The pinging thread's own wait for a core: the round trip holds it too.
    state.counters["worst_pinger_queued_ms"] = mWorstPingerQueued;
    // The program's X event reader's wait for a core: it hands the ping to the main thread.
    state.counters["worst_reader_queued_ms"] = mWorstReaderQueued;
    // The longest the main thread ran on a core within any one stall.
    state.counters["most_ran_ms"] = mMostRan;
    state.counters["stalls_over_50ms"] = mRuns ? double(mOver50) / mRuns : 0;
    for (const auto &[counter, worst] : mPhases)
        state.counters[counter] = worst;
    state.SetLabel(mWhere);
}
