// The exception-stopping trampoline behind every guarded entry, free of any
// interpreter header so that the tracer (which links no interpreter) uses
// the same one as the modules (guard.h).
//
// GuardedBy<Fn, OnException>::Call has Fn's signature and when Fn throws
// calls OnException() inside the catch block (it sets the error the
// interpreter will see) and answers the signature's failure value: nullptr
// for a pointer, -1 for a number, nothing for void.
//
// The one unwinding that passes is a thread's forced unwind (pthread_exit,
// as 3.9 and later end a daemon thread that waits for the interpreter lock
// at shutdown): it is the thread ending, not an error, and it must reach the
// thread's start with no handler keeping it and no noexcept frame on its way
// (either would abort the process). So Call is not noexcept, and code that
// catches everything rethrows it first (VORN_PASS_FORCED_UNWIND).
#pragma once

#include <type_traits>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
// The first handler of a try that catches everything: a forced unwind goes on.
#define VORN_PASS_FORCED_UNWIND \
  catch (abi::__forced_unwind&) { throw; }
#else
#define VORN_PASS_FORCED_UNWIND
#endif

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
  static R Call(A... a) {
    try {
      return Fn(a...);
    }
    VORN_PASS_FORCED_UNWIND
    catch (...) {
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
