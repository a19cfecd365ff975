// Windows path rules, checked on every platform.

#include <gtest/gtest.h>

#include "platform/winpath.h"

namespace parlix {
namespace {

struct PathCase {
  std::string in;
  std::string out;
};

TEST(WinPath, VolumeNameLength) {
  const struct {
    std::string path;
    size_t length;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {R"(\abc)", 0},
      {"c:", 2},
      {R"(c:\x)", 2},
      {"x:photo.jpg", 2},
      {R"(\\host\share\x)", 12},
      {"//host/share", 12},
      {R"(\\host)", 6},
      {R"(\\.\C:\x)", 6},
      {R"(\\?\C:\x)", 6},
      {R"(\??\C:\x)", 6},
      {R"(\\.)", 3},
      {R"(\\.\UNC\host\share\x)", 18},
      {"//./unc/host/share/x", 18},  // any case, either separator
      {R"(\\.\UNCx\y)", 8},          // "UNCx" is an ordinary device name
  };
  for (const auto& tc : cases) EXPECT_EQ(winpath::volumeNameLength(tc.path), tc.length) << tc.path;
}

TEST(WinPath, Base) {
  const PathCase cases[] = {
      {"", "."},
      {".", "."},
      {"/.", "."},
      {"/", R"(\)"},
      {"////", R"(\)"},
      {R"(\/\)", R"(\)"},
      {"x/", "x"},
      {"abc", "abc"},
      {"abc/def", "def"},
      {R"(a\b/c)", "c"},
      {"a/b/.x", ".x"},
      {"a/b/c.", "c."},
      {"dir/sub/photo.jpg", "photo.jpg"},
      {R"(C:\Users\me\photo.jpg)", "photo.jpg"},
      {"x:photo.jpg", "photo.jpg"},
      {R"(c:\)", R"(\)"},
      {"c:", R"(\)"},
      {"c:.", "."},
      {R"(c:a\b)", "b"},
      {R"(\\host\share)", R"(\)"},
      {R"(\\host\share\)", R"(\)"},
      {R"(\\host\share\a\b)", "b"},
      {R"(\\host)", R"(\)"},
      {R"(\\.\c:)", R"(\)"},
      {R"(\\.\c:\a)", "a"},
      {R"(\\?\c:\x\y)", "y"},
      {R"(\??\c:\x)", "x"},
      {R"(\\.\UNC\host\share)", R"(\)"},
      {R"(\\.\UNC\host\share\x)", "x"},
      {"//./unc/host/share/x/", "x"},
  };
  for (const auto& tc : cases) EXPECT_EQ(winpath::base(tc.in), tc.out) << tc.in;
}

TEST(WinPath, Clean) {
  const PathCase cases[] = {
      // Already clean.
      {"abc", "abc"},
      {R"(a\b\c)", R"(a\b\c)"},
      {".", "."},
      {"..", ".."},
      {R"(..\..\abc)", R"(..\..\abc)"},
      {R"(\abc)", R"(\abc)"},
      {R"(\)", R"(\)"},
      {"", "."},
      // Slashes, trailing and doubled separators.
      {"/", R"(\)"},
      {"abc/def/", R"(abc\def)"},
      {"./", "."},
      {"../../", R"(..\..)"},
      {"abc//def//ghi", R"(abc\def\ghi)"},
      {R"(abc\\)", "abc"},
      // "." and ".." elements.
      {"abc/./def", R"(abc\def)"},
      {"/./abc/def", R"(\abc\def)"},
      {"abc/def/ghi/../jkl", R"(abc\def\jkl)"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", R"(\)"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", R"(\)"},
      {"abc/def/../../../ghi/jkl/../../../mno", R"(..\..\mno)"},
      {"/../abc", R"(\abc)"},
      {"abc/../../././../def", R"(..\..\def)"},
      // Drives.
      {"c:", "c:."},
      {R"(c:\)", R"(c:\)"},
      {R"(c:\abc)", R"(c:\abc)"},
      {R"(c:abc\..\..\.\.\..\def)", R"(c:..\..\def)"},
      {R"(c:\abc\def\..\..)", R"(c:\)"},
      {R"(c:\..\abc)", R"(c:\abc)"},
      {R"(c:..\abc)", R"(c:..\abc)"},
      {R"(c:\b:\..\..\..\d)", R"(c:\d)"},
      {"C:/Users//me/", R"(C:\Users\me)"},
      // Network shares: ".." stops at the share.
      {R"(\\i\..\c$)", R"(\\i\..\c$)"},
      {R"(\\host\share\foo\..\bar)", R"(\\host\share\bar)"},
      {"//host/share/foo/../baz", R"(\\host\share\baz)"},
      {R"(\\host\share\foo\..\..\..\..\bar)", R"(\\host\share\bar)"},
      {R"(\\a\b)", R"(\\a\b)"},
      {"//abc", R"(\\abc)"},
      {"///abc", R"(\\\abc)"},
      {"//abc//", R"(\\abc\\)"},
      // Device prefixes keep their first element.
      {R"(\\.\C:\a\..\..\..\..\bar)", R"(\\.\C:\bar)"},
      {R"(\\.\C:\\\\a)", R"(\\.\C:\a)"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\?\C:\a)", R"(\\?\C:\a)"},
      {R"(\??\C:\a\..\b)", R"(\??\C:\b)"},
      {R"(\\.\UNC\host\share\x\..\..)", R"(\\.\UNC\host\share\)"},
      // Cleaning never moves a ":" to the front nor makes a "\??\" prefix,
      // but leaves a path that needed no cleaning as it is.
      {"a/../c:", R"(.\c:)"},
      {R"(a\..\c:)", R"(.\c:)"},
      {"a/../c:/a", R"(.\c:\a)"},
      {"a/../../c:", R"(..\c:)"},
      {R"(.\c:)", R"(.\c:)"},
      {R"(.\c:foo)", R"(.\c:foo)"},
      {"foo:bar", "foo:bar"},
      {"a/../b:/../../c", R"(..\c)"},
      {R"(/a/../??/a)", R"(\.\??\a)"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(winpath::clean(tc.in), tc.out) << tc.in;
    EXPECT_EQ(winpath::clean(tc.out), tc.out) << "cleaning " << tc.out << " again";
  }
}

TEST(WinPath, Join) {
  const struct {
    std::vector<std::string_view> elements;
    std::string out;
  } cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"a", "b", "c"}, R"(a\b\c)"},
      {{"a", ""}, "a"},
      {{"", "b"}, "b"},
      {{"", "AppData", "", "Roaming"}, R"(AppData\Roaming)"},
      {{"a/", "b"}, R"(a\b)"},
      {{"a/", ""}, "a"},
      {{"directory", "file"}, R"(directory\file)"},
      {{R"(C:\Windows\)", "System32"}, R"(C:\Windows\System32)"},
      {{R"(C:\Windows\)", ""}, R"(C:\Windows)"},
      {{R"(C:\)", "Windows"}, R"(C:\Windows)"},
      {{"C:", "a"}, "C:a"},
      {{"C:", R"(a\b)"}, R"(C:a\b)"},
      {{"C:", "", "b"}, "C:b"},
      {{"C:", ""}, "C:."},
      {{"C:", R"(\a)"}, R"(C:\a)"},
      {{"C:.", "a"}, "C:a"},
      {{"C:a", "b", "d"}, R"(C:a\b\d)"},
      {{R"(\\host\share)", "foo"}, R"(\\host\share\foo)"},
      {{"//host/share", "foo/bar"}, R"(\\host\share\foo\bar)"},
      {{R"(\)"}, R"(\)"},
      {{R"(\)", ""}, R"(\)"},
      {{R"(\)", "a"}, R"(\a)"},
      {{R"(\\)", "a"}, R"(\\a)"},
      {{R"(\)", R"(\\a\b)", "c"}, R"(\a\b\c)"},  // leading separators of later elements never make a share
      {{R"(\\a\)", "b", "c"}, R"(\\a\b\c)"},
      {{"//", "a"}, R"(\\a)"},
      {{R"(a:\b\c)", R"(x\..\y:\..\..\z)"}, R"(a:\b\z)"},
      {{R"(\)", R"(??\a)"}, R"(\.\??\a)"},
  };
  for (const auto& tc : cases) {
    std::string label;
    for (std::string_view e : tc.elements) label += "[" + std::string(e) + "]";
    EXPECT_EQ(winpath::join(tc.elements), tc.out) << label;
  }
}

}  // namespace
}  // namespace parlix
