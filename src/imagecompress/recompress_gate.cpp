#include "imagecompress/recompress_gate.h"

#include <thread>

namespace parlix {

RecompressGate& RecompressGate::process() {
  static RecompressGate gate(std::thread::hardware_concurrency());
  return gate;
}

RecompressGate::Pass RecompressGate::enter(uint64_t size) {
  std::unique_lock lock(mu_);
  if (free_ > 0 && waiting_.empty()) {
    free_--;
    return Pass(this);
  }
  Waiter self{size, arrivals_++, 0, false};
  waiting_.push_back(&self);
  cv_.wait(lock, [&] { return self.admitted; });
  return Pass(this);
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
      if (w.passedOver >= kMaxPassedOver || w.size < best.size) next = it;
    }
    Waiter* chosen = *next;
    for (auto it = waiting_.begin(); it != next; ++it) (*it)->passedOver++;
    waiting_.erase(next);
    chosen->admitted = true;
    free_--;
    any = true;
  }
  if (any) cv_.notify_all();
}

RecompressGate::Pass::~Pass() {
  if (gate_ == nullptr) return;
  std::lock_guard lock(gate_->mu_);
  gate_->free_++;
  gate_->admit();
}

}  // namespace parlix
