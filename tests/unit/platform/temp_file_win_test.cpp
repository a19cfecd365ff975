// The Windows half of temporary files and file helpers: the same behaviour
// as on POSIX, through the wide file calls.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd_io.h"
#include "platform/fs.h"
#include "platform/temp_file.h"
#include "platform/win32_api.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using test::TempDir;

std::string backslashed(std::string path) {
  for (char& c : path) {
    // Turns every "/" into "\" so paths reach the file calls in native form.
    if (c == '/') c = '\\';
  }
  return path;
}

std::vector<std::string> hiddenFiles(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& name : dir.list()) {
    // Keeps only the names that TempFile treats as hidden temporary names.
    if (TempFile::isHiddenName(name)) out.push_back(name);
  }
  return out;
}

// Gives tmp the first of name, "name (1)", ... that is free.
std::string publishFree(TempFile& tmp, const std::string& stem, const std::string& ext) {
  // Tries the stem plus ext, then " (1)" up to " (99)"; for example, the third try for "photo" and
  // ".jpg" is "photo (2).jpg". A taken name moves on to the next try; any other error, or all 100
  // tries taken, returns "".
  for (int n = 0; n < 100; ++n) {
    const std::string name = n == 0 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext;
    Status s = tmp.linkAs(name);
    if (s.ok()) return name;
    EXPECT_TRUE(s.error().is(std::errc::file_exists)) << s.error().message();
    if (!s.error().is(std::errc::file_exists)) return "";
  }
  return "";
}

TEST(TempFileWin, PublishNeverReplacesAndTellsATakenName) {
  TempDir dir;
  dir.write("photo.jpg", "first");
  dir.makeDir("folder.jpg");
  // A file, a directory and a case variant of the file's name all count as taken. Each tmp keeps
  // its hidden file until the iteration ends and tmp is destroyed.
  for (const char* taken : {"photo.jpg", "folder.jpg", "PHOTO.JPG"}) {  // names ignore letter case here
    SCOPED_TRACE(taken);
    Result<TempFile> tmp = TempFile::create(backslashed(dir.path()));
    ASSERT_TRUE(tmp) << tmp.error().message();
    ASSERT_TRUE(tmp->write("second").ok());
    Status s = tmp->linkAs(taken);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is(std::errc::file_exists)) << s.error().message();
    EXPECT_FALSE(tmp->published());
    EXPECT_EQ(hiddenFiles(dir).size(), 1U);  // still temporary, under its hidden name
  }
  EXPECT_EQ(dir.read("photo.jpg"), "first");
  EXPECT_TRUE(hiddenFiles(dir).empty());  // each one went with its TempFile
}

TEST(TempFileWin, TwentyConcurrentPublishesOfOneNameGiveTwentyFiles) {
  TempDir dir;
  constexpr int kWriters = 20;
  std::vector<std::string> names(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      Result<TempFile> tmp = TempFile::create(backslashed(dir.path()));
      // An ASSERT inside the lambda only leaves the lambda; names[i] then stays empty and fails
      // the distinct count.
      ASSERT_TRUE(tmp) << tmp.error().message();
      ASSERT_TRUE(tmp->write("content " + std::to_string(i)).ok());
      // Because linkAs never replaces, racing threads each end on a different free name.
      names[i] = publishFree(*tmp, "photo", ".jpg");
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kWriters));
  EXPECT_EQ(dir.list().size(), static_cast<size_t>(kWriters));
  // Each name holds its own writer's content, so no publish replaced another.
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(dir.read(names[i]), "content " + std::to_string(i));
}

TEST(TempFileWin, NamesOutsideAsciiRoundTrip) {
  TempDir dir;
  dir.makeDir("受信");
  const std::string folder = backslashed(dir.file("受信"));
  for (const std::string name : {"写真 2024.jpg", "🌸 花見.png", "Ünïcødé — ok.txt"}) {
    SCOPED_TRACE(name);
    Result<TempFile> tmp = TempFile::create(folder);
    ASSERT_TRUE(tmp) << tmp.error().message();
    ASSERT_TRUE(tmp->write(name).ok());
    ASSERT_TRUE(tmp->linkAs(name).ok());
    // Reading through the native path shows that the UTF-8 names reached the file system intact.
    Result<std::string> back = readFile(folder + "\\" + name);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, name);
  }
  // The expected order is the UTF-8 byte order of the three names.
  EXPECT_EQ(dir.list("受信"), (std::vector<std::string>{"Ünïcødé — ok.txt", "写真 2024.jpg", "🌸 花見.png"}));
}

