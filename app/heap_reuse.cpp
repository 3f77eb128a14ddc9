#include "app/heap_reuse.h"

#include <QtGlobal>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool keepHeapForReuse() {
#if defined(__GLIBC__)
    // 32 MiB is the largest mapping threshold the library takes on 64-bit systems; the free top it
    // keeps must be larger, or a page's two buffers, freed together, are given back every page.
    constexpr int HeapBlocks = 32 * 1024 * 1024;
    constexpr int FreeTop = 64 * 1024 * 1024;
    // Setting either also ends the library's own moving of the thresholds, so both are set.
    const bool mapped = ::mallopt(M_MMAP_THRESHOLD, HeapBlocks) == 1;
    const bool top = ::mallopt(M_TRIM_THRESHOLD, FreeTop) == 1;
    return mapped && top;
#else
    return true;
#endif
}
