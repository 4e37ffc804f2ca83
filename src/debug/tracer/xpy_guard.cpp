// The interpreter error for a C++ exception stopped at one of the tracer's
// entries.
#include "debug/tracer/xpy_guard.h"

#include <exception>
#include <new>

void XPy_SetErrorFromCppException() noexcept {
  // Before the binding is complete there is no interpreter to tell.
  if (xpy.PyErr_NoMemory == nullptr || xpy.PyErr_SetString == nullptr || xpy.PyExc_RuntimeError == nullptr)
    return;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    xpy.PyErr_NoMemory();
  } catch (const std::exception& e) {
    xpy.PyErr_Format(xpy.PyExc_RuntimeError, "internal error: %s", e.what());
  } catch (...) {
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "internal error: unknown C++ exception");
  }
}
