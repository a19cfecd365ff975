#include "server/access_key.h"

#include <fmt/format.h>

#include "platform/json.h"
#include "server/upload_json.h"

namespace parlix {

bool keyMatches(std::string_view given, std::string_view key) {
  // Every byte of the key is visited whatever the given text holds.
  unsigned diff = given.size() == key.size() ? 0U : 1U;
  for (size_t i = 0; i < key.size(); ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    diff |= static_cast<unsigned char>(g) ^ static_cast<unsigned char>(key[i]);
  }
  return diff == 0;
}

bool requestHasKey(const http::Request& req, std::string_view key) {
  if (key.empty()) return true;
  if (auto header = req.header("X-Parlix-Key"); header && keyMatches(*header, key)) return true;
  if (auto query = req.queryValue("k"); query && keyMatches(*query, key)) return true;
  return false;
}

http::Response keyRequiredAnswer() {
  http::Response r = jsonResponse(
      403, json::Members{
               {"error", "This computer accepts files only from the address in its QR code. Scan the code again."},
               {"reason", "key_required"},
               {"success", false},
           });
  r.close = true;
  return r;
}

http::Response keyRequiredPage(std::string_view lang) {
  const bool en = lang == "en";
  const std::string_view title = en ? "Parlix - Scan the code" : "Parlix - コードを読み取ってください";
  const std::string_view text =
      en ? "This computer accepts files only from phones that scanned its QR code. Scan the code shown in the "
           "Parlix window on the computer, then send your files from the page that opens."
         : "このパソコンは、QRコードを読み取ったスマートフォンからのみファイルを受け付けます。パソコンの Parlix "
           "ウィンドウに表示されているQRコードを読み取り、開いたページからファイルを送ってください。";
  http::Response r;
  r.status = 403;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"{}\">\n<head>\n<meta charset=\"UTF-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n<title>{}</title>\n"
      "<style>body{{font-family:-apple-system,BlinkMacSystemFont,sans-serif;background:#0f172a;color:#e2e8f0;"
      "margin:0;padding:32px 20px;line-height:1.6}}h1{{font-size:22px}}</style>\n</head>\n<body>\n"
      "<h1>Parlix</h1>\n<p id=\"keyRequired\">{}</p>\n</body>\n</html>\n",
      en ? "en" : "ja", title, text);
  return r;
}

}  // namespace parlix
