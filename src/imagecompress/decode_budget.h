#pragma once
// A process-wide bound on the memory that decoded pictures may take at once.
// Before a decoder allocates a picture (or a whole-image buffer of its own)
// it asks the budget for that many bytes; the request waits while other
// decodes hold the budget and is refused when the wait runs out or when it
// could never fit. A refused image is not decoded at all, so a handful of
// small files that declare huge pictures cannot together exhaust memory.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/error.h"

namespace parlix {

class DecodeBudget {
 public:
  // The budget of the whole process: 1 GiB, enough for the largest picture
  // a decoder accepts (2^28 pixels) while the others wait their turn.
  static constexpr uint64_t kProcessBytes = uint64_t{1} << 30;
  static constexpr std::chrono::seconds kProcessWait{60};
  static DecodeBudget& process();

  DecodeBudget(uint64_t capacity, std::chrono::milliseconds maxWait) : capacity_(capacity), maxWait_(maxWait) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // A share of the budget, given back when it goes away.
  class Grant {
   public:
    Grant() = default;
    Grant(Grant&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Grant& operator=(Grant&& other) noexcept;
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;
    ~Grant() { release(); }
    void release();
    [[nodiscard]] uint64_t bytes() const { return budget_ != nullptr ? bytes_ : 0; }

   private:
    friend class DecodeBudget;
    Grant(DecodeBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  // Waits until bytes fit beside what others hold. Fails at once when bytes
  // exceed the whole budget, and after the budget's wait when they never fit.
  Result<Grant> reserve(uint64_t bytes);

  [[nodiscard]] uint64_t inUse() const;

 private:
  void giveBack(uint64_t bytes);

  const uint64_t capacity_;
  const std::chrono::milliseconds maxWait_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t used_ = 0;
};

}  // namespace parlix
