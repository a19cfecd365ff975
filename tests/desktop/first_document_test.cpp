// The first document: the answers of the view's initial calls put into the
// page, so that it can paint the address before any call is answered.
#include "desktop/first_document.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"

namespace parlix::desktop {
namespace {

TEST(FirstDocumentTest, ReplacesTheMarkerOrLeavesThePageAlone) {
  struct Case {
    const char* page;
    const char* expected;
  };
  const Case cases[] = {
      {"<head><!--parlix:initial-state--></head>", "<head><script>window.parlixInitial={\"a\":1};</script></head>"},
      {"<head></head>", "<head></head>"},
      {"<!--parlix:initial-state--><!--parlix:initial-state-->",
       "<script>window.parlixInitial={\"a\":1};</script><!--parlix:initial-state-->"},
  };
  for (const Case& c : cases) EXPECT_EQ(withInitialState(c.page, R"({"a":1})"), c.expected) << c.page;
}

TEST(FirstDocumentTest, CarriesValueAnswersEscapedForAScriptAndLeavesOutFailures) {
  Bridge bridge;
  // A value that would end the script element if it were not escaped.
  bridge.expose("GetServerInfo", std::function<std::string()>([] { return std::string("</script><b>&"); }));
  bridge.expose("GetUploadHistory", std::function<Result<std::string>()>(
                                        []() -> Result<std::string> { return Error("history unavailable"); }));
  bridge.expose("GetCompressSettings", std::function<bool()>([] { return true; }));

  const std::string state = initialStateJson(bridge);
  EXPECT_EQ(state, R"({"GetServerInfo":"\u003c/script\u003e\u003cb\u003e\u0026","GetCompressSettings":true})");
  EXPECT_EQ(withInitialState("<!--parlix:initial-state-->", state).find("</script>"),
            std::string("<script>window.parlixInitial=").size() + state.size() + 1);
  bridge.close();
}

TEST(FirstDocumentTest, AnEmptyBridgeGivesAnEmptyState) {
  Bridge bridge;
  EXPECT_EQ(initialStateJson(bridge), "{}");
  bridge.close();
}

}  // namespace
}  // namespace parlix::desktop
