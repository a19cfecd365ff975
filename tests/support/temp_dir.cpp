#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace parlix::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/parlix-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(pattern, ec);
  path_ = ec ? pattern : canonical.string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back what a test may have taken away, so that removal can proceed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view relative) const {
  return relative.empty() ? path_ : path_ + "/" + std::string(relative);
}

void TempDir::write(std::string_view relative, std::string_view content) const {
  const fs::path p = file(relative);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << p;
}

std::string TempDir::read(std::string_view relative) const {
  std::ifstream in(file(relative), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << file(relative);
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::exists(std::string_view relative) const {
  struct stat st {};
  return ::lstat(file(relative).c_str(), &st) == 0;
}

void TempDir::makeDir(std::string_view relative) const {
  std::error_code ec;
  fs::create_directories(file(relative), ec);
  if (ec) ADD_FAILURE() << "cannot create " << file(relative) << ": " << ec.message();
}

std::vector<std::string> TempDir::list(std::string_view relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(file(relative), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) ADD_FAILURE() << "cannot list " << file(relative) << ": " << ec.message();
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace parlix::test
