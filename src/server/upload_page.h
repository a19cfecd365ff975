#pragma once
// The upload page served to phones at "/upload": the parsed template and the
// request handling behind UploadPageEndpoint (page_endpoint.h).

#include <array>
#include <string_view>

#include "http/http.h"
#include "server/page_template.h"
#include "server/upload_texts.h"

namespace parlix {

// What the page template is filled with besides the texts: the language code
// (for <html lang>), the computer's host name and the page's script (the
// bundle built from upload-page/, tus-js-client included).
inline constexpr std::array<std::string_view, 3> kUploadPageExtraFields = {"Lang", "HostName", "PageScript"};

// The page's script as embedded at build time.
std::string_view uploadPageScript();

// The page template, parsed from the embedded upload_page.html before main.
// A template that does not parse ends the program there with the parse error.
extern const PageTemplate uploadPageTemplate;

// Parses the page template text; used for the built-in page and by tests.
Result<PageTemplate> parseUploadPageTemplate(std::string_view text);
// The same, but a text that does not parse (or is empty) ends the program
// with the parse error on standard error and exit status 2.
PageTemplate mustParseUploadPageTemplate(std::string_view text);

// Answers one request for the page: GET only, language from the first "lang"
// query value (see uploadTextsFor), rendered whole into memory and sent in one
// piece; 405 or 500 in the plain-text error form otherwise. table must hold
// "ja".
void serveUploadPage(const http::Request& req, http::ResponseWriter& w, const PageTemplate& page,
                     const UploadTextsTable& table, std::string_view hostName, std::string_view script);

}  // namespace parlix
