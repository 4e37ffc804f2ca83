// C++ exceptions never cross into the interpreter.
//
// Every function of the tracer that the interpreter calls (method-table
// rows, the native trace function, the frame-evaluation hook, the module's
// init) is reached through XPyGuard<&Fn>: a trampoline with Fn's
// signature that turns std::bad_alloc into MemoryError and any other C++
// exception into RuntimeError, and answers the signature's failure value
// (null for a pointer, -1 for a number, nothing for void, where the caller
// looks at the pending error as 2.x's module import does). Fn is inlined
// into the trampoline and no-throw paths run no exception code, so the
// guard costs nothing per trace event.
//
// A guard only stops the exception: code that holds tracer state across a
// call that may throw (a lock share, a raised counter, a swapped field)
// keeps it in RAII objects so that it is put back while the exception
// passes. A thread's forced unwind is let through (trampoline.h); the RAII
// objects then leave everything as it is (XPy_ThreadHoldsInterpreter).
#pragma once

#include "common/trampoline.h"
#include "debug/tracer/xpy_api.h"

// Sets the interpreter error for the C++ exception being handled (call from
// a catch block only).
void XPy_SetErrorFromCppException() noexcept;

namespace xpy_guard {

// A void entry's caller looks at the pending error itself (2.x's import).
inline void OnCppException(bool /*answers_nothing*/) noexcept { XPy_SetErrorFromCppException(); }

}  // namespace xpy_guard

// The guarded trampoline of Fn, as a function pointer of Fn's own type.
template <auto Fn>
inline constexpr auto XPyGuard = &vorn::trampoline::GuardedBy<Fn, xpy_guard::OnCppException>::Call;
