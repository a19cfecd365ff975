// Refused uploads reach the user once per kind and phone in ten seconds, in
// a line that names the phone and the files.
#include "core/refusal_notices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace parlix {
namespace {

using namespace std::chrono_literals;
using Kind = UploadRefusal::Kind;

UploadRefusal refusal(Kind kind, const std::string& ip, const std::string& agent = "A") {
  return UploadRefusal{kind, agent, ip, {}};
}

TEST(RefusalNotices, OnePerKindAndPhoneInTenSeconds) {
  RefusalNotices notices;
  const auto t0 = RefusalNotices::Clock::time_point{} + 1h;
  struct Step {
    std::chrono::milliseconds at;
    UploadRefusal refusal;
    bool told;
  };
  const std::vector<Step> steps = {
      {0ms, refusal(Kind::keyMissing, "10.0.0.2"), true},
      {100ms, refusal(Kind::keyMissing, "10.0.0.2"), false},      // the same again
      {200ms, refusal(Kind::crossSite, "10.0.0.2"), true},        // another kind
      {300ms, refusal(Kind::keyMissing, "10.0.0.3"), true},       // another phone
      {400ms, refusal(Kind::keyMissing, "10.0.0.2", "B"), true},  // another browser on it
      {9999ms, refusal(Kind::keyMissing, "10.0.0.2"), false},
      {10000ms, refusal(Kind::keyMissing, "10.0.0.2"), true},  // ten seconds on
      {10500ms, refusal(Kind::keyMissing, "10.0.0.2"), false},
  };
  for (const Step& s : steps) EXPECT_EQ(notices.shouldTell(s.refusal, t0 + s.at), s.told) << s.at.count();
}

TEST(RefusalText, NamesThePhoneAndUpToThreeFiles) {
  struct Case {
    UploadRefusal refusal;
    std::string device;
    std::string lang;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{Kind::keyMissing, "", "192.168.1.20", {"IMG_1.jpg"}},
       "iPhone · Safari",
       "en",
       "Refused an upload without the key from iPhone · Safari (192.168.1.20): IMG_1.jpg"},
      {{Kind::crossSite, "", "192.168.1.20", {}},
       "",
       "en",
       "Refused an upload from another site's page from 192.168.1.20"},
      {{Kind::keyMissing, "", "192.168.1.20", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}},
       "Android · Chrome",
       "en",
       "Refused an upload without the key from Android · Chrome (192.168.1.20): a.jpg, b.jpg, c.jpg and 2 more"},
      {{Kind::keyMissing, "", "192.168.1.20", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}},
       "iPhone · Safari",
       "ja",
       "キーのないアップロードを拒否しました（iPhone · Safari (192.168.1.20)）: a.jpg, b.jpg, c.jpg ほか 1 件"},
  };
  for (const Case& k : cases) EXPECT_EQ(refusalText(k.refusal, k.device, k.lang), k.text);
}

}  // namespace
}  // namespace parlix
