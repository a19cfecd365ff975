#pragma once
// The short lines the terminal mode prints for what happens while it runs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace parlix {

// "512 B", "1.3 KB", "4.0 MB", "1.00 GB", as the window writes sizes.
std::string sizeText(int64_t bytes);

// The line for an event, or "" for an event that prints nothing:
//   upload:completed  "Saved photo.jpg (3.2 MB)" or, recompressed,
//                     "Saved photo.jpg (3.2 MB → 1.1 MB)"
//   upload:failed     "Not saved: photo.jpg: <reason>"
//   upload:refused    its text: "Refused an upload without the key from …"
std::string eventLine(std::string_view event, const json::Value& payload);

// The columns text takes on a terminal: two for wide (East Asian) characters,
// one for others.
int displayWidth(std::string_view text);
// text cut to at most columns, ending in "…" when cut.
std::string fitWidth(std::string_view text, int columns);

// "4.8 MB/s"; "" for 0 (not known yet).
std::string speedText(int64_t bytesPerSecond);
// "39 s left", "3 min left", "1 h 5 min left"; "" for a negative count.
std::string timeLeftText(int64_t seconds);

// The live line of an "upload:progress" payload, at most columns wide, the
// file name shortened first:
//   "IMG_0412.jpg  12.3 MB of 200.0 MB  4.8 MB/s  39 s left  iPhone · Safari"
// A paused upload says "paused" in place of its speed.
std::string progressLine(const json::Value& payload, int columns);

// Whether a log line tells of a warning or a failure: the only log lines
// shown where standard error shares the terminal with standard output (the
// short lines there already say what became of each file). A resumable
// upload that pauses is no failure: it goes on when the phone comes back.
bool isWarningOrFailure(std::string_view message);

// The rows of the address line pinned to the bottom, none wider than
// columns: "Upload address: <url>" when it fits, the address alone when
// only it fits, else the address in pieces of columns characters. The
// address is never shortened.
std::vector<std::string> addressRows(std::string_view url, int columns);

}  // namespace parlix
