// Errors as values, the process-wide logger, the time texts, ASCII letter
// case, descriptor I/O and the file-system helpers.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/fd_io.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/temp_file.h"
#include "platform/timetext.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

using ::testing::ElementsAre;

// ---------------------------------------------------------------------------
// Error

TEST(Error, WrapKeepsTheCauseAndItsCode) {
  // Error::fromErrno builds a leaf Error whose message is the given context, then ": ", then the
  // system's text for the code; a leaf has no cause.
  const Error leaf = Error::fromErrno(ENOENT, "open /x/config.json");
  EXPECT_EQ(leaf.message(), "open /x/config.json: No such file or directory");
  EXPECT_EQ(leaf.cause(), nullptr);

  // Each wrap returns a new Error whose message is the new context joined to the inner message by
  // ": ", with the inner Error kept as its cause, so two wraps give a three-part message.
  const Error outer = leaf.wrap("failed to read settings").wrap("failed to start");
  EXPECT_EQ(outer.message(),
            "failed to start: failed to read settings: open /x/config.json: No such file or directory");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "failed to read settings: open /x/config.json: No such file or directory");
  // root() follows causes down to the innermost Error; the address comparison requires it to be
  // the very object that the chain holds, two steps below outer.
  EXPECT_EQ(&outer.root(), outer.cause()->cause());
  EXPECT_EQ(outer.root().message(), leaf.message());
  // A wrapped Error reports the code of its root, so the leaf's ENOENT survives both wraps.
  EXPECT_EQ(outer.code(), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(outer.is(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(outer.is(std::errc::permission_denied));
  // On a leaf, root() is the leaf itself.
  EXPECT_EQ(leaf.root().message(), leaf.message());
}

// is() compares against the portable errc condition, so EACCES in the system category still
// matches permission_denied.
TEST(Error, CodesMatchAcrossCategories) {
  // A code in the system category matches the portable condition.
  const Error e = Error::fromCode(std::error_code(EACCES, std::system_category())).wrap("failed to write");
  EXPECT_TRUE(e.is(std::errc::permission_denied));
  EXPECT_THAT(e.message(), ::testing::StartsWith("failed to write: "));
  // The raw errno value is kept as given, not converted to another category.
  EXPECT_EQ(e.code().value(), EACCES);
}

TEST(Error, PlainErrorsHaveNoCode) {
  // An Error made from a message alone carries an empty error_code.
  const Error e = Error("no LAN IP address found").wrap("failed to get LAN IP");
  EXPECT_EQ(e.message(), "failed to get LAN IP: no LAN IP address found");
  EXPECT_FALSE(e.code());
  EXPECT_FALSE(e.is(std::errc::no_such_file_or_directory));
  // A codeless Error matches nothing, not even the empty error_code, so an empty code never counts
  // as a match.
  EXPECT_FALSE(e.is(std::error_code()));
  // Without context there is no ": " prefix, only the system text.
  EXPECT_EQ(Error::fromErrno(EEXIST).message(), "File exists");
}

TEST(Result, HoldsAValueOrAnError) {
  // Result<T> converts implicitly from either a value or an Error; its bool conversion tells which
  // one it holds.
  Result<int> ok = 5;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  EXPECT_TRUE(ok.status().ok());

  Result<std::string> bad = Error("boom");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "boom");
  ASSERT_FALSE(bad.status().ok());
  // For a failure, status() is not ok and its -> operator reaches the held Error.
  EXPECT_EQ(bad.status()->message(), "boom");
}

// ---------------------------------------------------------------------------
// Logger

TEST(Log, PrefixIsLocalTime) {
  // Each case fixes one instant and one POSIX TZ string; the prefix is local time as "YYYY/MM/DD
  // HH:MM:SS" plus a space. JST-9 is nine hours ahead of UTC and EST5 five hours behind, so
  // 09:30:05 UTC becomes 18:30:05 and 04:30:05.
  const struct {
    std::time_t when;
    const char* tz;
    const char* prefix;
  } cases[] = {
      {1741944605, "UTC", "2025/03/14 09:30:05 "},  // 2025-03-14 09:30:05 UTC
      {1741944605, "JST-9", "2025/03/14 18:30:05 "},
      {1741944605, "EST5", "2025/03/14 04:30:05 "},
      {0, "UTC", "1970/01/01 00:00:00 "},
      {4102444799, "UTC", "2099/12/31 23:59:59 "},
  };
  for (const auto& tc : cases) {
    {
      // The C library reads TZ only at tzset, so tzset must follow every change of TZ. The second
      // call, after env's block ends, rereads whatever TZ then holds, so later tests do not keep
      // this case's zone.
      test::ScopedEnv env("TZ", tc.tz);
      ::tzset();
      EXPECT_EQ(logPrefix(tc.when), tc.prefix) << tc.tz;
    }
    ::tzset();
  }
}

// Runs body with standard error sent to a file and returns what was written.
std::string captureStderr(const std::function<void()>& body) {
  test::TempDir dir;
  const std::string path = dir.file("stderr");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // dup keeps the real standard error. dup2 then points descriptor 2 at the file, and the file's
  // own descriptor is closed because descriptor 2 now holds the file open.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  // Everything body writes through descriptor 2 lands in the file until the saved descriptor is
  // put back.
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // The file is read before dir is destroyed at return.
  return dir.read("stderr");
}

TEST(Log, WritesPrefixedLinesToStandardError) {
  // Three calls must give exactly three lines. A text that already ends in a line feed gets no
  // second one, and an empty text still produces a prefixed, empty line.
  const std::string out = captureStderr([] {
    logf("Failed to parse config: {}", "unexpected end of JSON input");
    logLine("ends with a line feed\n");
    logLine("");
  });
  // The prefix is 20 bytes: a 10-byte date, a space, an 8-byte time, and a space. That is why the
  // bodies below start at offset 20; match_continuous pins the match to the start of the line.
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> lines;
  // Every line, the last one included, must end in a line feed; an unterminated tail fails the
  // test.
  for (size_t start = 0; start < out.size();) {
    const size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated line in " << out;
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  for (const std::string& l : lines)
    EXPECT_TRUE(std::regex_search(l, line, std::regex_constants::match_continuous)) << l;
  EXPECT_EQ(lines[0].substr(20), "Failed to parse config: unexpected end of JSON input");
  EXPECT_EQ(lines[1].substr(20), "ends with a line feed");
  EXPECT_EQ(lines[2].substr(20), "");
}

// Eight threads each log 200 lines of 3000 copies of their own letter. If two writers interleaved
// inside one line, its body would hold two letters or would not be 3000 bytes long.
TEST(Log, LinesFromManyThreadsNeverMix) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string out = captureStderr([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string body(3000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) logLine(body);
      });
    }
    for (auto& th : threads) th.join();
  });
  size_t count = 0;
  // count grows once per line in the loop's step clause; start + 20 skips the time prefix.
  for (size_t start = 0; start < out.size(); ++count) {
    const size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string body = out.substr(start + 20, end - start - 20);
    ASSERT_EQ(body.size(), 3000u);
    ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "mixed line " << count;
    start = end + 1;
  }
  // 8 × 200 = 1600 lines, so no line was lost or split.
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
}

