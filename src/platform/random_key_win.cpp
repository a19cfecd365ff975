/*
 * Fills the span with one BCryptGenRandom call using the system-preferred generator; a negative
 * NTSTATUS counts as failure and is reported by its numeric value.
 */
#include "platform/random_key.h"
#include "platform/win32_api.h"
// bcrypt.h after windows.h, which it needs.
#include <bcrypt.h>

namespace parlix {

Status randomBytes(std::span<uint8_t> out) {
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0)
    return Error("BCryptGenRandom failed with status " + std::to_string(static_cast<unsigned long>(status)));
  return {};
}

}  // namespace parlix
