// The launcher: finds the installation home and runs its bootstrap script
// under the embedded interpreter. Its exit status is the interpreter's, or -1
// when the interpreter could not be started.
#include <cstring>

#include "launcher.h"
#include "platform.h"

namespace vorn::launcher {

int RealMain(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], "--verbose") == 0) {
      gVerbose = 1;
    }
  }
  const Text home = FindVornHome();
  if (!home) {
    return -1;
  }
  dprintf2("vorn_home = %s\n", home.get());
  if (!JoinedPathExists(home.get(), kBootstrapScript)) {
    ReportBadInstallation(kStartFail, "the vorn.py file is missing");
    return -1;
  }
  const Text script_path = JoinPath(home.get(), kBootstrapScript);
  if (!script_path) {
    return -1;
  }
  dprintf2("script_name = %s\n", script_path.get());
  int count = 0;
  const ArgVector vorn_argv = GetVornArgs(&count, argc, argv, script_path.get(), home.get());
  if (!vorn_argv) {
    return -1;
  }
  return InitPythonAndRunPyMain(home.get(), count, vorn_argv.get());
}

}  // namespace vorn::launcher

int main(int argc, char** argv) {
  // A process may be started with no arguments at all; it still has a name.
  static char no_name[] = "";
  static char* no_args[] = {no_name, nullptr};
  if (argc < 1) {
    argc = 1;
    argv = no_args;
  }
  // First: the steps before the interpreter take a while (finding the home
  // touches the disk), and a Ctrl-C meanwhile is the command's as any other.
  vorn::launcher::EndByInterruptFromTheStart();
  vorn::launcher::platform::Init();
  return vorn::launcher::RealMain(argc, argv);
}
