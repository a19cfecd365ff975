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

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kBlackFlag = 0x1F3F4;  // starts the flags spelled with tag characters

bool isJoiner(char32_t c) { return c == kZeroWidthJoiner || c == kZeroWidthNonJoiner; }
bool isTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }

// The characters of Unicode's "format" category (Cf, as of Unicode 15), the
// joiners included: nothing of them shows, or they change how their
// neighbours show. Among them are the bidirectional controls (marks,
// embeddings, overrides, isolates), which can make "photo<U+202E>gpj.exe"
// read as "photoexe.jpg".
bool isFormatCharacter(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  return std::any_of(std::begin(kFormat), std::end(kFormat),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// Characters that stand for nothing visible: C0 and C1 controls, DEL, the
// format characters, and the line and paragraph separators.
bool isInvisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || isFormatCharacter(c) || c == 0x2028 || c == 0x2029;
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
      return isInvisible(c);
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

// Step 3: forbidden characters to "_", invalid bytes left as they are. A
// joiner stays between two characters that stay other than dots and blanks
// (an emoji sequence such as
// a family, a word of a script that needs it), and tag characters stay in a
// flag after a black flag; anywhere else they are invisible like the other
// format characters. visible tells whether anything but "_" for an
// invisible character, dots and blanks is left.
std::string replaceForbidden(std::string_view s, bool& visible) {
  std::string out;
  out.reserve(s.size());
  visible = false;
  char32_t before = 0;  // the last character kept, 0 when none or after a replaced one
  for (size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    const size_t next = i + r.length;
    bool keep = r.value == utf8::kInvalid || !isForbidden(r.value);
    if (r.value != utf8::kInvalid && isJoiner(r.value)) {
      const char32_t after = next < s.size() ? utf8::decode(s, next).value : 0;
      auto joins = [](char32_t c) { return c != 0 && c != utf8::kInvalid && c != '.' && c != ' ' && !isForbidden(c); };
      keep = joins(before) && joins(after);
    } else if (r.value != utf8::kInvalid && isTag(r.value)) {
      keep = before == kBlackFlag || isTag(before);
    }
    if (keep) {
      out.append(s.substr(i, r.length));
      before = r.value;
      if (r.value != '.' && r.value != ' ' && !isJoiner(r.value) && !isTag(r.value)) visible = true;
    } else {
      out += '_';
      before = 0;
      if (r.value != utf8::kInvalid && !isInvisible(r.value)) visible = true;
    }
    i = next;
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

// The longest start of s of at most limit bytes that ends on a character
// boundary and not in a joiner (which joins nothing at the end); s is valid
// UTF-8.
std::string_view cutAtCharacter(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t keep = limit;
  while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0U) == 0x80U) --keep;
  std::string_view cut = s.substr(0, keep);
  // U+200C and U+200D are E2 80 8C and E2 80 8D.
  while (cut.ends_with("\xE2\x80\x8C") || cut.ends_with("\xE2\x80\x8D")) cut.remove_suffix(3);
  return cut;
}

// Step 7: bring a name over the limit down to the limit, keeping its
// extension, cutting only between characters (so a multi-byte character may
// leave the name a few bytes shorter). The cut may leave a dot or blank at
// the end of the stem; that is accepted.
std::string cutToLimit(std::string s) {
  if (s.size() <= kMaxNameBytes) return s;
  const NameParts parts = stemAndExtension(s);
  if (parts.extension.size() <= kMaxNameBytes) {
    const size_t keep = kMaxNameBytes - parts.extension.size();
    return std::string(cutAtCharacter(parts.stem, keep)).append(parts.extension);
  }
  // An "extension" of more than 199 bytes after its dot names no file type;
  // keeping the start of the name keeps what the user recognises and avoids a
  // result that starts with "." (a hidden file). The stem is not empty and
  // does not start with a dot or blank (they were trimmed), so the result
  // is not empty either; trimming the cut end keeps Windows from dropping a
  // final dot or blank on its own.
  s = std::string(cutAtCharacter(s, kMaxNameBytes));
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
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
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
  bool visible = false;
  s = replaceForbidden(s, visible);
  s = std::string(trimDotsAndBlanks(s));
  s = replaceInvalidRuns(s);
  if (s.empty() || !visible) s = "upload_" + compactTimestampText(now);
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
