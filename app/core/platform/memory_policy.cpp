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

#include <new>

namespace tolvar {

namespace {

// The whole pages inside a block, as [begin, end): the pages at its edges may hold other
// allocations.
struct PageSpan
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

[[maybe_unused]] PageSpan wholePages(void *data, std::size_t bytes)
{
#ifdef Q_OS_LINUX
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const auto end = (std::uintptr_t(data) + bytes) & ~(page - 1);
    return end > begin ? PageSpan{begin, end} : PageSpan{};
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
    return {};
#endif
}

} // namespace

} // namespace tolvar

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
// The JSON reader (simdjson) asks for its working memory with a non-throwing new[]: for a long
// list, blocks of tens of megabytes of which it writes a part and which it frees when the read
// is done. In large pages where the system allows them (transparent huge pages on request),
// the part written costs a few faults instead of one per 4 KB page; on a virtual machine, where
// a fault is dear, that was half of a read's time. Nothing else in the application allocates
// this way; other blocks keep small pages, so the memory held is counted to the page.
void *operator new[](std::size_t bytes, const std::nothrow_t &) noexcept
{
    void *block = std::malloc(bytes ? bytes : 1);
    if (block && bytes >= (std::size_t(4) << 20)) {
        const tolvar::PageSpan pages = tolvar::wholePages(block, bytes);
        if (pages.end > pages.begin)
            madvise(reinterpret_cast<void *>(pages.begin), pages.end - pages.begin, MADV_HUGEPAGE);
    }
    return block;
}
#endif

namespace tolvar {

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
    const PageSpan pages = wholePages(data, bytes);
    if (pages.end > pages.begin)
        madvise(reinterpret_cast<void *>(pages.begin), pages.end - pages.begin, MADV_POPULATE_WRITE);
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

} // namespace tolvar
