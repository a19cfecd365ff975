#include "platform/winpath.h"

namespace parlix::winpath {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when s begins with prefix, ignoring letter case and treating both
// separators alike; a longer s must continue with a separator.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (isSeparator(prefix[i])) {
      if (!isSeparator(s[i])) return false;
    } else if (upper(prefix[i]) != upper(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || isSeparator(s[prefix.size()]);
}

// Length of a network prefix: the host and share after prefixLen bytes.
size_t uncLength(std::string_view path, size_t prefixLen) {
  int count = 0;
  for (size_t i = prefixLen; i < path.size(); ++i) {
    if (isSeparator(path[i]) && ++count == 2) return i;
  }
  return path.size();
}

std::string fromSlash(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

}  // namespace

size_t volumeNameLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !isSeparator(path[0])) return 0;
  if (hasPrefixFold(path, R"(\\.\UNC)")) return uncLength(path, 8);
  if (hasPrefixFold(path, R"(\\.)") || hasPrefixFold(path, R"(\\?)") || hasPrefixFold(path, R"(\??)")) {
    if (path.size() == 3) return 3;
    std::string_view rest = path.substr(4);
    for (size_t i = 0; i < rest.size(); ++i) {
      if (isSeparator(rest[i])) return 4 + i;
    }
    return path.size();
  }
  if (path.size() >= 2 && isSeparator(path[1])) return uncLength(path, 2);
  return 0;
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeNameLength(path));
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return "\\";
  return std::string(path);
}

std::string clean(std::string_view original) {
  const size_t volLen = volumeNameLength(original);
  const std::string_view volume = original.substr(0, volLen);
  const std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && isSeparator(original[0]) && isSeparator(original[1])) {
      return fromSlash(std::string(original));  // a network share alone
    }
    return std::string(original) + ".";
  }
  const bool rooted = isSeparator(path[0]);
  const size_t n = path.size();
  std::string out;
  // Whether out has ever differed from the bytes of path at the same place;
  // a path that was already clean is returned as it came.
  bool changed = false;
  const auto put = [&](char c) {
    if (!changed && (out.size() >= n || path[out.size()] != c)) changed = true;
    out += c;
  };
  size_t r = 0;
  size_t dotdot = 0;  // out.size() at which ".." can no longer back up
  if (rooted) {
    put('\\');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (isSeparator(path[r])) {  // NOLINT(bugprone-branch-clone): each case of the path rule apart
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !isSeparator(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) put('\\');
        put('.');
        put('.');
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) put('\\');
      for (; r < n && !isSeparator(path[r]); ++r) put(path[r]);
    }
  }
  if (out.empty()) put('.');
  if (volLen == 0 && changed) {
    // Cleaning must not turn a relative path into one with a drive: a ":" that
    // came to stand in the first element gets ".\" before it.
    for (char c : out) {
      if (isSeparator(c)) break;
      if (c == ':') {
        out.insert(0, ".\\");
        return fromSlash(out);
      }
    }
    // Nor into a root local device path "\??\".
    if (out.size() >= 3 && isSeparator(out[0]) && out[1] == '?' && out[2] == '?') out.insert(0, "\\.");
  }
  return fromSlash(std::string(volume) + out);
}

std::string join(const std::vector<std::string_view>& elements) {
  std::string b;
  char last = 0;
  for (std::string_view e : elements) {
    if (b.empty()) {  // NOLINT(bugprone-branch-clone): each case of the join rule apart
      // the first non-empty element goes in unchanged
    } else if (isSeparator(last)) {
      while (!e.empty() && isSeparator(e.front())) e.remove_prefix(1);
      if (b.size() == 1 && e.substr(0, 2) == "??" && (e.size() == 2 || isSeparator(e[2]))) b += ".\\";
    } else if (last == ':') {
      // "C:" + "f" stays relative to the drive's current folder: "C:f"
    } else {
      b += '\\';
      last = '\\';
    }
    if (!e.empty()) {
      b.append(e);
      last = e.back();
    }
  }
  if (b.empty()) return "";
  return clean(b);
}

}  // namespace parlix::winpath
