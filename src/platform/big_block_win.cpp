#include <cstdlib>

#include "platform/big_block.h"

namespace parlix {

// The C runtime here has no aligned allocation that std::free releases, and
// large pages need a privilege that users lack: a plain block.
void* allocateBigBlock(size_t size) { return std::malloc(size); }

}  // namespace parlix
