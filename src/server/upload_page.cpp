#include "server/upload_page.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "upload_page_html.h"
#include "upload_page_script.h"

namespace parlix {

namespace {

// The texts' names followed by the extra fields: the names markers may use.
const std::vector<std::string_view>& pageFields() {
  static const std::vector<std::string_view> fields = [] {
    std::vector<std::string_view> all(kUploadTextFields.begin(), kUploadTextFields.end());
    all.insert(all.end(), kUploadPageExtraFields.begin(), kUploadPageExtraFields.end());
    return all;
  }();
  return fields;
}

PageTemplate builtInTemplate() {
  const auto files = embedded::upload_page_html();
  return mustParseUploadPageTemplate(files.empty() ? std::string_view{} : files[0].data);
}

}  // namespace

const PageTemplate uploadPageTemplate = builtInTemplate();

std::string_view uploadPageScript() {
  const auto files = embedded::upload_page_script();
  return files.empty() ? std::string_view{} : files[0].data;
}

Result<PageTemplate> parseUploadPageTemplate(std::string_view text) {
  // Empty text means the embedded file is missing or not yet initialised: a
  // blank page must never be served instead.
  if (text.empty()) return Error("template upload: the page template is empty");
  return PageTemplate::parse("upload", text, pageFields());
}

PageTemplate mustParseUploadPageTemplate(std::string_view text) {
  Result<PageTemplate> parsed = parseUploadPageTemplate(text);
  if (!parsed) {
    // This runs before main, where nothing else is set up yet: report straight
    // to standard error and stop.
    (void)std::fprintf(stderr, "fatal: %s\n", parsed.error().message().c_str());
    std::exit(2);
  }
  return std::move(parsed).value();
}

void serveUploadPage(const http::Request& req, http::ResponseWriter& w, const PageTemplate& page,
                     const UploadTextsTable& table, std::string_view hostName, std::string_view script) {
  if (req.method != "GET") {
    w.send(http::plainError(405, "Method not allowed"));
    return;
  }
  const std::string lang = req.queryValue("lang").value_or("");
  std::vector<std::string_view> values;
  for (std::string_view text : fieldValues(uploadTextsFor(table, lang))) values.push_back(text);
  values.insert(values.end(), {uploadLangFor(table, lang), hostName, script});
  Result<std::string> body = page.render(values);
  if (!body) {
    logf("Failed to render upload page: {}", body.error().message());
    w.send(http::plainError(500, "Internal Server Error"));
    return;
  }
  http::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = std::move(body).value();
  w.send(std::move(r));
}

}  // namespace parlix
