// Open descriptors. /proc/self/fd names exactly the open ones whatever the
// limit is now; probing every number below the soft limit misses any
// descriptor opened before the limit was lowered, so it is only the
// fallback where /proc is missing.
#include "vornutils/hostbits/fds.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vornutils::hostbits {

namespace {

// The descriptor number a /proc/self/fd entry names, or -1 for "." and "..".
int FdOfName(const char* name) {
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(name, &end, 10);
  if (end == name || *end != '\0' || errno != 0 || fd < 0 || fd > INT_MAX) return -1;
  return static_cast<int>(fd);
}

}  // namespace

std::optional<std::vector<int>> OpenFdsFromProc() {
  DIR* const dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  const int own = ::dirfd(dir);
  std::vector<int> fds;
  for (;;) {
    errno = 0;
    const dirent* const entry = ::readdir(dir);
    if (!entry) break;
    const int fd = FdOfName(entry->d_name);
    if (fd >= 0 && fd != own) fds.push_back(fd);
  }
  const bool complete = errno == 0;
  ::closedir(dir);
  if (!complete) return std::nullopt;
  std::sort(fds.begin(), fds.end());
  return fds;
}

int ProbeBound(rlim_t soft_limit) {
  if (soft_limit == RLIM_INFINITY || soft_limit == 0 || soft_limit > static_cast<rlim_t>(INT_MAX)) {
    return kDefaultFdCeiling;
  }
  return static_cast<int>(soft_limit);
}

std::vector<int> ProbeOpenFds(int bound) {
  std::vector<int> fds;
  for (int fd = 0; fd < bound; ++fd) {
    errno = 0;
    ::fcntl(fd, F_GETFD);
    if (errno != EBADF) fds.push_back(fd);
  }
  return fds;
}

}  // namespace vornutils::hostbits
