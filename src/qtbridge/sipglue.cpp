#include "qtbridge/sipglue.h"

#include "common/pyref.h"
#include "common/types.h"
#include "qtbridge/eventfilter.h"
#include "qtbridge/keyevent.h"
#include "qtbridge/pycall.h"
#include "sipAPIqtbridge.h"

namespace qtbridge {

using vorn::PyRef;

const _sipTypeDef* QObjectTypeDescription() { return sipType_QObject; }

PyObject* ExistingWrapper(const QObject* object, const _sipTypeDef* type) {
  return sipGetPyObject(const_cast<QObject*>(object), type);
}

PyObject* WrapUnownedKeyEventView(MacNSEventRef* view) {
  return sipConvertFromType(view, sipType_MacNSEventRef, nullptr);
}

bool WrapperDeleted(PyObject* wrapper) { return sipGetAddress(vorn::As<sipSimpleWrapper>(wrapper)) == nullptr; }

void GiveToPython(PyObject* wrapper) { sipTransferBack(wrapper); }

bool OwnedByPython(const void* object, const _sipTypeDef* type) {
  PyObject* const wrapper = sipGetPyObject(const_cast<void*>(object), type);
  return wrapper && sipIsPyOwned(vorn::As<sipSimpleWrapper>(wrapper));
}

// sip's setdeleted, once found.
static PyObject* FindSetDeleted() {
  // Kept for the life of the process in a static: the generated module has
  // no State of ours, and the function is sip's own, which outlives it.
  static PyObject* set_deleted = nullptr;
  if (set_deleted) return set_deleted;
  PyRef sip = vorn::Import("PyQt5.sip");
  if (!sip) {
    PyErr_Clear();
    sip = vorn::Import("sip");
  }
  if (!sip) return nullptr;
  set_deleted = PyObject_GetAttrString(sip.get(), "setdeleted");
  return set_deleted;
}

bool InvalidateSipWrapper(PyObject* wrapper) {
  PyObject* const set_deleted = FindSetDeleted();
  const PyRef result = PyRef::Steal(set_deleted ? PyObject_CallOneArg(set_deleted, wrapper) : nullptr);
  if (!result) PrintPendingError();
  return bool(result);
}

VGuiByTypeEventFilter* CreateFilterOwnedByParent(PyObject* target, PyObject* parent) {
  PyObject* const filter_class = reinterpret_cast<PyObject*>(sipTypeAsPyTypeObject(sipType_VGuiByTypeEventFilter));
  // The parent's wrapper keeps the new wrapper alive from here on.
  const PyRef filter = PyRef::Steal(PyObject_CallFunctionObjArgs(filter_class, target, parent, nullptr));
  if (!filter) return nullptr;
  return static_cast<VGuiByTypeEventFilter*>(
      sipGetCppPtr(vorn::As<sipSimpleWrapper>(filter.get()), sipType_VGuiByTypeEventFilter));
}

}  // namespace qtbridge
