/*
 * Keeps the known resumable uploads in a map keyed by id and guarded by mu_, and hands out claims
 * so that only one request at a time writes an upload's bytes. A claim pairs the entry's shared
 * State with the generation it was issued at. newClaim bumps that generation, so every older claim
 * fails holds and writeIfHeld from then on. A request gets a claim from create or claim, writes
 * through writeIfHeld while calling noteProgress, and ends with release, or with beginStoring
 * followed by finish or forget. Entries staged by an earlier run are read back from disk on first
 * lookup or by sweepFolder.
 */
#include "server/tus_uploads.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "platform/random_key.h"
#include "server/tus_metadata.h"

namespace parlix {

// Shared by an entry and every claim issued for it. generation counts the claims issued, and
// lastProgress holds raw steady_clock ticks so that it fits in an atomic.
struct TusUploads::Claim::State {
  std::mutex writeMu;  // held while a claim writes, and by a takeover
  std::atomic<uint64_t> generation{0};
  std::atomic<std::chrono::steady_clock::rep> lastProgress{0};
};

bool TusUploads::Claim::writeIfHeld(const std::function<void()>& write) const {
  if (!state_) return false;
  std::lock_guard lock(state_->writeMu);
  // Comparing under writeMu means a takeover in newClaim either ends before this check, so the
  // write is refused, or waits until write returns.
  if (state_->generation != generation_) return false;
  write();
  return true;
}

void TusUploads::Claim::noteProgress() const {
  // lookup rebuilds a time_point from these ticks to measure how long the holder has been idle.
  if (state_) state_->lastProgress = std::chrono::steady_clock::now().time_since_epoch().count();
}

TusUploads::Claim TusUploads::newClaim(Entry& e) {
  // Reusing the entry's existing State is what lets an earlier claim see the bumped generation.
  if (!e.claim) e.claim = std::make_shared<Claim::State>();
  Claim c;
  c.state_ = e.claim;
  {
    // Waits for a write of the request taken over to end; it writes nothing after.
    std::lock_guard lock(e.claim->writeMu);
    // Example: a stalled request holds generation 3; a takeover makes it 4, and the stale claim's
    // writeIfHeld then compares 3 with 4 and returns false.
    c.generation_ = ++e.claim->generation;
  }
  // The new holder starts with a fresh idle time, so it gets a full takeoverAfter_ before it can
  // be taken over itself.
  c.noteProgress();
  e.busy = true;
  e.storing = false;
  return c;
}

bool TusUploads::holds(const Entry& e, const Claim& claim) {
  // Requiring busy means that once the upload is released, a leftover claim can no longer store,
  // finish or forget it.
  return e.busy && e.claim && claim.state_ == e.claim && e.claim->generation == claim.generation_;
}

TusUploads::Entry TusUploads::readBack(TusUploadInfo info) {
  Entry e;
  // A non-empty storedAs in the staged description is the only sign of a stored upload.
  e.finished = !info.storedAs.empty();
  e.storedName = info.storedAs;
  e.info = std::move(info);
  return e;
}

TusUploads::TusUploads(TusOptions options)
    : clock_(options.clock ? std::move(options.clock) : Clock([] { return std::time(nullptr); })),
      takeoverAfter_(options.takeoverAfter),
      maxUploads_(options.maxUploads),
      maxPerClient_(options.maxPerClient) {}

std::time_t TusUploads::now() const {
  std::lock_guard lock(mu_);
  return clock_();
}

bool TusUploads::longEmpty(Entry& e, std::time_t now) {
  // Returns early, without touching the disk, for finished entries, for entries already known to
  // have bytes, and for entries younger than kTusEmptyLifetime.
  if (e.finished || e.gotBytes || now < e.info.created + kTusEmptyLifetime) return false;
  // Looked at once it is old enough; an upload that has bytes stays so.
  Result<uint64_t> offset = tusOffset(e.info);
  if (offset && *offset > 0) e.gotBytes = true;
  // When tusOffset fails, the upload is not treated as empty, so it is not dropped here.
  return offset && *offset == 0;
}

void TusUploads::dropExpired(std::time_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    // Example: created at 1000, it expires at 87400, and it counts as expired already at 87400.
    const bool expired = now >= e.info.expires;
    // A busy entry stays even when expired, because a request is still writing or storing it.
    if (!e.busy && (expired || longEmpty(e, now))) {
      if (!e.finished) {
        logf("Removed the unfinished upload {} ({})", e.info.id, expired ? "expired" : "nothing received in an hour");
      }
      // A stored upload's description goes with it.
      removeTusStaging(e.info.dir, e.info.id);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

TusUploads::Room TusUploads::makeRoom(const std::string& client) {
  std::lock_guard lock(mu_);
  dropExpired(clock_());
  if (!client.empty()) {
    const auto held = std::count_if(entries_.begin(), entries_.end(), [&client](const auto& kv) {
      return !kv.second.finished && kv.second.client == client;
    });
    // Only unfinished entries created by this client count, and an empty client skips this check.
    // With maxPerClient_ 64 and 64 such entries, the answer is clientFull before anything is
    // evicted.
    if (static_cast<size_t>(held) >= maxPerClient_) return Room::clientFull;
  }
  // Evicts finished entries, oldest created first, until the count is below maxUploads_; when only
  // unfinished entries remain, it gives up with full.
  while (entries_.size() >= maxUploads_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.finished && (oldest == entries_.end() || it->second.info.created < oldest->second.info.created)) {
        oldest = it;
      }
    }
    if (oldest == entries_.end()) return Room::full;
    entries_.erase(oldest);
  }
  return Room::made;
}

Result<TusUploads::Created> TusUploads::create(const std::string& dir, std::string metadata, uint64_t length,
                                               const std::string& client) {
  Result<std::string> id = randomKey128();
  if (!id) return id.error().wrap("failed to create upload id");
  TusUploadInfo info;
  info.id = *id;
  info.dir = dir;
  info.metadata = std::move(metadata);
  info.length = length;
  {
    // The lock is held only to read the clock and drop expired entries, so creating the staging
    // files below does not block other requests.
    std::lock_guard lock(mu_);
    info.created = clock_();
    dropExpired(info.created);
  }
  info.expires = info.created + kTusLifetime;
  if (Status s = createTusStaging(info); !s.ok()) return s.error().wrap("failed to stage upload");
  std::lock_guard lock(mu_);
  // The id is fresh, so this inserts a default entry; newClaim then marks it busy, and create
  // returns it already claimed.
  Entry& e = entries_[info.id];
  e.info = info;
  e.client = client;
  Claim claim = newClaim(e);
  return Created{std::move(info), std::move(claim)};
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
    // try_emplace keeps any entry another thread inserted during the read, and discards the copy
    // just read.
    it = entries_.try_emplace(id, readBack(std::move(*staged))).first;
  }
  Entry& e = it->second;
  if (!e.busy && clock_() >= e.info.expires) {
    // A finished upload past expiry answers unknown, and an unfinished one answers expired. Either
    // way its files and entry go now, so a later lookup finds nothing.
    Found out{e.finished ? Lookup::unknown : Lookup::expired, e.info, {}, {}};
    if (!e.finished) logf("Removed the unfinished upload {} (expired)", id);
    removeTusStaging(e.info.dir, e.info.id);
    entries_.erase(it);
    return out;
  }
  if (e.finished) return Found{Lookup::finished, e.info, {}, e.storedName};
  if (e.busy && e.storing) {
    // Every byte is here and the file is being stored: nobody may take the
    // upload over while its file moves.
    return Found{claimIt ? Lookup::busy : Lookup::storing, e.info, {}, {}};
  }
  // find never claims, so it does not check whether the holder has gone idle.
  if (!claimIt) return Found{Lookup::found, e.info, {}, {}};
  if (e.busy) {
    const auto idle = std::chrono::steady_clock::now() -
                      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(e.claim->lastProgress));
    // Example: with takeoverAfter_ at 5 s, a holder that last received bytes 3 s ago keeps the
    // upload; at 7 s a new request takes it over and the log says 7.
    if (idle < takeoverAfter_) return Found{Lookup::busy, e.info, {}, {}};
    logf("Resumable upload {}: a new request takes over from one that has received nothing for {} s", id,
         std::chrono::duration_cast<std::chrono::seconds>(idle).count());
  }
  return Found{Lookup::found, e.info, newClaim(e), {}};
}

