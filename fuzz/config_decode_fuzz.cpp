// Feeds arbitrary bytes to the settings decoder. Checks that:
// - a record that decoded (fully or in part) survives encoding and decoding
//   again unchanged, and its encoded form is well-formed JSON;
// - text that does not decode as well-formed leaves the record untouched;
// - our reader agrees with nlohmann-json on well-formedness wherever the two
//   are meant to agree (nlohmann is stricter about bytes that are not UTF-8,
//   lone surrogate escapes and numbers beyond a double; it skips a byte
//   order mark and takes a NUL byte outside a string for the end of input).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/config.h"
#include "platform/utf8.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// True when decodeConfig found text well-formed: it succeeded, or it failed
// only on a member of the wrong kind (those errors all start "cannot use").
bool decodedWellFormed(const parlix::Status& err) { return err.ok() || err->message().starts_with("cannot use "); }

// Inputs on which nlohmann and our reader must give the same verdict.
bool comparable(std::string_view text) {
  if (text.size() > 300 || !parlix::utf8::isValid(text)) return false;
  if (text.find("\\u") != std::string_view::npos) return false;
  return text.find_first_of("eE") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const parlix::Config start{"/start", "xx", true, 42, false};
  parlix::Config decoded = start;
  const parlix::Status err = parlix::decodeConfig(text, decoded);
  const bool wellFormed = decodedWellFormed(err);

  if (!wellFormed) check(!err.ok() && decoded == start, "malformed text changed the record");
  if (!err.ok() && decoded != start) check(wellFormed, "a record changed by a failed decode was not well-formed");

  const std::string encoded = parlix::encodeConfig(decoded);
  check(nlohmann::json::accept(encoded), "encoded record rejected by nlohmann");
  parlix::Config again;
  check(parlix::decodeConfig(encoded, again).ok(), "encoded record failed to decode");
  check(again == decoded, "record did not survive a round trip");
  check(parlix::encodeConfig(again) == encoded, "encoding is not stable");

  const bool lenientForThem = text.substr(0, 3) == "\xEF\xBB\xBF" || text.find('\0') != std::string_view::npos;
  const bool theirs = nlohmann::json::accept(text);
  if (theirs && !lenientForThem) check(wellFormed, "nlohmann accepts what we reject");
  if (wellFormed && comparable(text)) check(theirs, "we accept what nlohmann rejects");
  return 0;
}
