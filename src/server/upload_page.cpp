#include "server/upload_page.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/log.h"
#include "server/file_server.h"
#include "upload_page_html.h"

namespace parlix {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one query component ("+" is a space, "%XX" a byte); nullopt for a
// broken escape.
std::optional<std::string> unescapeQueryComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first value of a query parameter, "" when absent. Pairs that do not
// decode, or that hold a ";", are skipped, as a standard query parser does.
std::string firstQueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    std::optional<std::string> k = unescapeQueryComponent(pair.substr(0, eq));
    std::optional<std::string> v =
        unescapeQueryComponent(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!k || !v) continue;
    if (*k == key) return *v;
  }
  return {};
}

PageTemplate builtInTemplate() {
  const auto files = embedded::upload_page_html();
  return mustParseUploadPageTemplate(files.empty() ? std::string_view{} : files[0].data);
}

}  // namespace

const PageTemplate uploadPageTemplate = builtInTemplate();

Result<PageTemplate> parseUploadPageTemplate(std::string_view text) {
  // Empty text means the embedded file is missing or not yet initialised: a
  // blank page must never be served instead.
  if (text.empty()) return Error("template upload: the page template is empty");
  return PageTemplate::parse("upload", text, uploadTextFields);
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
                     const UploadTextsTable& table) {
  if (req.method != "GET") {
    w.send(http::plainError(405, "Method not allowed"));
    return;
  }
  const uploadTexts& texts = uploadTextsFor(table, firstQueryValue(req.query, "lang"));
  Result<std::string> body = page.render(fieldValues(texts));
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

void FileServer::handleUploadPage(const http::Request& req, http::BodyReader& /*body*/, http::ResponseWriter& w) {
  serveUploadPage(req, w, uploadPageTemplate, uploadTextsByLang);
}

}  // namespace parlix
