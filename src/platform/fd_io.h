#pragma once
// Reading and writing file descriptors whole: each call goes on after an
// interrupted system call (EINTR) and after a short write, so callers see only
// completion or a real failure. A failure is an errno-based Error whose text
// is "<what>: <reason>" ("write /x/config.json: File too large"); what
// defaults to the system call's verb, and an empty what leaves the reason
// alone. Sockets have their own loops (send flags, deadlines; http_socket.h).

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace parlix {

// Writes all of data at the descriptor's offset.
[[nodiscard]] Status writeAll(int fd, std::string_view data, std::string_view what = "write");
// Writes all of the pieces in order, gathered (writev), at the descriptor's offset.
[[nodiscard]] Status writeAll(int fd, std::initializer_list<std::string_view> pieces, std::string_view what = "write");

// Reads up to buf.size() bytes at the descriptor's offset; 0 at the end.
[[nodiscard]] Result<size_t> readSome(int fd, std::span<char> buf, std::string_view what = "read");
// Reads up to buf.size() bytes at offset, leaving the descriptor's offset alone; 0 at the end.
[[nodiscard]] Result<size_t> preadSome(int fd, std::span<char> buf, uint64_t offset, std::string_view what = "read");
// Reads from the descriptor's offset to the end.
[[nodiscard]] Result<std::string> readAll(int fd, std::string_view what = "read");

}  // namespace parlix
