#pragma once
// A short name for the device and browser an upload comes from, read from
// its User-Agent header: "iPhone · Safari", "Android · Chrome",
// "Mac · Firefox". Either half is left out when unknown; "" when neither is
// known.

#include <string>
#include <string_view>

namespace parlix {

std::string deviceLabel(std::string_view userAgent);

}  // namespace parlix
