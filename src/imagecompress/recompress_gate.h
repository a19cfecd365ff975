#pragma once
// Lets at most a fixed number of recompressions run at once; the others wait
// their turn. Decoding and encoding are CPU-bound, so more at once than there
// are cores only adds memory and makes every one of them slower.

#include <condition_variable>
#include <mutex>

namespace parlix {

class RecompressGate {
 public:
  // One place per core of the machine.
  static RecompressGate& process();

  explicit RecompressGate(unsigned places) : free_(places == 0 ? 1 : places) {}
  RecompressGate(const RecompressGate&) = delete;
  RecompressGate& operator=(const RecompressGate&) = delete;

  // A place, held until it goes away.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    friend class RecompressGate;
    explicit Pass(RecompressGate* gate) : gate_(gate) {}
    RecompressGate* gate_;
  };

  // Waits for a free place.
  Pass enter();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned free_;
};

}  // namespace parlix
