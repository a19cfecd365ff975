/*
 * Builds plain-text error answers with the given status and the message as a UTF-8 body.
 */
#include "server/http.h"

namespace parlix::http {

Response plainError(int status, std::string_view message) {
  Response r;
  r.status = status;
  // nosniff stops browsers from reading the body as any type other than plain text.
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  // The trailing newline ends the message as a line, e.g. "not found" becomes "not found\n".
  r.body = std::string(message) + "\n";
  return r;
}

}  // namespace parlix::http
