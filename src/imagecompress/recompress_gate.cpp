#include "imagecompress/recompress_gate.h"

#include <thread>

namespace parlix {

RecompressGate& RecompressGate::process() {
  static RecompressGate gate(std::thread::hardware_concurrency());
  return gate;
}

RecompressGate::Pass RecompressGate::enter() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return free_ > 0; });
  free_--;
  return Pass(this);
}

RecompressGate::Pass::~Pass() {
  if (gate_ == nullptr) return;
  {
    std::lock_guard lock(gate_->mu_);
    gate_->free_++;
  }
  gate_->cv_.notify_one();
}

}  // namespace parlix
