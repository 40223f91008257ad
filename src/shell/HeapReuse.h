#pragma once
// Memory the program frees stays with it for its next use instead of going back to the system
// at once. Called once at start-up, before any worker runs.

namespace HeapReuse {

// Keeps up to 64 MB of each heap's free top backed and serves blocks up to 32 MB from the
// heap; the main thread's heap grows 16 MB at a time. Any thread, any number of times.
void keepFreedMemory();

// Grows the heap of the calling thread by 48 MB of address space at once (nothing of it is
// backed until used), for a worker that will fill that much: its heap then need not grow a
// page at a time, each growth a change of the process's memory map that holds every other
// thread's page faults, the main thread's too, while the machine keeps this one off a core.
void reserveForThisThread();

} // namespace HeapReuse
