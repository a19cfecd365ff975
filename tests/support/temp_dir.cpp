/*
 * Creates a randomly named directory under the system temporary folder, builds UTF-8 paths inside
 * it and removes it recursively on destruction. Every path goes through utf8Path before it reaches
 * std::filesystem and comes back through utf8Of. Helpers report problems with ADD_FAILURE and
 * carry on with empty results.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace parlix::test {
namespace {

// Paths are UTF-8 text in the program; std::filesystem takes them as such
// only through char8_t (on Windows a plain string means the ANSI code page).
fs::path utf8Path(std::string_view utf8) { return {std::u8string(utf8.begin(), utf8.end())}; }
std::string utf8Of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

}  // namespace

TempDir::TempDir() {
  // $TMPDIR, else /tmp (Windows: the user's temporary folder).
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  std::mt19937_64 rng{std::random_device{}()};
  constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  fs::path made;
  // Up to 100 random six-character names are tried. create_directory returns false when the name
  // is taken, so a clash moves on to the next attempt.
  for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
    std::string name = "parlix-test-";
    for (int i = 0; i < 6; ++i) name += kChars[rng() % kChars.size()];
    // A set ec means temp_directory_path failed, and /tmp is used instead.
    const fs::path candidate = (ec ? fs::path("/tmp") : base) / name;
    std::error_code made_ec;
    if (fs::create_directory(candidate, made_ec)) made = candidate;
  }
  if (made.empty()) ADD_FAILURE() << "cannot create a temporary folder under " << base;
  // canonical resolves symlinked components of the base; if it fails, the path as created is kept.
  const fs::path canonical = fs::canonical(made, ec);
  path_ = utf8Of(ec ? made : canonical);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back what a test may have taken away, so that removal can proceed.
  fs::permissions(utf8Path(path_), fs::perms::owner_all, fs::perm_options::add, ec);
  // Subfolders regain owner permissions before remove_all, because deleting an entry needs write
  // and search rights on its folder. Symlinked folders are skipped so that nothing outside is
  // changed. Any error ends the walk.
  for (auto it = fs::recursive_directory_iterator(utf8Path(path_), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(utf8Path(path_), ec);
}

std::string TempDir::file(std::string_view relative) const {
  // Plain concatenation, not normalized: file("sub/a.txt") gives path_ + "/sub/a.txt".
  return relative.empty() ? path_ : path_ + "/" + std::string(relative);
}

void TempDir::write(std::string_view relative, std::string_view content) const {
  const fs::path p = utf8Path(file(relative));
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // trunc replaces earlier content; binary keeps bytes such as \r\n unchanged on Windows.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << p;
}

std::string TempDir::read(std::string_view relative) const {
  std::ifstream in(utf8Path(file(relative)), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << file(relative);
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::exists(std::string_view relative) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(utf8Path(file(relative)), ec));
}

void TempDir::makeDir(std::string_view relative) const {
  std::error_code ec;
  fs::create_directories(utf8Path(file(relative)), ec);
  if (ec) ADD_FAILURE() << "cannot create " << file(relative) << ": " << ec.message();
}

std::vector<std::string> TempDir::list(std::string_view relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(utf8Path(file(relative)), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    names.push_back(utf8Of(it->path().filename()));
  }
  if (ec) ADD_FAILURE() << "cannot list " << file(relative) << ": " << ec.message();
  // Sorted because directory_iterator yields entries in no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace parlix::test