TusUploads::Found TusUploads::find(const std::string& id, const std::string& dir) { return lookup(id, dir, false); }
TusUploads::Found TusUploads::claim(const std::string& id, const std::string& dir) { return lookup(id, dir, true); }

void TusUploads::release(const std::string& id, const Claim& claim) {
  std::lock_guard lock(mu_);
  // A stale claim, or one for an erased entry, changes nothing.
  if (auto it = entries_.find(id); it != entries_.end() && holds(it->second, claim)) {
    it->second.busy = false;
    it->second.storing = false;
  }
}

bool TusUploads::beginStoring(const std::string& id, const Claim& claim) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || !holds(it->second, claim)) return false;
  // While storing is set, lookup refuses any takeover, even after the holder has gone idle.
  it->second.storing = true;
  return true;
}

void TusUploads::finish(const std::string& id, const Claim& claim, std::string storedName) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end() && holds(it->second, claim)) {
    it->second.busy = false;
    it->second.storing = false;
    it->second.finished = true;
    // The entry stays until expiry, so that later lookups answer finished with this name.
    it->second.storedName = std::move(storedName);
  }
}

void TusUploads::forget(const std::string& id, const Claim& claim) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end() && holds(it->second, claim)) entries_.erase(it);
}

void TusUploads::forgetFinished(const std::string& id) {
  std::lock_guard lock(mu_);
  // Needs no claim, and ignores entries that are not finished.
  if (auto it = entries_.find(id); it != entries_.end() && it->second.finished) {
    removeTusStaging(it->second.info.dir, id);
    entries_.erase(it);
  }
}

