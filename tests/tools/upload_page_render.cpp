// Prints the upload page as the server serves it, for the browser tests.
//
//   upload_page_render [--document FILE] [--host NAME] [QUERY]
//
// QUERY is the request's query string, such as "lang=en". NAME is the host
// name the page shows (default "test-pc"). FILE is a page document built by
// upload-page/build.mjs (the browser tests build one from texts that need
// escaping everywhere), served whatever the language asked for; without it,
// the built-in documents. Exits 1 when the page is not answered with status
// 200, and 2 when FILE cannot be read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "server/upload_page.h"

namespace {

class CaptureWriter : public parlix::http::ResponseWriter {
 public:
  void send(parlix::http::Response response) override { answer = std::move(response); }
  parlix::http::Response answer;
};

}  // namespace

int main(int argc, char** argv) {
  std::string query;
  std::string host = "test-pc";
  std::string documentFile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--document" && i + 1 < argc) {
      documentFile = argv[++i];
    } else if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else {
      query = arg;
    }
  }

  std::string document;
  parlix::PageDocuments given;
  if (!documentFile.empty()) {
    std::ifstream in(documentFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "upload_page_render: cannot read %s\n", documentFile.c_str());
      return 2;
    }
    document.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    given.emplace(parlix::kDefaultPageLang, document);
  }

  parlix::http::Request req;
  req.method = "GET";
  req.path = "/upload";
  req.query = query;
  req.target = query.empty() ? req.path : req.path + "?" + query;
  CaptureWriter w;
  parlix::serveUploadPage(req, w, documentFile.empty() ? parlix::uploadPageDocuments() : given, host);
  std::fwrite(w.answer.body.data(), 1, w.answer.body.size(), stdout);
  return w.answer.status == 200 ? 0 : 1;
}
