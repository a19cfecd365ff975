#include "server/naming.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/ascii.h"
#include "platform/timetext.h"
#include "platform/utf8.h"
#include "platform/winpath.h"

namespace parlix {
namespace {

// Invisible controls that change the order in which the rest of a name is
// shown: marks (left-to-right, right-to-left, Arabic letter), embeddings and
// overrides (U+202A..U+202E) and isolates (U+2066..U+2069).
bool isBidiControl(char32_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isForbidden(char32_t c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return c < 0x20 || isBidiControl(c);
  }
}

// Numbers tried one by one before the search jumps to the remembered one:
// a gap among the first numbers (a deleted "photo (1).jpg") is filled again.
constexpr int64_t kAlwaysTried = 16;
// Names remembered by TakenNumbers before it starts afresh.
constexpr size_t kMaxRememberedNames = 4096;

bool isTrimmed(char c) { return c == '.' || c == ' '; }

std::string_view trimDotsAndBlanks(std::string_view s) {
  while (!s.empty() && isTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && isTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

// Step 3: forbidden characters to "_", invalid bytes left as they are.
std::string replaceForbidden(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (r.value != utf8::kInvalid && isForbidden(r.value)) {
      out += '_';
    } else {
      out.append(s.substr(i, r.length));
    }
    i += r.length;
  }
  return out;
}

// Step 5: one "_" for each run of bytes that are not valid UTF-8.
std::string replaceInvalidRuns(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inRun = false;
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (r.value == utf8::kInvalid) {
      if (!inRun) out += '_';
      inRun = true;
    } else {
      out.append(s.substr(i, r.length));
      inRun = false;
    }
    i += r.length;
  }
  return out;
}

// Step 7: bring a name over the limit down to exactly the limit, keeping its
// extension. The byte cut may leave part of a character or a dot or blank at
// the end of the stem; that is accepted.
std::string cutToLimit(std::string s) {
  if (s.size() <= kMaxNameBytes) return s;
  const NameParts parts = stemAndExtension(s);
  if (parts.extension.size() <= kMaxNameBytes) {
    const size_t keep = kMaxNameBytes - parts.extension.size();
    return std::string(parts.stem.substr(0, keep)).append(parts.extension);
  }
  // An "extension" of more than 199 bytes after its dot names no file type;
  // keeping the start of the name keeps what the user recognises and avoids a
  // result that starts with "." (a hidden file). The stem is not empty and
  // does not start with a dot or blank (they were trimmed), so the result
  // is not empty either; trimming the cut end keeps Windows from dropping a
  // final dot or blank on its own.
  s.resize(kMaxNameBytes);
  while (!s.empty() && isTrimmed(s.back())) s.pop_back();
  return s;
}

// name for 0, "stem (n)ext" for any other n.
std::string numberedName(std::string_view name, int64_t n) {
  if (n <= 0) return std::string(name);
  const NameParts parts = stemAndExtension(name);
  return fmt::format("{} ({}){}", parts.stem, n, parts.extension);
}

enum class Walk { placed, exhausted, failed };

// Offers name itself and its numbered variants up to maxNumber: the first
// kAlwaysTried one by one, then from past the remembered number on.
Walk walkNumbers(std::string_view name, int64_t maxNumber,
                 const std::function<Status(const std::string& candidate)>& place, const FreeNameSearch& search,
                 std::string& placed, std::optional<Error>& failure) {
  const std::string key = search.folder + '/' + std::string(name);
  auto attempt = [&](int64_t n) {
    std::string candidate = numberedName(name, n);
    Status err = place(candidate);
    if (err.ok()) {
      placed = std::move(candidate);
      return Walk::placed;
    }
    if (err->is(std::errc::file_exists)) return Walk::exhausted;
    failure = *err;
    return Walk::failed;
  };
  auto remember = [&](int64_t n) {
    if (search.taken != nullptr && n > kAlwaysTried) search.taken->note(key, n);
  };

  for (int64_t n = 0; n <= std::min(kAlwaysTried, maxNumber); ++n) {
    if (Walk w = attempt(n); w != Walk::exhausted) return w;
  }
  const int64_t remembered = search.taken != nullptr ? search.taken->highest(key) : 0;
  for (int64_t n = std::max(kAlwaysTried, remembered) + 1; n <= maxNumber; ++n) {
    if (Walk w = attempt(n); w != Walk::exhausted) {
      if (w == Walk::placed) remember(n);
      return w;
    }
  }
  remember(maxNumber);
  return Walk::exhausted;
}

}  // namespace

NameParts stemAndExtension(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (winpath::isSeparator(c)) break;
    if (c == '.') return {name.substr(0, i - 1), name.substr(i - 1)};
  }
  return {name, {}};
}

