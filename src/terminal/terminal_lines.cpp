/*
 * Turns upload events and progress payloads into the short lines the terminal mode prints, and
 * measures and cuts text by the columns it takes on a terminal. The local helpers read a field of
 * a JSON object by key and fall back to "" or 0, so a missing or mistyped field leaves a part of a
 * line empty and never fails it. displayWidth and fitWidth decode UTF-8 rune by rune and count
 * wide characters as two columns. progressLine builds its tail of sizes, speed, time and sender
 * first, then fits the file name into the room that is left.
 */
#include "terminal/terminal_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "platform/utf8.h"
#include "server/upload_failure.h"

namespace parlix {
namespace {

constexpr int64_t kKB = 1024;
constexpr int64_t kMB = kKB * 1024;
constexpr int64_t kGB = kMB * 1024;

// n / unit with the given decimals, half-way values going up.
std::string scaled(int64_t n, int64_t unit, int decimals) {
  const int64_t factor = decimals == 1 ? 10 : 100;
  // Adding half a unit before the division rounds half-way values up: 1280 bytes at one decimal
  // gives (12800 + 512) / 1024 = 13, printed as "1.3".
  const int64_t units = (n * factor + unit / 2) / unit;
  // The remainder is zero-padded to the number of decimals, so 105 hundredths prints "1.05" and
  // not "1.5".
  return fmt::format("{}.{:0{}}", units / factor, units % factor, decimals);
}

const json::Value* member(const json::Value& object, std::string_view key) {
  // Only an object has members; any other JSON kind yields nullptr. The search is linear and the
  // first of duplicate keys wins.
  const auto* members = std::get_if<json::Members>(&object.variant());
  if (members == nullptr) return nullptr;
  for (const auto& [name, value] : *members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string textOf(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  // A value that is absent or is not a string reads as "".
  const auto* s = v != nullptr ? std::get_if<std::string>(&v->variant()) : nullptr;
  return s != nullptr ? *s : "";
}

int64_t numberOf(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  // A value that is absent or is not an int64_t reads as 0.
  const auto* n = v != nullptr ? std::get_if<int64_t>(&v->variant()) : nullptr;
  return n != nullptr ? *n : 0;
}

// Wide and fullwidth ranges of East Asian text, as terminals draw them.
bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

int displayWidth(std::string_view text) {
  int width = 0;
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Rune r = utf8::decode(text, pos);
    pos += r.length;
    // A byte that does not decode counts one column. For example, "a日本" takes 1 + 2 + 2 = 5
    // columns.
    width += r.value != utf8::kInvalid && isWide(r.value) ? 2 : 1;
  }
  return width;
}

std::string fitWidth(std::string_view text, int columns) {
  // Text that fits comes back whole, with no ellipsis.
  if (displayWidth(text) <= columns) return std::string(text);
  if (columns <= 0) return "";
  std::string out;
  int width = 0;
  for (size_t pos = 0; pos < text.size();) {
    const utf8::Rune r = utf8::decode(text, pos);
    const int w = r.value != utf8::kInvalid && isWide(r.value) ? 2 : 1;
    // One column stays for the ellipsis.
    if (width + w > columns - 1) break;
    out.append(text.substr(pos, r.length));
    width += w;
    pos += r.length;
  }
  // A wide character that would cross the limit is dropped whole. fitWidth("日本語", 4) keeps only
  // "日" (2 columns, since 4 would exceed 3) and returns "日…", one column short of the limit.
  return out + "…";
}

// An unknown speed of 0, or a negative one, gives "", which progressLine then leaves out.
std::string speedText(int64_t bytesPerSecond) { return bytesPerSecond > 0 ? sizeText(bytesPerSecond) + "/s" : ""; }

std::string timeLeftText(int64_t seconds) {
  if (seconds < 0) return "";
  if (seconds < 60) return fmt::format("{} s left", seconds);
  // Minutes are rounded to the nearest: 89 s gives 1 min, 90 s gives 2 min, and 3900 s gives 65
  // min, printed "1 h 5 min left".
  const int64_t minutes = (seconds + 30) / 60;
  if (minutes < 60) return fmt::format("{} min left", minutes);
  return fmt::format("{} h {} min left", minutes / 60, minutes % 60);
}

std::string progressLine(const json::Value& payload, int columns) {
  const int64_t received = numberOf(payload, "received");
  const int64_t total = numberOf(payload, "total");
  // A total of 0 means the size is not known, so only the received amount is shown.
  std::string tail = total > 0 ? fmt::format("{} of {}", sizeText(received), sizeText(total)) : sizeText(received);
  if (textOf(payload, "phase") == "paused") {
    tail += "  paused";
  } else {
    for (const std::string& part :
         {speedText(numberOf(payload, "bytesPerSecond")), timeLeftText(numberOf(payload, "secondsLeft"))}) {
      // Empty parts are skipped, so a missing speed or time leaves no doubled separators.
      if (!part.empty()) tail += "  " + part;
    }
  }
  std::string from = textOf(payload, "device");
  if (from.empty()) from = textOf(payload, "ip");
  if (!from.empty()) tail += "  " + from;
  std::string name = textOf(payload, "fileName");
  // A nameless upload still shows a name column.
  if (name.empty()) name = "…";
  // The name gives way first, down to a few columns; then the whole line.
  constexpr int kLeastName = 12;
  // room is what the line has left once the tail and the two spaces before it are taken out.
  const int room = columns - 2 - displayWidth(tail);
  // With 79 columns and a 70-column tail, room is 7 and the name is still cut to 12 columns. The
  // next fit then cuts the end of the tail instead.
  name = fitWidth(name, std::max(room, kLeastName));
  return fitWidth(name + "  " + tail, columns);
}

std::string sizeText(int64_t bytes) {
  if (bytes < kKB) return fmt::format("{} B", bytes);
  if (bytes < kMB) return scaled(bytes, kKB, 1) + " KB";
  if (bytes < kGB) return scaled(bytes, kMB, 1) + " MB";
  return scaled(bytes, kGB, 2) + " GB";
}

std::string eventLine(std::string_view event, const json::Value& payload) {
  if (event == "upload:completed") {
    const int64_t original = numberOf(payload, "originalSize");
    const std::string size = sizeText(numberOf(payload, "size"));
    // A nonzero originalSize marks a recompressed file, shown as "original → saved".
    if (original != 0) return fmt::format("Saved {} ({} → {})", textOf(payload, "fileName"), sizeText(original), size);
    return fmt::format("Saved {} ({})", textOf(payload, "fileName"), size);
  }
  if (event == "upload:failed") {
    // The reason in plain words where the event names a known one; the
    // error's own text otherwise.
    std::string reason = textOf(payload, "error");
    if (std::optional<UploadFailureReason> known = reasonOfCode(textOf(payload, "reason"))) {
      reason = reasonText(*known);
    }
    if (reason.empty()) reason = "it could not be stored";
    const std::string name = textOf(payload, "fileName");
    // A whole upload refused before any file of it was known has no name.
    if (name.empty()) return fmt::format("Upload not saved: {}", reason);
    return fmt::format("Not saved: {}: {}", name, reason);
  }
  // Already in words, and already limited to one per kind and phone now and
  // then.
  if (event == "upload:refused") return textOf(payload, "text");
  return "";
}

bool isWarningOrFailure(std::string_view message) {
  std::string lower(message);
  // Only ASCII letters are lowered; other bytes pass unchanged.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // A pause line is never a warning, even when it also holds one of the words below.
  if (lower.find(" paused at ") != std::string::npos) return false;
  constexpr std::array kWords = {"fail",      "error",   "cannot", "could not", "not available",
                                 "refused",   "lost",    "panic",  "gave up",   "no lan address",
                                 "not saved", "warning", "denied", "not found", "unknown"};
  // The words match as substrings anywhere in the line, so "errors" or "failed" count too.
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](const char* word) { return lower.find(word) != std::string::npos; });
}

std::vector<std::string> addressRows(std::string_view url, int columns) {
  const std::string labelled = "Upload address: " + std::string(url);
  // Without a width (columns of 0 or less), the labelled line comes back whole.
  if (columns <= 0 || displayWidth(labelled) <= columns) return {labelled};
  const auto width = static_cast<size_t>(columns);
  // This compares the URL's length in bytes, not its display width, with the columns.
  if (url.size() <= width) return {std::string(url)};
  std::vector<std::string> rows;
  // The URL is split into pieces by bytes: a 100-byte URL at 40 columns gives rows of 40, 40 and
  // 20.
  for (size_t pos = 0; pos < url.size(); pos += width) rows.emplace_back(url.substr(pos, width));
  return rows;
}

}  // namespace parlix
