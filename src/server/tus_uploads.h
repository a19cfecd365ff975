#pragma once
// The resumable uploads the server knows: created here, or read back from
// the save folder when a client asks for one that a previous run staged
// there. Each upload is used by one request at a time: a request claims it
// and gives it back, and a second request meanwhile is told that it is busy,
// so the bytes of two requests never interleave.
//
// An upload expires kTusLifetime after its creation: from then on it
// answers "expired" once and is removed (files included) whenever it is
// looked at or a new upload is created; uploads of the save folder are also
// swept when the server starts.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"
#include "server/tus_staging.h"

namespace parlix {

inline constexpr std::time_t kTusLifetime = std::time_t{24} * 60 * 60;

class TusUploads {
 public:
  using Clock = std::function<std::time_t()>;

  TusUploads();

  // Replaces the clock (the system's by default); tests move time on.
  void setClock(Clock clock);
  [[nodiscard]] std::time_t now() const;

  // Stages a new upload in dir under a fresh random id; fails when its files
  // cannot be created. The upload is returned claimed.
  Result<TusUploadInfo> create(const std::string& dir, std::string metadata, uint64_t length);

  enum class Lookup {
    found,     // claimed (by claim) or just looked at (by find)
    unknown,   // never was, or gone
    expired,   // past its expiry: its files were removed just now
    busy,      // another request holds it (claim only)
    finished,  // stored already; info still tells its length
  };
  struct Found {
    Lookup lookup = Lookup::unknown;
    TusUploadInfo info;
  };

  // Looks the upload up, in memory or else staged in dir (the current save
  // folder), without claiming it.
  Found find(const std::string& id, const std::string& dir);
  // As find, and claims a found upload for the calling request.
  Found claim(const std::string& id, const std::string& dir);
  // Gives a claimed upload back.
  void release(const std::string& id);
  // A claimed upload was stored: it is remembered as finished until it
  // would have expired, so that a client that missed the answer learns that
  // nothing is left to send.
  void finish(const std::string& id);
  // Forgets a claimed upload whose files are gone (terminated, or failed to
  // store).
  void forget(const std::string& id);

  // Reads back the uploads staged in dir after removing the expired ones.
  void sweepFolder(const std::string& dir);

 private:
  struct Entry {
    TusUploadInfo info;
    bool busy = false;
    bool finished = false;
  };
  Found lookup(const std::string& id, const std::string& dir, bool claimIt);
  // Removes every expired entry that no request holds. Called under mu_.
  void dropExpired(std::time_t now);

  mutable std::mutex mu_;
  Clock clock_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace parlix