bool isWindowsDeviceName(std::string_view name) {
  std::string_view head = name.substr(0, name.find('.'));
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (ascii::equalsIgnoreCase(head, device)) return true;
  }
  for (std::string_view port : {"COM", "LPT"}) {
    if (head.size() < 4 || !ascii::equalsIgnoreCase(head.substr(0, 3), port)) continue;
    const std::string_view digit = head.substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    // Windows also maps the superscript digits 1, 2 and 3 to port numbers.
    if (digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3") return true;
  }
  return false;
}

std::string sanitizeFilename(std::string_view name) { return sanitizeFilename(name, std::time(nullptr)); }

std::string sanitizeFilename(std::string_view name, std::time_t now) {
  std::string s = winpath::base(name);
  std::erase(s, '\0');
  s = replaceForbidden(s);
  s = std::string(trimDotsAndBlanks(s));
  s = replaceInvalidRuns(s);
  if (s.empty()) s = "upload_" + compactTimestampText(now);
  s = cutToLimit(std::move(s));
  if (isWindowsDeviceName(s)) s = cutToLimit("_" + s);  // the cut leaves the "_" or a leading "."
  return s;
}

std::string candidateName(std::string_view name, int64_t n, std::time_t now) {
  if (n <= kMaxNameNumber) return numberedName(name, n);
  const NameParts parts = stemAndExtension(name);
  const std::string stamped = fmt::format("{}_{}{}", parts.stem, compactTimestampText(now), parts.extension);
  return numberedName(stamped, n - kMaxNameNumber - 1);
}

int64_t TakenNumbers::highest(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = highest_.find(key);
  return it == highest_.end() ? 0 : it->second;
}

void TakenNumbers::note(const std::string& key, int64_t n) {
  std::lock_guard lock(mu_);
  auto it = highest_.find(key);
  if (it != highest_.end()) {
    it->second = std::max(it->second, n);
    return;
  }
  if (highest_.size() >= kMaxRememberedNames) highest_.clear();
  highest_.emplace(key, n);
}

Result<std::string> placeUnderFreeName(std::string_view name,
                                       const std::function<Status(const std::string& candidate)>& place,
                                       const FreeNameSearch& search) {
  std::string placed;
  std::optional<Error> failure;
  // One walk over base and its numbered variants up to last: the placed name
  // or the failure that ended it, nothing when every one was taken.
  auto walk = [&](std::string_view base, int64_t last) -> std::optional<Result<std::string>> {
    switch (walkNumbers(base, last, place, search, placed, failure)) {
      case Walk::placed:
        return Result<std::string>(placed);
      case Walk::failed:
        return Result<std::string>(*failure);
      case Walk::exhausted:
        break;
    }
    return std::nullopt;
  };
  if (std::optional<Result<std::string>> r = walk(name, kMaxNameNumber)) return *r;
  // Every numbered name is taken: the time-stamped name of this second, then
  // its own numbered variants.
  const std::string stamped = candidateName(name, kMaxNameNumber + 1, std::time(nullptr));
  if (std::optional<Result<std::string>> r = walk(stamped, search.maxStampNumber)) return *r;
  return Error("every candidate name is taken");
}

}  // namespace parlix
