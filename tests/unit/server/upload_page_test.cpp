// The "/upload" handler: method check, language choice, the texts in the
// rendered page, escaping of hostile texts, and the render-failure answer.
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

http::Response serve(const std::string& method, const std::string& query,
                     const UploadTextsTable& table = uploadTextsByLang, std::string_view hostName = "my-pc") {
  http::Request req;
  req.method = method;
  req.path = "/upload";
  req.query = query;
  req.target = query.empty() ? req.path : req.path + "?" + query;
  CaptureWriter w;
  serveUploadPage(req, w, uploadPageTemplate, table, hostName, uploadPageScript());
  EXPECT_EQ(w.sent.size(), 1U) << "exactly one answer, written once";
  return w.sent.empty() ? http::Response{} : w.sent.front();
}

size_t count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string_view::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

std::string cat(std::string_view a, std::string_view b, std::string_view c) {
  return std::string(a) + std::string(b) + std::string(c);
}

// Where each text must stand in the page, as "before + text + after".
std::vector<std::string> placements(const UploadTexts& t) {
  std::vector<std::string> placed = {
      cat("<title>", t.pageTitle, "</title>"),
      cat("<h1>", t.heading, "</h1>"),
      cat("class=\"file-input-label\">", t.selectFiles, "<input"),
      cat("<p class=\"hint\">", t.fileHint, "</p>"),
      cat("class=\"send-btn\" disabled>", t.uploadBtn, "</button>"),
      cat("class=\"target\">", t.sendingTo, " <strong"),
      cat("class=\"file-list\" aria-label=\"", t.fileListLabel, "\""),
      cat("aria-valuenow=\"0\" aria-label=\"", t.overallProgress, "\""),
      cat("id=\"retryBtn\" class=\"send-btn\" hidden>", t.retry, "</button>"),
      cat("id=\"retryFailedBtn\" class=\"send-btn\" hidden>", t.retryFailed, "</button>"),
      cat("id=\"sendMoreBtn\" class=\"second-btn\" hidden>", t.sendMore, "</button>"),
      cat("id=\"cancelBtn\" class=\"second-btn\" hidden>", t.cancel, "</button>"),
      cat("no_space: '", t.reasonNoSpace, "',"),
      cat("not_writable: '", t.reasonNotWritable, "',"),
      cat("save_failed: '", t.reasonSaveFailed, "',"),
      cat("too_large: '", t.reasonTooLarge, "',"),
      cat("too_many_files: '", t.reasonTooManyFiles, "',"),
      cat("malformed: '", t.reasonMalformed, "',"),
      cat("cross_site: '", t.reasonCrossSite, "'\n"),
  };
  // The texts the script uses, each under its own name in window.PARLIX_TEXTS.
  const std::vector<std::pair<std::string_view, std::string_view>> scriptTexts = {
      {"uploading", t.uploading},       {"uploadingPct", t.uploadingPct}, {"successSuffix", t.successSuffix},
      {"uploadFailed", t.uploadFailed}, {"networkError", t.networkError}, {"cancelled", t.cancelled},
      {"notSaved", t.notSaved},         {"removeFile", t.removeFile},     {"stateWaiting", t.stateWaiting},
      {"stateSaved", t.stateSaved},     {"savedAs", t.savedAs},           {"stuck", t.stuck},
      {"ofTotal", t.ofTotal},           {"perSecond", t.perSecond},       {"timeLeft", t.timeLeft},
      {"seconds", t.seconds},           {"minutes", t.minutes},           {"summary", t.summary},
  };
  for (const auto& [name, text] : scriptTexts) placed.push_back(cat(std::string(name) + ": '", text, "',"));
  return placed;
}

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
  }
}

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

