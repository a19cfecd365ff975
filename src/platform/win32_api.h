#pragma once
// The boundary to the Win32 API, for the Windows halves of the platform and
// server code only: the system headers in the right order, UTF-8 text and
// paths turned into the UTF-16 the wide (W) calls take and back, and
// system error codes turned into errors.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// winsock2.h before windows.h, or windows.h brings the old winsock.h.
#include <winsock2.h>
// (kept apart, so that sorting keeps the order)
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix::win32 {

// UTF-8 to UTF-16; bytes that are not valid UTF-8 become U+FFFD.
std::wstring toWide(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string fromWide(std::wstring_view wide);

// A UTF-8 path as the wide file calls take it: forward slashes become
// backslashes, and a long path gets the "\\?\" prefix (absolute, with "."
// and ".." resolved first, since the prefix turns off that resolution), so
// paths beyond MAX_PATH work on every Windows 10 whatever its long-path
// setting.
std::wstring widePath(std::string_view utf8Path);

// The errno value that stands for a Win32 error code (ERROR_FILE_EXISTS and
// ERROR_ALREADY_EXISTS: EEXIST, ERROR_DISK_FULL: ENOSPC, ...), or 0 when
// none does.
int errnoFor(unsigned long code);
// An error for a Win32 error code, "<context>: <reason>": with the code's
// errno value where it has one (so is(std::errc::...) works as on POSIX),
// else with the system's own text and code.
Error errorFrom(unsigned long code, std::string_view context = {});
// errorFrom(GetLastError(), context).
Error lastError(std::string_view context = {});

}  // namespace parlix::win32