TEST(Log, CaptureTakesMessagesWithoutPrefixAndRestoresTheSink) {
  std::vector<std::string> outer;
  // setLogSink returns the sink it replaced; that sink is kept so the test can put it back at the
  // end.
  const LogSink before = setLogSink([&](std::string_view m) { outer.emplace_back(m); });
  {
    // While capture lives, messages go to it without the time prefix. Once it goes out of scope,
    // logging reaches outer's sink again, which proves that the sink it replaced is restored.
    test::LogCapture capture;
    logf("{} + {}", 1, 2);
    logLine("second");
    EXPECT_THAT(capture.lines(), ElementsAre("1 + 2", "second"));
    // clear drops what was collected so far while capture keeps collecting.
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
  }
  logLine("after");
  // Restores the sink that was in place before the test, so later tests log as before.
  setLogSink(before);
  EXPECT_THAT(outer, ElementsAre("after"));
}

// ---------------------------------------------------------------------------
// Time texts

TEST(TimeText, LocalTimeForms) {
  {
    test::ScopedEnv env("TZ", "UTC");
    ::tzset();
    // timestampText and compactTimestampText both use local time: "YYYY-MM-DD HH:MM:SS" and
    // "YYYYMMDD_HHMMSS".
    EXPECT_EQ(timestampText(1741944605), "2025-03-14 09:30:05");
    EXPECT_EQ(compactTimestampText(1741944605), "20250314_093005");
    EXPECT_EQ(timestampText(0), "1970-01-01 00:00:00");
  }
  {
    test::ScopedEnv env("TZ", "JST-9");
    ::tzset();
    // Under JST-9 the same instant's hour becomes 18 instead of 09.
    EXPECT_EQ(compactTimestampText(1741944605), "20250314_183005");
  }
  ::tzset();
}

