// The names a request was meant to carry, for refusals before its body is
// read: a resumable upload's metadata, or the page's Parlix-File-Names
// header, cleaned and bounded.
#include "server/sent_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlix {
namespace {

http::Request withHeader(const std::string& name, const std::string& value) {
  http::Request req;
  req.headers.emplace_back(name, value);
  return req;
}

std::string repeatedNames(size_t count, const std::string& name) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i == 0 ? "" : ",") + name;
  return out;
}

TEST(SentNames, FromMetadataOrTheHeaderCleanedAndBounded) {
  struct Case {
    std::string name;
    http::Request req;
    std::vector<std::string> names;
  };
  const std::string longName(200, 'a');
  // Forty 200-byte names fill the 8 KB bound; the one it cuts is left out.
  std::vector<std::string> forty(40, longName);
  const std::vector<Case> cases = {
      {"tus metadata", withHeader("Upload-Metadata", "filename SU1HXzEuanBn,filetype aW1hZ2UvanBlZw=="), {"IMG_1.jpg"}},
      {"metadata without a name", withHeader("Upload-Metadata", "filetype aW1hZ2UvanBlZw=="), {}},
      {"malformed metadata", withHeader("Upload-Metadata", "filename !!!"), {}},
      {"header", withHeader("Parlix-File-Names", "a.jpg,%E5%86%99%E7%9C%9F.heic"), {"a.jpg", "写真.heic"}},
      {"dangerous names are cleaned",
       withHeader("Parlix-File-Names", "..%2F..%2Fetc%2Fpasswd,CON.txt"),
       {"passwd", "_CON.txt"}},
      {"malformed escapes and empty items are skipped",
       withHeader("Parlix-File-Names", " ,%E,%zz1,ok.txt"),
       {"ok.txt"}},
      {"at most a hundred", withHeader("Parlix-File-Names", repeatedNames(150, "x.jpg")),
       std::vector<std::string>(100, "x.jpg")},
      {"at most 8 KB of the header", withHeader("Parlix-File-Names", repeatedNames(50, longName)), forty},
      {"nothing sent", http::Request{}, {}},
  };
  for (const Case& k : cases) EXPECT_EQ(namesSentAlong(k.req), k.names) << k.name;
}

}  // namespace
}  // namespace parlix
