// What a Ctrl-C does to a command: one line on standard error,
// "NAME: interrupted" (over a progress line left unfinished on a terminal),
// and status 130. Written here alone; the bootstrap script tells the
// launcher, through the built-in module _vornlauncher, when a command was
// interrupted and when it is over.
//
// Outside the command (while the interpreter starts and the bootstrap
// imports, and once the command is over and the interpreter exits) nothing
// of the command's own runs, so a Ctrl-C ends the process at once from a
// signal handler of the launcher's. During the command the first Ctrl-C
// raises KeyboardInterrupt, which the bootstrap catches; from then on
// another ends the process at once, as after the command: the first one's
// way out runs clean-ups (a database closed, a scanner destroyed), and a
// second that landed in one of them could be caught there and reported.
#include <Python.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/pyref.h"
#include "launcher.h"

namespace vorn::launcher {

namespace {

using vorn::PyRef;

// The exit status after a Ctrl-C: 128 + SIGINT, as a shell has it.
constexpr int kInterruptedStatus = 130;
constexpr char kClearLine[] = "\r\033[K";

// Set before the handler is first installed and never changed after.
std::string* gInterruptLine = nullptr;
// Whether SIGINT was at its default when the launcher started: ignored (a
// job started in the background), it stays ignored throughout.
bool gEndsOnInterrupt = false;
// The line has been written: a later Ctrl-C ends the process without it.
volatile sig_atomic_t gReported = 0;

// write(2) until done; nothing else is safe in a signal handler.
void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Safe in a signal handler (tcgetattr is, isatty is not listed as such).
void WriteInterruptLine() {
  if (gReported) return;
  gReported = 1;
  termios terminal;
  if (tcgetattr(STDERR_FILENO, &terminal) == 0) WriteAll(kClearLine, sizeof kClearLine - 1);
  WriteAll(gInterruptLine->data(), gInterruptLine->size());
}

// The line written outside the handler, with SIGINT held back meanwhile:
// a Ctrl-C then cannot end the process halfway through the line.
void WriteInterruptLineHeld() {
  sigset_t sigint, previous;
  sigemptyset(&sigint);
  sigaddset(&sigint, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigint, &previous);
  WriteInterruptLine();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void EndByInterrupt(int /*signum*/) {
  WriteInterruptLine();
  _exit(kInterruptedStatus);
}

void InstallEndByInterrupt() {
  struct sigaction action = {};
  action.sa_handler = &EndByInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// Sets SIGINT through the interpreter's signal module, so that it records
// the handler (and its exit puts back only what it installed). False with an
// error set.
bool SetPythonSigint(PyObject* handler) {
  const PyRef signal_module = vorn::Import("signal");
  return signal_module && PyRef::Steal(PyObject_CallMethod(signal_module.get(), "signal", "iO", SIGINT, handler));
}

// SetPythonSigint with the signal module's handler of that name.
bool SetPythonSigint(const char* handler_name) {
  const PyRef signal_module = vorn::Import("signal");
  if (!signal_module) return false;
  const PyRef handler = PyRef::Steal(PyObject_GetAttrString(signal_module.get(), handler_name));
  return handler && SetPythonSigint(handler.get());
}

// The interpreter records SIGINT as ignored, which its exit leaves alone,
// and the launcher's handler takes it. False with an error set.
bool EndByInterruptFromNowOn() {
  if (!SetPythonSigint("SIG_IGN")) return false;
  if (gEndsOnInterrupt) InstallEndByInterrupt();
  return true;
}

// Flushes sys.<name> when there is one. The process ends on the interrupt
// next: what a stream cannot take is lost, as at death by the signal.
void FlushPythonStream(const char* name) {
  PyObject* const stream = PySys_GetObject(name);
  if (!stream || stream == Py_None) return;
  if (!PyRef::Steal(PyObject_CallMethod(stream, "flush", nullptr))) PyErr_Clear();
}

// SIGINT's handler during the command, which the interpreter calls between
// two steps of the program.
PyObject* OnInterrupt(PyObject*, PyObject* args) {
  PyObject *signum, *frame;
  if (!PyArg_UnpackTuple(args, "on_interrupt", 2, 2, &signum, &frame)) return nullptr;
  // Failing that, a second Ctrl-C raises KeyboardInterrupt again: this one
  // is the user's still.
  if (!EndByInterruptFromNowOn()) PyErr_Clear();
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  return nullptr;
}

PyObject* BeginCommand(PyObject* module, PyObject*) {
  if (!gEndsOnInterrupt) Py_RETURN_NONE;
  const PyRef handler = PyRef::Steal(PyObject_GetAttrString(module, "on_interrupt"));
  if (!handler || !SetPythonSigint(handler.get())) return nullptr;
  Py_RETURN_NONE;
}

PyObject* CommandOver(PyObject*, PyObject*) {
  if (!EndByInterruptFromNowOn()) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Interrupted(PyObject*, PyObject*) {
  if (!EndByInterruptFromNowOn()) return nullptr;
  FlushPythonStream("stderr");
  WriteInterruptLineHeld();
  Py_RETURN_NONE;
}

PyObject* EndInterrupted(PyObject*, PyObject*) {
  FlushPythonStream("stdout");
  FlushPythonStream("stderr");
  EndByInterrupt(SIGINT);
  Py_RETURN_NONE;  // not reached
}

PyMethodDef kMethods[] = {
    {"begin_command", BeginCommand, METH_NOARGS,
     "begin_command()\n--\n\nThe first Ctrl-C from here on raises KeyboardInterrupt; another ends the process "
     "at once."},
    {"on_interrupt", OnInterrupt, METH_VARARGS,
     "on_interrupt(signum, frame)\n--\n\nSIGINT's handler during the command: raises KeyboardInterrupt, and "
     "another Ctrl-C from here on ends the process at once, with the interrupt line and status 130."},
    {"command_over", CommandOver, METH_NOARGS,
     "command_over()\n--\n\nThe command is over: a Ctrl-C from here on ends the process at once, with the "
     "interrupt line and status 130."},
    {"interrupted", Interrupted, METH_NOARGS,
     "interrupted()\n--\n\nThe command was interrupted: writes the interrupt line; a later Ctrl-C ends the "
     "process at once with status 130."},
    {"end_interrupted", EndInterrupted, METH_NOARGS,
     "end_interrupted()\n--\n\nEnds the process now as interrupted: the standard streams flushed, the "
     "interrupt line, status 130."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_vornlauncher",
                       "What the launcher does on a Ctrl-C, as the bootstrap script tells it.", 0, kMethods};

PyObject* InitModule() { return PyModule_Create(&kModule); }

}  // namespace

void EndByInterruptFromTheStart() {
  // The program as the commands' own lines name it (vorn_commands.program_name).
  const char* const name = std::getenv("VORN_MAIN_NAME");
  gInterruptLine = new std::string(name && *name ? name : "scripts/main");
  gInterruptLine->append(": interrupted\n");
  struct sigaction current = {};
  gEndsOnInterrupt = sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
  if (gEndsOnInterrupt) InstallEndByInterrupt();
}

bool PrepareInterrupts() { return PyImport_AppendInittab("_vornlauncher", &InitModule) == 0; }

}  // namespace vorn::launcher
