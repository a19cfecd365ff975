#pragma once
// The short lines the terminal mode prints for what happens while it runs.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace parlix {

// "512 B", "1.3 KB", "4.0 MB", "1.00 GB", as the window writes sizes.
std::string sizeText(int64_t bytes);

// The line for an event, or "" for an event that prints nothing:
//   upload:completed  "Saved photo.jpg (3.2 MB)" or, recompressed,
//                     "Saved photo.jpg (3.2 MB → 1.1 MB)"
//   upload:failed     "Not saved: photo.jpg: <reason>"
std::string eventLine(std::string_view event, const json::Value& payload);

}  // namespace parlix
