// Handing the process to the embedded interpreter.
#include <Python.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cwchar>

#include "build_settings.h"
#include "launcher.h"

namespace vorn::launcher {

namespace {

struct RawFree {
  void operator()(wchar_t* text) const { PyMem_RawFree(text); }
};
using WideText = std::unique_ptr<wchar_t, RawFree>;

// The decoded arguments: argc slots plus a terminating null.
class WideArgv {
 public:
  explicit WideArgv(int argc)
      : count_(argc), slots_(static_cast<wchar_t**>(std::calloc(argc + 1, sizeof(wchar_t*)))) {}
  ~WideArgv() {
    if (slots_) {
      for (int i = 0; i < count_; ++i) {
        PyMem_RawFree(slots_[i]);
      }
      std::free(slots_);
    }
  }
  WideArgv(const WideArgv&) = delete;
  WideArgv& operator=(const WideArgv&) = delete;

  wchar_t** get() const { return slots_; }

  // Decodes every argument; a null argument stays null.
  bool Decode(char** argv) {
    for (int i = 0; i < count_; ++i) {
      if (argv[i]) {
        slots_[i] = Py_DecodeLocale(argv[i], nullptr);
        if (!slots_[i]) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  int count_;
  wchar_t** slots_;
};

bool IsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The interpreter keeps the pointer it is given for as long as it runs.
void SetPythonHome(wchar_t* home) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Py_SetPythonHome(home);
#pragma GCC diagnostic pop
}

}  // namespace

int InitPythonAndRunPyMain(const char* home, int argc, char** argv) {
  const Text python_home = JoinPath(home, kPythonRuntimeDir);
  if (!python_home) {
    ReportBadInstallation(kStartFail, "cannot allocate memory for runtime-TARGET_PYTHON directory name");
    return -1;
  }
  dprintf2("python home = %s\n", python_home.get());
  const WideText wide_home(Py_DecodeLocale(python_home.get(), nullptr));
  if (!wide_home) {
    return -1;
  }
  WideArgv wide_argv(argc);
  if (!wide_argv.get() || !wide_argv.Decode(argv)) {
    return -1;
  }
  // An installation without its own runtime (a bare build tree) runs on the
  // interpreter's own prefix: a home that does not exist would leave it
  // without its standard library.
  if (IsDirectory(python_home.get())) {
    SetPythonHome(wide_home.get());
  }
  if (!PrepareInterrupts()) {
    return -1;
  }
  return Py_Main(argc, wide_argv.get());
}

}  // namespace vorn::launcher
