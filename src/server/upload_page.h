#pragma once
// The upload page served to phones at "/upload": the request handling behind
// UploadPageEndpoint (page_endpoint.h). The page comes built in each language
// (page_documents.h); serving it only picks the language and puts in the
// computer's host name.

#include <string_view>

#include "http/http.h"
#include "server/page_documents.h"

namespace parlix {

// Answers one request for the page: GET only, in the language of the first
// "lang" query value (see pageDocumentFor), with hostName HTML-escaped at the
// document's kHostNameSlot, sent in one piece; 405 in the plain-text error
// form for any other method, and 500 when the host name is not valid UTF-8 or
// there is no document with a slot to put it in.
void serveUploadPage(const http::Request& req, http::ResponseWriter& w, const PageDocuments& documents,
                     std::string_view hostName);

}  // namespace parlix
