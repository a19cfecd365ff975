#pragma once
// The window's first document carries the answers to the calls its view makes
// at start, so that the first paint already shows the QR code and the
// address instead of waiting for the page to load, call through the bridge
// and render again. The page reads them from window.parlixInitial and then
// follows calls and events as usual.

#include <array>
#include <string>
#include <string_view>

#include "desktop/bridge.h"

namespace parlix::desktop {

// Where the built page wants the answers: a comment in its <head>.
inline constexpr std::string_view kInitialStateMarker = "<!--parlix:initial-state-->";

// The operations the view calls at start, all without arguments.
inline constexpr std::array<std::string_view, 3> kInitialCalls{"GetServerInfo", "GetUploadHistory",
                                                               "GetCompressSettings"};

// {"GetServerInfo":...,"GetUploadHistory":...,...}: the value answer of each
// initial call, run now on the calling thread; a call that fails or gives no
// value is left out (the page then waits for its own call). Every value is
// the program's JSON encoder's text, which escapes "<", ">" and "&", so the
// result can stand inside a script element as it is.
std::string initialStateJson(Bridge& bridge);

// The page with its marker replaced by a script that sets
// window.parlixInitial to stateJson; the page unchanged when it has no
// marker.
std::string withInitialState(std::string_view page, std::string_view stateJson);

}  // namespace parlix::desktop
