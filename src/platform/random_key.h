#pragma once
// Random keys that a stranger cannot guess, from the kernel's generator.

#include <string>

#include "platform/error.h"

namespace parlix {

// 128 random bits as 32 lower-case hex digits.
Result<std::string> randomKey128();

}  // namespace parlix
