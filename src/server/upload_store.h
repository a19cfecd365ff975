#pragma once
// Storing one received file in the save folder, by one of three ways:
//  - plain: the content as it came (0666). Content that the parser spilled
//    into a temporary file in the save folder is given its final name by a
//    link, never copied; content held in memory is written to a temporary
//    file there first. Either way it appears under its name only complete.
//  - recompressed: the image (or, with convertHeic, a HEIC/HEIF photo) is
//    read from the part's content as it is decoded, and re-encoded into a
//    temporary file in the save folder as it is encoded; the smaller of that
//    and the upload is kept (a format change always keeps the new file), 0644,
//    with an untouched copy "<stem>_original<ext>" beside it when the settings
//    ask for one, and the extension changed to the new format's when the
//    image was re-encoded. At most one recompression per core runs at once
//    (the others wait their turn), and decoders take their memory from the
//    process's decoding budget (see imagecompress/decode_budget.h).
//  - fallback: the upload as it came (0644), when decoding or encoding the
//    image failed, its output did not fit on the disk, or the budget
//    refused it; and when the image carries data after its end (a motion
//    photo's video), which a re-encoded file would lose.
// The upload as it came, in either way, is the part's own temporary file
// given a name when the parser spilled it, else a copy streamed from it.
// Every way publishes with no-replace semantics (see publish.h): a taken name
// moves on to "stem (1)ext" and so on, nothing is written over or through an
// existing entry, a symlink included.
//
// Failures of a file are logged here and returned; the caller adds the
// records of stored files to the answer and reports them, and then logs
// their success lines.

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "server/received_file.h"
#include "server/server_hooks.h"
#include "server/store_options.h"
#include "server/upload_record.h"

namespace parlix {

// A stored file: its record and the success line to log once the record is
// in the history.
struct StoredUpload {
  UploadRecord record;
  std::string logLine;
};

// Creates the save folder and its missing parents (0755 before the umask);
// an existing folder is fine, anything else there is a failure. The first
// time a folder is used, the hidden temporary files that a killed process
// left there are removed.
Status createSaveDir(const std::string& dir);

// Stores a received file (its temporary file is taken over where that avoids
// a copy). Fails when the file was not stored, after logging why.
Result<StoredUpload> storeUpload(ReceivedFile& file, const std::string& saveDir, const CompressSettings& settings,
                                 const StoreOptions& options = {});

}  // namespace parlix
