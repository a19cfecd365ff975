#include "core/device_label.h"

#include <array>
#include <utility>

namespace parlix {
namespace {

using Rule = std::pair<std::string_view, std::string_view>;  // a token of the header, the name it gives

// First match wins: iPads and iPhones also say "Mac OS X", Android says
// "Linux", and most browsers also name the ones they descend from.
constexpr std::array kSystems{
    Rule{"iPhone", "iPhone"},   Rule{"iPad", "iPad"},     Rule{"iPod", "iPod"},       Rule{"Android", "Android"},
    Rule{"CrOS", "Chromebook"}, Rule{"Macintosh", "Mac"}, Rule{"Windows", "Windows"}, Rule{"Linux", "Linux"},
};
constexpr std::array kBrowsers{
    Rule{"EdgA/", "Edge"},     Rule{"EdgiOS/", "Edge"},
    Rule{"Edg/", "Edge"},      Rule{"SamsungBrowser/", "Samsung Internet"},
    Rule{"OPR/", "Opera"},     Rule{"OPiOS/", "Opera"},
    Rule{"FxiOS/", "Firefox"}, Rule{"Firefox/", "Firefox"},
    Rule{"CriOS/", "Chrome"},  Rule{"Chrome/", "Chrome"},
    Rule{"Safari/", "Safari"},
};

template <size_t N>
std::string_view firstMatch(std::string_view userAgent, const std::array<Rule, N>& rules) {
  for (const Rule& rule : rules) {
    if (userAgent.find(rule.first) != std::string_view::npos) return rule.second;
  }
  return {};
}

}  // namespace

std::string deviceLabel(std::string_view userAgent) {
  const std::string_view system = firstMatch(userAgent, kSystems);
  const std::string_view browser = firstMatch(userAgent, kBrowsers);
  if (system.empty()) return std::string(browser);
  if (browser.empty()) return std::string(system);
  return std::string(system) + " · " + std::string(browser);
}

}  // namespace parlix
