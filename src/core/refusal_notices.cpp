#include "core/refusal_notices.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace parlix {
namespace {

constexpr size_t kNamesTold = 3;

std::string namesText(const std::vector<std::string>& names, const std::string& lang) {
  std::string out;
  for (size_t i = 0; i < std::min(names.size(), kNamesTold); ++i) out += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kNamesTold) {
    const size_t more = names.size() - kNamesTold;
    out += lang == "en" ? fmt::format(" and {} more", more) : fmt::format(" ほか {} 件", more);
  }
  return out;
}

}  // namespace

bool RefusalNotices::shouldTell(const UploadRefusal& refusal, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Entries older than the span tell nothing any more.
  std::erase_if(lastTold_, [&](const auto& entry) { return now - entry.second >= kQuietSpan; });
  const auto key = std::make_tuple(refusal.kind, refusal.remoteIp, refusal.userAgent);
  if (lastTold_.contains(key)) return false;
  lastTold_[key] = now;
  return true;
}

std::string refusalText(const UploadRefusal& refusal, const std::string& device, const std::string& lang) {
  const std::string from = device.empty() ? refusal.remoteIp : device + " (" + refusal.remoteIp + ")";
  const std::string names = namesText(refusal.fileNames, lang);
  const bool crossSite = refusal.kind == UploadRefusal::Kind::crossSite;
  if (lang == "en") {
    const std::string what =
        crossSite ? "Refused an upload from another site's page" : "Refused an upload without the key";
    return names.empty() ? fmt::format("{} from {}", what, from) : fmt::format("{} from {}: {}", what, from, names);
  }
  const std::string what =
      crossSite ? "別のサイトのページからのアップロードを拒否しました" : "キーのないアップロードを拒否しました";
  return names.empty() ? fmt::format("{}（{}）", what, from) : fmt::format("{}（{}）: {}", what, from, names);
}

}  // namespace parlix
