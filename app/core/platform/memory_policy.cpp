#include "core/platform/memory_policy.h"

#include <QtGlobal>

#include <cstdlib> // defines __GLIBC__ where it applies

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#endif

void applyMemoryPolicy()
{
#ifdef __GLIBC__
    if (qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_"))
        return; // set by whoever started the program
    // A fixed threshold: blocks of a megabyte and more are mapped on their own and unmapped
    // when freed, whatever was freed before.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void prefaultForWriting(void *data, std::size_t bytes)
{
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    if (bytes < (1 << 20))
        return; // from the heap, mostly mapped already
    // Whole pages inside the block only: the pages at its edges may hold other allocations.
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const auto end = (std::uintptr_t(data) + bytes) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

void releaseFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
