#pragma once
// A private temporary folder for one test, removed with everything in it when
// the object goes away. Use it as a member of a test fixture or as a local:
//
//   TempDir dir;
//   dir.write("sub/a.txt", "hello");      // parents are created
//   EXPECT_EQ(dir.read("sub/a.txt"), "hello");
//   EXPECT_EQ(dir.list("sub"), std::vector<std::string>{"a.txt"});
//
// Helpers fail the running test (ADD_FAILURE) instead of throwing.

#include <string>
#include <string_view>
#include <vector>

namespace parlix::test {

class TempDir {
 public:
  // Creates a fresh folder "parlix-test-XXXXXX" under $TMPDIR (or /tmp).
  TempDir();
  // Removes the folder, first making everything inside writable again so that
  // tests may take permissions away.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path, without a trailing "/".
  [[nodiscard]] const std::string& path() const { return path_; }
  // path() + "/" + relative ("" gives path()).
  [[nodiscard]] std::string file(std::string_view relative) const;

  // Writes content as the whole file, creating missing parent folders.
  void write(std::string_view relative, std::string_view content) const;
  // The whole content of a file; "" (and a test failure) when it cannot be read.
  [[nodiscard]] std::string read(std::string_view relative) const;
  // True when anything at all (a dangling symlink included) exists there.
  [[nodiscard]] bool exists(std::string_view relative) const;
  // Creates a folder and its missing parents.
  void makeDir(std::string_view relative) const;
  // The names in a folder, sorted; hidden names included.
  [[nodiscard]] std::vector<std::string> list(std::string_view relative = "") const;

 private:
  std::string path_;
};

}  // namespace parlix::test
