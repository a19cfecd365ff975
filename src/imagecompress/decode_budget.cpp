/*
 * Hands out shares of a fixed byte capacity under a mutex: reserve waits on the condition variable
 * until the request fits beside used_, and each Grant returns its share through giveBack when it
 * is released, moved over or destroyed, which wakes the waiters.
 */
#include "imagecompress/decode_budget.h"

#include <fmt/format.h>

namespace parlix {

DecodeBudget& DecodeBudget::process() {
  static DecodeBudget budget(kProcessBytes, kProcessWait);
  return budget;
}

DecodeBudget::Grant& DecodeBudget::Grant::operator=(Grant&& other) noexcept {
  // Without this guard, self-assignment would give the share back and then keep pointing at it.
  if (this != &other) {
    release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
  }
  return *this;
}

void DecodeBudget::Grant::release() {
  if (budget_ != nullptr) budget_->giveBack(bytes_);
  budget_ = nullptr;
}

Result<DecodeBudget::Grant> DecodeBudget::reserve(uint64_t bytes) {
  if (bytes > capacity_) {
    return Error(fmt::format("decoding would take {} bytes, more than the {} bytes allowed", bytes, capacity_));
  }
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, maxWait_, [&] { return bytes <= capacity_ - used_; })) {
    return Error(fmt::format("no memory for decoding {} bytes: other images hold the decoding budget", bytes));
  }
  used_ += bytes;
  return Grant(this, bytes);
}

uint64_t DecodeBudget::inUse() const {
  std::lock_guard lock(mu_);
  return used_;
}

void DecodeBudget::giveBack(uint64_t bytes) {
  {
    std::lock_guard lock(mu_);
    used_ -= bytes;
  }
  // notify_all because waiters ask for different sizes, so any of them may fit now.
  cv_.notify_all();
}

}  // namespace parlix
