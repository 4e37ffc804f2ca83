// The Linux side of the launcher: the executable's path from /proc, the log
// in syslog, the alert on standard error, arguments in the user's locale.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "platform.h"

namespace vorn::launcher::platform {

namespace {

struct FreeChars {
  void operator()(char* chars) const { std::free(chars); }
};

// A standard descriptor the process started without (`2>&-`) becomes the
// null device, so that the program writes there as to any stream: left
// closed, the next file opened (the system log's socket, a database) would
// take its number and receive what is written to it.
void OpenMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null < 0 || null == fd) continue;  // the lowest free number: fd itself, the lower ones being open
    dup2(null, fd);
    close(null);
  }
}

}  // namespace

void Init() {
  OpenMissingStandardDescriptors();
  // Arguments are decoded in the user's locale, as the interpreter's own
  // main does; left at "C", non-ASCII bytes would reach Python as escapes.
  std::setlocale(LC_CTYPE, "");
}

int GetExecutablePath(char* buf, std::uint32_t* size) {
  // readlink does not say how long the whole link is: read into a buffer
  // that grows until the text fits, then hand it over or ask for more.
  for (std::size_t capacity = std::size_t{*size} + 1;; capacity *= 2) {
    const std::unique_ptr<char, FreeChars> link(static_cast<char*>(std::malloc(capacity)));
    if (!link) {
      return -1;
    }
    const ssize_t length = readlink("/proc/self/exe", link.get(), capacity);
    if (length < 0) {
      return -1;
    }
    const auto needed = static_cast<std::size_t>(length) + 1;
    if (needed <= capacity) {
      if (needed > *size) {
        *size = static_cast<std::uint32_t>(needed);
        return -1;
      }
      std::memcpy(buf, link.get(), length);
      buf[length] = '\0';
      return 0;
    }
  }
}

void WriteSystemLog(const char* text) { syslog(LOG_USER | LOG_NOTICE, "%s", text); }

void SimpleMessageBox(const char* title, const char* text) {
  // The text of every start-failure report begins with its title.
  if (std::strncmp(text, title, std::strlen(title)) != 0) {
    std::fprintf(stderr, "%s\n", title);
  }
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

}  // namespace vorn::launcher::platform
