// The home search, from given executable paths, against folders laid out in
// a temporary directory that is also the current directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher.h"

namespace vorn::launcher {
namespace {

namespace fs = std::filesystem;

class HomeSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vornhomeXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    saved_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    fs::remove_all(root_);
  }

  void MakeHome(const fs::path& folder) {
    fs::create_directories(root_ / folder / "bootstrap");
    std::ofstream(root_ / folder / "LICENSE.txt") << "license\n";
    std::ofstream(root_ / folder / "bootstrap" / "vorn.py") << "\n";
  }

  std::string Found(const std::string& exe) {
    const Text home = FindVornHomeFromExePath(exe.c_str());
    return home ? home.get() : "<none>";
  }

  fs::path root_;
  fs::path saved_cwd_;
};

TEST_F(HomeSearchTest, FindsEachLayout) {
  MakeHome(".");
  MakeHome("App/Contents/Resources");
  MakeHome("tools");
  EXPECT_EQ(Found(root_ / "build-files/launcher"), root_.string());
  EXPECT_EQ(Found(root_ / "App/Contents/MacOS/launcher"), (root_ / "App/Contents/Resources").string());
  EXPECT_EQ(Found(root_ / "tools/launcher"), (root_ / "tools").string());
  EXPECT_EQ(Found(root_ / "other/launcher"), "<none>");
}

// An executable directly under the root searches the root, never the
// current directory, however valid that is.
TEST_F(HomeSearchTest, ExecutableUnderRootIgnoresCurrentDirectory) {
  MakeHome(".");
  MakeHome("Resources");
  for (const char* exe : {"/launcher", "/build-files/launcher", "/MacOS/launcher"}) {
    EXPECT_EQ(Found(exe), "<none>") << exe;
  }
}

}  // namespace
}  // namespace vorn::launcher
