// The Upload-Metadata header of resumable uploads and its base64 values.
#include "server/tus_metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parlix {
namespace {

// Each text must decode exactly as padded standard base64 or be refused. The accepted cases cover
// lengths of zero to three decoded bytes, multi-byte UTF-8 and bytes above 0x7f. Each refusal is
// labelled by its own comment.
TEST(TusMetadataTest, Base64) {
  struct Case {
    std::string text;
    // std::nullopt means decodeBase64 must refuse the text; an empty string is a valid result and
    // is not a refusal.
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"5YaZ55yfLmpwZw==", "写真.jpg"},
      {"//79", "\xff\xfe\xfd"},
      {"YQ", std::nullopt},        // padding missing
      {"Y===", std::nullopt},      // too much padding
      {"YQ==YQ==", std::nullopt},  // padding inside
      {"YW=j", std::nullopt},      // padding before data
      {"YW-j", std::nullopt},      // URL-safe alphabet
      {"YW j", std::nullopt},      // a blank
  };
  for (const Case& k : cases) {
    // Labels any failed expectation with the input text, so a failure shows which case broke.
    SCOPED_TRACE(k.text);
    EXPECT_EQ(decodeBase64(k.text), k.decoded);
  }
}

// Within a header, pairs are split on commas, and each key is split from its base64 value by one
// space. A key alone maps to an empty value, and blanks around a pair are ignored.
TEST(TusMetadataTest, Pairs) {
  using Map = std::map<std::string, std::string, std::less<>>;
  struct Case {
    std::string header;
    std::optional<Map> parsed;
  };
  // An empty header is refused, and so is an empty pair at either end, a repeated key, a second
  // value, a value outside the base64 alphabet, and a non-ASCII byte in a key.
  const std::vector<Case> cases = {
      {"filename cGhvdG8uanBn", Map{{"filename", "photo.jpg"}}},
      {"filename cGhvdG8uanBn,filetype aW1hZ2UvanBlZw==,is_confidential",
       Map{{"filename", "photo.jpg"}, {"filetype", "image/jpeg"}, {"is_confidential", ""}}},
      {" filename YQ== , size MQ== ", Map{{"filename", "a"}, {"size", "1"}}},
      {"", std::nullopt},
      {"filename YQ==,", std::nullopt},
      {",filename YQ==", std::nullopt},
      {"filename YQ==,filename Yg==", std::nullopt},
      {"filename YQ== Yg==", std::nullopt},
      {"filename a*b", std::nullopt},
      {"fil\xc3\xa9name YQ==", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.header);
    auto parsed = parseUploadMetadata(k.header);
    // ASSERT ends the whole test on a mismatch, so *parsed is never read from a refusal. When
    // parsing fails, the error message is printed.
    ASSERT_EQ(parsed.ok(), k.parsed.has_value()) << (parsed ? "" : parsed.error().message());
    if (parsed) {
      EXPECT_EQ(*parsed, *k.parsed);
    }
  }
  // With no filename key, metadataFileName gives an empty string rather than failing.
  EXPECT_EQ(metadataFileName({{"filetype", "x"}}), "");
  EXPECT_EQ(metadataFileName({{"filename", "a.txt"}}), "a.txt");
}

}  // namespace
}  // namespace parlix
