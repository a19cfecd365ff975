// The embedded window interface and the content types it is served with:
// WebKit refuses module scripts and style sheets served under another type.
#include "desktop/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/first_document.h"

namespace parlix::desktop {
namespace {

TEST(AssetsTest, ContentTypeByExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  for (const Case& c : std::vector<Case>{
           {"index.html", "text/html; charset=utf-8"},
           {"assets/index.js", "text/javascript; charset=utf-8"},
           {"assets/chunk.MJS", "text/javascript; charset=utf-8"},
           {"assets/index.css", "text/css; charset=utf-8"},
           {"assets/logo.svg", "image/svg+xml"},
           {"assets/font.woff2", "font/woff2"},
           {"assets/data", "application/octet-stream"},
           {"assets.v2/data", "application/octet-stream"},
       }) {
    EXPECT_EQ(mimeTypeFor(c.name), c.type) << c.name;
  }
}

TEST(AssetsTest, TheBuiltPageIsEmbedded) {
  for (const char* start : {"/", "", "/index.html"}) {
    auto page = findAsset(start);
    ASSERT_TRUE(page) << "'" << start << "'";
    EXPECT_EQ(page->mimeType, "text/html; charset=utf-8");
    EXPECT_NE(page->data.find("<html"), std::string_view::npos);
  }
  // The page's script is in the page itself or in a file it refers to under
  // assets/; every such file is there, with a script type for scripts. The
  // page has the place for the answers of its initial calls.
  std::string_view html = findAsset("/index.html")->data;
  EXPECT_NE(html.find(kInitialStateMarker), std::string_view::npos);
  int scripts = html.find("<script type=\"module\">") != std::string_view::npos ? 1 : 0;
  for (size_t at = html.find("assets/"); at != std::string_view::npos; at = html.find("assets/", at + 1)) {
    std::string_view ref = html.substr(at, html.find_first_of("\"'", at) - at);
    auto asset = findAsset(ref);
    ASSERT_TRUE(asset) << ref;
    EXPECT_FALSE(asset->data.empty()) << ref;
    if (ref.ends_with(".js")) {
      EXPECT_EQ(asset->mimeType, "text/javascript; charset=utf-8");
      ++scripts;
    }
  }
  EXPECT_GE(scripts, 1);
  EXPECT_FALSE(findAsset("/nothing-here.js"));
}

}  // namespace
}  // namespace parlix::desktop
