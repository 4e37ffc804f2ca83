// Finding the installation home from the executable's real location.
#include <cstring>

#include "launcher.h"
#include "platform.h"

namespace vorn::launcher {

namespace {

constexpr std::uint32_t kFirstPathBufferSize = 100;

// The directory part of path, with the root standing for itself: the
// directory of "/x" is "/", never the empty text, which every join would
// turn into a path relative to the current directory.
Text ParentDirectory(const char* path) {
  Text dir = DirName(path);
  if (dir && dir.get()[0] == '\0') {
    dir.reset(strdup("/"));
  }
  return dir;
}

// Logs a candidate home and says whether it is a valid installation.
bool CandidateIsValid(const char* candidate) {
  dprintf2("maybe_dirname = %s\n", candidate);
  return ValidVornInstallation(candidate);
}

}  // namespace

Text FindPathnameOfExecutable() {
  std::uint32_t size = kFirstPathBufferSize;
  Text unresolved(static_cast<char*>(std::malloc(size)));
  if (!unresolved) {
    return nullptr;
  }
  if (platform::GetExecutablePath(unresolved.get(), &size) != 0) {
    // The system told us the size it needs.
    unresolved.reset(static_cast<char*>(std::malloc(std::size_t{size} + 1)));
    if (!unresolved) {
      return nullptr;
    }
    size += 1;
    if (platform::GetExecutablePath(unresolved.get(), &size) != 0) {
      return nullptr;
    }
  }
  return Text(realpath(unresolved.get(), nullptr));
}

Text FindVornHomeFromExe() {
  const Text exe = FindPathnameOfExecutable();
  return exe ? FindVornHomeFromExePath(exe.get()) : nullptr;
}

Text FindVornHomeFromExePath(const char* exe) {
  Text dir = ParentDirectory(exe);
  if (!dir) {
    return nullptr;
  }
  dprintf2("dirname_of_executable = %s\n", dir.get());
  if (ValidVornInstallation(dir.get())) {
    return dir;
  }
  // A build tree: the home is the parent of "build-files".
  if (AfterLastSlashMatches(dir.get(), "build-files")) {
    Text parent = ParentDirectory(dir.get());
    if (!parent) {
      return nullptr;
    }
    if (CandidateIsValid(parent.get())) {
      return parent;
    }
  }
  // An application bundle: the home is "Resources" beside "MacOS".
  if (AfterLastSlashMatches(dir.get(), "MacOS")) {
    const Text bundle = ParentDirectory(dir.get());
    Text resources = bundle ? JoinPath(bundle.get(), "Resources") : nullptr;
    if (!resources) {
      return nullptr;
    }
    if (CandidateIsValid(resources.get())) {
      return resources;
    }
  }
  return nullptr;
}

Text FindVornHome() {
  Text home = FindVornHomeFromExe();
  if (!home) {
    ReportBadInstallation(kStartFail, "VORNHOME could not be found");
    return nullptr;
  }
  // One trailing "/" goes, unless the home is the root itself.
  const std::size_t length = std::strlen(home.get());
  if (length > 1 && IsPathSep(home.get()[length - 1])) {
    home.get()[length - 1] = '\0';
  }
  dprintf2("VORNHOME IS %s\n", home.get());
  return home;
}

}  // namespace vorn::launcher
