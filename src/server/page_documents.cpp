/*
 * Collects, once per page, the HTML documents built into the program under "<page>/<lang>.html"
 * into a map keyed by language code. It then picks the document for a request's language, falling
 * back to the default language.
 */
#include "server/page_documents.h"

#include "upload_pages.h"

namespace parlix {

namespace {

// The embedded documents of one page, named "<page>/<lang>.html".
PageDocuments embeddedDocuments(std::string_view page) {
  PageDocuments documents;
  for (const embedded::File& file : embedded::upload_pages()) {
    std::string_view name = file.path;
    constexpr std::string_view kSuffix = ".html";
    // Keeps only files directly named after the page and a slash, ending in ".html". For page
    // "upload", "upload/en.html" gives key "en", "uploads/en.html" fails the slash test and
    // "upload/en.css" fails the suffix test.
    if (!name.starts_with(page) || !name.substr(page.size()).starts_with('/') || !name.ends_with(kSuffix)) continue;
    name.remove_prefix(page.size() + 1);
    name.remove_suffix(kSuffix.size());
    documents.emplace(name, file.data);
  }
  return documents;
}

}  // namespace

const PageDocuments& uploadPageDocuments() {
  // Built on the first call and kept for the program's life; the string views point into the
  // embedded data.
  static const PageDocuments documents = embeddedDocuments("upload");
  return documents;
}

const PageDocuments& keyPageDocuments() {
  static const PageDocuments documents = embeddedDocuments("key");
  return documents;
}

std::string_view pageDocumentFor(const PageDocuments& documents, std::string_view lang) {
  auto it = documents.find(lang);
  if (it == documents.end()) it = documents.find(kDefaultPageLang);
  return it == documents.end() ? std::string_view{} : it->second;
}

}  // namespace parlix
