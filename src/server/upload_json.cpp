#include "server/upload_json.h"

#include <map>
#include <utility>

namespace parlix {

http::Response jsonResponse(int status, const json::Value& value) {
  http::Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = json::encode(value, json::Layout::Compact);
  r.body += '\n';
  return r;
}

void writeJSON(http::ResponseWriter& w, int status, const json::Value& value) { w.send(jsonResponse(status, value)); }

json::Value errorAnswer(std::string_view message) {
  return std::map<std::string, json::Value>{{"error", json::Value(message)}};
}

}  // namespace parlix
