#include "core/incoming.h"

#include <string>
#include <utility>

#include "core/device_label.h"

namespace parlix {
namespace {

// Below this span the bytes still in buffers make any speed look too high.
constexpr auto kLeastSpan = std::chrono::milliseconds(500);

}  // namespace

json::Value toJson(const IncomingRow& row) {
  return std::map<std::string, json::Value>{
      {"bytesPerSecond", json::Value(static_cast<int64_t>(row.bytesPerSecond))},
      {"device", json::Value(row.device)},
      {"fileName", json::Value(row.fileName)},
      {"id", json::Value(row.id)},
      {"ip", json::Value(row.ip)},
      {"phase", json::Value(std::string(phaseName(row.phase)))},
      {"received", json::Value(static_cast<int64_t>(row.received))},
      {"secondsLeft", json::Value(row.secondsLeft)},
      {"total", json::Value(static_cast<int64_t>(row.total))},
  };
}

IncomingUploads::Update IncomingUploads::update(const UploadProgress& progress, Clock::time_point now) {
  std::lock_guard lock(mu_);
  Update out;
  IncomingRow& row = out.row;
  row.id = progress.id;
  row.received = progress.received;
  row.total = progress.total;
  row.phase = progress.phase;

  auto found = uploads_.find(progress.id);
  if (found == uploads_.end()) {
    if (progress.phase == UploadProgress::Phase::done && progress.userAgent.empty() && progress.remoteIp.empty()) {
      // The end of an upload never seen here (called off while idle).
      return {};
    }
    Tracked tracked;
    tracked.device = deviceLabel(progress.userAgent);
    tracked.ip = progress.remoteIp;
    tracked.phone = tracked.ip + "\n" + tracked.device;
    found = uploads_.emplace(progress.id, std::move(tracked)).first;
  }
  Tracked& tracked = found->second;
  if (!progress.fileName.empty()) tracked.fileName = progress.fileName;
  row.fileName = tracked.fileName;
  row.device = tracked.device;
  row.ip = tracked.ip;

  // A request that starts again (a resume) counts its speed afresh: the
  // bytes that were here already did not arrive at this speed.
  std::deque<Sample>& samples = tracked.samples;
  if (!samples.empty() && (progress.received < samples.back().received || progress.resumedFrom == progress.received)) {
    samples.clear();
  }
  samples.push_back(Sample{now, progress.received});
  while (samples.size() > 2 && now - samples[1].at >= kSpeedWindow) samples.pop_front();
  const auto span = samples.back().at - samples.front().at;
  if (span >= kLeastSpan) {
    const double seconds = std::chrono::duration<double>(span).count();
    row.bytesPerSecond =
        static_cast<uint64_t>(static_cast<double>(samples.back().received - samples.front().received) / seconds);
  }
  if (row.bytesPerSecond > 0 && row.total >= row.received) {
    row.secondsLeft = static_cast<int64_t>((row.total - row.received + row.bytesPerSecond - 1) / row.bytesPerSecond);
  }

  Batch& batch = batches_[tracked.phone];
  switch (progress.phase) {
    case UploadProgress::Phase::receiving:
      batch.inFlight.insert(progress.id);
      return out;
    case UploadProgress::Phase::paused:
      batch.inFlight.erase(progress.id);
      samples.clear();
      break;
    case UploadProgress::Phase::done:
      batch.inFlight.erase(progress.id);
      if (progress.storedFiles > 0) {
        batch.stored += static_cast<int>(progress.storedFiles);
      } else {
        ++batch.failed;
      }
      break;
  }
  const std::string phone = tracked.phone;
  const std::string device = tracked.device;
  const std::string ip = tracked.ip;
  if (progress.phase == UploadProgress::Phase::done) uploads_.erase(found);
  if (batch.inFlight.empty()) {
    if (batch.stored + batch.failed > 0) out.batchEnd = BatchEnd{device, ip, batch.stored, batch.failed};
    batches_.erase(phone);
  }
  return out;
}

}  // namespace parlix
