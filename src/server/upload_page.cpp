#include "server/upload_page.h"

#include <string>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace parlix {

namespace {

// HTML text: & < > " ' and CR become character references (the HTML parser
// would turn a bare CR into a line feed); NUL becomes U+FFFD. The page's
// texts are escaped alike when the page is built (upload-page/render.mjs).
void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
}

Result<std::string> withHostName(std::string_view document, std::string_view hostName) {
  // The wording is that of the page's log line since it was first written.
  if (!utf8::isValid(hostName)) return Error("template upload: field HostName: text is not valid UTF-8");
  const size_t slot = document.find(kHostNameSlot);
  if (slot == std::string_view::npos) return Error("no page document with a place for the host name");
  std::string out;
  out.reserve(document.size() + 2 * hostName.size());
  out += document.substr(0, slot);
  appendHtmlEscaped(out, hostName);
  out += document.substr(slot + kHostNameSlot.size());
  return out;
}

}  // namespace

void serveUploadPage(const http::Request& req, http::ResponseWriter& w, const PageDocuments& documents,
                     std::string_view hostName) {
  if (req.method != "GET") {
    w.send(http::plainError(405, "Method not allowed"));
    return;
  }
  const std::string lang = req.queryValue("lang").value_or("");
  Result<std::string> body = withHostName(pageDocumentFor(documents, lang), hostName);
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
