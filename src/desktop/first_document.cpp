/*
 * Runs each initial call synchronously through the bridge, joins the value answers into one JSON
 * object, and splices that object into the page at the marker as a script that assigns
 * window.parlixInitial.
 */
#include "desktop/first_document.h"

namespace parlix::desktop {

std::string initialStateJson(Bridge& bridge) {
  std::string out = "{";
  for (std::string_view name : kInitialCalls) {
    Answer answer = bridge.call(name, "[]");
    if (answer.kind != Answer::Kind::Value) continue;
    if (out.size() > 1) out += ',';
    // The names are fixed identifiers: quoting them is all they need.
    out += '"';
    out += name;
    out += "\":";
    out += answer.text;
  }
  out += '}';
  return out;
}

std::string withInitialState(std::string_view page, std::string_view stateJson) {
  const size_t at = page.find(kInitialStateMarker);
  if (at == std::string_view::npos) return std::string(page);
  std::string out;
  out.reserve(page.size() + stateJson.size() + 64);
  out.append(page.substr(0, at));
  out += "<script>window.parlixInitial=";
  out.append(stateJson);
  out += ";</script>";
  // Only the first marker is replaced; any text after it is copied unchanged.
  out.append(page.substr(at + kInitialStateMarker.size()));
  return out;
}

}  // namespace parlix::desktop
