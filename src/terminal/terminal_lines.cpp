#include "terminal/terminal_lines.h"

#include <fmt/format.h>

#include <optional>

#include "server/upload_failure.h"

namespace parlix {
namespace {

constexpr int64_t kKB = 1024;
constexpr int64_t kMB = kKB * 1024;
constexpr int64_t kGB = kMB * 1024;

// n / unit with the given decimals, half-way values going up.
std::string scaled(int64_t n, int64_t unit, int decimals) {
  const int64_t factor = decimals == 1 ? 10 : 100;
  const int64_t units = (n * factor + unit / 2) / unit;
  return fmt::format("{}.{:0{}}", units / factor, units % factor, decimals);
}

const json::Value* member(const json::Value& object, std::string_view key) {
  const auto* members = std::get_if<json::Members>(&object.variant());
  if (members == nullptr) return nullptr;
  for (const auto& [name, value] : *members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string textOf(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  const auto* s = v != nullptr ? std::get_if<std::string>(&v->variant()) : nullptr;
  return s != nullptr ? *s : "";
}

int64_t numberOf(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  const auto* n = v != nullptr ? std::get_if<int64_t>(&v->variant()) : nullptr;
  return n != nullptr ? *n : 0;
}

}  // namespace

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
  return "";
}

}  // namespace parlix
