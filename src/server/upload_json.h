#pragma once
// The JSON answers of the upload endpoint: compact JSON (map members in byte
// order of their keys, < > & escaped) followed by one line feed, sent as
// "application/json; charset=utf-8".

#include <string>
#include <string_view>

#include "platform/json.h"
#include "server/http.h"

namespace parlix {

// The whole answer for a status and a value.
http::Response jsonResponse(int status, const json::Value& value);

// Sends jsonResponse(status, value).
void writeJSON(http::ResponseWriter& w, int status, const json::Value& value);

// {"error": message}
json::Value errorAnswer(std::string_view message);

}  // namespace parlix
