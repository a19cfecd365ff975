#pragma once
// Lets at most a fixed number of recompressions run at once; the others wait
// their turn. Decoding and encoding are CPU-bound, so more at once than there
// are cores only adds memory and makes every one of them slower.
//
// What a recompression costs is judged by the size its header declares
// (width × height), which the caller reads from the first bytes of the file;
// the byte size is a poor guide (a PNG of one colour over 16383² pixels is
// under a megabyte and takes many seconds). A file with no declared size is
// ranked by its bytes.
//
// A free place goes to the cheapest waiting file first (the earliest among
// equals): a photo of a few megapixels is not kept waiting behind huge
// pictures that arrived just before it. So that a stream of small files
// cannot hold a big one back for ever, a waiter that has been passed over
// kMaxPassedOver times goes next.
//
// Ordering the waiters cannot help a photo that arrives when every place is
// already taken by a long recompression, so there is one more place, kept
// for small pictures (a declared size of at most kSmallPicturePixels): when
// every general place is taken, a small picture takes it at once, or waits
// for whichever of the two frees first. A big picture, or one whose size is
// not known, never takes it. At most one small picture runs beside the
// general places, so the extra place costs little time or memory.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

namespace parlix {

// What a recompression is expected to cost.
struct RecompressCost {
  uint64_t bytes = 0;
  // Width × height as the file's header declares it; nullopt when not known.
  std::optional<uint64_t> pixels;
};

class RecompressGate {
 public:
  static constexpr unsigned kMaxPassedOver = 8;
  // Up to here a picture may take the place kept for small ones: the
  // photos of a phone's main camera are 12 to 24 megapixels.
  static constexpr uint64_t kSmallPicturePixels = 24'000'000;

  using Cost = RecompressCost;

  // One general place per core of the machine, and the place kept for small
  // pictures.
  static RecompressGate& process();

  explicit RecompressGate(unsigned places) : free_(places == 0 ? 1 : places) {}
  RecompressGate(const RecompressGate&) = delete;
  RecompressGate& operator=(const RecompressGate&) = delete;

  // A place, held until it goes away.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(other.gate_), small_(other.small_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

    // True when it holds the place kept for small pictures.
    [[nodiscard]] bool smallPlace() const { return small_; }

   private:
    friend class RecompressGate;
    Pass(RecompressGate* gate, bool small) : gate_(gate), small_(small) {}
    RecompressGate* gate_;
    bool small_;
  };

  // Waits for a place for a file of that cost.
  Pass enter(Cost cost = {});

  // How many wait for a place now.
  [[nodiscard]] size_t waiting();

 private:
  struct Waiter {
    uint64_t rank = 0;  // declared pixels, else bytes
    bool small = false;
    unsigned passedOver = 0;
    bool admitted = false;
    bool smallPlace = false;
  };
  // Gives free places to waiters, in the order above. Called under mu_.
  void admit();

  std::mutex mu_;
  std::condition_variable cv_;
  unsigned free_;
  unsigned smallFree_ = 1;
  std::list<Waiter*> waiting_;
};

}  // namespace parlix
