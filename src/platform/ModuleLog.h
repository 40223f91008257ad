#pragma once
// The log of code built into one of the program's modules: the module's own VarnekLog writes
// each line through the function the program handed to the module's entry point, because the
// program's logger lives in the program. Compile ModuleLog.cpp into the module, never into
// the program.

namespace ModuleLog {

// Any thread; lines logged before it was called are dropped.
void setWriter(void (*writeLine)(const char *line));

} // namespace ModuleLog
