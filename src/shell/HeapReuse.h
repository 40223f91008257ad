#pragma once
// Memory the program frees stays with it for its next use instead of going back to the system
// at once. Called once at start-up, before any worker runs.

namespace HeapReuse {

// Keeps up to 64 MB of each heap's free top backed and serves blocks up to 32 MB from the
// heap. Any thread, any number of times.
void keepFreedMemory();

} // namespace HeapReuse
