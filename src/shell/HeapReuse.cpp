#include "shell/HeapReuse.h"

#include <malloc.h>

// By default the heap maps each block over 128 KB on its own and gives back its free top past
// 128 KB at once, so a block freed is backed anew at its next use. On the virtual machines we
// run on, backing a page costs 20-40 µs while the other cores build (the host maps it on its
// first touch), against well under a microsecond on an idle machine: a 100,000-file folder
// listed again (its names and their order, about 4 MB) spent more time in page faults than in
// reading the folder, and a list loaded again did the same with its texts. Blocks of such
// lists and listings are kept instead, and reused backed.
void HeapReuse::keepFreedMemory()
{
    static const bool kept = [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)kept;
}
