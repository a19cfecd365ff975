#include "server/tus_uploads.h"

#include <utility>
#include <vector>

#include "platform/log.h"
#include "platform/random_key.h"

namespace parlix {

TusUploads::TusUploads() : clock_([] { return std::time(nullptr); }) {}

void TusUploads::setClock(Clock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

std::time_t TusUploads::now() const {
  std::lock_guard lock(mu_);
  return clock_();
}

void TusUploads::dropExpired(std::time_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    if (!e.busy && now >= e.info.expires) {
      if (!e.finished) {
        logf("Removed the unfinished upload {} (expired)", e.info.id);
        removeTusStaging(e.info.dir, e.info.id);
      }
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<TusUploadInfo> TusUploads::create(const std::string& dir, std::string metadata, uint64_t length) {
  Result<std::string> id = randomKey128();
  if (!id) return id.error().wrap("failed to create upload id");
  TusUploadInfo info;
  info.id = *id;
  info.dir = dir;
  info.metadata = std::move(metadata);
  info.length = length;
  {
    std::lock_guard lock(mu_);
    info.created = clock_();
    dropExpired(info.created);
  }
  info.expires = info.created + kTusLifetime;
  if (Status s = createTusStaging(info); !s.ok()) return s.error().wrap("failed to stage upload");
  std::lock_guard lock(mu_);
  entries_[info.id] = Entry{info, true, false};
  return info;
}

TusUploads::Found TusUploads::lookup(const std::string& id, const std::string& dir, bool claimIt) {
  if (!isTusUploadId(id)) return {};
  std::unique_lock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    // Staged by an earlier run (or before the save folder changed back).
    lock.unlock();
    Result<TusUploadInfo> staged = readTusStaging(dir, id);
    if (!staged) return {};
    lock.lock();
    it = entries_.try_emplace(id, Entry{std::move(*staged), false, false}).first;
  }
  Entry& e = it->second;
  if (!e.busy && clock_() >= e.info.expires) {
    Found out{e.finished ? Lookup::unknown : Lookup::expired, e.info};
    if (!e.finished) {
      logf("Removed the unfinished upload {} (expired)", id);
      removeTusStaging(e.info.dir, e.info.id);
    }
    entries_.erase(it);
    return out;
  }
  if (e.finished) return Found{Lookup::finished, e.info};
  if (claimIt) {
    if (e.busy) return Found{Lookup::busy, e.info};
    e.busy = true;
  }
  return Found{Lookup::found, e.info};
}

TusUploads::Found TusUploads::find(const std::string& id, const std::string& dir) { return lookup(id, dir, false); }
TusUploads::Found TusUploads::claim(const std::string& id, const std::string& dir) { return lookup(id, dir, true); }

void TusUploads::release(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.busy = false;
}

void TusUploads::finish(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    it->second.busy = false;
    it->second.finished = true;
  }
}

void TusUploads::forget(const std::string& id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

void TusUploads::sweepFolder(const std::string& dir) {
  const std::time_t now = this->now();
  const std::vector<std::string> kept = sweepTusStaging(dir, now);
  if (!kept.empty()) logf("Found {} unfinished upload(s) in {}", kept.size(), dir);
  for (const std::string& id : kept) {
    Result<TusUploadInfo> info = readTusStaging(dir, id);
    if (!info) continue;
    std::lock_guard lock(mu_);
    entries_.try_emplace(id, Entry{std::move(*info), false, false});
  }
}

}  // namespace parlix
