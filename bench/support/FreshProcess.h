#pragma once
// What the benchmarks that time a road as the first work of a fresh process share: the
// program starts itself again with arguments naming the one piece of work, the child times
// that work alone and prints its times, and the parent takes them as the iteration's.

#include <benchmark/benchmark.h>

#include <QStringList>

#include <functional>

namespace FreshProcess {

// The child's side: times `work` (wall and this process's processor time) and prints
// "<wall ns> <cpu ns>" when it succeeds. The child's exit status: 0, or 1 when `work` failed.
int timeAndReport(const std::function<bool()> &work);

// The parent's side: starts this program again with `arguments` and waits for it; the
// iteration's (manual) time is the child's wall time, and its processor time is added to
// `cpuMs`. False, with the error set on `state`, when the child did not report.
bool runChild(benchmark::State &state, const QStringList &arguments, double &cpuMs);

} // namespace FreshProcess
