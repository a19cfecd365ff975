/*
 * Checks how an uploaded file's name is chosen. sanitizeFilename reduces whatever name the client
 * sent to one file name. stemAndExtension splits that name, and candidateName numbers it and then
 * time-stamps it. joinSavePath puts it under the save folder, and placeUnderFreeName walks the
 * candidates through a store callback until one is accepted. The fakes return an EEXIST error for
 * a taken name, so each test sees every name asked for and in what order. A TakenNumbers memory,
 * passed in through FreeNameSearch, lets repeated stores of one name skip ahead.
 */
#include "server/naming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timetext.h"
#include "platform/utf8.h"

namespace parlix {
namespace {

using namespace std::string_literals;

// 14 March 2025, some time of day; the expected texts are computed from it in
// the local time zone, as the code does.
constexpr std::time_t kNow = 1741941005;
// The expected result whenever nothing visible is left. It matches because the table passes kNow
// to sanitizeFilename.
const std::string kUploadName = "upload_" + compactTimestampText(kNow);

// Concatenates s n times, which builds the long multi-byte inputs of the length cases.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// One table row: the label printed on failure, the input and the expected output.
struct SanitizeCase {
  const char* what;
  std::string input;
  std::string expected;
};

// The rows show the rules. Only the part after the last slash, backslash or drive colon is kept,
// and a name made only of separators becomes _. Forbidden characters, controls, bidirectional and
// invisible format characters, and each invalid UTF-8 run become one underscore, while NUL is
// dropped. Dots and blanks are trimmed at both ends. Joiners stay between visible characters. The
// result is cut to 200 bytes with the extension kept, and a Windows device name gets an underscore
// in front.
TEST(SanitizeFilename, Table) {
  // With .jpg taking 4 of the 200 bytes, 196 are left for the stem, and 65 of these characters
  // (195 bytes) fit.
  const std::string hiragana = "\xE3\x81\x82";  // one three-byte character
  // 300 letters plus .jpeg keep 195 letters. In the joiner row, 189 letters, a man and a 3-byte
  // joiner would fill 196 bytes, but a cut may not end on the joiner, so 193 are kept. con. plus
  // 196 x is 200 bytes, so the underscore forces the stem down to _co. CONSOLE cut to 3 bytes
  // would be the device CON, so it becomes _CO. An extension over 200 bytes keeps only the name's
  // first 200 bytes, and trimming then drops a final dot or blank.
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
      {"DEL replaced, non-ASCII stays", "a\x7f\xC3\xA9\xEF\xBC\x9C.txt", "a_\xC3\xA9\xEF\xBC\x9C.txt"},
      {"NUL dropped", "a\0b.txt"s, "ab.txt"},
      {"dots and blanks trimmed", " .hidden. ", "hidden"},
      {"inner dots and blanks kept", "my . file . txt", "my . file . txt"},
      // Invisible controls that reorder the text around them.
      {"right-to-left override", "photo\u202Egpj.exe", "photo_gpj.exe"},
      {"left-to-right mark", "a\u200Eb.txt", "a_b.txt"},
      {"right-to-left mark", "a\u200Fb.txt", "a_b.txt"},
      {"Arabic letter mark", "a\u061Cb.txt", "a_b.txt"},
      {"embeddings and pop", "\u202A\u202B\u202C\u202Dx.txt", "____x.txt"},
      {"isolates", "\u2066\u2067\u2068\u2069x.txt", "____x.txt"},
      {"neighbours of the controls stay", "\u2027\u202F\u2065x.txt", "\u2027\u202F\u2065x.txt"},
      {"control at the end is not trimmed", "x.\u202E", "x._"},
      // Other invisible characters: controls and format characters.
      {"C1 next line", "a\u0085b.txt", "a_b.txt"},
      {"C1 control sequence introducer", "a\u009B31mb.txt", "a_31mb.txt"},
      {"DEL",
       "a\x7F"
       "b",
       "a_b"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a_b_c"},
      {"zero width space inside", "photo\u200B.jpg", "photo_.jpg"},
      {"byte order mark", "\uFEFFphoto.jpg", "_photo.jpg"},
      {"word joiner and soft hyphen", "a\u2060b\u00ADc.txt", "a_b_c.txt"},
      {"Mongolian vowel separator", "a\u180Eb", "a_b"},
      {"interlinear annotation", "a\uFFF9b\uFFFBc", "a_b_c"},
      {"tag character", "a\U000E0041.txt", "a_.txt"},
      {"language tag", "\U000E0001x", "_x"},
      // What text needs of them stays.
      {"emoji family keeps its joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467.jpg",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467.jpg"},
      {"joiner after a variation selector", "\u2764\uFE0F\u200D\U0001F525.jpg", "\u2764\uFE0F\u200D\U0001F525.jpg"},
      {"variation selector", "\u2764\uFE0F.jpg", "\u2764\uFE0F.jpg"},
      {"non-joiner in a Persian word", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.txt",
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.txt"},
      {"joiner between Latin letters", "a\u200Db.txt", "a\u200Db.txt"},
      {"flag spelled with tags", "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F.png",
       "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F.png"},
      {"joiners at the ends", "\u200Dphoto\u200C.jpg", "_photo_.jpg"},
      {"joiner beside a replaced character", "a\u200D\u200Bb", "a__b"},
      // Nothing visible left.
      {"zero width space alone", "\u200B", kUploadName},
      {"invisible characters and dots", "\u200B.\uFEFF", kUploadName},
      {"invisible characters and blanks", "\u200B \u2060", kUploadName},
      {"lone joiner", "\u200D", kUploadName},
      {"controls alone", "\x01\x02", kUploadName},
      {"C1 controls alone", "\u0085\u009B", kUploadName},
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
      {"cut between characters", repeat(hiragana, 100) + ".jpg", repeat(hiragana, 65) + ".jpg"},
      {"85 three-byte characters", repeat(hiragana, 85), repeat(hiragana, 66)},
      {"84 three-byte characters and .txt", repeat("\u3044", 84) + ".txt", repeat("\u3044", 65) + ".txt"},
      {"four-byte run cut on its boundary", repeat("\U0001F600", 60) + ".jpg", repeat("\U0001F600", 49) + ".jpg"},
      {"four-byte run cut off its boundary", "a" + repeat("\U0001F600", 60) + ".jpg",
       "a" + repeat("\U0001F600", 48) + ".jpg"},
      {"two-byte run cut off its boundary", "a" + repeat("\u00E9", 120) + ".jpg", "a" + repeat("\u00E9", 97) + ".jpg"},
      {"a cut never ends in a joiner", std::string(189, 'a') + "\U0001F468\u200D\U0001F469.jpg",
       std::string(189, 'a') + "\U0001F468.jpg"},
      {"cut of a long extension between characters", "ab." + repeat(hiragana, 100), "ab." + repeat(hiragana, 65)},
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
      {"console input", "CONIN$.txt", "_CONIN$.txt"},
      {"console output", "conout$", "_conout$"},
      {"clock", "Clock$.log", "_Clock$.log"},
      {"conin$ inside a name", "CONIN$x.txt", "CONIN$x.txt"},
      {"trimmed into a device", " con. ", "_con"},
      {"console is no device", "console.txt", "console.txt"},
      {"com10 is no device", "com10.txt", "com10.txt"},
      {"device inside a name", "my con.txt", "my con.txt"},
      {"device prefix keeps the bound", "con." + std::string(196, 'x'), "_co." + std::string(196, 'x')},
      {"cut that would make a device", "CONSOLE." + std::string(196, 'x'), "_CO." + std::string(196, 'x')},
  };
  for (const SanitizeCase& c : cases) {
    const std::string cleaned = sanitizeFilename(c.input, kNow);
    EXPECT_EQ(cleaned, c.expected) << c.what;
    // Every result is valid UTF-8, so the name reported is the name stored.
    for (size_t i = 0; i < cleaned.size();) {
      // Decodes the result one character at a time and stops at the first invalid byte. A cut
      // inside a character would therefore fail here, at its offset.
      const utf8::Rune r = utf8::decode(cleaned, i);
      ASSERT_NE(r.value, utf8::kInvalid) << c.what << " at byte " << i;
      i += r.length;
    }
  }
}

// Without a time argument the clock is used. The clock is read on both sides of the call, so
// either second's stamp is accepted.
TEST(SanitizeFilename, EmptyNameGetsTheCurrentTime) {
  const std::string before = "upload_" + compactTimestampText(std::time(nullptr));
  const std::string name = sanitizeFilename("..");
  const std::string after = "upload_" + compactTimestampText(std::time(nullptr));
  EXPECT_THAT(name, testing::AnyOf(before, after));
  // 7 bytes of upload_ plus a 15-byte stamp.
  EXPECT_EQ(name.size(), 22u);
}

// A dot counts only inside the last element after a slash or backslash, on every host. A leading
// dot makes the whole name the extension, and a final dot is an extension of its own.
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

// Number 0 is the name itself, and 1 to 9999 go before the extension in parentheses. 10000 gives
// an underscore and the stamp. Above that, the stamp is followed by the number minus 10000, so
// 30000 gives (20000). An existing (1) gets a second one rather than a higher count.
TEST(CandidateName, NumbersThenTimeStamp) {
  EXPECT_EQ(candidateName("photo.jpg", 0, kNow), "photo.jpg");
  EXPECT_EQ(candidateName("photo.jpg", 1, kNow), "photo (1).jpg");
  EXPECT_EQ(candidateName("README", 9999, kNow), "README (9999)");
  EXPECT_EQ(candidateName("photo (1).jpg", 1, kNow), "photo (1) (1).jpg");
  EXPECT_EQ(candidateName("photo.jpg", 10000, kNow), "photo_" + compactTimestampText(kNow) + ".jpg");
  EXPECT_EQ(candidateName("photo.jpg", 10001, kNow), "photo_" + compactTimestampText(kNow) + " (1).jpg");
  EXPECT_EQ(candidateName("README", 30000, kNow), "README_" + compactTimestampText(kNow) + " (20000)");
}

// The folder follows the host's path rules: repeated separators, . and .. are folded, a trailing
// separator is dropped, and an empty folder gives the bare name.
TEST(JoinSavePath, UsesHostRulesAndCleans) {
  struct Case {
    std::string_view dir;
    std::string_view name;
    std::string_view joined;
  };
#ifdef _WIN32
  // Backslashes, "." and ".." resolved; a backslash in the name separates
  // here, which is why names are cleaned of it before they get this far.
  const std::vector<Case> cases = {
      {R"(C:\Users\me\Downloads\Parlix)", "a.jpg", R"(C:\Users\me\Downloads\Parlix\a.jpg)"},
      {"C:/Users/me/", "a.jpg", R"(C:\Users\me\a.jpg)"},
      {R"(C:\Users\.\me\x\..)", "a.jpg", R"(C:\Users\me\a.jpg)"},
      {R"(..\dl)", "a.jpg", R"(..\dl\a.jpg)"},
      {"", "a.jpg", "a.jpg"},
      {"dl", R"(a\b.jpg)", R"(dl\a\b.jpg)"},
  };
#else
  // Here a backslash is an ordinary byte that stays in the name, and .. at the root stays at the
  // root.
  const std::vector<Case> cases = {
      {"/home/me/Downloads/Parlix", "a.jpg", "/home/me/Downloads/Parlix/a.jpg"},
      {"/home/me/", "a.jpg", "/home/me/a.jpg"},
      {"//home//./me/x/../", "a.jpg", "/home/me/a.jpg"},
      {"/..", "a.jpg", "/a.jpg"},
      {"../dl", "a.jpg", "../dl/a.jpg"},
      {"", "a.jpg", "a.jpg"},
      {"dl", R"(a\b.jpg)", R"(dl/a\b.jpg)"},
  };
#endif
  for (const Case& c : cases) EXPECT_EQ(joinSavePath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

// The walk that names every stored upload (publishUnique), with a fake in
// place of the file system.
Status taken() { return Error::fromErrno(EEXIST, "store as x"); }

// The first 10000 candidates report taken, so the 10001st, the time-stamped name, is stored.
TEST(PlaceUnderFreeName, AllNumbersTakenGivesTheTimeStampedName) {
  std::vector<std::string> asked;
  const std::string before = compactTimestampText(std::time(nullptr));
  Result<std::string> placed = placeUnderFreeName("photo.jpg", [&](const std::string& candidate) -> Status {
    asked.push_back(candidate);
    // The EEXIST error is what sends the walk on to the next candidate.
    if (asked.size() <= 10000) return taken();
    return {};
  });
  const std::string after = compactTimestampText(std::time(nullptr));
  ASSERT_TRUE(placed) << placed.error().message();
  ASSERT_EQ(asked.size(), 10001u);  // the first name, 9,999 numbers, the time-stamped name
  EXPECT_EQ(asked.front(), "photo.jpg");
  EXPECT_EQ(asked[1], "photo (1).jpg");
  EXPECT_EQ(asked[9999], "photo (9999).jpg");
  EXPECT_THAT(*placed, testing::AnyOf("photo_" + before + ".jpg", "photo_" + after + ".jpg"));
  // The result is the very candidate the callback accepted.
  EXPECT_EQ(asked.back(), *placed);
}

TEST(PlaceUnderFreeName, StopsAtTheFirstFreeNumber) {
  int queries = 0;
  Result<std::string> placed = placeUnderFreeName("README", [&](const std::string& candidate) -> Status {
    ++queries;
    if (candidate != "README (42)") return taken();
    return {};
  });
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, "README (42)");
  // README itself and the numbers 1 to 42.
  EXPECT_EQ(queries, 43);
}

// Only a taken name continues the walk. EACCES at a (2).txt is returned as it is, after 3 queries.
TEST(PlaceUnderFreeName, EndsOnAnyOtherFailureOrWhenEverythingIsTaken) {
  int queries = 0;
  Result<std::string> failed = placeUnderFreeName("a.txt", [&](const std::string& candidate) -> Status {
    ++queries;
    if (candidate == "a (2).txt") return Error::fromErrno(EACCES, "store as " + candidate);
    return taken();
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "store as a (2).txt: Permission denied");
  EXPECT_EQ(queries, 3);

  queries = 0;
  Result<std::string> full = placeUnderFreeName(
      "a.txt",
      [&](const std::string&) {
        ++queries;
        return taken();
      },
      FreeNameSearch{.taken = nullptr, .folder = {}, .maxStampNumber = 3});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "every candidate name is taken");
  // The plain name, kMaxNameNumber numbers, the stamped name, then numbers 1 to 3 on it, all
  // taken.
  EXPECT_EQ(queries, kMaxNameNumber + 2 + 3);
}

// A fake folder: a set of taken names, and a count of the tries.
struct FakeFolder {
  // Names stored so far. Inserting a name already present means it is taken.
  std::set<std::string> names;
  int tries = 0;

  // Runs the real walk. The callback both tests and claims a name in one insert, as a
  // create-if-absent would.
  Result<std::string> store(const std::string& name, const FreeNameSearch& search) {
    return placeUnderFreeName(
        name,
        [&](const std::string& candidate) -> Status {
          ++tries;
          if (!names.insert(candidate).second) return taken();
          return {};
        },
        search);
  }
};

// Every plain and numbered name is taken, and so is each stamped name of the next 600 seconds with
// numbers 0 to 5. The walk must therefore reach number 6 on some stamp.
TEST(PlaceUnderFreeName, GoesOnPastTheTimeStampedName) {
  FakeFolder folder;
  const std::string stamp = compactTimestampText(std::time(nullptr));
  // Time 0 is passed because numbers up to kMaxNameNumber carry no stamp.
  for (int n = 0; n <= kMaxNameNumber; ++n) folder.names.insert(candidateName("a.txt", n, 0));
  // The time-stamped names of the next ten minutes, however slow the machine,
  // with a few numbers.
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 600; ++t) {
    // kMaxNameNumber + 1 + k is the stamped name with number k.
    for (int k = 0; k <= 5; ++k) folder.names.insert(candidateName("a.txt", kMaxNameNumber + 1 + k, t));
  }
  Result<std::string> placed = folder.store("a.txt", {});
  ASSERT_TRUE(placed) << placed.error().message();
  // A time stamp of this second or a later one, numbered on past those taken.
  ASSERT_EQ(placed->size(), std::string("a_20260101_000000 (6).txt").size()) << *placed;
  EXPECT_THAT(*placed, testing::StartsWith("a_"));
  EXPECT_THAT(*placed, testing::EndsWith(" (6).txt"));
  // Bytes 2 to 16 are the 15-byte stamp, compared as text with the one read before the store.
  EXPECT_GE(placed->substr(2, 15), stamp) << *placed;
  // 10000 plain and numbered names, 600 times 6 stamped ones, and the one just stored.
  EXPECT_EQ(folder.names.size(), 10000u + 600u * 6u + 1u);
}

TEST(PlaceUnderFreeName, RemembersTheHighestTakenNumber) {
  // Thousands of files of one name: with the memory, each further file costs
  // the first few tries and one more, not one try per taken name; a gap among
  // the first numbers is still filled, and a name taken behind the search's
  // back still moves on.
  TakenNumbers numbers;
  // The folder is part of what the memory is looked up by. dup.txt under /other finds nothing
  // below.
  const FreeNameSearch search{.taken = &numbers, .folder = "/save"};
  FakeFolder folder;
  // These stores take dup.txt and dup (1) to dup (2999).
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(folder.store("dup.txt", search));
  EXPECT_TRUE(folder.names.contains("dup (2999).txt"));
  folder.tries = 0;
  ASSERT_EQ(*folder.store("dup.txt", search), "dup (3000).txt");
  // With 2999 remembered, the store asks a few low numbers and then 3000, rather than 3001 tries.
  EXPECT_LE(folder.tries, 20);

  folder.names.erase("dup (3).txt");
  // Low numbers are still tried first, so the freed gap is reused.
  EXPECT_EQ(*folder.store("dup.txt", search), "dup (3).txt");
  folder.names.insert("dup (3001).txt");
  folder.names.insert("dup (3002).txt");
  // 3001 and 3002 were taken outside the search. Each reports taken, and the walk moves on to
  // 3003.
  EXPECT_EQ(*folder.store("dup.txt", search), "dup (3003).txt");

  // Another folder and another name start from the beginning.
  EXPECT_EQ(*folder.store("other.txt", search), "other.txt");
  EXPECT_EQ(numbers.highest("/other/dup.txt"), 0);
}

TEST(PlaceUnderFreeName, WithoutMemoryEveryTakenNameIsTried) {
  FakeFolder folder;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(folder.store("dup.txt", {}));
  folder.tries = 0;
  EXPECT_EQ(*folder.store("dup.txt", {}), "dup (100).txt");
  // dup.txt and (1) to (99) are taken, then (100) is free.
  EXPECT_EQ(folder.tries, 101);
}

}  // namespace
}  // namespace parlix