std::vector<TusUploads::Unfinished> TusUploads::unfinished(const std::string& dir) {
  std::vector<Unfinished> out;
  // One timestamp is taken for the whole pass, so each upload is judged against the same moment.
  const std::time_t now = this->now();
  for (const std::string& id : stagedTusUploads(dir)) {
    TusUploadInfo info;
    bool busy = false;
    {
      std::lock_guard lock(mu_);
      // An entry held under another folder is ignored here, and its upload is read from dir's
      // staging instead.
      if (auto it = entries_.find(id); it != entries_.end() && it->second.info.dir == dir) {
        // continue leaves the locked block, so the lock is released before the next id.
        if (it->second.finished || it->second.storing) continue;
        info = it->second.info;
        busy = it->second.busy;
      }
    }
    // An empty id means no entry of this folder was found in memory.
    if (info.id.empty()) {
      // Staged by an earlier run and not looked at yet.
      Result<TusUploadInfo> staged = readTusStaging(dir, id);
      if (!staged) continue;
      info = std::move(*staged);
    }
    if (!info.storedAs.empty() || now >= info.expires) continue;
    Result<uint64_t> received = tusOffset(info);
    if (!received) continue;  // its data went meanwhile
    auto metadata = parseUploadMetadata(info.metadata);
    out.push_back(Unfinished{
        .id = id,
        .fileName = metadata ? metadataFileName(*metadata) : std::string(),
        .received = *received,
        .length = info.length,
        .created = info.created,
        .busy = busy,
    });
  }
  std::sort(out.begin(), out.end(), [](const Unfinished& a, const Unfinished& b) {
    // Ties on created are broken by id, so the order is the same from one call to the next.
    return a.created != b.created ? a.created < b.created : a.id < b.id;
  });
  return out;
}

std::vector<std::string> TusUploads::sweepFolder(const std::string& dir) {
  const std::time_t now = this->now();
  const std::vector<std::string> kept = sweepTusStaging(dir, now);
  std::vector<std::string> read;
  size_t unfinished = 0;
  for (const std::string& id : kept) {
    Result<TusUploadInfo> info = readTusStaging(dir, id);
    if (!info) continue;
    // Counted from the description on disk, before the long-empty check below takes back the ones
    // it removes.
    if (info->storedAs.empty()) ++unfinished;
    std::lock_guard lock(mu_);
    // An entry already in memory is kept, and the long-empty check runs on it rather than on the
    // copy just read.
    Entry& e = entries_.try_emplace(id, readBack(std::move(*info))).first->second;
    if (!e.busy && longEmpty(e, now)) {
      logf("Removed the unfinished upload {} (nothing received in an hour)", id);
      removeTusStaging(e.info.dir, e.info.id);
      entries_.erase(id);
      --unfinished;
      continue;
    }
    read.push_back(id);
  }
  if (unfinished > 0) logf("Found {} unfinished upload(s) in {}", unfinished, dir);
  return read;
}

}  // namespace parlix
