#pragma once
// Shared first step of the file entry points: the live file connection behind a handle,
// with the call counted for the fault file and refused when the device went away or a
// secure connection still lacks its context.

#include "Handles.h"

namespace mobiledevice {

// `opened`: the call reads a folder listing opened before, so the fault file is not looked at
// again (FaultPlan). `path`: the device path the call names, for holds asked by path.
AFCConnectionOpaque *enterFileConnection(AFCConnectionRef ref, const char *entryPoint, AFCError &error,
                                         bool opened = false, const char *path = nullptr);

} // namespace mobiledevice
