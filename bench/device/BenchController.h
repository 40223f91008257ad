#pragma once
// The device controller the device benchmarks measure: bound to the device library, on the
// first simulated device that attaches, set up as the program sets a phone up (a backup
// session needs the phone's own folder that the set-up opens). Aborts when any step fails,
// since a benchmark without its device has nothing to measure.

#include <memory>

class AppController;

namespace BenchDevice {

std::unique_ptr<AppController> connectedController();

} // namespace BenchDevice
