// The launcher's path texts.
#include <gtest/gtest.h>

#include <string>

#include "launcher.h"

namespace vorn::launcher {
namespace {

// Checks the launcher's path functions purely by literal texts: joining two paths, cutting at the
// last slash, comparing the last component and finding the last slash. The first three are
// value-parameterized suites, in which each case listed at the instantiation runs the suite's
// single test body as a test of its own. The slash search, on which the other notions of "last
// component" rest, is checked with plain assertions.
struct JoinCase {
  const char* first;
  const char* second;
  const char* joined;
};

class JoinPathTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, Joins) {
  const JoinCase& c = GetParam();
  const Text joined = JoinPath(c.first, c.second);
  // A null result stops the case here; an empty join must still be a real, empty text, as the case
  // of two empty parts requires.
  ASSERT_TRUE(joined);
  EXPECT_STREQ(joined.get(), c.joined);
}

// A slash is added only between two non-empty parts when the first lacks one, and an absolute
// second part replaces the first. Nothing is normalized: "a//" and "b" keep both slashes.
INSTANTIATE_TEST_SUITE_P(Cases, JoinPathTest,
                         testing::Values(JoinCase{"/opt/vorn", "LICENSE.txt", "/opt/vorn/LICENSE.txt"},
                                         JoinCase{"/opt/vorn/", "bootstrap/vorn.py", "/opt/vorn/bootstrap/vorn.py"},
                                         JoinCase{"/opt/vorn", "/etc/passwd", "/etc/passwd"},
                                         JoinCase{"", "LICENSE.txt", "LICENSE.txt"},
                                         JoinCase{"/opt/vorn", "", "/opt/vorn"},
                                         JoinCase{"", "", ""},
                                         JoinCase{"/", "Resources", "/Resources"},
                                         JoinCase{"a//", "b", "a//b"}));

struct DirNameCase {
  const char* path;
  const char* dir;
};

class DirNameTest : public testing::TestWithParam<DirNameCase> {};

TEST_P(DirNameTest, TextBeforeLastSlash) {
  const DirNameCase& c = GetParam();
  const Text dir = DirName(c.path);
  ASSERT_TRUE(dir);
  EXPECT_STREQ(dir.get(), c.dir);
}

// "/launcher" gives an empty text while "launcher", having no slash, gives "/". Callers must tell
// these apart, since joining an empty directory with a name yields a relative path.
INSTANTIATE_TEST_SUITE_P(Cases, DirNameTest,
                         testing::Values(DirNameCase{"/opt/vorn/build-files/launcher", "/opt/vorn/build-files"},
                                         DirNameCase{"/launcher", ""}, DirNameCase{"launcher", "/"},
                                         DirNameCase{"", "/"}, DirNameCase{"/opt/vorn/", "/opt/vorn"},
                                         DirNameCase{"a/b", "a"}));

struct LastSlashCase {
  const char* path;
  const char* name;
  bool matches;
};

class AfterLastSlashTest : public testing::TestWithParam<LastSlashCase> {};

TEST_P(AfterLastSlashTest, ExactLastComponent) {
  const LastSlashCase& c = GetParam();
  EXPECT_EQ(AfterLastSlashMatches(c.path, c.name), c.matches) << c.path << " vs " << c.name;
}

// A match needs a slash before the name, so a bare "build-files" fails, and a trailing slash
// leaves an empty last component.
INSTANTIATE_TEST_SUITE_P(
    Cases, AfterLastSlashTest,
    testing::Values(LastSlashCase{"/opt/vorn/build-files", "build-files", true},
                    LastSlashCase{"/App/Contents/MacOS", "MacOS", true},
                    LastSlashCase{"/MacOS", "MacOS", true},
                    LastSlashCase{"/opt/vorn/Build-files", "build-files", false},
                    LastSlashCase{"/App/Contents/macos", "MacOS", false},
                    LastSlashCase{"/opt/vorn/build-files2", "build-files", false},
                    LastSlashCase{"/opt/vorn/my-build-files", "build-files", false},
                    LastSlashCase{"/opt/vorn/build-files/", "build-files", false},
                    LastSlashCase{"build-files", "build-files", false},
                    LastSlashCase{"", "", false}));

TEST(FindLastSlash, PositionOrNone) {
  EXPECT_EQ(FindLastSlash("/a/bc"), 2u);
  // Position 0 is a valid find, so absence is tested with has_value.
  EXPECT_EQ(FindLastSlash("/"), 0u);
  EXPECT_EQ(FindLastSlash("a/b/"), 3u);
  EXPECT_FALSE(FindLastSlash("abc").has_value());
  EXPECT_FALSE(FindLastSlash("").has_value());
  // An end before the text's end: only the part before it is searched.
  EXPECT_EQ(FindLastSlash(std::string_view("a/b/c").substr(0, 3)), 1u);
}

}  // namespace
}  // namespace vorn::launcher