// ---------------------------------------------------------------------------
// ASCII letter case

TEST(Ascii, OnlyAsciiLettersChangeCase) {
  // Only A–Z change. UTF-8 bytes such as those of Ä stay as they are, and so do @ [ ` {, which sit
  // right next to the letter ranges.
  EXPECT_EQ(ascii::toLower("Content-TYPE: Text/HTML; ÄÖ \xC3\x84 @[`{ 09"),
            "content-type: text/html; ÄÖ \xC3\x84 @[`{ 09");
  const struct {
    std::string_view a, b;
    bool equal, aStartsWithB;
  } cases[] = {
      {"Content-Length", "content-length", true, true},
      {"CONNECTION", "Connection", true, true},
      {"close", "clos", false, true},
      {"clos", "close", false, false},
      {"", "", true, true},
      {"x", "", false, true},
      {"@", "`", false, false},  // one apart from "A" / "a" but no letters
      {"[", "{", false, false},
      {"\xC3\x84", "\xC3\xA4", false, false},  // Ä and ä: not ASCII
      {"HTTP://host", "http://", false, true},
  };
  // Equality must be symmetric, so each pair is also tried swapped. The prefix check goes one way
  // only: "close" starts with "clos", but not the reverse.
  for (const auto& c : cases) {
    EXPECT_EQ(ascii::equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii::equalsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    EXPECT_EQ(ascii::startsWithIgnoreCase(c.a, c.b), c.aStartsWithB) << c.a << " / " << c.b;
  }
}

TEST(Ascii, HexDigitsOfEitherCase) {
  std::string digits;
  // All 256 byte values are tried. Each accepted one must agree with stoi in base 16, and the
  // collected string proves that exactly these 22 characters are accepted, in byte order.
  for (int c = 0; c < 256; ++c) {
    const int v = ascii::hexDigitValue(static_cast<char>(c));
    if (v < 0) continue;
    EXPECT_EQ(v, std::stoi(std::string(1, static_cast<char>(c)), nullptr, 16)) << c;
    digits += static_cast<char>(c);
  }
  EXPECT_EQ(digits, "0123456789ABCDEFabcdef");
}

// ---------------------------------------------------------------------------
// Descriptor I/O

// More than a pipe holds, so that writes come back short and the loops must
// go on where they stopped.
TEST(FdIo, WritesEverythingThroughShortWritesAndReadsItBack) {
  // big is 1 MiB. pattern cycles a–z over 70000 bytes, so a misplaced or repeated chunk would
  // change the bytes.
  const std::string big(1 << 20, 'b');
  std::string pattern;
  for (int i = 0; i < 70000; ++i) pattern += static_cast<char>('a' + i % 26);
  const struct {
    const char* what;
    std::function<Status(int fd)> write;
    std::string expected;
  } cases[] = {
      {"one piece", [&](int fd) { return writeAll(fd, big); }, big},
      {"gathered pieces",
       [&](int fd) {
         // The gathered form writes the pieces in order; empty pieces add nothing.
         return writeAll(fd, {pattern, "", "-", big, pattern});
       },
       pattern + "-" + big + pattern},
      {"nothing",
       [&](int fd) {
         // A list of only empty pieces writes nothing and must still succeed.
         return writeAll(fd, {"", ""});
       },
       ""},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Result<std::string> read = Error("not read");
    // The reader drains the pipe while the writer runs; without it, a write larger than the pipe's
    // capacity would block forever. read starts as an error, so a reader that never assigned it
    // shows as a failure.
    std::thread reader([&] { read = readAll(fds[0]); });
    const Status written = c.write(fds[1]);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(written.ok()) << c.what << ": " << written->message();
    ASSERT_TRUE(read) << c.what << ": " << read.error().message();
    EXPECT_EQ(read->size(), c.expected.size()) << c.what;
    // Comparing with == inside EXPECT_TRUE reports only the label on a mismatch, not the megabyte
    // texts.
    EXPECT_TRUE(*read == c.expected) << c.what;
  }
}

TEST(FdIo, PreadLeavesTheOffsetAlone) {
  test::TempDir dir;
  dir.write("f", "0123456789");
  const int fd = ::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buf[4];
  // Reads at offset 6, up to 4 bytes (the size of buf), giving "6789". At offset 10, the end of
  // the file, it returns 0. pread leaves the file offset at 0, so readSome then gives "0123" and
  // readAll the rest from 4.
  Result<size_t> n = preadSome(fd, buf, 6);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buf, *n), "6789");
  n = preadSome(fd, buf, 10);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  n = readSome(fd, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buf, *n), "0123");
  Result<std::string> rest = readAll(fd);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "456789");
  ::close(fd);
}

