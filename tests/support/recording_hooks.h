#pragma once
// ServerHooks for tests: the settings they return can be changed at any
// time, and every stored file and every failure they are told of is kept.
// Safe while the server's connection threads call the hooks.
//
//   test::RecordingHooks host({.saveDir = tmp.file("save"), .lang = "en", .compress = {}});
//   FileServer server(host.hooks(), test::wlan());
//   host.changeSettings([](ServerSettings& s) { s.accessKey = "..."; });
//   EXPECT_EQ(host.stored().size(), 1U);

#include <functional>
#include <mutex>
#include <vector>

#include "server/server_hooks.h"

namespace parlix::test {

class RecordingHooks {
 public:
  explicit RecordingHooks(ServerSettings settings);
  RecordingHooks(const RecordingHooks&) = delete;
  RecordingHooks& operator=(const RecordingHooks&) = delete;

  // The hooks over this object, which must outlive every user of them.
  [[nodiscard]] ServerHooks hooks();

  // The settings the hooks return now.
  [[nodiscard]] ServerSettings settings() const;
  // Changes the settings the hooks return from now on.
  void changeSettings(const std::function<void(ServerSettings&)>& change);

  // The records of the stored files, in the order they were reported.
  [[nodiscard]] std::vector<UploadRecord> stored() const;
  // The failures reported, in order.
  [[nodiscard]] std::vector<UploadFailure> failures() const;
  // The failures reported since the last call, in order.
  std::vector<UploadFailure> takeFailures();

  // The refusals reported, in order.
  [[nodiscard]] std::vector<UploadRefusal> refusals() const;
  // The progress reports, in order.
  [[nodiscard]] std::vector<UploadProgress> progress() const;
  // Waits (a generous while) until a progress report matches; true when one did.
  bool waitForProgress(const std::function<bool(const UploadProgress&)>& match) const;

  // Runs on the reporting thread as each stored file is reported, after it
  // was recorded; it may call this object.
  void onStored(std::function<void(const UploadRecord&)> run);

 private:
  mutable std::mutex mu_;
  ServerSettings settings_;
  std::vector<UploadRecord> stored_;
  std::vector<UploadFailure> failures_;
  std::vector<UploadProgress> progress_;
  std::vector<UploadRefusal> refusals_;
  std::function<void(const UploadRecord&)> onStored_;
};

}  // namespace parlix::test
