#include "imagecompress/recompress_gate.h"

#include <thread>

namespace parlix {

RecompressGate& RecompressGate::process() {
  static RecompressGate gate(std::thread::hardware_concurrency());
  return gate;
}

RecompressGate::Pass RecompressGate::enter(Cost cost) {
  const bool small = cost.pixels.has_value() && *cost.pixels <= kSmallPicturePixels;
  std::unique_lock lock(mu_);
  if (free_ > 0 && waiting_.empty()) {
    free_--;
    return {this, false};
  }
  if (small && smallFree_ > 0) {
    // Every general place is taken (or promised to those waiting).
    smallFree_--;
    return {this, true};
  }
  Waiter self{cost.pixels.value_or(cost.bytes), small};
  waiting_.push_back(&self);
  cv_.wait(lock, [&] { return self.admitted; });
  return {this, self.smallPlace};
}

size_t RecompressGate::waiting() {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

void RecompressGate::admit() {
  bool any = false;
  while (free_ > 0 && !waiting_.empty()) {
    auto next = waiting_.begin();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      const Waiter& w = **it;
      const Waiter& best = **next;
      // The list is in arrival order: the first one passed over too often wins.
      if (best.passedOver >= kMaxPassedOver) break;
      if (w.passedOver >= kMaxPassedOver || w.rank < best.rank) next = it;
    }
    Waiter* chosen = *next;
    for (auto it = waiting_.begin(); it != next; ++it) (*it)->passedOver++;
    waiting_.erase(next);
    chosen->admitted = true;
    free_--;
    any = true;
  }
  // The small place goes to the cheapest small waiter, the earliest among
  // equals; the big ones are not passed over, as they cannot take it.
  while (smallFree_ > 0) {
    auto next = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if ((*it)->small && (next == waiting_.end() || (*it)->rank < (*next)->rank)) next = it;
    }
    if (next == waiting_.end()) break;
    Waiter* chosen = *next;
    waiting_.erase(next);
    chosen->admitted = true;
    chosen->smallPlace = true;
    smallFree_--;
    any = true;
  }
  if (any) cv_.notify_all();
}

RecompressGate::Pass::~Pass() {
  if (gate_ == nullptr) return;
  std::lock_guard lock(gate_->mu_);
  if (small_) {
    gate_->smallFree_++;
  } else {
    gate_->free_++;
  }
  gate_->admit();
}

}  // namespace parlix
