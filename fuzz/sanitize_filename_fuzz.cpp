// Feeds arbitrary bytes to sanitizeFilename and checks what every cleaned name
// must be: one non-empty element of at most 200 bytes without separators or
// characters Windows forbids, no device name, no dot or blank at its ends
// except where the 200-byte cut explains it, valid UTF-8, and stable when
// cleaned again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf8.h"
#include "server/naming.h"

namespace {

void check(bool ok, const char* what, std::string_view input, std::string_view output) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\ninput (%zu bytes), output (%zu bytes): \"", what, input.size(),
               output.size());
  for (unsigned char c : output) std::fprintf(stderr, (c >= 0x20 && c < 0x7f) ? "%c" : "\\x%02x", c);
  std::fprintf(stderr, "\"\n");
  std::abort();
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Written apart from the code under test: CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// COM/LPT with superscript 1-3, before the first dot, blanks there ignored.
bool looksLikeDevice(std::string_view name) {
  std::string head(name.substr(0, name.find('.')));
  while (!head.empty() && head.back() == ' ') head.pop_back();
  for (char& c : head) c = upper(c);
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  if (head.rfind("COM", 0) != 0 && head.rfind("LPT", 0) != 0) return false;
  const std::string_view tail = std::string_view(head).substr(3);
  if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::time_t kNow = 1741941005;
  const std::string out = parlix::sanitizeFilename(input, kNow);

  check(!out.empty(), "empty", input, out);
  check(out.size() <= parlix::kMaxNameBytes, "longer than 200 bytes", input, out);
  for (unsigned char c : out) {
    // Bytes below 0x80 are always whole characters, so a byte test is exact.
    check(c >= 0x20, "control character", input, out);
    check(std::string_view(R"(<>:"/\|?*)").find(static_cast<char>(c)) == std::string_view::npos,
          "separator or forbidden character", input, out);
  }
  check(!looksLikeDevice(out), "device name", input, out);

  // The cut to the byte limit may have run only for an input over the limit;
  // it stops between characters, so it may leave the name a few bytes short
  // of the limit.
  const bool cut = input.size() > parlix::kMaxNameBytes;
  const bool hasInnerDot = out.find('.', 1) != std::string::npos;
  check(out.front() != ' ', "leading blank", input, out);
  check(out.front() != '.' || (cut && !hasInnerDot), "leading dot not from keeping the extension alone", input, out);
  check(out.back() != '.', "trailing dot", input, out);
  check(out.back() != ' ' || (cut && out.find('.') == std::string::npos), "trailing blank not from the cut", input,
        out);
  const bool valid = parlix::utf8::isValid(out);
  check(valid, "invalid UTF-8", input, out);

  if (valid && out.front() != '.' && out.back() != ' ') {
    check(parlix::sanitizeFilename(out, kNow) == out, "not stable when cleaned again", input, out);
  }
  return 0;
}
