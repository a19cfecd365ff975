/*
 * Exercises storing uploads in a real temporary folder. A TempFile is created in the save folder,
 * written, then published once under the first free name from the naming walk, either in one step
 * through publishBytes or through publishUnique. Both kinds in kKinds go through the same checks;
 * while being written, one leaves no entry in the folder and the other shows a hidden .parlix-
 * name. The tests cover modes after the umask, entries and symlinks that make a name taken,
 * concurrent publishes, running out of names, and what is left when a file is never published.
 */
#include "server/publish.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd_io.h"
#include "platform/timetext.h"
#include "server/naming.h"
#include "support/publish_bytes.h"
#include "support/temp_dir.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::StartsWith;
using namespace std::string_view_literals;

using test::publishBytes;
using test::TempDir;

// The umask can be read only by setting it, so it is set to 0 and put straight back. The expected
// modes are the requested mode with these bits cleared.
mode_t currentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// lstat reports a symlink's own mode, not its target's. The 07777 mask keeps the permission,
// setuid, setgid and sticky bits.
mode_t permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

const TempFile::Kind kKinds[] = {TempFile::Kind::Auto, TempFile::Kind::HiddenName};

TEST(PublishBytes, StoresWholeWith0644AndNumbersTakenNames) {
  TempDir dir;
  Result<StoredFile> first = publishBytes(dir.path(), "photo.jpg", "first");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->path, dir.file("photo.jpg"));
  EXPECT_EQ(first->name, "photo.jpg");
  Result<StoredFile> second = publishBytes(dir.path(), "photo.jpg", "second");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->name, "photo (1).jpg");
  EXPECT_EQ(dir.read(first->name), "first");
  EXPECT_EQ(dir.read(second->name), "second");
  EXPECT_EQ(permissions(first->path), 0644 & ~currentUmask());
  EXPECT_THAT(dir.list(), ElementsAre("photo (1).jpg", "photo.jpg"));

  Result<StoredFile> plain = publishBytes(dir.path(), "clip.mp4", "as it came", 0666);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(permissions(plain->path), 0666 & ~currentUmask());

  // A folder named README makes the name taken, so the file goes to README (1).
  dir.makeDir("README");
  Result<StoredFile> readme = publishBytes(dir.path(), "README", "");
  ASSERT_TRUE(readme) << readme.error().message();
  EXPECT_EQ(readme->path, dir.file("README (1)"));
}

TEST(TempFile, StreamedFileAppearsOnlyWhenPublished) {
  for (TempFile::Kind kind : kKinds) {
    TempDir dir;
    Result<TempFile> tmp = TempFile::create(dir.path(), 0666, kind);
    ASSERT_TRUE(tmp) << tmp.error().message();
    ASSERT_TRUE(tmp->write("part one, ").ok());
    ASSERT_TRUE(tmp->write("part two").ok());
    // 10 bytes from the first write and 8 from the second.
    EXPECT_EQ(tmp->size(), 18u);
    // While written, the folder shows nothing, or only the hidden name.
    const std::vector<std::string> during = dir.list();
    if (tmp->unnamed()) {
      EXPECT_TRUE(during.empty());
    } else {
      ASSERT_EQ(during.size(), 1u);
      EXPECT_EQ(during[0], tmp->hiddenName());
      EXPECT_THAT(during[0], StartsWith(".parlix-"));
      EXPECT_THAT(during[0], testing::EndsWith(".part"));
    }

    Result<StoredFile> stored = publishUnique(*tmp, "clip.mp4");
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->path, dir.file("clip.mp4"));
    EXPECT_THAT(dir.list(), ElementsAre("clip.mp4"));
    EXPECT_EQ(dir.read(stored->name), "part one, part two");
    EXPECT_EQ(permissions(stored->path), 0666 & ~currentUmask());

    // Still readable, never writable, never published twice.
    char buf[8];
    // Reads from offset 5 into the 8-byte buffer, showing the descriptor still works after
    // publishing.
    Result<size_t> n = preadSome(tmp->fd(), buf, 5);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string_view(buf, *n), "one, par");
    EXPECT_FALSE(tmp->write("more").ok());
    EXPECT_FALSE(publishUnique(*tmp, "again.mp4"));
    tmp = TempFile();  // destroying a published file leaves it in place
    EXPECT_THAT(dir.list(), ElementsAre("clip.mp4"));
    EXPECT_EQ(dir.read("clip.mp4"), "part one, part two");
  }
}

