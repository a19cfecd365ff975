// Files kept across requests under names of their own, and a kept file taken
// over as a temporary file once it is whole: the same behaviour on every
// system.
#include "platform/kept_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fd_io.h"
#include "platform/temp_file.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using test::TempDir;

// The size of the file at path, or a test failure and max.
uint64_t sizeAt(const std::string& path) {
  Result<uint64_t> size = regularFileSize(path);
  EXPECT_TRUE(size) << size.error().message();
  return size ? *size : UINT64_MAX;
}

// Appends data to the file at path through a descriptor of its own.
void append(const std::string& path, std::string_view data) {
  Result<int> fd = openForAppend(path);
  ASSERT_TRUE(fd) << fd.error().message();
  EXPECT_TRUE(writeAll(*fd, data).ok());
  Result<uint64_t> size = sizeOfOpenFile(*fd);
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(*size, sizeAt(path));
  closeFd(*fd);
}

TEST(KeptFile, CreatedNewThenAppendedToAcrossOpens) {
  TempDir dir;
  const std::string path = dir.file(".staging-1.bin");
  ASSERT_TRUE(createEmptyFile(path).ok());
  EXPECT_EQ(sizeAt(path), 0U);
  Status again = createEmptyFile(path);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().is(std::errc::file_exists)) << again.error().message();
  append(path, "first part, ");
  append(path, "second part");
  EXPECT_EQ(dir.read(".staging-1.bin"), "first part, second part");
  EXPECT_EQ(sizeAt(path), 23U);
}

TEST(KeptFile, FailsOnWhatIsNoFileOfOurs) {
  TempDir dir;
  dir.makeDir("folder");
  struct Case {
    std::string path;
    std::errc code;
  };
  const std::vector<Case> cases = {
      {dir.file("missing.bin"), std::errc::no_such_file_or_directory},
      {dir.file("no/such/folder.bin"), std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    Result<uint64_t> size = regularFileSize(c.path);
    ASSERT_FALSE(size) << c.path;
    EXPECT_TRUE(size.error().is(c.code)) << size.error().message();
    Result<int> fd = openForAppend(c.path);
    ASSERT_FALSE(fd) << c.path;
    EXPECT_FALSE(dir.exists("missing.bin"));  // opening to append creates nothing
  }
  EXPECT_FALSE(regularFileSize(dir.file("folder")));
  EXPECT_FALSE(openForAppend(dir.file("folder")));
  EXPECT_FALSE(createEmptyFile(dir.file("no/such/folder.bin")).ok());
}

TEST(KeptFile, RemovedWhenPresentListedByPrefix) {
  TempDir dir;
  dir.write(".staging-a.bin", "a");
  dir.write(".staging-a.json", "{}");
  dir.write("photo.jpg", "kept");
  std::vector<std::string> names = namesStartingWith(dir.path(), ".staging-");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".staging-a.bin", ".staging-a.json"}));
  EXPECT_TRUE(removeFileIfPresent(dir.file(".staging-a.bin")).ok());
  EXPECT_TRUE(removeFileIfPresent(dir.file(".staging-a.bin")).ok());  // already gone: no failure
  EXPECT_EQ(dir.list(), (std::vector<std::string>{".staging-a.json", "photo.jpg"}));
  EXPECT_TRUE(namesStartingWith(dir.file("missing"), ".staging-").empty());
}

TEST(KeptFile, AdoptedWholeThenPublishedUnderItsName) {
  TempDir dir;
  dir.write(".staging-b.bin", "whole content");
  dir.write("taken.txt", "already here");
  {
    Result<TempFile> tmp = TempFile::adopt(dir.path(), ".staging-b.bin");
    ASSERT_TRUE(tmp) << tmp.error().message();
    EXPECT_EQ(tmp->size(), 13U);
    Status taken = tmp->linkAs("taken.txt");
    ASSERT_FALSE(taken.ok());
    EXPECT_TRUE(taken.error().is(std::errc::file_exists)) << taken.error().message();
    ASSERT_TRUE(tmp->linkAs("stored.txt").ok());
  }
  EXPECT_EQ(dir.read("stored.txt"), "whole content");
  EXPECT_EQ(dir.read("taken.txt"), "already here");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"stored.txt", "taken.txt"}));
}

// The bytes of an adopted file are its owner's: a store that fails before
// naming it, or gives it up, leaves them where they were.
TEST(KeptFile, AdoptedButNeverNamedKeepsItsName) {
  TempDir dir;
  dir.write(".staging-c.bin", "kept");
  {
    Result<TempFile> tmp = TempFile::adopt(dir.path(), ".staging-c.bin");
    ASSERT_TRUE(tmp) << tmp.error().message();
    EXPECT_EQ(tmp->linkAs("a/b").ok(), false);
    tmp->discard();
  }
  {
    Result<TempFile> tmp = TempFile::adopt(dir.path(), ".staging-c.bin");
    ASSERT_TRUE(tmp) << tmp.error().message();
  }
  EXPECT_EQ(dir.read(".staging-c.bin"), "kept");
  dir.makeDir("folder");
  EXPECT_FALSE(TempFile::adopt(dir.path(), "folder"));
  EXPECT_FALSE(TempFile::adopt(dir.path(), "missing.bin"));
  EXPECT_FALSE(TempFile::adopt(dir.path(), "folder/../x"));
}

}  // namespace
}  // namespace parlix
