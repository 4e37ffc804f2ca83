#include "common/override.h"

#include "common/function.h"

namespace vorn {

static bool HasValidVersion(PyTypeObject* type) noexcept {
  return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag != 0;
}

const Overridable::Seen* Overridable::Lookup(PyTypeObject* type) const noexcept {
  if (!HasValidVersion(type)) return nullptr;
  for (const Seen& seen : seen_) {
    if (seen.type == type && seen.version == type->tp_version_tag) return &seen;
  }
  return nullptr;
}

void Overridable::Remember(PyTypeObject* type, bool overridden) noexcept {
  // Version tags are never reused, so a stale entry for a freed type whose
  // address comes back cannot match.
  if (!HasValidVersion(type)) return;
  seen_[next_] = Seen{type, type->tp_version_tag, overridden};
  next_ = (next_ + 1) % kSeen;
}

int Overridable::ClassOverrides(PyTypeObject* type) {
  if (!interned_) {
    interned_ = PyUnicode_InternFromString(name_);
    if (!interned_) return -1;
  }
  const PyRef found = PyRef::Steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), interned_));
  if (!found) return -1;
  // A native method reads back from the class as its own descriptor, or as
  // the function object its module published for it; a script's method,
  // function or anything else is an override.
  if (Py_TYPE(found.get()) == &PyMethodDescr_Type) {
    PyTypeObject* const owner = PyDescr_TYPE(found.get());
    if (PyType_IsSubtype(type, owner)) return 0;
  }
  return IsPublishedMethodOf(found.get(), type) ? 0 : 1;
}

bool Overridable::Find(PyObject* obj, PyRef& method) {
  method.reset();
  PyTypeObject* const type = Py_TYPE(obj);
  bool overridden;
  if (const Seen* seen = Lookup(type)) {
    overridden = seen->overridden;
  } else {
    const int answer = ClassOverrides(type);
    if (answer < 0) return false;
    overridden = answer == 1;
    Remember(type, overridden);
  }
  if (!overridden) return true;
  method = PyRef::Steal(PyObject_GetAttr(obj, interned_));
  return static_cast<bool>(method);
}

}  // namespace vorn