TEST(FdIo, ErrorsNameTheStepAndKeepTheCode) {
  char buf[4];
  const struct {
    const char* what;
    Status err;
    std::string message;
  } cases[] = {
      {"write", writeAll(-1, "x"), "write: Bad file descriptor"},
      {"write named", writeAll(-1, "x", "write /x/y"), "write /x/y: Bad file descriptor"},
      {"gathered", writeAll(-1, {"x", "y"}), "write: Bad file descriptor"},
      {"read", readSome(-1, buf).status(), "read: Bad file descriptor"},
      {"pread bare", preadSome(-1, buf, 0, "").status(), "Bad file descriptor"},
      {"read all", readAll(-1, "read /x/y").status(), "read /x/y: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.err.ok()) << c.what;
    EXPECT_EQ(c.err->message(), c.message) << c.what;
    EXPECT_TRUE(c.err->is(std::errc::bad_file_descriptor)) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Replacing a file whole

mode_t permissionBits(const std::string& path) {
  struct stat st {};
  // A failed stat is recorded as a test failure. The mask 07777 keeps permission, setuid, setgid
  // and sticky bits, and drops the file type.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t currentUmask() {
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

TEST(ReplaceFile, TakesTheOldFilesPlaceAndLeavesNothingElse) {
  test::TempDir dir;
  ASSERT_TRUE(replaceFile(dir.file("settings.json"), "first").ok());
  EXPECT_EQ(dir.read("settings.json"), "first");
  // A new file gets 0644 less the umask.
  EXPECT_EQ(permissionBits(dir.file("settings.json")), 0644 & ~currentUmask());
  ASSERT_EQ(::chmod(dir.file("settings.json").c_str(), 0600), 0);
  // The old file was made 0600 first, so the result shows that the new file takes the requested
  // 0640, less the umask, rather than the old file's mode.
  ASSERT_TRUE(replaceFile(dir.file("settings.json"), "second, longer", 0640).ok());
  EXPECT_EQ(dir.read("settings.json"), "second, longer");
  EXPECT_EQ(permissionBits(dir.file("settings.json")), 0640 & ~currentUmask());
  // Only the target remains: no temporary file is left behind.
  EXPECT_THAT(dir.list(), ElementsAre("settings.json"));
}

TEST(ReplaceFile, FailuresLeaveTheOldStateAndNoTemporaryFile) {
  test::TempDir dir;
  // Renaming a file over a non-empty directory fails, which forces the last step to fail.
  dir.write("full/keep", "x");  // a non-empty folder where the file should go
  const Status busy = replaceFile(dir.file("full"), "data");
  ASSERT_FALSE(busy.ok());
  // The message names the rename from the hidden temporary path to the target, then gives the
  // system text. The listing shows that the temporary file was removed.
  EXPECT_THAT(busy->message(), ::testing::StartsWith("rename " + dir.path() + "/.parlix-"));
  EXPECT_THAT(busy->message(), ::testing::EndsWith(" " + dir.file("full") + ": Is a directory"));
  EXPECT_THAT(dir.list(), ElementsAre("full"));

  const Status missing = replaceFile(dir.file("missing/settings.json"), "data");
  ASSERT_FALSE(missing.ok());
  // With the parent folder missing, creating the temporary file fails first, and ENOENT is kept
  // through the wrap.
  EXPECT_THAT(missing->message(), ::testing::StartsWith("failed to create temporary file in " + dir.file("missing")));
  EXPECT_TRUE(missing->is(std::errc::no_such_file_or_directory));
}

// An unnamed temporary file (O_TMPFILE) can take an old file's place too.
TEST(TempFile, ReplaceWorksForEveryKind) {
  // The same steps run for both kinds; afterwards dir must hold only the replaced file.
  for (TempFile::Kind kind : {TempFile::Kind::Auto, TempFile::Kind::HiddenName}) {
    test::TempDir dir;
    dir.write("a.txt", "old");
    Result<TempFile> tmp = TempFile::create(dir.path(), 0644, kind);
    ASSERT_TRUE(tmp) << tmp.error().message();
    ASSERT_TRUE(tmp->write("new").ok());
    ASSERT_TRUE(tmp->sync().ok());
    const Status replaced = tmp->replace("a.txt");
    ASSERT_TRUE(replaced.ok()) << replaced->message();
    EXPECT_TRUE(tmp->published());
    // After publishing, write and replace both fail.
    EXPECT_FALSE(tmp->write("more").ok());  // a published file is never changed
    EXPECT_FALSE(tmp->replace("b.txt").ok());
    *tmp = TempFile();
    EXPECT_EQ(dir.read("a.txt"), "new");
    EXPECT_THAT(dir.list(), ElementsAre("a.txt"));
  }
}

TEST(TempFile, LinkAsNeverReplacesAndTellsATakenName) {
  for (TempFile::Kind kind : {TempFile::Kind::Auto, TempFile::Kind::HiddenName}) {
    test::TempDir dir;
    dir.write("a.txt", "old");
    Result<TempFile> tmp = TempFile::create(dir.path(), 0644, kind);
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(tmp->write("new").ok());
    // linkAs never replaces an existing file. A taken name fails with file_exists and the bare
    // system text, and the file stays unpublished.
    const Status taken = tmp->linkAs("a.txt");
    ASSERT_FALSE(taken.ok());
    EXPECT_TRUE(taken->is(std::errc::file_exists));
    EXPECT_EQ(taken->message(), "File exists");
    EXPECT_FALSE(tmp->published());
    // The empty name, ".", "..", and any name containing "/" are all rejected before anything is
    // linked.
    for (const char* bad : {"", ".", "..", "x/y"}) EXPECT_EQ(tmp->linkAs(bad)->message(), "invalid file name") << bad;
    ASSERT_TRUE(tmp->linkAs("b.txt").ok());
    // A TempFile is published only once; a second linkAs fails.
    EXPECT_FALSE(tmp->linkAs("c.txt").ok());
    *tmp = TempFile();
    EXPECT_EQ(dir.read("a.txt"), "old");
    EXPECT_EQ(dir.read("b.txt"), "new");
    EXPECT_THAT(dir.list(), ElementsAre("a.txt", "b.txt"));
  }
}

// A parked file holds no descriptor, keeps its content readable, and opens
// again to be published or to go; gone from under it, it fails to open and
// says where.
TEST(TempFile, AParkedFileKeepsItsContentWithoutDescriptors) {
  // Counts the entries in /proc/self/fd. Both counts include the iterator's own descriptor, so
  // they can be compared.
  auto openFds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  enum class End { publish, drop, removedMeanwhile };
  for (TempFile::Kind kind : {TempFile::Kind::Auto, TempFile::Kind::HiddenName}) {
    for (End end : {End::publish, End::drop, End::removedMeanwhile}) {
      // The End part of the trace value is 0 for publish, 1 for drop and 2 for removedMeanwhile.
      SCOPED_TRACE(static_cast<int>(kind) * 10 + static_cast<int>(end));
      test::TempDir dir;
      const auto before = openFds();
      Result<TempFile> tmp = TempFile::create(dir.path(), 0644, kind);
      ASSERT_TRUE(tmp);
      ASSERT_TRUE(tmp->write("abc").ok());
      ASSERT_TRUE(tmp->park().ok());
      EXPECT_TRUE(tmp->parked());
      // Parking closes every descriptor the TempFile held.
      EXPECT_EQ(openFds(), before);
      ASSERT_THAT(dir.list(), ElementsAre(tmp->hiddenName()));  // unnamed ones get a hidden name
      // openForReading hands out a fresh descriptor, which the caller closes with closeFd.
      Result<int> fd = tmp->openForReading();
      ASSERT_TRUE(fd);
      Result<std::string> content = readAll(*fd);
      ASSERT_TRUE(content);
      EXPECT_EQ(*content, "abc");
      closeFd(*fd);
      // With the hidden file gone, unpark fails and names the folder. The file stays parked and no
      // descriptor leaks.
      if (end == End::removedMeanwhile) {
        std::filesystem::remove(dir.file(tmp->hiddenName()));
        const Status reopened = tmp->unpark();
        ASSERT_FALSE(reopened.ok());
        EXPECT_THAT(reopened->message(), testing::StartsWith("failed to reopen temporary file " + dir.path()));
        EXPECT_TRUE(tmp->parked());
        EXPECT_EQ(openFds(), before);
      } else if (end == End::publish) {
        ASSERT_TRUE(tmp->unpark().ok());
        // After unpark, writing continues at the end of the file, so the published content is
        // "abcdef".
        ASSERT_TRUE(tmp->write("def").ok());  // appends, after the content
        ASSERT_TRUE(tmp->linkAs("done.txt").ok());
      }
      *tmp = TempFile();
      EXPECT_EQ(openFds(), before);
      if (end == End::publish) {
        EXPECT_THAT(dir.list(), ElementsAre("done.txt"));
        EXPECT_EQ(dir.read("done.txt"), "abcdef");
      } else {
        // Whether dropped or removed from under it, the file leaves the folder empty.
        EXPECT_THAT(dir.list(), testing::IsEmpty());
      }
    }
  }
}

// A hidden temporary file held by a TempFile in another process: the child
// creates it, reports its name and waits to be killed.
class OtherProcessTempFile {
 public:
  // The child creates the file, writes its hidden name into the pipe (an empty name if creation
  // failed), and then waits. The parent reads until end-of-file, which comes once the child closes
  // its write end. If pipe or fork fails, pid_ is not positive and name_ stays empty.
  explicit OtherProcessTempFile(const std::string& dir) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      Result<TempFile> tmp = TempFile::create(dir, 0644, TempFile::Kind::HiddenName);
      const std::string name = tmp ? tmp->hiddenName() : "";
      (void)!::write(fds[1], name.data(), name.size());
      ::close(fds[1]);
      // The child never returns, so it never runs the parent's test code; only a signal ends it.
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char buf[64];
    ssize_t n = 0;
    while (pid_ > 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) name_.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
  }
  // Kills the child, so no child outlives the test.
  ~OtherProcessTempFile() { kill(); }
  OtherProcessTempFile(const OtherProcessTempFile&) = delete;
  OtherProcessTempFile& operator=(const OtherProcessTempFile&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  // Ends the process as kill -9 would: its TempFile removes nothing.
  void kill() {
    // A pid_ of 0 or less means there is no child. waitpid reaps the child before returning, and
    // setting pid_ to -1 makes a second kill do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The kept look-alikes differ from the removed name by length, an underscore, a suffix after
// ".part", or a missing leading dot.
TEST(StaleTempFiles, OnlyHiddenFilesThatNobodyHoldsAreRemoved) {
  test::TempDir dir;
  // Left behind by a killed process: no lock on it.
  dir.write(".parlix-Ab12Yz.part", "left over");
  // Only resembling a hidden temporary file.
  for (const char* name : {"photo.part", ".parlix-notes.txt", ".parlix-Ab12.part", ".parlix-Ab12Yz.part.jpg",
                           ".parlix-Ab_2Yz.part", "parlix-Ab12Yz.part"}) {
    dir.write(name, "keep");
  }
  dir.write("target.txt", "keep");
  // A symlink and a directory bearing hidden-style names are kept, and the symlink's target keeps
  // its content.
  ASSERT_EQ(::symlink("target.txt", dir.file(".parlix-Link00.part").c_str()), 0);
  dir.makeDir(".parlix-Dir000.part");

  // Held in this process (the sweep opens the file anew, so the lock is
  // another open file description's) and in another process.
  Result<TempFile> live = TempFile::create(dir.path(), 0644, TempFile::Kind::HiddenName);
  ASSERT_TRUE(live);
  ASSERT_TRUE(live->write("being written").ok());
  OtherProcessTempFile other(dir.path());
  ASSERT_TRUE(TempFile::isHiddenName(other.name())) << other.name();
  ASSERT_TRUE(dir.exists(other.name()));

  const std::vector<std::string> before = dir.list();
  Result<size_t> removed = removeStaleTempFiles(dir.path());
  ASSERT_TRUE(removed) << removed.error().message();
  // Of everything listed, exactly the one unheld file is removed; both held files stay.
  EXPECT_EQ(*removed, 1U);
  std::vector<std::string> expected = before;
  std::erase(expected, ".parlix-Ab12Yz.part");
  EXPECT_EQ(dir.list(), expected);
  EXPECT_EQ(dir.read("target.txt"), "keep");

  // Once its process is gone, the other process's file is stale too; the
  // live one of this process still is not.
  other.kill();
  // With the child gone, its lock is gone too, so this sweep removes exactly that file.
  removed = removeStaleTempFiles(dir.path());
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1U);
  EXPECT_FALSE(dir.exists(other.name()));
  EXPECT_TRUE(dir.exists(live->hiddenName()));
  ASSERT_TRUE(live->linkAs("done.txt").ok());
  EXPECT_EQ(dir.read("done.txt"), "being written");

  // Sweeping a missing folder returns an error.
  EXPECT_FALSE(removeStaleTempFiles(dir.file("missing")));
}

// A sweep running while files are created never takes one that is being
// created: every new file keeps its hidden name until it is published.
TEST(StaleTempFiles, SweepsNeverTakeAFileBeingCreated) {
  test::TempDir dir;
  std::atomic<bool> done{false};
  // The sweeper runs continuously while 300 files are created, written and linked. Any linkAs
  // failure counts as lost, and 300 listed names means nothing was swept away and nothing hidden
  // was left.
  std::thread sweeper([&] {
    while (!done) (void)removeStaleTempFiles(dir.path());
  });
  int lost = 0;
  for (int i = 0; i < 300; ++i) {
    Result<TempFile> tmp = TempFile::create(dir.path(), 0644, TempFile::Kind::HiddenName);
    ASSERT_TRUE(tmp) << tmp.error().message();
    ASSERT_TRUE(tmp->write("x").ok());
    if (!tmp->linkAs("f" + std::to_string(i)).ok()) ++lost;
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(dir.list().size(), 300U);
}

TEST(StaleTempFiles, EachFolderIsSweptOnceItCouldBeRead) {
  test::TempDir dir;
  const std::string folder = dir.file("save");
  // The missing folder could not be read, so it is not marked as swept.
  removeStaleTempFilesOnce(folder);  // not there yet: tried again next time
  dir.makeDir("save");
  dir.write("save/.parlix-One111.part", "stale");
  removeStaleTempFilesOnce(folder);
  EXPECT_FALSE(dir.exists("save/.parlix-One111.part"));
  dir.write("save/.parlix-Two222.part", "stale");
  // The folder was already swept once, so this call does nothing and the new stale file stays.
  removeStaleTempFilesOnce(folder);
  EXPECT_TRUE(dir.exists("save/.parlix-Two222.part"));
}

}  // namespace
}  // namespace parlix
