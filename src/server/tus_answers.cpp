/*
 * Builds the resumable-upload protocol's answers. Every answer gets Tus-Resumable and
 * Cache-Control through addTusHeaders. Each refusal's status, optional plain-text body, optional
 * extra header, Upload-Offset flag and close flag come from one constexpr table indexed by the
 * TusRefusal value. A static_assert keeps that table in step with the enum. tusLookupRefusal maps
 * a failed upload lookup onto the matching row.
 */
#include "server/tus_answers.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "server/upload_json.h"

namespace parlix {
namespace {

struct Row {
  TusRefusal refusal;
  int status;
  // The body as plain text; "" for none.
  std::string_view text;
  // One header of the row's own, added after the protocol's; "" for none.
  std::string_view header;
  // This value is sent only when header is non-empty.
  std::string_view value;
  // Carries Upload-Offset (the detail's offset), last.
  bool offset;
  // Closes the connection: the request's body was not read.
  bool close;
};

// In the order of TusRefusal.
constexpr std::array kRows = {
    Row{TusRefusal::otherVersion, 412, "Unsupported tus version", "Tus-Version", kTusVersion, false, false},
    Row{TusRefusal::collectionMethod, 405, "Method not allowed", "Allow", "POST, OPTIONS", false, false},
    Row{TusRefusal::uploadMethod, 405, "Method not allowed", "Allow", "HEAD, PATCH, DELETE, OPTIONS", false, false},
    Row{TusRefusal::notAnId, 404, "404 page not found", "", "", false, false},
    Row{TusRefusal::lengthMissing, 400, "Upload-Length is missing or not a number", "", "", false, true},
    Row{TusRefusal::metadataTooLong, 400, "Upload-Metadata is too long", "", "", false, true},
    Row{TusRefusal::metadataMalformed, 400, "Malformed Upload-Metadata", "", "", false, true},
    Row{TusRefusal::bodyPastLength, 413, "The body runs past Upload-Length", "", "", false, true},
    Row{TusRefusal::tooManyUploads, 503, "Too many unfinished uploads", "Retry-After", "60", false, true},
    Row{TusRefusal::notOffsetStream, 415, "PATCH needs Content-Type: application/offset+octet-stream", "", "", false,
        true},
    Row{TusRefusal::offsetMissing, 400, "Upload-Offset is missing or not a number", "", "", false, true},
    Row{TusRefusal::unknown, 404, "", "", "", false, false},
    Row{TusRefusal::expired, 410, "", "", "", false, false},
    Row{TusRefusal::locked, 423, "", "", "", false, false},
    Row{TusRefusal::offsetMismatch, 409, "", "", "", true, true},
    Row{TusRefusal::declaredPastLength, 413, "", "", "", true, true},
    Row{TusRefusal::nothingLeft, 204, "", "", "", true, true},
    Row{TusRefusal::takenOver, 409, "", "", "", false, true},
};

// This holds only if each row's refusal equals its index and the row count is takenOver + 1.
// Reordering, dropping or adding an enum member without its row therefore stops compilation.
constexpr bool inEnumOrder() {
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<size_t>(kRows[i].refusal) != i) return false;
  }
  return kRows.size() == static_cast<size_t>(TusRefusal::takenOver) + 1;
}
static_assert(inEnumOrder(), "one row per refusal, in the order of TusRefusal");

}  // namespace

void addTusHeaders(http::Response& r) {
  // kTusVersion is a string_view, so it is copied into a std::string for the header.
  r.headers.emplace_back("Tus-Resumable", std::string(kTusVersion));
  r.headers.emplace_back("Cache-Control", "no-store");
}

http::Response tusAnswer(int status) {
  http::Response r;
  r.status = status;
  addTusHeaders(r);
  return r;
}

http::Response tusJson(int status, const json::Value& value) {
  http::Response r = jsonResponse(status, value);
  addTusHeaders(r);
  return r;
}

http::Response tusRefusal(TusRefusal refusal, const TusRefusalDetail& detail) {
  // The static_assert lets the enum's numeric value serve directly as the row index.
  const Row& row = kRows.at(static_cast<size_t>(refusal));
  http::Response r;
  // Rows without text answer with the status alone, and detail.reason is ignored.
  if (row.text.empty()) {
    r.status = row.status;
  } else {
    std::string text(row.text);
    // For example, metadataMalformed with the reason "bad pair" gives a 400 with "Malformed
    // Upload-Metadata: bad pair".
    if (!detail.reason.empty()) text += ": " + std::string(detail.reason);
    r = http::plainError(row.status, text);
  }
  addTusHeaders(r);
  // The order of headers is the protocol's first, then the row's own, then Upload-Offset last.
  if (!row.header.empty()) r.headers.emplace_back(std::string(row.header), std::string(row.value));
  if (row.offset) r.headers.emplace_back("Upload-Offset", std::to_string(detail.offset));
  // Either flag closes the connection. The unknown row has close false, but
  // TusRefusalDetail::unread() still makes it close.
  r.close = row.close || detail.bodyUnread;
  return r;
}

std::optional<http::Response> tusLookupRefusal(TusUploads::Lookup lookup, bool bodyUnread) {
  // Offset 0 and an empty reason are enough here, because the unknown, expired and locked rows
  // carry neither an offset nor text.
  const TusRefusalDetail detail{0, {}, bodyUnread};
  switch (lookup) {
    case TusUploads::Lookup::unknown:
      return tusRefusal(TusRefusal::unknown, detail);
    case TusUploads::Lookup::expired:
      return tusRefusal(TusRefusal::expired, detail);
    case TusUploads::Lookup::busy:
    case TusUploads::Lookup::storing:
      // Another request is sending bytes of this upload, or storing it, right
      // now: the client asks again shortly.
      return tusRefusal(TusRefusal::locked, detail);
    // Returning nullopt leaves found and finished uploads to the calling method, which builds its
    // own answer.
    case TusUploads::Lookup::found:
    case TusUploads::Lookup::finished:
      break;
  }
  return std::nullopt;
}

}  // namespace parlix
