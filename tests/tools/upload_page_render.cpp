// Prints the upload page as the server renders it, for the browser tests.
//
//   upload_page_render [--hostile] [QUERY]
//
// QUERY is the request's query string, such as "lang=en". With --hostile,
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
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--hostile") {
      hostile = true;
    } else {
      query = arg;
    }
  }

  std::vector<std::string> storage;
  storage.reserve(parlix::kUploadTextFields.size());
  for (std::string_view field : parlix::kUploadTextFields) storage.push_back(hostileText(field));
  parlix::UploadTexts bad{storage[0],  storage[1],  storage[2],  storage[3],  storage[4],  storage[5],  storage[6],
                          storage[7],  storage[8],  storage[9],  storage[10], storage[11], storage[12], storage[13],
                          storage[14], storage[15], storage[16], storage[17], storage[18]};
  const parlix::UploadTextsTable hostileTable = {{"ja", bad}, {"en", bad}};

  parlix::http::Request req;
  req.method = "GET";
  req.path = "/upload";
  req.query = query;
  req.target = query.empty() ? req.path : req.path + "?" + query;
  CaptureWriter w;
  parlix::serveUploadPage(req, w, parlix::uploadPageTemplate, hostile ? hostileTable : parlix::uploadTextsByLang);
  std::fwrite(w.answer.body.data(), 1, w.answer.body.size(), stdout);
  return w.answer.status == 200 ? 0 : 1;
}
