// What the hand-written parts of qtbridge ask of sip, PyQt5's wrapper
// machinery: wrapper lookup, wrapping, ownership and invalidation.
#pragma once

#include <Python.h>

#include "common/guard.h"

class QObject;
class MacNSEventRef;
class VGuiByTypeEventFilter;
struct _sipTypeDef;

namespace qtbridge {

// sip's type description of QObject.
const _sipTypeDef* QObjectTypeDescription();

// The Python wrapper that already exists for `object` seen as `type`, or
// nullptr (none is made). Borrowed. Needs the interpreter lock.
PyObject* ExistingWrapper(const QObject* object, const _sipTypeDef* type);

// A wrapper of `view` that Python does not own. New reference, or nullptr
// with an error set.
PyObject* WrapUnownedKeyEventView(MacNSEventRef* view);

// Whether the C++ object behind `wrapper` is gone as far as sip knows: deleted
// through it (sip.delete) or marked deleted.
bool WrapperDeleted(PyObject* wrapper);

// Hands the C++ object behind `wrapper` to Python, which then deletes it with
// the wrapper.
void GiveToPython(PyObject* wrapper);

// Whether `object` (seen as `type`) has a wrapper that Python owns, so that
// the object dies with it: only then are the Python objects it holds in the
// collector's reach. Makes no wrapper.
bool OwnedByPython(const void* object, const _sipTypeDef* type);

// Marks `wrapper` as deleted, so that any later use from Python raises sip's
// deleted-object error. Imports sip's setdeleted on first use ("PyQt5.sip",
// else a top-level "sip"); a failed import or call is printed and cleared,
// and tried again next time. Answers whether the wrapper was invalidated.
// Needs the interpreter lock.
bool InvalidateSipWrapper(PyObject* wrapper);

// A new VGuiByTypeEventFilter made by calling the Python class with the two
// wrappers, so that it is owned by `parent` and its deletion is seen by its
// wrapper. nullptr with an error set on failure.
VGuiByTypeEventFilter* CreateFilterOwnedByParent(PyObject* target, PyObject* parent);

// Runs body() for a method written by hand in the bindings, whose code the
// generator leaves outside its exception handler: a C++ exception becomes
// the Python error it stands for (MemoryError for an allocation) and the
// method answers `failed`, in place of ending the process. A thread's forced
// unwind passes on (so no noexcept here). Needs the interpreter lock.
template <class T, class Body>
T CatchCppExceptions(T failed, Body&& body) {
  try {
    return body();
  }
  VORN_PASS_FORCED_UNWIND
  catch (...) {
    vorn::SetErrorFromCppException();
    return failed;
  }
}

}  // namespace qtbridge
