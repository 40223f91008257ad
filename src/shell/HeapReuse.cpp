#include "shell/HeapReuse.h"

#include <malloc.h>
#include <stdlib.h>

// By default the heap maps each block over 128 KB on its own and gives back its free top past
// 128 KB at once, so a block freed is backed anew at its next use. On the virtual machines we
// run on, backing a page costs 20-40 µs while the other cores build (the host maps it on its
// first touch), against well under a microsecond on an idle machine: a 100,000-file folder
// listed again (its names and their order, about 4 MB) spent more time in page faults than in
// reading the folder, and a list loaded again did the same with its texts. Blocks of such
// lists and listings are kept instead, and reused backed.
//
// A heap grows by changing the process's memory map, under the lock every page fault of every
// thread takes: the main thread's heap asks for 16 MB more each time (address space only), so
// it seldom waits there behind workers (a paint that needed more heap while a phone's first
// load ran waited 0.4-0.7 s).
void HeapReuse::keepFreedMemory()
{
    static const bool kept = [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        mallopt(M_TOP_PAD, 16 << 20);
        return true;
    }();
    (void)kept;
}

// A worker's heap ignores the main heap's step and grows a page at a time: a first load of
// 50,000 messages changed the memory map some 15,000 times that way, mostly as its bubbles'
// texts were laid out and its rows made. Blocks as large as the heap serves, taken together and
// given back, grow it at once; the free top stays (keepFreedMemory), unbacked until used.
void HeapReuse::reserveForThisThread()
{
    keepFreedMemory();
    constexpr size_t kBlock = 16 << 20, kBlocks = 3;
    void *volatile blocks[kBlocks];
    for (void *volatile &block : blocks)
        block = malloc(kBlock);
    for (void *volatile &block : blocks)
        free(block);
}
