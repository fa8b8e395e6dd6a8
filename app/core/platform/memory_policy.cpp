#include "core/platform/memory_policy.h"

#include <QtGlobal>

#include <cstdlib> // defines __GLIBC__ where it applies

#ifdef __GLIBC__
#include <malloc.h>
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
