#include "server/naming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/timetext.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// 14 March 2025, some time of day; the expected texts are computed from it in
// the local time zone, as the code does.
constexpr std::time_t kNow = 1741941005;
const std::string kUploadName = "upload_" + compactTimestampText(kNow);

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

struct SanitizeCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(SanitizeFilename, Table) {
  const std::string hiragana = "\xE3\x81\x82";  // one three-byte character
  const std::vector<SanitizeCase> cases = {
      {"letter case kept", "IMG_0001.JPG", "IMG_0001.JPG"},
      {"drive and backslashes", R"(C:\Users\me\photo.jpg)", "photo.jpg"},
      {"slashes", "dir/sub/photo.jpg", "photo.jpg"},
      {"drive-relative", "x:photo.jpg", "photo.jpg"},
      {"any byte as drive letter", "\xFF:photo.jpg", "photo.jpg"},
      {"network share", R"(\\server\share\dir\photo.jpg)", "photo.jpg"},
      {"device path", R"(\\?\C:\dir\photo.jpg)", "photo.jpg"},
      {"device UNC path", R"(\\.\UNC\host\share\photo.jpg)", "photo.jpg"},
      {"trailing separators", "dir/photo.jpg//", "photo.jpg"},
      {"empty", "", kUploadName},
      {"one dot", ".", kUploadName},
      {"three dots", "...", kUploadName},
      {"blank dot blank", " . ", kUploadName},
      {"dots around a NUL", ".\0."s, kUploadName},
      {"only slashes", "///", "_"},
      {"only backslashes", R"(\\\)", "_"},
      {"mixed separators", R"(/\/)", "_"},
      {"share alone", R"(\\server\share)", "_"},
      {"colon and question mark", "re:port?.txt", "re_port_.txt"},
      {"every forbidden character", R"(a<>"|*b.txt)", "a_____b.txt"},
      {"tab", "a\tb.txt", "a_b.txt"},
      {"control characters",
       "a\x01\x1f"
       "b",
       "a__b"},
      {"DEL and non-ASCII stay", "a\x7f\xC3\xA9\xEF\xBC\x9C.txt", "a\x7f\xC3\xA9\xEF\xBC\x9C.txt"},
      {"NUL dropped", "a\0b.txt"s, "ab.txt"},
      {"dots and blanks trimmed", " .hidden. ", "hidden"},
      {"inner dots and blanks kept", "my . file . txt", "my . file . txt"},
      {"invalid run of two bytes", "\xFF\xFE.txt", "_.txt"},
      {"separate invalid runs",
       "\xFF"
       "a\xFF",
       "_a_"},
      {"truncated character", "a\xE3\x81.txt", "a_.txt"},
      {"overlong slash is no separator",
       "a\xC0\xAF"
       "b",
       "a_b"},
      {"surrogate is invalid", "\xED\xA0\x80.txt", "_.txt"},
      {"replacement character stays", "\xEF\xBF\xBD.txt", "\xEF\xBF\xBD.txt"},
      {"invalid byte shields a dot from trimming", "\xFF.", "_"},
      {"300 letters", std::string(300, 'a'), std::string(200, 'a')},
      {"300 letters and .jpeg", std::string(300, 'a') + ".jpeg", std::string(195, 'a') + ".jpeg"},
      {"cut inside a character", repeat(hiragana, 100) + ".jpg", repeat(hiragana, 65) + "\xE3" + ".jpg"},
      {"200 bytes unchanged", std::string(196, 'a') + ".jpg", std::string(196, 'a') + ".jpg"},
      {"extension of exactly 200 bytes", "abc." + std::string(199, 'x'), "." + std::string(199, 'x')},
      {"cut stem may end in a dot", "aaaaa.b." + std::string(193, 'x'), "aaaaa.." + std::string(193, 'x')},
      // An extension over 200 bytes is kept only as far as the first 200 bytes reach.
      {"extension over 200 bytes", "ab." + std::string(250, 'x'), "ab." + std::string(197, 'x')},
      {"extension over 200 bytes, cut at its dot", std::string(199, 'a') + "." + std::string(250, 'x'),
       std::string(199, 'a')},
      {"extension over 200 bytes, cut after a blank", std::string(198, 'a') + ". " + std::string(250, 'x'),
       std::string(198, 'a')},
      // Names Windows would open as devices.
      {"con", "con.txt", "_con.txt"},
      {"CON alone", "CON", "_CON"},
      {"aux after a folder", "dir/aux", "_aux"},
      {"prn with two dots", "Prn.tar.gz", "_Prn.tar.gz"},
      {"nul with a blank before the dot", "nul .txt", "_nul .txt"},
      {"com9", "COM9.log", "_COM9.log"},
      {"lpt1", "lpt1", "_lpt1"},
      {"com with superscript one", "COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},
      {"trimmed into a device", " con. ", "_con"},
      {"console is no device", "console.txt", "console.txt"},
      {"com10 is no device", "com10.txt", "com10.txt"},
      {"device inside a name", "my con.txt", "my con.txt"},
      {"device prefix keeps the bound", "con." + std::string(196, 'x'), "_co." + std::string(196, 'x')},
      {"cut that would make a device", "CONSOLE." + std::string(196, 'x'), "_CO." + std::string(196, 'x')},
  };
  for (const SanitizeCase& c : cases) {
    EXPECT_EQ(sanitizeFilename(c.input, kNow), c.expected) << c.what;
  }
}

TEST(SanitizeFilename, EmptyNameGetsTheCurrentTime) {
  const std::string before = "upload_" + compactTimestampText(std::time(nullptr));
  const std::string name = sanitizeFilename("..");
  const std::string after = "upload_" + compactTimestampText(std::time(nullptr));
  EXPECT_THAT(name, testing::AnyOf(before, after));
  EXPECT_EQ(name.size(), 22u);
}

TEST(StemAndExtension, SplitsAtTheLastDotOfTheLastElement) {
  struct Case {
    std::string_view name, stem, extension;
  };
  const Case cases[] = {
      {"photo.jpg", "photo", ".jpg"},
      {"archive.tar.gz", "archive.tar", ".gz"},
      {"README", "README", ""},
      {".bashrc", "", ".bashrc"},
      {"name.", "name", "."},
      {"", "", ""},
      {"dir.x/file", "dir.x/file", ""},
      {R"(dir.x\file)", R"(dir.x\file)", ""},
      {R"(dir\file.txt)", R"(dir\file)", ".txt"},
  };
  for (const Case& c : cases) {
    const NameParts parts = stemAndExtension(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
}

TEST(CandidateName, NumbersThenTimeStamp) {
  EXPECT_EQ(candidateName("photo.jpg", 0, kNow), "photo.jpg");
  EXPECT_EQ(candidateName("photo.jpg", 1, kNow), "photo (1).jpg");
  EXPECT_EQ(candidateName("README", 9999, kNow), "README (9999)");
  EXPECT_EQ(candidateName("photo (1).jpg", 1, kNow), "photo (1) (1).jpg");
  EXPECT_EQ(candidateName("photo.jpg", 10000, kNow), "photo_" + compactTimestampText(kNow) + ".jpg");
}

TEST(JoinSavePath, UsesHostRulesAndCleans) {
  EXPECT_EQ(joinSavePath("/home/me/Downloads/Parlix", "a.jpg"), "/home/me/Downloads/Parlix/a.jpg");
  EXPECT_EQ(joinSavePath("/home/me/", "a.jpg"), "/home/me/a.jpg");
  EXPECT_EQ(joinSavePath("//home//./me/x/../", "a.jpg"), "/home/me/a.jpg");
  EXPECT_EQ(joinSavePath("/..", "a.jpg"), "/a.jpg");
  EXPECT_EQ(joinSavePath("../dl", "a.jpg"), "../dl/a.jpg");
  EXPECT_EQ(joinSavePath("", "a.jpg"), "a.jpg");
  EXPECT_EQ(joinSavePath("dl", R"(a\b.jpg)"), R"(dl/a\b.jpg)");
}

using test::TempDir;

void touch(const TempDir& dir, std::string_view name) { dir.write(name, "x"); }

TEST(ResolveUniquePath, NumbersTakenNamesAndRefillsGaps) {
  TempDir dir;
  EXPECT_EQ(resolveUniquePath(dir.path(), "photo.jpg"), dir.file("photo.jpg"));
  touch(dir, "photo.jpg");
  EXPECT_EQ(resolveUniquePath(dir.path(), "photo.jpg"), dir.file("photo (1).jpg"));
  touch(dir, "photo (1).jpg");
  EXPECT_EQ(resolveUniquePath(dir.path(), "photo.jpg"), dir.file("photo (2).jpg"));
  touch(dir, "photo (2).jpg");
  fs::remove(dir.file("photo (1).jpg"));
  EXPECT_EQ(resolveUniquePath(dir.path(), "photo.jpg"), dir.file("photo (1).jpg"));
  touch(dir, "photo (1).jpg");
  EXPECT_EQ(resolveUniquePath(dir.path(), "photo (1).jpg"), dir.file("photo (1) (1).jpg"));

  touch(dir, "archive.tar.gz");
  touch(dir, "README");
  EXPECT_EQ(resolveUniquePath(dir.path() + "/", "archive.tar.gz"), dir.file("archive.tar (1).gz"));
  EXPECT_EQ(resolveUniquePath(dir.path(), "README"), dir.file("README (1)"));
}

TEST(ResolveUniquePath, AnyEntryMakesANameTaken) {
  TempDir dir;
  dir.makeDir("photo.jpg");
  EXPECT_EQ(resolveUniquePath(dir.path(), "photo.jpg"), dir.file("photo (1).jpg"));
  fs::create_symlink(dir.file("nowhere"), dir.file("clip.mp4"));  // dangling
  EXPECT_EQ(resolveUniquePath(dir.path(), "clip.mp4"), dir.file("clip (1).mp4"));
  fs::create_symlink(dir.file("photo.jpg"), dir.file("link.jpg"));
  EXPECT_EQ(resolveUniquePath(dir.path(), "link.jpg"), dir.file("link (1).jpg"));
}

TEST(ResolveUniquePath, NotFoundAnswersAreFreeOtherFailuresTaken) {
  TempDir dir;
  touch(dir, "file");
  // A save folder that is a file: ENOTDIR counts as free, the writer then fails.
  EXPECT_EQ(resolveUniquePath(dir.file("file"), "a.jpg"), dir.file("file/a.jpg"));
  // A name too long for the file system (ENAMETOOLONG) is never free.
  const std::string longName = std::string(300, 'a') + ".jpg";
  const std::string resolved = resolveUniquePath(dir.path(), longName);
  EXPECT_THAT(resolved, testing::StartsWith(dir.file(std::string(300, 'a')) + "_"));
  EXPECT_THAT(resolved, testing::EndsWith(".jpg"));
  EXPECT_FALSE(pathIsTaken(dir.file("missing")));
  EXPECT_TRUE(pathIsTaken(dir.file("file")));
}

TEST(ResolveUniquePath, AllNumbersTakenGivesTheTimeStampedName) {
  std::vector<std::string> asked;
  const std::string before = compactTimestampText(std::time(nullptr));
  const std::string path = resolveUniquePath("/save", "photo.jpg", [&](const std::string& p) {
    asked.push_back(p);
    return true;
  });
  const std::string after = compactTimestampText(std::time(nullptr));
  ASSERT_EQ(asked.size(), 10000u);  // the first name and 9,999 numbers; the last one untested
  EXPECT_EQ(asked.front(), "/save/photo.jpg");
  EXPECT_EQ(asked[1], "/save/photo (1).jpg");
  EXPECT_EQ(asked.back(), "/save/photo (9999).jpg");
  EXPECT_THAT(path, testing::AnyOf("/save/photo_" + before + ".jpg", "/save/photo_" + after + ".jpg"));
}

TEST(ResolveUniquePath, StopsAtTheFirstFreeNumber) {
  int queries = 0;
  const std::string path = resolveUniquePath("/save", "README", [&](const std::string& p) {
    ++queries;
    return p != "/save/README (42)";
  });
  EXPECT_EQ(path, "/save/README (42)");
  EXPECT_EQ(queries, 43);
}

}  // namespace
}  // namespace parlix
