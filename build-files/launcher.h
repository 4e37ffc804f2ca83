// The launcher's functions. One small program of plain functions: it finds
// the installation home from its own location, checks it and runs the
// bootstrap script under the embedded interpreter.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace vorn::launcher {

// A text the caller owns: malloc'ed, released with free. Null is "none",
// returned wherever an allocation or a system call fails.
struct FreeText {
  void operator()(char* text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

inline constexpr char kStartFail[] = "Vorn Pro could not start";
inline constexpr char kLicenseFile[] = "LICENSE.txt";
inline constexpr char kBootstrapScript[] = "bootstrap/vorn.py";

// Set once by RealMain, before the first log line, when any argument is
// "--verbose".
extern int gVerbose;

// Paths (paths.cpp).
bool IsPathSep(char c);
std::optional<std::size_t> FindLastSlash(std::string_view text);
Text DirName(std::string_view path);
bool AfterLastSlashMatches(std::string_view path, std::string_view name);
Text JoinPath(std::string_view first, std::string_view second);
bool FileExists(const char* path);
bool JoinedPathExists(std::string_view first, std::string_view second);
bool ValidVornInstallation(std::string_view directory);

// The installation home (home.cpp).
Text FindPathnameOfExecutable();
Text FindVornHomeFromExe();
// The search itself, from an absolute, symbolic-link-free executable path.
Text FindVornHomeFromExePath(const char* exe);
Text FindVornHome();

// Logging and the start-failure report (report.cpp).
void dprintf2(const char* format, const char* arg);
void ReportBadInstallation(const char* title, const char* reason);

// The interpreter's argument vector (vornargs.cpp): exactly `count` owned
// entries, no terminating null.
void FreeArgv(int count, char** argv);
struct ArgvDeleter {
  int count = 0;
  void operator()(char** argv) const { FreeArgv(count, argv); }
};
using ArgVector = std::unique_ptr<char*[], ArgvDeleter>;
ArgVector GetVornArgs(int* count, int argc, char** argv, const char* script_path, const char* home);

// A Ctrl-C (interrupts.cpp). At the launcher's first step: installs its end
// on SIGINT (where SIGINT is at its default), so that a Ctrl-C from then on
// gives the interrupt line.
void EndByInterruptFromTheStart();
// Before the interpreter starts: registers the built-in module
// _vornlauncher through which the bootstrap script hands SIGINT to the
// interpreter and back. False when the module cannot be registered.
bool PrepareInterrupts();

// Running the interpreter (pymain.cpp).
int InitPythonAndRunPyMain(const char* home, int argc, char** argv);

int RealMain(int argc, char** argv);

}  // namespace vorn::launcher
