#pragma once
// The optional access key: when the settings hold one, only requests that
// carry it (the page sends it in the X-Parlix-Key header, a script may put it
// in the query as k=…) may upload, and the upload page explains how to get
// it instead of offering the picker.

#include <string>
#include <string_view>

#include "http/http.h"

namespace parlix {

// Compares in time that depends only on the key's length, so that the
// answer's timing tells nothing about how much of a guess was right.
bool keyMatches(std::string_view given, std::string_view key);

// True when key is empty or the request carries it.
bool requestHasKey(const http::Request& req, std::string_view key);

// The upload endpoint's refusal: status 403 with
// {"success":false,"error":TEXT,"reason":"key_required"}. The connection
// closes after it, as the body is left unread.
http::Response keyRequiredAnswer();

// The page shown instead of the picker to a browser that came without the
// key, in the language code given (as pageDocumentFor picks it), status 403.
http::Response keyRequiredPage(std::string_view lang);

}  // namespace parlix
