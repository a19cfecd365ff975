#pragma once
// Lets at most a fixed number of recompressions run at once; the others wait
// their turn. Decoding and encoding are CPU-bound, so more at once than there
// are cores only adds memory and makes every one of them slower.
//
// A free place goes to the smallest waiting file first (the earliest among
// equals): a photo of a few megabytes is not kept waiting for minutes behind
// huge pictures that arrived just before it. So that a stream of small files
// cannot hold a big one back for ever, a waiter that has been passed over
// kMaxPassedOver times goes next.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

namespace parlix {

class RecompressGate {
 public:
  static constexpr unsigned kMaxPassedOver = 8;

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

  // Waits for a place for a file of size bytes.
  Pass enter(uint64_t size = 0);

  // How many wait for a place now.
  [[nodiscard]] size_t waiting();

 private:
  struct Waiter {
    uint64_t size = 0;
    uint64_t arrival = 0;
    unsigned passedOver = 0;
    bool admitted = false;
  };
  // Gives free places to waiters, in the order above. Called under mu_.
  void admit();

  std::mutex mu_;
  std::condition_variable cv_;
  unsigned free_;
  uint64_t arrivals_ = 0;
  std::list<Waiter*> waiting_;
};

}  // namespace parlix
