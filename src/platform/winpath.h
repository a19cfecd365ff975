#pragma once
// Path rules of Windows, as pure functions usable on every platform: both "/"
// and "\" separate elements; a drive ("C:"), a network share
// ("\\host\share") or a device prefix ("\\.\X", "\\?\X", "\??\X",
// "\\.\UNC\host\share") forms the volume name. Uploaded names are reduced by
// these rules on every platform, so stored names are portable.

#include <string>
#include <string_view>
#include <vector>

namespace parlix::winpath {

inline bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Length of the leading volume name of path (0 when it has none).
size_t volumeNameLength(std::string_view path);

// The last element: "" gives "."; trailing separators and the volume name are
// removed; what follows the last separator stays; nothing left gives "\".
std::string base(std::string_view path);

// The shortest equivalent path: "/" written as "\", repeated separators
// collapsed, "." elements dropped, ".." resolved against the element before
// it, no trailing separator; "" gives ".".
std::string clean(std::string_view original);

// Joins the non-empty elements with one "\" (none after a trailing separator
// or a ":"), then cleans the result; all elements empty gives "".
std::string join(const std::vector<std::string_view>& elements);

}  // namespace parlix::winpath