TEST(TempFileWin, PublishedFileIsPlainAndStaysReadable) {
  TempDir dir;
  Result<TempFile> tmp = TempFile::create(backslashed(dir.path()));
  ASSERT_TRUE(tmp);
  ASSERT_TRUE(tmp->write("hello").ok());
  ASSERT_TRUE(tmp->linkAs("a.txt").ok());
  // The descriptor still reads the content, at an offset, without moving.
  char buf[8] = {};
  // The descriptor stays open after linkAs. Reading at offset 1 yields the 4 bytes that remain,
  // even though buf holds 8.
  Result<size_t> n = preadSome(tmp->fd(), buf, 1);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "ello");
  // discard on a published file leaves the file in place.
  tmp->discard();  // a published file stays
  const DWORD attrs = ::GetFileAttributesW(win32::widePath(dir.file("a.txt")).c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  // The published file does not carry the hidden attribute.
  EXPECT_EQ(attrs & FILE_ATTRIBUTE_HIDDEN, 0U);
  EXPECT_EQ(dir.read("a.txt"), "hello");
  EXPECT_TRUE(hiddenFiles(dir).empty());
}

TEST(TempFileWin, StaleSweepTakesOnlyFilesNobodyHolds) {
  TempDir dir;
  dir.write(".parlix-AbC123.part", "left by a killed process");
  dir.write(".parlix-notours.part", "not a hidden name of ours");
  dir.write("photo.jpg", "kept");
  dir.makeDir(".parlix-Dir000.part");
  Result<TempFile> live = TempFile::create(backslashed(dir.path()));
  ASSERT_TRUE(live);
  // Only the unheld file with a matching name is removed; the directory, the non-matching name and
  // the live file are kept.
  Result<size_t> removed = removeStaleTempFiles(backslashed(dir.path()));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 1U);
  EXPECT_FALSE(dir.exists(".parlix-AbC123.part"));
  EXPECT_TRUE(dir.exists(".parlix-notours.part"));
  EXPECT_TRUE(dir.exists(".parlix-Dir000.part"));
  EXPECT_TRUE(dir.exists(live->hiddenName()));
  // The live file can still be published after the sweep.
  ASSERT_TRUE(live->linkAs("done.txt").ok());  // the sweep left it whole
}

TEST(TempFileWin, SweepOfAMissingFolderFails) {
  TempDir dir;
  Result<size_t> removed = removeStaleTempFiles(backslashed(dir.file("missing")));
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().is(std::errc::no_such_file_or_directory)) << removed.error().message();
}

TEST(ReplaceFileWin, TakesTheOldFilesPlaceAndLeavesNothingElse) {
  TempDir dir;
  dir.write("config.json", "old");
  const std::string path = backslashed(dir.file("config.json"));
  ASSERT_TRUE(replaceFile(path, "new").ok());
  EXPECT_EQ(dir.read("config.json"), "new");
  // After the replace, only the target is listed.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"config.json"});
}

TEST(ReplaceFileWin, FailsIntoAMissingFolderAndCreatesNothing) {
  TempDir dir;
  Status s = replaceFile(backslashed(dir.file("gone\\config.json")), "x");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(std::errc::no_such_file_or_directory)) << s.error().message();
  // A failed replace creates nothing in the folder.
  EXPECT_TRUE(dir.list().empty());
}

TEST(MakeDirsWin, CreatesNestedFoldersBeyondTheOldPathLimit) {
  TempDir dir;
  std::string path = backslashed(dir.path());
  // Each level adds 34 bytes: "\", フォルダ as 12 UTF-8 bytes, "-" and 20 letters. Twelve levels add
  // 408 bytes.
  for (int i = 0; i < 12; ++i) path += "\\フォルダ-" + std::string(20, static_cast<char>('a' + i));
  ASSERT_GT(path.size(), 300U);
  ASSERT_TRUE(makeDirs(path).ok());
  ASSERT_TRUE(makeDirs(path).ok());  // an existing folder is fine
  EXPECT_TRUE(requireFolder(path).ok());
  ASSERT_TRUE(replaceFile(path + "\\config.json", "deep").ok());
  Result<std::string> back = readFile(path + "\\config.json");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, "deep");
  // A file in the way is no folder.
  Status s = makeDirs(path + "\\config.json\\below");
  ASSERT_FALSE(s.ok());
  // A file standing in the path makes makeDirs fail with not_a_directory.
  EXPECT_TRUE(s.error().is(std::errc::not_a_directory)) << s.error().message();
}

}  // namespace
}  // namespace parlix
