#pragma once
// The program's own modules: shared objects it loads the first time a command needs them,
// because the libraries they link are many or large and a start that never uses them should
// map none of them (the picture decoders, the media player, the audio codecs).
//
// Any thread. A module is never unloaded: a worker may still be inside it at quit.

#include <QString>

namespace ProgramModules {

// The entry point `entryName` of lib/`fileName` beside the program's bin/ folder (where the
// build tree and an installation both put it), else of `fileName` wherever the system's
// library search finds it. Null with `*failure` set (a sentence for the log) when the module
// cannot be loaded or lacks the entry.
void *entry(const char *fileName, const char *entryName, QString *failure);

} // namespace ProgramModules
