#pragma once

// How the process hands memory back to the system. A long work-log list is read into blocks of
// megabytes that the next reload replaces. Left to itself, the C library's allocator raises the
// size from which it hands freed blocks back to the system to the largest block freed so far,
// and keeps smaller ones for reuse: a window that once held a long list would keep that much
// memory for good. Called once, first thing in main().
void applyMemoryPolicy();