TEST(TempFile, LeavesNothingBehindWhenNotPublished) {
  for (TempFile::Kind kind : kKinds) {
    TempDir dir;
    {
      Result<TempFile> dropped = TempFile::create(dir.path(), 0666, kind);
      ASSERT_TRUE(dropped);
      ASSERT_TRUE(dropped->write("data").ok());
    }
    Result<TempFile> discarded = TempFile::create(dir.path(), 0666, kind);
    ASSERT_TRUE(discarded);
    discarded->discard();
    EXPECT_FALSE(discarded->valid());

    Result<TempFile> moved = TempFile::create(dir.path(), 0666, kind);
    ASSERT_TRUE(moved);
    TempFile owner = std::move(*moved);
    EXPECT_FALSE(moved->valid());
    // Empty, dot, dot-dot, slash and NUL names are each refused without creating anything.
    for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "nul\0byte"sv}) {
      Result<StoredFile> r = publishUnique(owner, bad);
      ASSERT_FALSE(r) << bad;
      EXPECT_THAT(r.error().message(), StartsWith("failed to store"));
    }
    owner = TempFile();
    // Dropped, discarded and moved-then-dropped files all leave the folder empty.
    EXPECT_TRUE(dir.list().empty());
  }
}

TEST(TempFile, CreateFailsOutsideAFolder) {
  TempDir dir;
  dir.write("file", "x");
  // Neither a missing path nor a regular file can hold a temporary file.
  for (const std::string& where : {dir.file("missing"), dir.file("file")}) {
    Result<TempFile> tmp = TempFile::create(where);
    ASSERT_FALSE(tmp) << where;
    EXPECT_THAT(tmp.error().message(), StartsWith("failed to create temporary file in " + where + ": "));
  }
  Result<StoredFile> r = publishBytes(dir.file("missing"), "a.txt", "x");
  EXPECT_FALSE(r);
}

TEST(TempFile, NeverFollowsOrReplacesASymlink) {
  for (TempFile::Kind kind : kKinds) {
    TempDir dir;
    TempDir outside;
    outside.write("secret", "keep me");
    // One link points to an existing file and one dangles. Each name counts as taken, so the
    // upload lands under number 1.
    fs::create_symlink(outside.file("secret"), dir.file("photo.jpg"));
    fs::create_symlink(outside.file("created-through-link"), dir.file("clip.mp4"));  // dangling

    for (std::string_view name : {"photo.jpg", "clip.mp4"}) {
      Result<TempFile> tmp = TempFile::create(dir.path(), 0666, kind);
      ASSERT_TRUE(tmp);
      ASSERT_TRUE(tmp->write("upload").ok());
      Result<StoredFile> stored = publishUnique(*tmp, name);
      ASSERT_TRUE(stored) << stored.error().message();
      EXPECT_EQ(stored->name, candidateName(name, 1, 0));
      EXPECT_EQ(dir.read(stored->name), "upload");
    }
    // The target kept its contents, and nothing was created through the dangling link.
    EXPECT_EQ(outside.read("secret"), "keep me");
    EXPECT_THAT(outside.list(), ElementsAre("secret"));
    EXPECT_TRUE(fs::is_symlink(dir.file("photo.jpg")));
    EXPECT_TRUE(fs::is_symlink(dir.file("clip.mp4")));
  }
}

TEST(TempFile, ConcurrentPublishesOfOneNameNeverMeet) {
  for (TempFile::Kind kind : kKinds) {
    TempDir dir;
    constexpr int kThreads = 16;
    // Slots start as an error, so a thread that never ran fails the check.
    std::vector<Result<StoredFile>> results(kThreads, Error("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Contents differ in text and length, 4096 bytes per index, so a mix-up would show.
        const std::string content = "content of upload " + std::to_string(i) + std::string(4096 * i, 'z');
        Result<TempFile> tmp = TempFile::create(dir.path(), 0666, kind);
        if (!tmp) {
          results[i] = tmp.error();
          return;
        }
        if (Status s = tmp->write(content); !s.ok()) {
          results[i] = s.error();
          return;
        }
        results[i] = publishUnique(*tmp, "photo.jpg");
      });
    }
    for (std::thread& t : threads) t.join();

    std::set<std::string> names;
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(results[i]) << results[i].error().message();
      names.insert(results[i]->name);
      EXPECT_EQ(dir.read(results[i]->name), "content of upload " + std::to_string(i) + std::string(4096 * i, 'z'));
    }
    std::set<std::string> expected;
    for (int n = 0; n < kThreads; ++n) expected.insert(candidateName("photo.jpg", n, 0));
    // Sixteen publishes of one name take photo.jpg and numbers 1 to 15, each once.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(dir.list().size(), static_cast<size_t>(kThreads));
  }
}

