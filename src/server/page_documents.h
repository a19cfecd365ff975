#pragma once
// The phone's pages as built from upload-page/ (its build.mjs renders every
// page in every language of its texts table at build time): the upload page
// and the page that asks for the QR code when the access key is missing, one
// complete document per language, and which language a request is served in.

#include <map>
#include <string>
#include <string_view>

namespace parlix {

// Language code → the page's document in that language.
using PageDocuments = std::map<std::string, std::string_view, std::less<>>;

// The language served when the request asks for one that a page is not in.
inline constexpr std::string_view kDefaultPageLang = "ja";

// The upload page; each document shows the host name at kHostNameSlot.
const PageDocuments& uploadPageDocuments();
// The access-key page.
const PageDocuments& keyPageDocuments();

// Where the upload page shows the computer's host name: the server replaces
// this with the HTML-escaped name.
inline constexpr std::string_view kHostNameSlot = "{{hostName}}";

// The document for the language code lang: that language's when documents
// has it (exact, case-sensitive), else kDefaultPageLang's ("", "EN", "fr").
// Empty when documents holds not even the default language.
std::string_view pageDocumentFor(const PageDocuments& documents, std::string_view lang);

}  // namespace parlix
