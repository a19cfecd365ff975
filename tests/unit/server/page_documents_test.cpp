// The phone's pages as built into the program: one document per page and
// language, the place for the host name, and the language a request gets.
#include "server/page_documents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlix {
namespace {

using namespace std::string_view_literals;

// Counts overlapping matches too, since each search restarts one byte past the last hit.
size_t count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string_view::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

// Each page is a whole HTML document whose html tag names its language exactly once, and the
// languages come in the order en, ja.
TEST(PageDocuments, EachPageIsBuiltInEveryLanguage) {
  for (const PageDocuments* documents : {&uploadPageDocuments(), &keyPageDocuments()}) {
    std::vector<std::string> langs;
    for (const auto& [lang, document] : *documents) {
      SCOPED_TRACE(lang);
      langs.push_back(lang);
      EXPECT_TRUE(document.starts_with("<!DOCTYPE html>\n"));
      EXPECT_TRUE(document.ends_with("</html>\n"));
      EXPECT_EQ(count(document, "<html lang=\"" + lang + "\">"), 1U);
    }
    EXPECT_EQ(langs, (std::vector<std::string>{"en", "ja"}));
  }
}

TEST(PageDocuments, OnlyTheUploadPageHasAPlaceForTheHostName) {
  for (const auto& [lang, document] : uploadPageDocuments()) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(count(document, kHostNameSlot), 1U);
    EXPECT_EQ(count(document, "<strong id=\"hostName\">" + std::string(kHostNameSlot) + "</strong>"), 1U);
    // The host-name slot is the only placeholder, so filling it leaves none.
    EXPECT_EQ(count(document, "{{"), 1U) << "nothing else is left to fill in";
  }
  for (const auto& [lang, document] : keyPageDocuments()) EXPECT_EQ(count(document, "{{"), 0U) << lang;
}

// Lookup is an exact byte match, so case, blanks and a NUL all count. Anything else gets ja, and a
// table without ja yields an empty document.
TEST(PageDocuments, AnotherLanguageGetsTheDefaultOne) {
  const PageDocuments documents = {{"ja", "JA"}, {"en", "EN"}, {"pt-BR", "PT"}};
  const struct {
    std::string_view lang;
    std::string_view document;
  } cases[] = {
      {"ja", "JA"}, {"en", "EN"},  {"pt-BR", "PT"}, {"", "JA"},   {"EN", "JA"},
      {"fr", "JA"}, {"en ", "JA"}, {"e", "JA"},     {"pt", "JA"}, {"en\0"sv, "JA"},
  };
  for (const auto& c : cases) EXPECT_EQ(pageDocumentFor(documents, c.lang), c.document) << c.lang;
  EXPECT_EQ(pageDocumentFor({{"en", "EN"}}, "fr"), "") << "no default document: nothing to serve";
}

}  // namespace
}  // namespace parlix
