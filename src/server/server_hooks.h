#pragma once
// What the upload server needs from whoever runs it: a copy of the settings
// as they are at the moment of asking, and somewhere to report each stored
// file and each file that could not be stored. The server holds no settings
// and no history of its own.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.h"
#include "server/upload_failure.h"
#include "server/upload_progress.h"
#include "server/upload_record.h"
#include "server/upload_refusal.h"

namespace parlix {

// How images are recompressed before saving.
struct CompressSettings {
  bool compressImages = false;
  int64_t imageQuality = 0;
  bool keepOriginal = false;
  // HEIC/HEIF photos are converted to JPEG at imageQuality (whether or not
  // compressImages is on).
  bool convertHeic = false;

  bool operator==(const CompressSettings&) const = default;
};

// The settings the server reads, copied at one moment.
struct ServerSettings {
  std::string saveDir;
  // The page language put into the upload address ("ja" or "en").
  std::string lang;
  CompressSettings compress;
  // The address or interface name the user chose; "" for the best one.
  std::string address{};
  // The port to ask for first; 0 for any free port.
  int port = 0;
  // The key every upload must carry, also put into the upload address;
  // "" when uploads need none.
  std::string accessKey{};
};

// A file of an upload that was not stored, or a whole upload that failed
// before any file could be stored (then fileName is empty when no name of
// its files is known).
struct UploadFailure {
  std::string fileName;  // the cleaned name of the file
  UploadFailureReason reason = UploadFailureReason::saveFailed;
  Error error;
};

struct ServerHooks {
  // A fresh copy of the settings; called at the start of each upload (the
  // save folder), once its body has arrived (the compression settings), and
  // for each upload address.
  std::function<ServerSettings()> settings;
  // Called once for each stored file, in the order the files were stored,
  // on the thread of the request.
  std::function<void(const UploadRecord&)> stored;
  // Called once for each file that was not stored, after it was logged, and
  // once for an upload refused as a whole (its body could not be read or
  // parsed, or the save folder could not be created).
  std::function<void(const UploadFailure&)> failed;
  // Called while an upload's bytes arrive (a few times a second at most)
  // and once when its request ends, on the thread of the request; may be
  // empty.
  std::function<void(const UploadProgress&)> progress{};
  // Called for each upload refused for a missing key or as cross-site, on
  // the thread of the request; may be empty.
  std::function<void(const UploadRefusal&)> refused{};
};

}  // namespace parlix