TEST(UploadPage, ShowsEveryTextOfEachLanguageOnceInItsPlace) {
  // The exact texts, written out again so that a changed text shows up here.
  const std::vector<std::pair<std::string, UploadTexts>> expected = {
      {"ja",
       {
           .pageTitle = "Parlix - アップロード",
           .heading = "Parlix",
           .selectFiles = "ファイルを選択",
           .fileHint = "画像・動画・PDF など",
           .uploadBtn = "アップロード",
           .uploading = "アップロード中...",
           .uploadingPct = "アップロード中... ",
           .successSuffix = " 件のファイルをアップロードしました",
           .uploadFailed = "アップロードに失敗しました",
           .networkError = "ネットワークエラーです。接続を確認してください。",
           .cancelled = "アップロードがキャンセルされました。",
           .reasonNoSpace = "パソコンのディスクの空き容量が足りません。",
           .reasonNotWritable = "パソコンの保存先フォルダに書き込めません。",
           .reasonSaveFailed = "パソコンでファイルを保存できませんでした。",
           .reasonTooLarge = "ファイルが大きすぎます（最大 2GB）。",
           .reasonTooManyFiles = "一度に送れるファイルが多すぎます（最大 1000 件）。",
           .reasonMalformed = "アップロードが途中で途切れました。もう一度お試しください。",
           .reasonCrossSite = "このページ以外からのアップロードは受け付けません。",
           .notSaved = "保存されなかったファイル: ",
           .sendingTo = "送信先:",
           .fileListLabel = "送信するファイル",
           .removeFile = "一覧から外す: ",
           .overallProgress = "全体の進み具合",
           .stateWaiting = "待機中",
           .stateSaved = "保存しました",
           .savedAs = "保存名: ",
           .stuck = "接続が止まっているようです。",
           .ofTotal = " / ",
           .perSecond = "/秒",
           .timeLeft = "残り約 {time}",
           .seconds = "{n} 秒",
           .minutes = "{n} 分",
           .summary = "保存 {saved} 件、失敗 {failed} 件",
           .cancel = "キャンセル",
           .retry = "再試行",
           .retryFailed = "失敗したファイルを再送",
           .sendMore = "ほかのファイルを送る",
       }},
      {"en",
       {
           .pageTitle = "Parlix - Upload",
           .heading = "Parlix",
           .selectFiles = "Select Files",
           .fileHint = "Images, videos, PDFs, etc.",
           .uploadBtn = "Upload",
           .uploading = "Uploading...",
           .uploadingPct = "Uploading... ",
           .successSuffix = " file(s) uploaded successfully!",
           .uploadFailed = "Upload failed",
           .networkError = "Network error. Please check your connection.",
           .cancelled = "Upload cancelled.",
           .reasonNoSpace = "The computer has run out of disk space.",
           .reasonNotWritable = "The save folder on the computer cannot be written to.",
           .reasonSaveFailed = "The computer could not save the files.",
           .reasonTooLarge = "The upload is too large (max 2GB).",
           .reasonTooManyFiles = "Too many files at once (max 1000).",
           .reasonMalformed = "The upload was cut off. Please try again.",
           .reasonCrossSite = "Uploads are only accepted from this page.",
           .notSaved = "Not saved: ",
           .sendingTo = "Sending to",
           .fileListLabel = "Files to send",
           .removeFile = "Remove ",
           .overallProgress = "Overall progress",
           .stateWaiting = "Waiting",
           .stateSaved = "Saved",
           .savedAs = "Saved as ",
           .stuck = "The connection seems stuck.",
           .ofTotal = " of ",
           .perSecond = "/s",
           .timeLeft = "about {time} left",
           .seconds = "{n} s",
           .minutes = "{n} min",
           .summary = "{saved} saved, {failed} failed",
           .cancel = "Cancel",
           .retry = "Retry",
           .retryFailed = "Retry failed",
           .sendMore = "Send more",
       }},
  };
  EXPECT_EQ(uploadTextsByLang.size(), expected.size());
  for (const auto& [lang, texts] : expected) {
    SCOPED_TRACE(lang);
    for (size_t i = 0; i < kUploadTextCount; ++i) {
      EXPECT_EQ(uploadTextsByLang.at(lang).*kUploadTextMembers[i], texts.*kUploadTextMembers[i])
          << kUploadTextFields[i];
    }
    const std::string page = serve("GET", "lang=" + lang).body;
    for (const std::string& placed : placements(texts)) EXPECT_EQ(count(page, placed), 1U) << placed;
    // The root element names the page's language; the host name is shown.
    EXPECT_EQ(count(page, "<html lang=\"" + lang + "\">"), 1U);
    EXPECT_EQ(count(page, "<strong id=\"hostName\">my-pc</strong>"), 1U);
    EXPECT_EQ(page.find("{{"), std::string::npos);
  }
  // Any other language code is served in Japanese, and says so.
  EXPECT_EQ(count(serve("GET", "lang=fr").body, "<html lang=\"ja\">"), 1U);
}

