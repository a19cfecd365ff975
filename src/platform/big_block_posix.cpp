#include <sys/mman.h>

#include <cstdlib>

#include "platform/big_block.h"

namespace parlix {

void* allocateBigBlock(size_t size) {
  void* p = std::aligned_alloc(size, size);
  if (p != nullptr) ::madvise(p, size, MADV_HUGEPAGE);  // a hint; failure is harmless
  return p;
}

}  // namespace parlix
