#pragma once
// The uploads in flight as the window and the terminal show them: each
// progress report of the server becomes a row (file, phone, bytes of total,
// speed, time left), and the end of a phone's batch (nothing in flight from
// it any more) is noticed once.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/json.h"
#include "server/upload_progress.h"

namespace parlix {

struct IncomingRow {
  std::string id;
  std::string fileName;
  std::string device;  // deviceLabel of the User-Agent; may be ""
  std::string ip;
  uint64_t received = 0;
  uint64_t total = 0;  // 0 when unknown
  // Over the last few seconds of this upload; 0 until it can be told.
  uint64_t bytesPerSecond = 0;
  // -1 when it cannot be told.
  int64_t secondsLeft = -1;
  UploadProgress::Phase phase = UploadProgress::Phase::receiving;
};

// The "upload:progress" payload: bytesPerSecond, device, fileName, id, ip,
// phase, received, secondsLeft, total.
json::Value toJson(const IncomingRow& row);

// A phone has nothing in flight any more: what became of the uploads that
// ended since its batch began.
struct BatchEnd {
  std::string device;
  std::string ip;
  int stored = 0;  // files stored
  int failed = 0;  // uploads that stored nothing
};

class IncomingUploads {
 public:
  using Clock = std::chrono::steady_clock;
  // The span the speed is measured over.
  static constexpr std::chrono::seconds kSpeedWindow{3};

  struct Update {
    IncomingRow row;
    std::optional<BatchEnd> batchEnd;
  };
  // Thread-safe; reports of one upload come in order.
  Update update(const UploadProgress& progress, Clock::time_point now);

 private:
  struct Sample {
    Clock::time_point at;
    uint64_t received = 0;
  };
  struct Tracked {
    std::string phone;  // key of its batch
    std::string fileName;
    std::string device;
    std::string ip;
    std::deque<Sample> samples;
  };
  struct Batch {
    std::set<std::string> inFlight;
    int stored = 0;
    int failed = 0;
  };

  std::mutex mu_;
  std::map<std::string, Tracked> uploads_;
  std::map<std::string, Batch> batches_;
};

}  // namespace parlix
