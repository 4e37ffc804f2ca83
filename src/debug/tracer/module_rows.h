// The method rows of the module's area files, each array ended by
// kXMethodsEnd (xpy_rows.h); module.cpp joins them into the module's table.
#pragma once

#include "debug/tracer/xpy_api.h"

extern const XPyMethodDef kSurfaceRows[];       // modfuncs.cpp: init, the debug log, breakpoints, files
extern const XPyMethodDef kCoreRows[];          // core_methods.cpp: settings, threads, the debug-server lock
extern const XPyMethodDef kSteppingRows[];      // stepping.cpp
extern const XPyMethodDef kExceptionRows[];     // exc_policy.cpp
extern const XPyMethodDef kSubLanguageRows[];   // sub_language.cpp
extern const XPyMethodDef kTraceControlRows[];  // trace_control.cpp: starting and stopping, new threads, imports
extern const XPyMethodDef kDispatchRows[];      // dispatch.cpp: the trace function
extern const XPyMethodDef kThreadRows[];        // threads.cpp
extern const XPyMethodDef kBufferRows[];        // ioops.cpp
