/*
 * Paces an upload's progress reports. The constructor sends the first one at once as receiving,
 * and advance records the byte count but sends only on a new file name or after kInterval. end
 * sends one last report, and the destructor ends as done if nothing did. remoteIpOf and phaseName
 * supply texts for these reports.
 */
#include "server/upload_progress.h"

#include <utility>

namespace parlix {

std::string remoteIpOf(std::string_view peer) {
  if (!peer.empty() && peer.front() == '[') {
    const size_t close = peer.find(']');
    // "[::1]:8080" gives "::1"; an opening bracket without a closing one falls through to the
    // colon search.
    if (close != std::string_view::npos) return std::string(peer.substr(1, close - 1));
  }
  const size_t colon = peer.rfind(':');
  // More than one colon without brackets: an IPv6 address without a port.
  if (colon == std::string_view::npos || peer.find(':') != colon) return std::string(peer);
  return std::string(peer.substr(0, colon));
}

std::string_view phaseName(UploadProgress::Phase phase) {
  switch (phase) {
    case UploadProgress::Phase::receiving:
      return "receiving";
    case UploadProgress::Phase::done:
      return "done";
    case UploadProgress::Phase::paused:
      return "paused";
  }
  return "done";
}

ProgressReporter::ProgressReporter(Report report, UploadProgress start, std::function<Clock::time_point()> now)
    : report_(std::move(report)), state_(std::move(start)), now_(std::move(now)) {
  state_.phase = UploadProgress::Phase::receiving;
  send();
}

ProgressReporter::~ProgressReporter() { end(UploadProgress::Phase::done); }

void ProgressReporter::advance(uint64_t received, std::string_view fileName) {
  if (ended_) return;
  state_.received = received;
  const bool newFile = !fileName.empty() && fileName != state_.fileName;
  if (newFile) state_.fileName = std::string(fileName);
  if (newFile || now_() - last_ >= kInterval) send();
}

void ProgressReporter::end(UploadProgress::Phase phase) {
  if (ended_) return;
  ended_ = true;
  state_.phase = phase;
  send();
}

void ProgressReporter::send() {
  last_ = now_();
  if (report_) report_(state_);
}

}  // namespace parlix
