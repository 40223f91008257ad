#pragma once
// The window benchmarks' account of the stalls an OutsidePing saw: the longest, where it came
// (the nearest thing a person saw: a window shown, a key pressed, a click) and in which phase
// of the run, and what the program's main thread did meanwhile from the kernel's account:
// its time on a core (the program's work), waiting for one (the machine's load), the rest
// asleep; the X server's time on a core and waiting for one, the pinger's own wait for a core
// and that of the program's X event reader, each of which holds the ping or its answer. Gathered over a benchmark's iterations and
// given as its counters and label.

#include "OutsidePing.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

class StallReport
{
public:
    // What a person saw at a moment of the run.
    struct Mark
    {
        int64_t atNs;
        std::string what;
    };
    // A part of the run, from `startNs` (CLOCK_MONOTONIC) to the next phase's start; its
    // worst stall is the counter `counter`.
    struct Phase
    {
        int64_t startNs;
        std::string counter;
    };

    // `printStalls`: every mark and every stall is printed on stderr as it is added, with
    // its CLOCK_MONOTONIC time, which `perf record -k mono` shares.
    explicit StallReport(bool printStalls) : mPrint(printStalls) {}

    // One run's stalls, counted from `startNs` (the first mark) to `endedNs`; the windows the
    // ping saw shown join `marks`. A stall before the first phase counts in the first.
    void add(const OutsidePing &ping, std::vector<Mark> marks, const std::vector<Phase> &phases, int64_t startNs,
             int64_t endedNs);
    // max_late_ms, worst_ran_ms, worst_queued_ms, worst_server_ran_ms, worst_server_queued_ms,
    // worst_pinger_queued_ms, worst_reader_queued_ms, most_ran_ms, stalls_over_50ms (per run), each phase's worst, and
    // the label.
    void report(benchmark::State &state) const;

private:
    bool mPrint;
    int mRuns = 0;
    int mOver50 = 0;
    double mLate = 0, mWorstRan = -1, mWorstQueued = -1, mWorstServerRan = -1, mWorstServerQueued = -1, mWorstPingerQueued = -1, mWorstReaderQueued = -1, mMostRan = 0;
    std::vector<std::pair<std::string, double>> mPhases;
    std::string mWhere;
};
