#pragma once
// Large memory blocks for buffers that grow to megabytes.

#include <cstddef>

namespace parlix {

// A block of size bytes, freed with std::free; on Linux aligned to its own
// size (a power of two, at most 2 MiB) and offered to the kernel for a huge
// page. Null when memory is short.
void* allocateBigBlock(size_t size);

}  // namespace parlix
