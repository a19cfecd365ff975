#pragma once
// The files of a resumable upload while it arrives, hidden in the folder it
// is saved into (the same file system, so finishing it is a rename, never a
// copy):
//   .parlix-tus-<id>.upload  the bytes received so far (its size is the
//                            upload's offset)
//   .parlix-tus-<id>.json    what the upload is: its Upload-Metadata, length,
//                            creation and expiry times, and the journal of
//                            its store
// Storing the whole file is journalled there, so that a store cut short by a
// crash is finished at the next start and never done twice: before the file
// takes a name the description says "storing as NAME" together with the
// identity of the file (platform/kept_file.h); once it has the name, "stored
// as NAME", and the data file goes. The description of a stored upload stays
// until the upload expires, so that it still tells after a restart where the
// file went.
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
  // The journal of the store (empty when none).
  std::string storingAs;    // the name the whole file is taking
  std::string storingFile;  // the identity of the file taking it
  std::string storedAs;     // the name the file got: the upload is finished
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
// that is no Upload-Metadata header), or when the upload is not stored and
// the data file is missing or holds more than the length. A store that a
// crash cut short after the file got its name ("storing as NAME", and NAME
// holds that very file) is finished here: noted as stored, its data file
// removed.
//
// A stored upload (storedAs set) needs no data file; one left there by a
// crash before its removal is removed.
Result<TusUploadInfo> readTusStaging(const std::string& dir, std::string_view id);

// Journals that the whole file, whose identity is fileId, is about to take
// name: replaces the info file.
Status noteTusStoring(const TusUploadInfo& info, const std::string& name, const std::string& fileId);
// Journals that the file was stored as name (replacing the info file, kept
// until the upload expires) and removes the data file, which was named or
// copied. A failure to write is logged: the journal of storing still tells.
void noteTusStored(const TusUploadInfo& info, const std::string& name);

// The bytes received so far: the data file's size.
Result<uint64_t> tusOffset(const TusUploadInfo& info);

// Removes both files (those already gone are no failure; others are logged).
void removeTusStaging(const std::string& dir, std::string_view id);

// The bytes that unfinished uploads hold in dir: the sizes of their data
// files (a stored upload has none; one being stored has moved its away).
// Reads only.
uint64_t unfinishedTusBytes(const std::string& dir);

// The ids of the uploads staged in dir (those with an info file).
std::vector<std::string> stagedTusUploads(const std::string& dir);

// Removes, in dir, the uploads expired at now (stored ones included) and the
// data files that have no info file (a crash between the two creations).
// Returns the ids of the uploads left.
std::vector<std::string> sweepTusStaging(const std::string& dir, std::time_t now);

}  // namespace parlix
