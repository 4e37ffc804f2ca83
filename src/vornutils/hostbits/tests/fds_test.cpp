// The /proc listing and the probing fallback name the same descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "vornutils/hostbits/fds.h"

namespace vornutils::hostbits {
namespace {

// Checks that reading /proc and probing numbers one by one list the same open descriptors, and
// that unusable limits give the default probing bound.
bool Contains(const std::vector<int>& fds, int fd) { return std::find(fds.begin(), fds.end(), fd) != fds.end(); }

TEST(OpenFds, ProcAndProbingAgree) {
  const int high = ::fcntl(0, F_DUPFD, 700);
  const int closed = ::dup(0);
  ASSERT_GE(high, 700);
  ASSERT_GE(closed, 0);
  ASSERT_EQ(::close(closed), 0);

  const auto from_proc = OpenFdsFromProc();
  ASSERT_TRUE(from_proc.has_value());
  EXPECT_TRUE(std::is_sorted(from_proc->begin(), from_proc->end()));
  EXPECT_TRUE(Contains(*from_proc, high));
  EXPECT_FALSE(Contains(*from_proc, closed));
  // The bound lies above high, so probing reaches it. A descriptor open only while /proc was being
  // read would make the two lists differ.
  EXPECT_EQ(*from_proc, ProbeOpenFds(high + 100));
  ::close(high);
}

TEST(OpenFds, ProbeBoundFallsBackToTheDefaultCeiling) {
  EXPECT_EQ(ProbeBound(1024), 1024);
  EXPECT_EQ(ProbeBound(RLIM_INFINITY), kDefaultFdCeiling);
  EXPECT_EQ(ProbeBound(0), kDefaultFdCeiling);
  // 2^40 is finite but too large for a 32-bit int.
  EXPECT_EQ(ProbeBound(static_cast<rlim_t>(1) << 40), kDefaultFdCeiling);
}

}  // namespace
}  // namespace vornutils::hostbits
