#pragma once
// Progress of an upload while its bytes arrive, for whoever watches the
// server: which file, from which phone, how many bytes of how many. Each
// request that carries file bytes (a form's POST, a resumable upload's
// PATCH or creating POST) reports through a ProgressReporter, which passes
// on at most a few reports a second and always a last one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace parlix {

struct UploadProgress {
  enum class Phase {
    receiving,  // bytes are arriving
    done,       // the request ended; the file was stored or reported failed
    paused,     // the connection broke off; the phone may resume the upload
  };
  // Stays the same for an upload across its requests: the resumable
  // upload's id, or one made for a form's request.
  std::string id;
  // The file whose bytes arrive now ("" before a form's first file part).
  std::string fileName;
  // The phone's User-Agent header and its IP address (no port).
  std::string userAgent;
  std::string remoteIp;
  // Bytes of total that have arrived; total is 0 when unknown (a form sent
  // chunked).
  uint64_t received = 0;
  uint64_t total = 0;
  // Bytes that were here already when this request began (a resumed upload).
  uint64_t resumedFrom = 0;
  Phase phase = Phase::receiving;
  // With phase done: how many of the request's files were stored (the
  // others failed).
  size_t storedFiles = 0;
};

// The address part of "a.b.c.d:port" or "[v6]:port"; text without a port
// comes back as it is.
std::string remoteIpOf(std::string_view peer);

// The phase's name in events: "receiving", "done", "paused".
std::string_view phaseName(UploadProgress::Phase phase);

class ProgressReporter {
 public:
  using Clock = std::chrono::steady_clock;
  using Report = std::function<void(const UploadProgress&)>;
  // The least time between two reports of one upload while it arrives.
  static constexpr std::chrono::milliseconds kInterval{250};

  // Reports start at once (the upload shows as soon as it begins); report
  // may be empty, then nothing is reported.
  ProgressReporter(Report report, UploadProgress start, std::function<Clock::time_point()> now = Clock::now);
  // Ends as done unless end() was called.
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Bytes arrived: reported when kInterval has passed since the last report,
  // or when the file changed.
  void advance(uint64_t received, std::string_view fileName = {});
  // The last report, with phase; later calls do nothing.
  void end(UploadProgress::Phase phase);
  // How many files the request stored, for its last report.
  void setStored(size_t files) { state_.storedFiles = files; }

 private:
  void send();

  Report report_;
  UploadProgress state_;
  std::function<Clock::time_point()> now_;
  Clock::time_point last_;
  bool ended_ = false;
};

}  // namespace parlix
