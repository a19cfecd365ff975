/*
 * Checks an access key on incoming requests and builds the two refusal answers: a JSON 403 for API
 * calls and an HTML page chosen by language.
 */
#include "server/access_key.h"

#include "platform/json.h"
#include "server/page_documents.h"
#include "server/upload_json.h"

namespace parlix {

bool keyMatches(std::string_view given, std::string_view key) {
  // Every byte of the key is visited whatever the given text holds.
  unsigned diff = given.size() == key.size() ? 0U : 1U;
  for (size_t i = 0; i < key.size(); ++i) {
    // Past the end of given, a zero byte stands in; the length mismatch has already set diff, so
    // given "ab" against key "abc" still fails.
    const char g = i < given.size() ? given[i] : '\0';
    diff |= static_cast<unsigned char>(g) ^ static_cast<unsigned char>(key[i]);
  }
  return diff == 0;
}

bool requestHasKey(const http::Request& req, std::string_view key) {
  // An empty key turns the check off, and every request passes.
  if (key.empty()) return true;
  // The header is tried before the k query value; either one matching is enough.
  if (auto header = req.header("X-Parlix-Key"); header && keyMatches(*header, key)) return true;
  if (auto query = req.queryValue("k"); query && keyMatches(*query, key)) return true;
  return false;
}

http::Response keyRequiredAnswer() {
  http::Response r = jsonResponse(
      403, json::Members{
               {"error", "This computer accepts files only from the address in its QR code. Scan the code again."},
               {"reason", "key_required"},
               {"success", false},
           });
  r.close = true;
  return r;
}

http::Response keyRequiredPage(std::string_view lang) {
  http::Response r;
  r.status = 403;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = std::string(pageDocumentFor(keyPageDocuments(), lang));
  return r;
}

}  // namespace parlix
