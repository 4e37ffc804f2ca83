#include "qtbridge/wrapperguard.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QVector>

#include "common/pyref.h"
#include "qtbridge/pycall.h"
#include "qtbridge/qtbridge.h"
#include "qtbridge/sipglue.h"

extern "C" const char kEnsureWrapperInvalidationProperty[] = "VORN_ENSURE_WRAPPER_INVALIDATION";

using vorn::PyRef;

CInvalidateWrapperOnDel::~CInvalidateWrapperOnDel() {
  qtbridge::GuardQtEntry([&] {
    if (!Py_IsInitialized()) return;
    qtbridge::GilGuard gil;
    // The object may die while Python code is handling an error.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (PyObject* const wrapper = qtbridge::ExistingWrapper(object_, qobject_type_)) {
      const PyRef held = PyRef::Borrow(wrapper);
      PySys_WriteStdout("Calling InvalidatSipWrapper on %s\n", Py_TYPE(wrapper)->tp_name);
      qtbridge::InvalidateSipWrapper(wrapper);
    }
    PyErr_Restore(type, value, traceback);
  });
}

namespace qtbridge {

namespace {

using Visited = QSet<const QObject*>;

// The object's children as they are now; each entry empties should handling
// an event delete the child during the walk.
QVector<QPointer<QObject>> ChildrenNow(const QObject* object) {
  QVector<QPointer<QObject>> children;
  children.reserve(object->children().size());
  for (QObject* const child : object->children()) children.append(child);
  return children;
}

void Guard(QObject* object) {
  static const int registered =
      qRegisterMetaType<QSharedPointer<CInvalidateWrapperOnDel>>("QSharedPointer<CInvalidateWrapperOnDel>");
  (void)registered;
  if (object->property(kEnsureWrapperInvalidationProperty).isValid()) return;
  static const _sipTypeDef* const qobject_type = QObjectTypeDescription();
  const QSharedPointer<CInvalidateWrapperOnDel> guard(new CInvalidateWrapperOnDel(object, qobject_type));
  // Qt sends the object its dynamic-property-change event here.
  object->setProperty(kEnsureWrapperInvalidationProperty, QVariant::fromValue(guard));
}

void EnsureInvalidateOnDeleteRecurse(const QObject* object, Visited& visited) {
  for (const QPointer<QObject>& child : ChildrenNow(object)) {
    if (!child || visited.contains(child)) continue;
    visited.insert(child);
    Guard(child);
    if (child) EnsureInvalidateOnDeleteRecurse(child, visited);
  }
}

// False with an error set when a wrapper cannot be appended.
bool GetWrappedDescendentsRecurse(const QObject* object, PyObject* list, Visited& visited) {
  for (const QPointer<QObject>& child : ChildrenNow(object)) {
    if (!child || visited.contains(child)) continue;
    visited.insert(child);
    Guard(child);
    if (!child) continue;
    PyObject* const wrapper = ExistingWrapper(child, QObjectTypeDescription());
    if (wrapper && PyList_Append(list, wrapper) < 0) return false;
    if (!GetWrappedDescendentsRecurse(child, list, visited)) return false;
  }
  return true;
}

}  // namespace

void EnsureInvalidateOnDelete(QObject* object, bool recurse) {
  Guard(object);
  if (!recurse) return;
  Visited visited{object};
  EnsureInvalidateOnDeleteRecurse(object, visited);
}

PyObject* GetWrappedDescendents(QObject* object) {
  PyRef list = PyRef::Steal(PyList_New(0));
  Visited visited;
  if (!list || !GetWrappedDescendentsRecurse(object, list.get(), visited)) return nullptr;
  return list.release();
}

}  // namespace qtbridge
