// The tracer's path helpers: absolute names, ".pyc" reduction, equivalent
// names, base names and the same-file test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "debug/tracer/filenames.h"

namespace {

// Gives each test its own tFileOpsData, so cached names and stat results do not carry over, and
// its own temporary directory. Tests may change the working directory freely, because it is saved
// here and restored at the end.
class FileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = create_file_ops_data();
    ASSERT_NE(data_, nullptr);
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/stepcore-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
  }
  void TearDown() override {
    // Leave the temporary directory before removing it; otherwise the process would stand in a
    // deleted directory and the next SetUp's getcwd would fail.
    ASSERT_EQ(chdir(saved_cwd_), 0);
    destroy_file_ops_data(data_);
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  // Creates an empty file in the test's directory and returns its full path. The check is EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  std::string Touch(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    close(fd);
    return path;
  }

  tFileOpsData* data_ = nullptr;
  std::string dir_;
  char saved_cwd_[4096];
};

// A cwd other than "/" is created below the temporary directory. A leading '@' in expected stands
// for that directory, whose name is known only at run time.
struct AbsCase {
  const char* cwd;
  const char* name;
  const char* expected;
};

class AbsName : public FileOps, public ::testing::WithParamInterface<AbsCase> {};

TEST_P(AbsName, NormalizesAgainstTheCurrentDirectory) {
  const AbsCase& c = GetParam();
  const std::string cwd = std::string(c.cwd) == "/" ? "/" : dir_ + c.cwd;
  if (cwd != "/") {
    ASSERT_EQ(system(("mkdir -p '" + cwd + "'").c_str()), 0);
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  const char* const result = get_absname(data_, c.name);
  ASSERT_NE(result, nullptr);
  const std::string expected = c.expected[0] == '@' ? dir_ + (c.expected + 1) : c.expected;
  EXPECT_EQ(result, expected);
}

// In the last case there are more ".." parts than the five directories above the name, and the
// surplus ones stay at the root, giving "/z".
INSTANTIATE_TEST_SUITE_P(
    Cases, AbsName,
    ::testing::Values(AbsCase{"/home/u/proj", "../lib/./x.py", "@/home/u/lib/x.py"},
                      AbsCase{"/home/u/proj", "a//b/", "@/home/u/proj/a/b"},
                      AbsCase{"/home/u/proj", "/x/../y", "/x/../y"},  // absolute names are kept as given
                      AbsCase{"/", "../x", "/x"},
                      AbsCase{"/home/u/proj", "../../../../../../../../../../../../../z", "/z"}));

TEST_F(FileOps, AbsNameIsCachedAsFirstComputed) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const std::string first = get_absname(data_, "m.py");
  ASSERT_EQ(chdir("/"), 0);
  // Computed afresh, the name would now be "/m.py"; the cache is looked up by the name as given,
  // not by the current directory.
  EXPECT_EQ(std::string(get_absname(data_, "m.py")), first);
}

TEST_F(FileOps, SameFileByNameCompiledNameAndInode) {
  const std::string source = Touch("m.py");
  // This name begins with the whole of "m.py", so a comparison that stopped at the shorter length
  // would wrongly match.
  const std::string other = Touch("m.py_old.py");
  // The link points at its own parent directory, so link/m.py reaches the same inode as m.py under
  // a different name.
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/link").c_str()), 0);
  struct Case {
    std::string user, mod;
    int expected;
  };
  const Case cases[] = {
      {"/p/m.py", "/p/m.py", 1},
      {"/p/m.py", "/p/m.pyc", 1},             // compiled file of the same source, no file needed
      {"/p/m.py", "/p/m.pyo", 1},
      {source, other, 0},                     // a longer name is not the same file
      {"/p/m.py", "/p/m.py_old.py", 0},
      {dir_ + "/link/m.py", source, 1},       // same device and inode through a link
      {dir_ + "/missing.py", source, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(samefile(data_, c.user.c_str(), c.mod.c_str()), c.expected) << c.user << " " << c.mod;
}

TEST_F(FileOps, StatOfMissingFileIsRememberedAsMissing) {
  const std::string path = dir_ + "/late.py";
  // This call stores the missing mark, which is why creating the file below goes unnoticed at
  // first.
  EXPECT_EQ(__tracer_stat(data_, path.c_str()), nullptr);
  Touch("late.py");
  // Within the next seconds the mark still answers (the file is not re-read).
  EXPECT_EQ(__tracer_stat(data_, path.c_str()), nullptr);
  const std::string present = Touch("present.py");
  const tStatStruct* const status = __tracer_stat(data_, present.c_str());
  ASSERT_NE(status, nullptr);
  // Comparing pointers shows that the second call returns the cached record itself, not an equal
  // copy.
  EXPECT_EQ(__tracer_stat(data_, present.c_str()), status);
}

TEST(PathNames, PruneCompiledSuffix) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{".pyc", ".py"}, {"M.PYO", "M.PY"}, {"/a/b.pyc", "/a/b.py"}, {"a.py", "a.py"},
               {"pyc", "pyc"},  {"a.pyd", "a.pyd"}, {"", ""}};
  for (const auto& c : cases) {
    char buffer[64];
    // The suffix is cut in place, so each literal is first copied into a writable buffer.
    std::strcpy(buffer, c.in);
    prune_py_c_or_o(buffer);
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
}

TEST(PathNames, EquivalentNames) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {{"m.py", "m.pyc", 1}, {"m.pyc", "m.py", 1}, {"m.py", "m.pyO", 1}, {"m.py", "m.py", 1},
               {"m.py", "m.pyw", 0}, {"m.py", "m.pycc", 0}, {"ab", "abc", 0},   {"abc", "abd", 0}};
  // One extra c or o, in either case and on either side, is accepted only after ".py": "ab" and
  // "abc" differ by a c but do not match.
  for (const auto& c : cases) EXPECT_EQ(py_names_equiv(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(PathNames, BaseNameAndNameKinds) {
  EXPECT_STREQ(find_basename("/a/b/c.py"), "c.py");
  EXPECT_STREQ(find_basename("c:\\a\\c.py"), "c.py");
  // A trailing separator does not start a new part, so the result is "b/" and not an empty name.
  EXPECT_STREQ(find_basename("/a/b/"), "b/");
  EXPECT_STREQ(find_basename("c.py"), "c.py");
  EXPECT_EQ(__is_special_filename("x-vornide-python-shell://1"), 1);
  EXPECT_EQ(__is_special_filename("x-vornide-python-shell:/"), 0);
  EXPECT_EQ(is_pseudo_filename("<string>"), 1);
  EXPECT_EQ(is_pseudo_filename("<string"), 0);
  EXPECT_EQ(is_ipy_shell_name("<ipython-input-7-abc>"), 1);
  EXPECT_EQ(is_frozen_importlib_filename("<frozen importlib._bootstrap>"), 1);
}

}  // namespace
