#pragma once
// A road and its peer paired in each iteration, which goes first alternating, so that the load
// of the rest of the machine weighs on both alike: run as separate cases they are seconds
// apart. The iteration's time is the road's; the counter named by the caller is the peer's in
// milliseconds, `ratio` the road's time over the peer's (the repetition's sums).

#include <benchmark/benchmark.h>

#include <functional>

namespace PairedRuns {

// One side run once: an error, or null with `seconds` set to its time.
using TimedSide = std::function<const char *(double &seconds)>;
// One side run once, timed from outside: an error, or null.
using Side = std::function<const char *()>;

// Sides that time themselves (a road whose set-up is not part of its time). `check`, after
// both, gives an error or null.
inline void run(benchmark::State &state, const TimedSide &road, const TimedSide &peer, const char *peerCounter,
                const Side &check = {})
{
    double roadSeconds = 0;
    double peerSeconds = 0;
    bool roadFirst = true;
    for (auto _ : state) {
        double seconds[2] = {0, 0}; // the road's, the peer's
        for (int turn = 0; turn < 2; ++turn) {
            const bool isRoad = roadFirst == (turn == 0);
            if (const char *error = isRoad ? road(seconds[0]) : peer(seconds[1])) {
                state.SkipWithError(error);
                return;
            }
        }
        if (const char *error = check ? check() : nullptr) {
            state.SkipWithError(error);
            return;
        }
        roadFirst = !roadFirst;
        state.SetIterationTime(seconds[0]);
        roadSeconds += seconds[0];
        peerSeconds += seconds[1];
    }
    state.counters[peerCounter] = benchmark::Counter(peerSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = peerSeconds > 0 ? roadSeconds / peerSeconds : 0;
}

// Sides timed on `clock` (seconds) around each call.
inline void run(benchmark::State &state, double (*clock)(), const Side &road, const Side &peer, const char *peerCounter,
                const Side &check = {})
{
    auto timed = [clock](const Side &side) {
        return [clock, side](double &seconds) {
            const double started = clock();
            const char *error = side();
            seconds = clock() - started;
            return error;
        };
    };
    run(state, TimedSide(timed(road)), TimedSide(timed(peer)), peerCounter, check);
}

} // namespace PairedRuns
