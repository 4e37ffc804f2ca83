// The exception-stopping trampoline behind every guarded entry, free of any
// interpreter header so that the tracer (which links no interpreter) uses
// the same one as the modules (guard.h).
//
// GuardedBy<Fn, OnException>::Call has Fn's signature, is noexcept, and when
// Fn throws calls OnException() inside the catch block (it sets the error the
// interpreter will see) and answers the signature's failure value: nullptr
// for a pointer, -1 for a number, nothing for void.
#pragma once

#include <type_traits>

namespace vorn::trampoline {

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

template <auto Fn, void (*OnException)(bool answers_nothing) noexcept, class Sig = std::remove_pointer_t<decltype(Fn)>>
struct GuardedBy;

template <auto Fn, void (*OnException)(bool) noexcept, class R, class... A>
struct GuardedBy<Fn, OnException, R(A...)> {
  static R Call(A... a) noexcept {
    try {
      return Fn(a...);
    } catch (...) {
      OnException(std::is_void_v<R>);
      return FailureValue<R>();
    }
  }
};

// A function that cannot throw needs no trampoline.
template <auto Fn, void (*OnException)(bool) noexcept, class R, class... A>
struct GuardedBy<Fn, OnException, R(A...) noexcept> {
  static R Call(A... a) noexcept { return Fn(a...); }
};

}  // namespace vorn::trampoline
