#pragma once
// The answers of the resumable-upload endpoint (tus_endpoint.h): the headers
// every answer of the protocol carries, and its refusals as one table, a row
// per refusal with its status, its text and the headers it adds.

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/http.h"
#include "platform/json.h"
#include "server/tus_uploads.h"

namespace parlix {

// The protocol version spoken, in the Tus-Resumable header of every answer.
inline constexpr std::string_view kTusVersion = "1.0.0";

// A refusal of the protocol: one row each in the table of tus_answers.cpp,
// in this order (takenOver stays last).
enum class TusRefusal {
  otherVersion,        // the request speaks another version of the protocol
  collectionMethod,    // a method the collection does not take
  uploadMethod,        // a method an upload does not take
  notAnId,             // the path names no upload at all
  lengthMissing,       // a creation without a usable Upload-Length
  metadataTooLong,     // Upload-Metadata over its limit
  metadataMalformed,   // Upload-Metadata that does not parse (the reason says why)
  bodyPastLength,      // body bytes beyond Upload-Length
  tooManyUploads,      // no room for another unfinished upload
  notOffsetStream,     // a PATCH of another content type
  offsetMissing,       // a PATCH without a usable Upload-Offset
  unknown,             // no such upload (any more), or its data is gone
  expired,             // the upload expired just now
  locked,              // another request sends to the upload or stores it
  offsetMismatch,      // a PATCH at another offset than the upload's
  declaredPastLength,  // a PATCH that declares more bytes than are missing
  nothingLeft,         // a PATCH at the end of an upload stored already
  takenOver,           // a newer request took the upload over from this one
};

// What an answer adds to its row.
struct TusRefusalDetail {
  uint64_t offset = 0;      // Upload-Offset, in the rows that carry it
  std::string_view reason;  // follows the row's text after ": "
  bool bodyUnread = false;  // the connection closes, whatever the row says

  static TusRefusalDetail at(uint64_t offset) { return {offset, {}, false}; }
  static TusRefusalDetail because(std::string_view reason) { return {0, reason, false}; }
  static TusRefusalDetail unread() { return {0, {}, true}; }
};

// The refusal's answer: the row's status and text, Tus-Resumable and
// Cache-Control, then the row's own headers.
http::Response tusRefusal(TusRefusal refusal, const TusRefusalDetail& detail = {});

// The refusal for an upload that a lookup found unusable (unknown, expired,
// held by another request); nullopt for one found or finished, which each
// method answers itself.
std::optional<http::Response> tusLookupRefusal(TusUploads::Lookup lookup, bool bodyUnread);

// An answer of the protocol without a body, and one carrying JSON.
http::Response tusAnswer(int status);
http::Response tusJson(int status, const json::Value& value);
// Adds Tus-Resumable and Cache-Control.
void addTusHeaders(http::Response& r);

}  // namespace parlix
