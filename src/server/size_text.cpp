/*
 * Turns byte counts into text in units of 1024, rounding half up with integer arithmetic alone.
 * unfinishedHoldText wraps that text for failure messages.
 */
#include "server/size_text.h"

#include <fmt/format.h>

namespace parlix {

std::string byteSizeText(uint64_t bytes) {
  constexpr uint64_t kKB = 1024;
  constexpr uint64_t kMB = kKB * 1024;
  constexpr uint64_t kGB = kMB * 1024;
  // bytes / unit rounded half up to `decimals` decimals, in integers.
  auto scaled = [bytes](uint64_t unit, int decimals) {
    const uint64_t factor = decimals == 1 ? 10 : 100;
    // For example, 1331 bytes in KB gives (13310 + 512) / 1024 = 13, which prints as "1.3 KB".
    const uint64_t units = (bytes * factor + unit / 2) / unit;
    // The remainder is zero-padded to `decimals` digits, so 100 hundredths prints as "1.00".
    return fmt::format("{}.{:0{}}", units / factor, units % factor, decimals);
  };
  if (bytes < kKB) return fmt::format("{} B", bytes);
  if (bytes < kMB) return scaled(kKB, 1) + " KB";
  if (bytes < kGB) return scaled(kMB, 1) + " MB";
  // Gigabytes alone get two decimals.
  return scaled(kGB, 2) + " GB";
}

std::string unfinishedHoldText(uint64_t bytes) { return "; unfinished uploads hold " + byteSizeText(bytes); }

}  // namespace parlix
