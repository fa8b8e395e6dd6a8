#pragma once

#include <cstddef>

namespace tolvar {

// How the process hands memory back to the system. A long work-log list is read into blocks of
// megabytes that the next reload replaces. Left to itself, the C library's allocator raises the
// size from which it hands freed blocks back to the system to the largest block freed so far,
// and keeps smaller ones for reuse: a window that once held a long list would keep that much
// memory for good. Called once, first thing in main(). (This part of the application also
// gives the JSON reader's working memory large pages; see the .cpp.)
void applyMemoryPolicy();

// Maps the pages of a block that is about to be filled, in one step. A block of a megabyte and
// more comes fresh from the system (see above), and touching it page by page costs one fault
// per page; for a long work-log list that was a third of the reading time. Only a hint: where
// the system cannot, the pages are mapped as they are touched.
void prefaultForWriting(void *data, std::size_t bytes);

// Hands the free pages inside the allocator's heaps back to the system. After a long list was
// read and another let go, freed blocks below the top of a heap would otherwise stay resident.
// Takes a few milliseconds for a heap of tens of megabytes: for worker threads.
void releaseFreeMemory();

} // namespace tolvar
