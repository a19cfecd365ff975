#pragma once
// Random keys that a stranger cannot guess, from the kernel's generator.

#include <cstdint>
#include <span>
#include <string>

#include "platform/error.h"

namespace parlix {

// Fills out with random bytes from the system's generator (getrandom,
// BCryptGenRandom).
Status randomBytes(std::span<uint8_t> out);

// 128 random bits as 32 lower-case hex digits.
Result<std::string> randomKey128();

}  // namespace parlix
