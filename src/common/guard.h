// C++ exceptions never cross into the interpreter.
//
// Every function the interpreter calls (method-table rows, type slots,
// getters and setters, exported entries called from other modules) is
// reached through Guard<&Fn>: a noexcept trampoline with Fn's signature that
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

#include <type_traits>

namespace vorn {

// Sets the Python error for the C++ exception being handled (call from a
// catch block only).
void SetErrorFromCppException() noexcept;

namespace detail {

template <class R>
R FailureValue() noexcept {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    static_assert(std::is_arithmetic_v<R>, "guarded functions answer a pointer, a number or nothing");
    return static_cast<R>(-1);
  }
}

template <auto Fn, class Sig>
struct Guarded;

template <auto Fn, class R, class... A>
struct Guarded<Fn, R(A...)> {
  static R Call(A... a) noexcept {
    try {
      return Fn(a...);
    } catch (...) {
      SetErrorFromCppException();
      if constexpr (std::is_void_v<R>) {
        // Nothing to answer with (a deallocator): the error cannot propagate.
        PyErr_WriteUnraisable(nullptr);
      }
      return FailureValue<R>();
    }
  }
};

template <auto Fn, class R, class... A>
struct Guarded<Fn, R(A...) noexcept> {
  static R Call(A... a) noexcept { return Fn(a...); }
};

}  // namespace detail

// The guarded trampoline of Fn, as a function pointer of Fn's own type.
template <auto Fn>
inline constexpr auto Guard = &detail::Guarded<Fn, std::remove_pointer_t<decltype(Fn)>>::Call;

// Guard<Fn> as the void* a PyType_Slot holds.
template <auto Fn>
inline void* const SlotFn = reinterpret_cast<void*>(Guard<Fn>);

}  // namespace vorn
