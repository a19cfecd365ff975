#pragma once
// How an uploaded file is named in the save folder: the cleaning of the name
// the phone sent, the split into stem and extension, and the search for a free
// name ("photo.jpg", "photo (1).jpg", ..., "photo_20250314_093005.jpg",
// "photo_20250314_093005 (1).jpg", ...).
// Names are handled as bytes; every length is a byte count.

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix {

// Longest cleaned name, in bytes.
inline constexpr size_t kMaxNameBytes = 200;
// Numbered names run from "stem (1)ext" to "stem (9999)ext".
inline constexpr int kMaxNameNumber = 9999;
// The time-stamped name is followed by "stem_YYYYMMDD_HHMMSS (1)ext" and so
// on up to this number: more than any folder can hold, so a name never runs
// out in practice.
inline constexpr int64_t kMaxStampNumber = int64_t{1} << 40;

// A name split at the dot that starts its extension: scanning backwards, the
// first "." met before any "/" or "\" starts the extension (dot included); when
// a separator or the start of the name comes first, the extension is empty.
// "archive.tar.gz" gives "archive.tar" and ".gz"; "README" gives "README" and "".
struct NameParts {
  std::string_view stem;
  std::string_view extension;
};
NameParts stemAndExtension(std::string_view name);

// Turns the name an uploaded file came with (any bytes) into one path element
// that every platform accepts:
//  1. the last element by the Windows path rules (drive, network and device
//     prefixes removed; "" gives ".", only separators give "\");
//  2. NUL bytes dropped;
//  3. each character of < > : " / \ | ? * and each invisible character
//     replaced by "_" (matched per UTF-8 character; invalid bytes never
//     match). Invisible are the C0 controls, DEL and the C1 controls
//     (U+007F..U+009F), the line and paragraph separators (U+2028, U+2029)
//     and Unicode's format characters (category Cf: the bidirectional
//     controls, which can make "photo<U+202E>gpj.exe" read as
//     "photoexe.jpg", U+200B zero width space, U+2060 word joiner, U+FEFF,
//     U+00AD soft hyphen, the tag characters U+E0000..U+E007F, ...), with
//     two exceptions that text needs: the joiners U+200C and U+200D stay
//     between two characters that stay, dots and blanks excepted (an emoji
//     sequence like
//     "👨‍👩‍👧", a Persian or Indic word), and tag characters stay after
//     U+1F3F4 (the flags of regions). Variation selectors are no format
//     characters and stay;
//  4. dots and blanks trimmed from both ends;
//  5. each run of bytes that are not valid UTF-8 replaced by one "_";
//  6. an empty result, or one with nothing visible left (only "_" for
//     invisible characters, dots and blanks), becomes "upload_" + the
//     compact local time stamp;
//  7. a result over 200 bytes keeps its extension and loses the end of its
//     stem, cut between characters (never inside one, nor after a joiner
//     that would join nothing), so it may come out a few bytes shorter; an
//     extension of exactly 200 bytes is kept alone. An extension longer
//     than 200 bytes is no real extension: the name is then cut to at most
//     its first 200 bytes and dots and blanks at the cut end are trimmed.
// Finally a name that Windows would open as a device (CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, CLOCK$, COM0-COM9, LPT0-LPT9, COM/LPT with superscript
// 1-3, any letter case, before the first "." and ignoring blanks there) gets
// a "_" in front ("con.txt" gives "_con.txt"), cut again by rule 7 if that
// makes it too long.
// The result is never empty, at most 200 bytes, holds no separator and none
// of the characters above, and is valid UTF-8.
std::string sanitizeFilename(std::string_view name);
// The same with a given clock reading for rule 6.
std::string sanitizeFilename(std::string_view name, std::time_t now);

// True when the part of name before its first "." (blanks at its end ignored)
// is a Windows device name.
bool isWindowsDeviceName(std::string_view name);

// The n-th name tried for name: 0 gives name itself, 1..9999 "stem (n)ext",
// 10000 "stem_YYYYMMDD_HHMMSSext" with the local time of now, and 10000 + k
// that time-stamped name numbered k: "stem_YYYYMMDD_HHMMSS (k)ext".
std::string candidateName(std::string_view name, int64_t n, std::time_t now);

// Remembers, per folder and name, the highest candidate number found taken,
// so that a name with thousands of taken variants does not cost thousands of
// tries for every further file. A remembered number is only where the search
// starts: a candidate found taken there still moves on. Safe to share
// between threads; forgets everything once it holds too many names.
class TakenNumbers {
 public:
  // The highest number noted for the key, 0 when none.
  int64_t highest(const std::string& key) const;
  // Notes n as taken for the key (a lower number than the one noted is ignored).
  void note(const std::string& key, int64_t n);

 private:
  mutable std::mutex mu_;
  std::map<std::string, int64_t, std::less<>> highest_;
};

// How the walk over the candidates searches.
struct FreeNameSearch {
  // Where the search starts past the first few numbers; nullptr: at 1.
  TakenNumbers* taken = nullptr;
  // The folder the candidates are placed in (part of the key for taken).
  std::string folder;
  // The last number tried after the time-stamped name.
  int64_t maxStampNumber = kMaxStampNumber;
};

// Joins the save folder and a name by the host's path rules (on Linux one "/"
// between them, on Windows one backslash; save_path_posix.cpp, save_path_win.cpp) and cleans the result: repeated
// separators collapsed, "." elements dropped, ".." resolved lexically, no trailing separator.
std::string joinSavePath(std::string_view saveDir, std::string_view name);

// Places something under a free candidate of name: offers name itself, then
// "stem (n)ext" for n = 1..9999, then the time-stamped name (with the clock of
// that moment) and its numbered variants, to place, in that order, until
// place succeeds (an empty Status). The numbers 1..16 are always tried; above
// them the search continues after the highest number search.taken remembers
// for the name (a gap left below it by a deleted file is not filled). An
// error that is(std::errc::file_exists) means the candidate is taken and
// moves on to the next; any other error ends the walk and is returned as it
// is. Returns the candidate placed, or "every candidate name is taken" after
// search.maxStampNumber. Reserves nothing itself: place must create the entry
// without replacing anything (see publish.h).
Result<std::string> placeUnderFreeName(std::string_view name,
                                       const std::function<Status(const std::string& candidate)>& place,
                                       const FreeNameSearch& search = {});

}  // namespace parlix
