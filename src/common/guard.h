// C++ exceptions never cross into the interpreter.
//
// Every function the interpreter calls (method-table rows, type slots,
// getters and setters, exported entries called from other modules) is
// reached through Guard<&Fn>: a trampoline with Fn's signature that
// turns std::bad_alloc into MemoryError and any other C++ exception into
// RuntimeError, and answers the signature's failure value (nullptr for a
// pointer, -1 for a number). Where Fn does not throw the trampoline costs
// nothing: the compiler inlines Fn into it and no-throw paths run no
// exception code.
//
//   PyType_Slot kSlots[] = {{Py_tp_init, vorn::SlotFn<&Init>}, ...};
//
// methods.h builds method-table rows through the same trampoline.
#pragma once

#include <Python.h>

#include "common/trampoline.h"

namespace vorn {

// Sets the Python error for the C++ exception being handled (call from a
// catch block only).
void SetErrorFromCppException() noexcept;

namespace detail {

// The error for the exception; a void entry (a deallocator) has no way to
// hand it on, so it is reported as unraisable.
inline void OnCppException(bool answers_nothing) noexcept {
  SetErrorFromCppException();
  if (answers_nothing) PyErr_WriteUnraisable(nullptr);
}

}  // namespace detail

// The guarded trampoline of Fn, as a function pointer of Fn's own type.
template <auto Fn>
inline constexpr auto Guard = &trampoline::GuardedBy<Fn, detail::OnCppException>::Call;

// Guard<Fn> as the void* a PyType_Slot holds.
template <auto Fn>
inline void* const SlotFn = reinterpret_cast<void*>(Guard<Fn>);

}  // namespace vorn
