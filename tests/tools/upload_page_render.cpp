// Prints the upload page as the server renders it, for the browser tests.
//
//   upload_page_render [--hostile] [--host NAME] [QUERY]
//
// QUERY is the request's query string, such as "lang=en". NAME is the host
// name the page shows (default "test-pc"). With --hostile,
// every text is "<Field>" followed by characters that must be escaped in both
// insertion contexts (see hostileText), in both languages. Exits 1 when the
// page is not answered with status 200.
#include <cstdio>
#include <string>
#include <string_view>

#include "server/upload_page.h"

namespace {

class CaptureWriter : public parlix::http::ResponseWriter {
 public:
  void send(parlix::http::Response response) override { answer = std::move(response); }
  parlix::http::Response answer;
};

std::string hostileText(std::string_view field) {
  return std::string(field) + " '\"\\ </script><b>x</b> \u2028\u2029\n\r\t& <!-- ${x} `";
}

}  // namespace

int main(int argc, char** argv) {
  bool hostile = false;
  std::string query;
  std::string host = "test-pc";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--hostile") {
      hostile = true;
    } else if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else {
      query = arg;
    }
  }

  std::vector<std::string> storage;
  storage.reserve(parlix::kUploadTextFields.size());
  for (std::string_view field : parlix::kUploadTextFields) storage.push_back(hostileText(field));
  parlix::UploadTexts bad;
  for (size_t i = 0; i < parlix::kUploadTextCount; ++i) bad.*parlix::kUploadTextMembers[i] = storage[i];
  const parlix::UploadTextsTable hostileTable = {{"ja", bad}, {"en", bad}};

  parlix::http::Request req;
  req.method = "GET";
  req.path = "/upload";
  req.query = query;
  req.target = query.empty() ? req.path : req.path + "?" + query;
  CaptureWriter w;
  parlix::serveUploadPage(req, w, parlix::uploadPageTemplate, hostile ? hostileTable : parlix::uploadTextsByLang,
                          hostile ? hostileText("HostName") : host, parlix::uploadPageScript());
  std::fwrite(w.answer.body.data(), 1, w.answer.body.size(), stdout);
  return w.answer.status == 200 ? 0 : 1;
}
