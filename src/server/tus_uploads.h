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
// swept when the server starts. An upload that has received no byte
// kTusEmptyLifetime after its creation is removed the same way (also one
// read back at the start): creating uploads costs a client nothing, and
// empty ones would otherwise hold their places for a day.
//
// At most maxUploads uploads are held, and at most maxPerClient unfinished
// ones created by one client address, so that one client cannot take every
// place.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "server/tus_staging.h"

namespace parlix {

inline constexpr std::time_t kTusLifetime = std::time_t{24} * 60 * 60;
// How many uploads, unfinished and finished, are held at most: each holds
// its Upload-Metadata in memory for up to a day.
inline constexpr size_t kTusMaxUploads = 4096;
// How long a claim's request may go without receiving a byte before another
// request may take the upload over.
inline constexpr std::chrono::milliseconds kTusTakeoverAfter{std::chrono::seconds(5)};
// How long an upload that has received nothing is kept.
inline constexpr std::time_t kTusEmptyLifetime = std::time_t{60} * 60;
// How many unfinished uploads one client address may hold.
inline constexpr size_t kTusMaxPerClient = 64;

struct TusOptions {
  // The clock of the uploads' expiry; empty for the system's.
  std::function<std::time_t()> clock;
  std::chrono::milliseconds takeoverAfter = kTusTakeoverAfter;
  size_t maxUploads = kTusMaxUploads;
  size_t maxPerClient = kTusMaxPerClient;
};

class TusUploads {
 public:
  using Clock = std::function<std::time_t()>;

  explicit TusUploads(TusOptions options = {});

  [[nodiscard]] std::time_t now() const;

  // The right of one request to write an upload's bytes.
  class Claim {
   public:
    Claim() = default;
    // Runs write (which appends bytes to the data file) unless the claim was
    // taken over meanwhile; false then. A takeover waits for a write in
    // progress to end, so the old and the new request never write at once.
    bool writeIfHeld(const std::function<void()>& write) const;
    // Notes that the request received bytes just now.
    void noteProgress() const;

   private:
    friend class TusUploads;
    struct State;
    std::shared_ptr<State> state_;
    uint64_t generation_ = 0;
  };

  // Stages a new upload in dir under a fresh random id; fails when its files
  // cannot be created. The upload is returned claimed.
  struct Created {
    TusUploadInfo info;
    Claim claim;
  };
  // client is the address of the client that creates it.
  Result<Created> create(const std::string& dir, std::string metadata, uint64_t length, const std::string& client = {});
  // Makes room for one more upload of client before create: drops the
  // expired and the long empty ones and, at the limit, forgets the finished
  // ones created first.
  enum class Room {
    made,
    full,        // the limit is reached by unfinished uploads alone
    clientFull,  // the client holds maxPerClient unfinished uploads
  };
  Room makeRoom(const std::string& client = {});

  enum class Lookup {
    found,     // claimed (by claim) or just looked at (by find)
    unknown,   // never was, or gone
    expired,   // past its expiry: its files were removed just now
    busy,      // another request holds it (claim only)
    finished,  // stored already; info still tells its length
    storing,   // whole, and its file is being stored right now (find only)
  };
  struct Found {
    Lookup lookup = Lookup::unknown;
    TusUploadInfo info;
    Claim claim;             // held when claim found it
    std::string storedName;  // the name a finished upload was stored under
  };

  // Looks the upload up, in memory or else staged in dir (the current save
  // folder), without claiming it.
  Found find(const std::string& id, const std::string& dir);
  // As find, and claims a found upload for the calling request.
  Found claim(const std::string& id, const std::string& dir);
  // Each of these does nothing when the claim was taken over meanwhile.
  // Gives a claimed upload back.
  void release(const std::string& id, const Claim& claim);
  // A claimed upload is whole and is being stored: until finish or forget no
  // request takes it over (its staging file moves away meanwhile), claim
  // tells it busy and find tells it storing. False when the claim was taken
  // over meanwhile.
  bool beginStoring(const std::string& id, const Claim& claim);
  // A claimed upload was stored: it is remembered as finished until it
  // would have expired (its description in the folder says so too, across
  // restarts; see tus_staging.h), so that a client that missed the answer learns that
  // nothing is left to send, and under which name the file was stored.
  void finish(const std::string& id, const Claim& claim, std::string storedName);
  // Forgets a claimed upload whose files are gone (terminated, or its bytes
  // lost; a store that failed with its bytes still there gives it back).
  void forget(const std::string& id, const Claim& claim);
  // Forgets a finished upload, and its description in its folder.
  void forgetFinished(const std::string& id);

  // An upload of a folder that has not arrived whole, as the window lists it.
  struct Unfinished {
    std::string id;
    std::string fileName;  // from its Upload-Metadata; "" when none
    uint64_t received = 0;
    uint64_t length = 0;
    std::time_t created = 0;
    bool busy = false;  // a request is sending its bytes right now
  };
  // The unfinished uploads staged in dir, oldest first: stored ones (whose
  // description stays until expiry) and expired ones are left out.
  std::vector<Unfinished> unfinished(const std::string& dir);

  // Reads back the uploads staged in dir after removing the expired ones;
  // returns the ids read back.
  std::vector<std::string> sweepFolder(const std::string& dir);

 private:
  struct Entry {
    TusUploadInfo info;
    bool busy = false;
    bool finished = false;
    bool storing = false;                 // busy storing the whole file
    std::string storedName;               // set when finished
    std::shared_ptr<Claim::State> claim;  // set while busy
    std::string client;                   // who created it; "" when read back from the folder
    bool gotBytes = false;                // known to have received bytes (else looked at when old)
  };
  // A new claim on e. Called under mu_.
  static Claim newClaim(Entry& e);
  // True when claim is e's current one. Called under mu_.
  static bool holds(const Entry& e, const Claim& claim);
  Found lookup(const std::string& id, const std::string& dir, bool claimIt);
  // The entry of an upload read back from its folder: finished when its
  // description says where it was stored.
  static Entry readBack(TusUploadInfo info);
  // Removes every expired entry that no request holds. Called under mu_.
  void dropExpired(std::time_t now);
  // True when e is unfinished and has received nothing for kTusEmptyLifetime.
  // Called under mu_.
  static bool longEmpty(Entry& e, std::time_t now);

  mutable std::mutex mu_;
  const Clock clock_;
  const std::chrono::milliseconds takeoverAfter_;
  const size_t maxUploads_;
  const size_t maxPerClient_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace parlix