TEST(TempFile, UsesTheTimeStampedNameThenGivesUp) {
  TempDir dir;
  for (int n = 0; n <= kMaxNameNumber; ++n) {
    const int fd = ::open((dir.file(candidateName("a.txt", n, 0))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // The stamp is the time of the publish, somewhere between the clock
  // readings taken around it, however slow the machine.
  auto stampedBetween = [](int64_t number, std::time_t from, std::time_t to) {
    std::vector<std::string> names;
    for (std::time_t t = from; t <= to; ++t) names.push_back(candidateName("a.txt", number, t));
    return names;
  };
  std::time_t before = std::time(nullptr);
  Result<StoredFile> stamped = publishBytes(dir.path(), "a.txt", "x");
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(stamped) << stamped.error().message();
  EXPECT_THAT(stampedBetween(kMaxNameNumber + 1, before, after), testing::Contains(stamped->name));

  // With the time-stamped names of the next ten minutes taken too, their
  // numbered variants come next.
  before = std::time(nullptr);
  // Stamped names of 600 seconds are taken, so the publish goes to kMaxNameNumber + 2, the stamp
  // followed by (1).
  for (std::time_t t = before; t < before + 600; ++t) dir.write(candidateName("a.txt", kMaxNameNumber + 1, t), "");
  Result<StoredFile> numbered = publishBytes(dir.path(), "a.txt", "y");
  after = std::time(nullptr);
  ASSERT_TRUE(numbered) << numbered.error().message();
  EXPECT_THAT(stampedBetween(kMaxNameNumber + 2, before, after), testing::Contains(numbered->name));
  EXPECT_EQ(dir.read(numbered->name), "y");

  // Only when those are switched off does a name run out.
  for (TempFile::Kind kind : kKinds) {
    Result<TempFile> tmp = TempFile::create(dir.path(), 0666, kind);
    ASSERT_TRUE(tmp);
    // A last argument of 0 allows no numbers on the stamped name, which is already taken.
    Result<StoredFile> none = publishUnique(*tmp, "a.txt", 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "failed to store a.txt: every candidate name is taken");
  }
  // A hidden temporary name would start with a dot, so none was left behind.
  for (const std::string& name : dir.list()) EXPECT_THAT(name, StartsWith("a")) << "left behind";
}

void touch(const TempDir& dir, std::string_view name) { dir.write(name, "x"); }

TEST(PublishBytes, NumbersTakenNamesAndRefillsGaps) {
  TempDir dir;
  auto store = [&](std::string_view saveDir, std::string_view name) {
    Result<StoredFile> stored = publishBytes(std::string(saveDir), name, "new");
    EXPECT_TRUE(stored) << stored.error().message();
    return stored ? stored->path : std::string();
  };
  EXPECT_EQ(store(dir.path(), "photo.jpg"), dir.file("photo.jpg"));
  EXPECT_EQ(store(dir.path(), "photo.jpg"), dir.file("photo (1).jpg"));
  EXPECT_EQ(store(dir.path(), "photo.jpg"), dir.file("photo (2).jpg"));
  fs::remove(dir.file("photo (1).jpg"));
  EXPECT_EQ(store(dir.path(), "photo.jpg"), dir.file("photo (1).jpg"));
  EXPECT_EQ(store(dir.path(), "photo (1).jpg"), dir.file("photo (1) (1).jpg"));

  touch(dir, "archive.tar.gz");
  touch(dir, "README");
  // The folder may end in a separator, and the number goes before the last extension only.
  EXPECT_EQ(store(dir.path() + "/", "archive.tar.gz"), dir.file("archive.tar (1).gz"));
  EXPECT_EQ(store(dir.path(), "README"), dir.file("README (1)"));
  EXPECT_EQ(dir.read("archive.tar.gz"), "x");
  EXPECT_EQ(dir.read("README"), "x");
}

TEST(PublishBytes, AnyEntryMakesANameTaken) {
  for (TempFile::Kind kind : kKinds) {
    TempDir dir;
    dir.makeDir("photo.jpg");
    fs::create_symlink(dir.file("nowhere"), dir.file("clip.mp4"));    // dangling
    fs::create_symlink(dir.file("photo.jpg"), dir.file("link.jpg"));  // to a folder
    for (std::string_view name : {"photo.jpg", "clip.mp4", "link.jpg"}) {
      Result<StoredFile> stored = publishBytes(dir.path(), name, "new", 0644, kind);
      ASSERT_TRUE(stored) << stored.error().message();
      EXPECT_EQ(stored->path, dir.file(candidateName(name, 1, 0)));
    }
    // No file appeared at the dangling target, and the linked folder stayed empty.
    EXPECT_FALSE(dir.exists("nowhere"));
    EXPECT_TRUE(fs::is_empty(dir.file("photo.jpg")));
  }
}

// A failure other than a taken name ends the walk: a name too long for the
// file system is not numbered on and on.
TEST(PublishBytes, OtherFailuresEndTheWalk) {
  for (TempFile::Kind kind : kKinds) {
    TempDir dir;
    const std::string longName = std::string(300, 'a') + ".jpg";
    Result<StoredFile> r = publishBytes(dir.path(), longName, "x", 0644, kind);
    ASSERT_FALSE(r);
    // The store attempt's own message is nested in the publish error, which keeps the
    // filename_too_long code.
    EXPECT_EQ(r.error().message(),
              "failed to store " + longName + ": store as " + dir.file(longName) + ": File name too long");
    EXPECT_TRUE(r.error().is(std::errc::filename_too_long));
    EXPECT_TRUE(dir.list().empty());
  }
}

}  // namespace
}  // namespace parlix
