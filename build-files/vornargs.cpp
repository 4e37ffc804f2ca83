// The interpreter's argument vector: the launcher's argv[0], the fixed
// options, the bootstrap script, the home, then the user's arguments.
#include <cstring>

#include "launcher.h"

namespace vorn::launcher {

namespace {

// Builds the interpreter's argv as separately allocated copies, held by an owner whose deleter
// knows the slot count.
constexpr char kInterpreterOptions[] = "-OSEs";
constexpr char kUseHomeOption[] = "--use-vornhome";
constexpr int kAddedArgs = 4;

}  // namespace

void FreeArgv(int count, char** argv) {
  if (!argv) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    std::free(argv[i]);
  }
  std::free(argv);
}

ArgVector GetVornArgs(int* count, int argc, char** argv, const char* script_path, const char* home) {
  *count = argc + kAddedArgs;
  // Zeroed slots let a partly filled vector be freed, as free accepts null.
  ArgVector vector(static_cast<char**>(std::calloc(*count, sizeof(char*))), ArgvDeleter{*count});
  if (!vector) {
    ReportBadInstallation(kStartFail, "cannot parse the command line: malloc failed");
    return nullptr;
  }
  // argc already counts argv[0], so five fixed texts add four slots: argc 3 gives 5 + 2 = 7.
  const char* const fixed[] = {argv[0], kInterpreterOptions, script_path, kUseHomeOption, home};
  int slot = 0;
  for (const char* text : fixed) {
    vector[slot++] = strdup(text);
  }
  for (int i = 1; i < argc; ++i) {
    vector[slot++] = strdup(argv[i]);
  }
  // Failed copies are left as null slots and caught here together.
  for (int i = 0; i < *count; ++i) {
    if (!vector[i]) {
      return nullptr;
    }
  }
  return vector;
}

}  // namespace vorn::launcher
