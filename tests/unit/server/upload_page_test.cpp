// The "/upload" handler: method check, language choice from the query, the
// host name in the page and its escaping, and the render-failure answer.
#include "server/upload_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "server/page_endpoint.h"
#include "support/capture_writer.h"
#include "support/fed_interfaces.h"
#include "support/log_capture.h"

namespace parlix {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

using test::CaptureWriter;
using test::LogCapture;
using test::NoBody;

// Sends one /upload request through a capturing writer. The target gains "?query" only when the
// query is non-empty. If nothing was sent, an empty Response is returned, so the count check fails
// without reading past the end.
http::Response serve(const std::string& method, const std::string& query,
                     const PageDocuments& documents = uploadPageDocuments(), std::string_view hostName = "my-pc") {
  http::Request req;
  req.method = method;
  req.path = "/upload";
  req.query = query;
  req.target = query.empty() ? req.path : req.path + "?" + query;
  CaptureWriter w;
  serveUploadPage(req, w, documents, hostName);
  EXPECT_EQ(w.sent.size(), 1U) << "exactly one answer, written once";
  return w.sent.empty() ? http::Response{} : w.sent.front();
}

// Counts overlapping matches too, since each search restarts one byte past the last match.
size_t count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string_view::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

// Through the route endpoint, GET with lang=en serves the English page, and HEAD is refused with
// 405 and no page.
TEST(UploadPage, TheRouteHandlerServesTheBuiltInPage) {
  UploadPageEndpoint page;
  for (const auto& [method, status] : {std::pair{"GET", 200}, std::pair{"HEAD", 405}}) {
    http::Request req;
    req.method = method;
    req.target = "/upload?lang=en";
    req.path = "/upload";
    req.query = "lang=en";
    NoBody body;
    CaptureWriter w;
    page.handle(req, body, w);
    ASSERT_EQ(w.sent.size(), 1U);
    EXPECT_EQ(w.sent[0].status, status);
    EXPECT_EQ(status == 200, w.sent[0].body.find("<title>Parlix - Upload</title>") != std::string::npos);
  }
}

// Only "en", exact and after percent-decoding, picks English, and the first lang pair that decodes
// decides. Anything else, including no lang at all, serves Japanese. For "lang=e%zzn&lang=en", the
// first pair does not decode and is skipped, so the second picks en.
TEST(UploadPage, ChoosesTheLanguageFromTheFirstExactLangValue) {
  const std::string ja = "<title>Parlix - アップロード</title>";
  const std::string en = "<title>Parlix - Upload</title>";
  struct Case {
    std::string query;
    const std::string* title;
  };
  const std::vector<Case> cases = {
      {"", &ja},
      {"lang=en", &en},
      {"lang=ja", &ja},
      {"lang=EN", &ja},
      {"lang=fr", &ja},
      {"lang=", &ja},
      {"lang", &ja},
      {"lang=en&lang=ja", &en},
      {"lang=ja&lang=en", &ja},
      {"x=1&lang=en", &en},
      {"lang=%65n", &en},  // query values are decoded
      {"lang=en%20", &ja},
      {"lang=e%zzn&lang=en", &en},  // a pair that does not decode is skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("query: " + c.query);
    http::Response r = serve("GET", c.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.headers, ElementsAre(Pair("Content-Type", "text/html; charset=utf-8")));
    EXPECT_EQ(count(r.body, *c.title), 1U);
    // The root element names the language served, which is also the
    // document served.
    const std::string lang = c.title == &en ? "en" : "ja";
    EXPECT_EQ(count(r.body, "<html lang=\"" + lang + "\">"), 1U);
  }
}

// Method matching is case-sensitive, so "get" is refused like the rest, and no refusal writes to
// the log.
TEST(UploadPage, RefusesEveryMethodButGetInThePlainTextForm) {
  for (const char* method : {"HEAD", "POST", "PUT", "get"}) {
    SCOPED_TRACE(method);
    LogCapture log;
    http::Response r = serve(method, "lang=en");
    EXPECT_EQ(r.status, 405);
    EXPECT_THAT(r.headers, ElementsAre(Pair("Content-Type", "text/plain; charset=utf-8"),
                                       Pair("X-Content-Type-Options", "nosniff")));
    EXPECT_EQ(r.body, "Method not allowed\n");
    EXPECT_TRUE(log.lines().empty());
  }
}

// Quotes become numeric references, < > & become entities, a carriage return becomes &#13; and a
// NUL becomes U+FFFD. Backslash, newline, U+2028, U+2029 and byte 0x01 pass unchanged.
TEST(UploadPage, ShowsTheHostNameHtmlEscapedInItsPlace) {
  const PageDocuments documents = {{"ja", "<p>{{hostName}}</p>{{hostName}}"}};
  const std::string hostile = std::string("a'b\"c\\d</script><b>e</b>&f\u2028g\u2029h\ni\rj\x01k") + '\0' + "<!--";
  const struct {
    std::string host;
    std::string shown;
  } cases[] = {
      {"my-pc", "my-pc"},
      {"", ""},
      {"パソコン", "パソコン"},
      {hostile, "a&#39;b&#34;c\\d&lt;/script&gt;&lt;b&gt;e&lt;/b&gt;&amp;f\u2028g\u2029h\ni&#13;j\x01k\uFFFD&lt;!--"},
      // A name that looks like the place itself is shown as it is.
      {"{{hostName}}", "{{hostName}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // Only the first place is filled: a document has one.
    EXPECT_EQ(serve("GET", "", documents, c.host).body, "<p>" + c.shown + "</p>{{hostName}}");
  }
  const std::string page = serve("GET", "lang=en", uploadPageDocuments(), hostile).body;
  EXPECT_EQ(count(page, "<b>"), 0U);
  // The escaped name adds no tag to the built-in page, so only the page's own two </script>
  // closings remain.
  EXPECT_EQ(count(page, "</script>"), 2U);
}

// Each failure is logged once and answered with a plain-text 500 that carries none of the page.
// The cases are a name that is not UTF-8, a document with no place, and a set with only an "en"
// document while the unknown "fr" falls back to ja.
TEST(UploadPage, ARenderFailureIsLoggedAndAnswered500WithNothingOfThePage) {
  const struct {
    PageDocuments documents;
    std::string hostName;
    std::string logged;
  } cases[] = {
      {uploadPageDocuments(), "\xff\xfe",  // not UTF-8
       "Failed to render upload page: template upload: field HostName: text is not valid UTF-8"},
      {{{"ja", "<p>no place</p>"}},
       "my-pc",
       "Failed to render upload page: no page document with a place for the host name"},
      {{{"en", "<p>{{hostName}}</p>"}},
       "my-pc",
       "Failed to render upload page: no page document with a place for the host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    LogCapture log;
    http::Response r = serve("GET", "lang=fr", c.documents, c.hostName);
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.headers, ElementsAre(Pair("Content-Type", "text/plain; charset=utf-8"),
                                       Pair("X-Content-Type-Options", "nosniff")));
    EXPECT_EQ(r.body, "Internal Server Error\n");
    EXPECT_THAT(log.lines(), ElementsAre(c.logged));
  }
}

}  // namespace
}  // namespace parlix