TEST(UploadPage, CarriesItsScriptAndLetsThePhoneZoom) {
  const std::string page = serve("GET", "lang=en").body;
  const std::string_view script = uploadPageScript();
  ASSERT_GT(script.size(), 1000U);
  EXPECT_EQ(count(page, script), 1U);
  EXPECT_EQ(count(page, "</script>"), 2U) << "the texts' script and the page's script, nothing more";
  EXPECT_EQ(page.find("user-scalable=no"), std::string::npos);
  EXPECT_EQ(page.find("maximum-scale"), std::string::npos);
}

TEST(UploadPage, EscapesHostileTextsForEachContext) {
  const std::string hostile = std::string("a'b\"c\\d</script><b>e</b>&f\u2028g\u2029h\ni\rj\x01k") + '\0' + "<!--";
  std::vector<std::string> values;
  for (std::string_view field : kUploadTextFields) values.push_back(std::string(field) + ":" + hostile);
  UploadTexts bad;
  for (size_t i = 0; i < kUploadTextCount; ++i) bad.*kUploadTextMembers[i] = values[i];
  const UploadTextsTable table = {{"ja", bad}};

  const std::string page = serve("GET", "", table, "HostName:" + hostile).body;
  const std::string html =
      "a&#39;b&#34;c\\d&lt;/script&gt;&lt;b&gt;e&lt;/b&gt;&amp;f\u2028g\u2029h\ni&#13;j\x01k\uFFFD&lt;!--";
  const std::string js =
      R"(a\'b\"c\\d\u003C/script\u003E\u003Cb\u003Ee\u003C/b\u003E\u0026f\u2028g\u2029h\ni\rj\u0001k\u0000\u003C!--)";
  EXPECT_EQ(count(page, "<title>PageTitle:" + html + "</title>"), 1U);
  EXPECT_EQ(count(page, "<h1>Heading:" + html + "</h1>"), 1U);
  EXPECT_EQ(count(page, "<strong id=\"hostName\">HostName:" + html + "</strong>"), 1U);
  EXPECT_EQ(count(page, "aria-label=\"FileListLabel:" + html + "\""), 1U);
  EXPECT_EQ(count(page, "uploading: 'Uploading:" + js + "',"), 1U);
  EXPECT_EQ(count(page, "cancelled: 'Cancelled:" + js + "',"), 1U);
  EXPECT_EQ(count(page, "cross_site: 'ReasonCrossSite:" + js + "'\n"), 1U);
  // Nothing inserted opens an element or ends a script.
  EXPECT_EQ(count(page, "<b>"), 0U);
  EXPECT_EQ(count(page, "</script>"), 2U);
  const std::string script = page.substr(page.find("<script>"));
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.find("\u2029"), std::string::npos);
}

TEST(UploadPage, ARenderFailureIsLoggedAndAnswered500WithNothingOfThePage) {
  UploadTexts broken = uploadTextsByLang.at("en");
  broken.fileHint = "\xff\xfe";  // not UTF-8
  const UploadTextsTable table = {{"ja", broken}};
  LogCapture log;
  http::Response r = serve("GET", "lang=en", table);
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.headers, ElementsAre(Pair("Content-Type", "text/plain; charset=utf-8"),
                                     Pair("X-Content-Type-Options", "nosniff")));
  EXPECT_EQ(r.body, "Internal Server Error\n");
  EXPECT_THAT(log.lines(),
              ElementsAre("Failed to render upload page: template upload: field FileHint: text is not valid UTF-8"));
}

}  // namespace
}  // namespace parlix
