#pragma once
// The files of a resumable upload while it arrives, hidden in the folder it
// is saved into (the same file system, so finishing it is a rename, never a
// copy):
//   .parlix-tus-<id>.upload  the bytes received so far (its size is the
//                            upload's offset)
//   .parlix-tus-<id>.json    what the upload is: its Upload-Metadata, length,
//                            creation and expiry times
// The names differ from the ".parlix-XXXXXX.part" files of single requests,
// so the start-up sweep of those leaves uploads in progress alone; a restart
// reads them back from here.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace parlix {

// The largest upload accepted (Tus-Max-Size).
inline constexpr uint64_t kTusMaxSize = uint64_t{2} * 1024 * 1024 * 1024;

struct TusUploadInfo {
  std::string id;        // 32 lower-case hex digits
  std::string dir;       // the folder it is staged in and stored into
  std::string metadata;  // the Upload-Metadata header as received ("" when none)
  uint64_t length = 0;   // Upload-Length
  std::time_t created = 0;
  std::time_t expires = 0;
};

// True for the form of an upload id: 32 lower-case hex digits.
bool isTusUploadId(std::string_view id);

std::string tusDataName(std::string_view id);
std::string tusInfoName(std::string_view id);

// Creates the empty data file (0666 before umask, never over anything) and
// then the info file. On failure nothing of the upload is left.
Status createTusStaging(const TusUploadInfo& info);

// Reads the info file of id in dir. Fails when it is missing, unreadable or
// malformed (a length that is no whole number up to kTusMaxSize, metadata
// that is no Upload-Metadata header), or when the data file is missing or
// holds more than the length.
Result<TusUploadInfo> readTusStaging(const std::string& dir, std::string_view id);

// The bytes received so far: the data file's size.
Result<uint64_t> tusOffset(const TusUploadInfo& info);

// Removes both files (those already gone are no failure; others are logged).
void removeTusStaging(const std::string& dir, std::string_view id);

// The ids of the uploads staged in dir (those with an info file).
std::vector<std::string> stagedTusUploads(const std::string& dir);

// Removes, in dir, the uploads expired at now and the data files that have no
// info file (a crash between the two creations). Returns the ids of the
// uploads left.
std::vector<std::string> sweepTusStaging(const std::string& dir, std::time_t now);

}  // namespace parlix
