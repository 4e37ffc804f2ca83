// Listing the process's open file descriptors. Plain system calls, no
// interpreter: GoogleTest checks the two ways against each other.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <vector>

namespace vornutils::hostbits {

// Linux's default ceiling of open files: the probing bound when the soft
// limit is unlimited or not a positive int.
inline constexpr int kDefaultFdCeiling = 1048576;

// The open descriptors named in /proc/self/fd, ascending, without the one
// that reads it; nullopt where /proc is not mounted or cannot be read.
std::optional<std::vector<int>> OpenFdsFromProc();

// The bound up to which descriptors are probed for a soft limit.
int ProbeBound(rlim_t soft_limit);

// The descriptors below `bound` that fcntl(F_GETFD) does not answer with
// EBADF (one that fails for another reason is open), ascending.
std::vector<int> ProbeOpenFds(int bound);

}  // namespace vornutils::hostbits
