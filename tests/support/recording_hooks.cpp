/*
 * Turns this object into ServerHooks whose lambdas capture this. They read the settings and append
 * each reported event to its own vector, all under mu_. The accessors copy a vector out under the
 * same lock, so tests can inspect it while connection threads keep reporting. waitForProgress
 * polls those copies until one matches or a minute passes.
 */
#include "support/recording_hooks.h"

#include <chrono>
#include <thread>
#include <utility>

namespace parlix::test {

RecordingHooks::RecordingHooks(ServerSettings settings) : settings_(std::move(settings)) {}

ServerHooks RecordingHooks::hooks() {
  return ServerHooks{
      .settings = [this] { return settings(); },
      .stored =
          [this](const UploadRecord& record) {
            // The callback is copied under the lock but run after the lock is released, so
            // onStored_ can call back into this object without deadlocking on the non-recursive
            // mu_.
            std::function<void(const UploadRecord&)> run;
            {
              std::lock_guard lock(mu_);
              stored_.push_back(record);
              run = onStored_;
            }
            if (run) run(record);
          },
      .failed =
          [this](const UploadFailure& failure) {
            std::lock_guard lock(mu_);
            failures_.push_back(failure);
          },
      .progress =
          [this](const UploadProgress& progress) {
            std::lock_guard lock(mu_);
            progress_.push_back(progress);
          },
      .refused =
          [this](const UploadRefusal& refusal) {
            std::lock_guard lock(mu_);
            refusals_.push_back(refusal);
          },
  };
}

ServerSettings RecordingHooks::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void RecordingHooks::changeSettings(const std::function<void(ServerSettings&)>& change) {
  std::lock_guard lock(mu_);
  // change runs while mu_ is held, so it must not call other members of this object, which would
  // lock mu_ again.
  change(settings_);
}

std::vector<UploadRecord> RecordingHooks::stored() const {
  std::lock_guard lock(mu_);
  return stored_;
}

std::vector<UploadFailure> RecordingHooks::failures() const {
  std::lock_guard lock(mu_);
  return failures_;
}

std::vector<UploadFailure> RecordingHooks::takeFailures() {
  std::lock_guard lock(mu_);
  // std::exchange leaves failures_ empty, so the next call returns only failures reported after
  // this one.
  return std::exchange(failures_, {});
}

std::vector<UploadRefusal> RecordingHooks::refusals() const {
  std::lock_guard lock(mu_);
  return refusals_;
}

std::vector<UploadProgress> RecordingHooks::progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

bool RecordingHooks::waitForProgress(const std::function<bool(const UploadProgress&)>& match) const {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    // Each pass rescans the whole list, so a report that arrived before the wait began also ends
    // it.
    for (const UploadProgress& p : progress()) {
      if (match(p)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void RecordingHooks::onStored(std::function<void(const UploadRecord&)> run) {
  std::lock_guard lock(mu_);
  onStored_ = std::move(run);
}

}  // namespace parlix::test
