/*
 * Moves an image's rows from a producer to a consumer in bands, and runs the producer on its own
 * thread so that both overlap. BandRing keeps kBands bands in one buffer used as a ring. The
 * producer fills the band at filled_ mod 4 while fewer than 4 are ahead, and the consumer takes
 * them in order; both wait on one condition variable. A producer error stops it and lets the
 * consumer drain the filled bands, while a consumer error cancels the producer. If no thread can
 * start, bands are filled and consumed in turn on the calling thread.
 */
#include "imagecompress/row_pipe.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace parlix {
namespace {

constexpr uint32_t kBands = 4;
// About 128 KiB per band, at least 16 rows (one row of 4:2:0 JPEG blocks).
constexpr size_t kBandBytes = size_t{128} << 10;

uint32_t bandRowsFor(uint32_t height, size_t rowBytes) {
  // Examples: 3000-byte rows give 131072 / 3000 = 43 rows per band, 20000-byte rows give 16, and
  // 100-byte rows are capped at 256.
  size_t rows = std::clamp<size_t>(kBandBytes / std::max<size_t>(rowBytes, 1), 16, 256);
  return static_cast<uint32_t>(std::min<size_t>(rows, height));
}

// Fills one band with `rows` rows, calling produce as often as needed.
Status fillBand(const RowProducer& produce, uint8_t* band, size_t rowBytes, uint32_t rows) {
  uint32_t done = 0;
  while (done < rows) {
    auto n = produce(band + done * rowBytes, rows - done);
    if (!n) return n.error();
    // A producer returning zero would loop for ever, and one returning too many would overrun the
    // band.
    if (*n == 0 || *n > rows - done) return Error("decoder returned a wrong number of rows");
    done += *n;
  }
  return {};
}

class BandRing {
 public:
  BandRing(uint32_t height, size_t rowBytes)
      : height_(height), rowBytes_(rowBytes), bandRows_(bandRowsFor(height, rowBytes)) {
    memory_.resize(size_t{kBands} * bandRows_ * rowBytes_);
  }

  // Producer thread.
  void produce(const RowProducer& produce) {
    for (uint32_t first = 0; first < height_; first += bandRows_) {
      uint32_t rows = std::min(bandRows_, height_ - first);
      uint64_t index = 0;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return cancelled_ || filled_ - consumed_ < kBands; });
        if (cancelled_) return;
        // The index is taken under the lock, but the band is filled outside it. The consumer does
        // not touch that band until filled_ counts it.
        index = filled_;
      }
      Status st = fillBand(produce, band(index), rowBytes_, rows);
      std::lock_guard lock(mu_);
      if (!st.ok()) {
        producerError_ = std::move(st);
        producerDone_ = true;
        cv_.notify_all();
        return;
      }
      filled_++;
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    producerDone_ = true;
    cv_.notify_all();
  }

  // Consumer, on the calling thread. Returns the consumer's error.
  Status consume(const RowConsumer& consume) {
    for (uint32_t first = 0; first < height_; first += bandRows_) {
      uint32_t rows = std::min(bandRows_, height_ - first);
      uint64_t index = 0;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return producerDone_ || filled_ > consumed_; });
        if (filled_ == consumed_) return {};  // the producer failed; it reports that
        index = consumed_;
      }
      Status st = consume(band(index), rows);
      std::lock_guard lock(mu_);
      if (!st.ok()) {
        // Sets the cancel flag and wakes the producer, which may be waiting for a free band, so
        // that it returns and the join in pipeRows can finish.
        cancelled_ = true;
        cv_.notify_all();
        return st;
      }
      consumed_++;
      cv_.notify_all();
    }
    return {};
  }

  Status takeProducerError() {
    std::lock_guard lock(mu_);
    return std::move(producerError_);
  }

 private:
  // Band index 5 reuses slot 1, whose previous contents the consumer has already finished with.
  uint8_t* band(uint64_t index) { return memory_.data() + (index % kBands) * bandRows_ * rowBytes_; }

  const uint32_t height_;
  const size_t rowBytes_;
  const uint32_t bandRows_;
  std::vector<uint8_t> memory_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t filled_ = 0;    // bands the producer has filled
  uint64_t consumed_ = 0;  // bands the consumer has finished with
  bool producerDone_ = false;
  bool cancelled_ = false;
  Status producerError_;
};

// Uses a single band. The outcome puts a producer error first and a consumer error second, the
// same order pipeRows uses.
PipeOutcome pipeOnOneThread(uint32_t height, size_t rowBytes, const RowProducer& produce, const RowConsumer& consume) {
  uint32_t bandRows = bandRowsFor(height, rowBytes);
  std::vector<uint8_t> band(size_t{bandRows} * rowBytes);
  for (uint32_t first = 0; first < height; first += bandRows) {
    uint32_t rows = std::min(bandRows, height - first);
    if (Status st = fillBand(produce, band.data(), rowBytes, rows); !st.ok()) return {std::move(st), {}};
    if (Status st = consume(band.data(), rows); !st.ok()) return {{}, std::move(st)};
  }
  return {};
}

}  // namespace

PipeOutcome pipeRows(uint32_t height, size_t rowBytes, const RowProducer& produce, const RowConsumer& consume) {
  if (height == 0) return {};
  BandRing ring(height, rowBytes);
  std::thread producer;
  try {
    // The thread holds ring and the callbacks by reference, so the join below must come before
    // they go out of scope.
    producer = std::thread([&] { ring.produce(produce); });
  } catch (const std::system_error&) {
    return pipeOnOneThread(height, rowBytes, produce, consume);
  }
  Status consumed = ring.consume(consume);
  // Joining first makes sure the producer error is final before it is taken.
  producer.join();
  return {ring.takeProducerError(), std::move(consumed)};
}

}  // namespace parlix
