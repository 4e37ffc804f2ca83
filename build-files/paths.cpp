// Path texts: joining, directory names, last components and the checks of
// an installation.
#include <sys/stat.h>

#include <cstring>

#include "launcher.h"

namespace vorn::launcher {

namespace {

// A view carries no terminator, so one is added here. Empty text gives an allocated "", which
// leaves null to mean only that malloc failed.
Text CopyText(std::string_view text) {
  Text copy(static_cast<char*>(std::malloc(text.size() + 1)));
  if (copy) {
    std::memcpy(copy.get(), text.data(), text.size());
    copy.get()[text.size()] = '\0';
  }
  return copy;
}

// Logs a text that is not null-terminated where it stands.
void LogText(const char* format, std::string_view text) {
  if (const Text copy = CopyText(text)) {
    dprintf2(format, copy.get());
  }
}

}  // namespace

bool IsPathSep(char c) { return c == '/'; }

std::optional<std::size_t> FindLastSlash(std::string_view text) {
  // The index is unsigned, so i runs from size down to 1 and i - 1 is examined; empty text skips
  // the loop.
  for (std::size_t i = text.size(); i > 0; --i) {
    if (IsPathSep(text[i - 1])) {
      return i - 1;
    }
  }
  return std::nullopt;
}

// "/opt/app" gives "/opt", "/x" gives "" and a path without a slash gives "/".
Text DirName(std::string_view path) {
  const auto slash = FindLastSlash(path);
  return CopyText(slash ? path.substr(0, *slash) : std::string_view("/"));
}

bool AfterLastSlashMatches(std::string_view path, std::string_view name) {
  LogText("pathname = %s\n", path);
  const auto slash = FindLastSlash(path);
  if (!slash) {
    return false;
  }
  // The slash stays in for the log and substr(1) drops it: "/src/build-files" logs "/build-files"
  // and compares "build-files". A path ending in a slash compares as "".
  const std::string_view after = path.substr(*slash);
  LogText("after = %s\n", after);
  return after.substr(1) == name;
}

// An absolute second replaces first altogether. Otherwise exactly one separator is added if first
// lacks it: "/a" and "b" give "/a/b", "/" and "b" give "/b". The two emptiness checks must precede
// front() and back(), which need a character.
Text JoinPath(std::string_view first, std::string_view second) {
  if (second.empty()) {
    return CopyText(first);
  }
  if (first.empty() || IsPathSep(second.front())) {
    return CopyText(second);
  }
  const bool needs_sep = !IsPathSep(first.back());
  const std::size_t size = first.size() + (needs_sep ? 1 : 0) + second.size();
  Text joined(static_cast<char*>(std::malloc(size + 1)));
  if (joined) {
    char* out = joined.get();
    std::memcpy(out, first.data(), first.size());
    out += first.size();
    if (needs_sep) {
      *out++ = '/';
    }
    std::memcpy(out, second.data(), second.size());
    out[second.size()] = '\0';
  }
  return joined;
}

bool FileExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// A failed allocation counts as a missing file.
bool JoinedPathExists(std::string_view first, std::string_view second) {
  const Text joined = JoinPath(first, second);
  return joined && FileExists(joined.get());
}

bool ValidVornInstallation(std::string_view directory) {
  return JoinedPathExists(directory, kLicenseFile) && JoinedPathExists(directory, kBootstrapScript);
}

}  // namespace vorn::launcher
