// The tracer's debug log: lines tagged with one category, written into the
// Python file object the debugger hands to `init`, when the category's bit is
// set in the mask. Logging never disturbs the traced program: it suspends
// tracing of its own Python calls, keeps the pending exception and swallows
// its own failures.
#pragma once

#include <cstdarg>

#include "debug/tracer/tracer_state.h"
#include "debug/tracer/xpy_api.h"

enum tDPrintfLogMask : unsigned {
  kLogOther = 1,
  kLogFilenames = 2,
  kLogCore = 4,
  kLogBreakpoints = 8,
  kLogExceptions = 16,
  kLogIO = 32,
  kLogInternalFailures = 64,
};

inline constexpr unsigned kInitialDPrintfMask = kLogCore | kLogExceptions | kLogInternalFailures;

// Hidden: tested at every trace event, it is addressed directly (as is the
// log's file, gSelf.dprintf_file).
[[gnu::visibility("hidden")]] extern unsigned gDPrintfMask;

// True when a line of this category would be written: call sites test it
// before they compute costly arguments.
inline bool dlog_enabled(unsigned kind) { return gSelf.dprintf_file != nullptr && (kind & gDPrintfMask) != 0; }
inline bool dlog_open() { return gSelf.dprintf_file != nullptr; }

void set_dprintf_file(PyObject* file);
unsigned get_dprintf_mask();
void set_dprintf_mask(unsigned mask);
// Formats with the interpreter's formatter ("%s", "%d", "%i", "%p", ...).
void do_dprintf(unsigned kind, const char* format, ...);
void do_dprintfv(unsigned kind, const char* format, va_list args);
void do_dprintf_repr(unsigned kind, const char* prefix, PyObject* object, const char* suffix);
void do_dlogexception();
