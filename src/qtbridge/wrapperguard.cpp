#include "qtbridge/wrapperguard.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QVector>
#include <new>
#include <vector>

#include "common/pyref.h"
#include "qtbridge/pycall.h"
#include "qtbridge/qtbridge.h"
#include "qtbridge/sipglue.h"

extern "C" const char kEnsureWrapperInvalidationProperty[] = "VORN_ENSURE_WRAPPER_INVALIDATION";

using vorn::PyRef;

CInvalidateWrapperOnDel::~CInvalidateWrapperOnDel() {
  qtbridge::GuardQtEntry([&] {
    if (!armed_ || !Py_IsInitialized()) return;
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

// Whether the object's guard property may hold `guard`: true when it does,
// and when that cannot be told. Reading the property allocates (Qt builds a
// byte array of the name), and it is read after an allocation failed; a
// guard kept armed in doubt at worst invalidates a live object's wrapper
// (an error in Python), where one disarmed in doubt could leave a wrapper
// to a dead object.
bool MayHoldGuard(const QObject* object, const CInvalidateWrapperOnDel* guard) {
  try {
    const QVariant held = object->property(kEnsureWrapperInvalidationProperty);
    // A variant of any other type (or none) gives a null pointer.
    return held.value<QSharedPointer<CInvalidateWrapperOnDel>>().data() == guard;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

void Guard(QObject* object) {
  static const int registered =
      qRegisterMetaType<QSharedPointer<CInvalidateWrapperOnDel>>("QSharedPointer<CInvalidateWrapperOnDel>");
  (void)registered;
  if (object->property(kEnsureWrapperInvalidationProperty).isValid()) return;
  static const _sipTypeDef* const qobject_type = QObjectTypeDescription();
  const QSharedPointer<CInvalidateWrapperOnDel> guard(new CInvalidateWrapperOnDel(object, qobject_type));
  const QVariant value = QVariant::fromValue(guard);
  guard->SetArmed(true);
  try {
    // Qt sends the object its dynamic-property-change event here.
    object->setProperty(kEnsureWrapperInvalidationProperty, value);
  } catch (...) {
    // Disarmed unless the object holds it after all (the failure came later).
    if (!MayHoldGuard(object, guard.data())) guard->SetArmed(false);
    throw;
  }
}

// Guards each descendant of `object` that is not in `visited`, depth first,
// each before its own descendants, and hands each one still alive after its
// guard to `visit` (false: stop, with an error set). The walk keeps its place
// in each level on a stack of its own: a tree of any depth needs no C stack
// per level.
template <class Visit>
bool GuardDescendants(const QObject* object, Visited& visited, Visit&& visit) {
  struct Level {
    QVector<QPointer<QObject>> children;
    int next = 0;
  };
  std::vector<Level> stack;
  stack.push_back({ChildrenNow(object)});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.children.size()) {
      stack.pop_back();
      continue;
    }
    const QPointer<QObject> child = level.children[level.next++];
    if (!child || visited.contains(child)) continue;
    visited.insert(child);
    Guard(child);
    if (!child) continue;
    if (!visit(child.data())) return false;
    // `level` is not used past this point: the push may move it.
    stack.push_back({ChildrenNow(child)});
  }
  return true;
}

}  // namespace

void EnsureInvalidateOnDelete(QObject* object, bool recurse) {
  Guard(object);
  if (!recurse) return;
  Visited visited{object};
  GuardDescendants(object, visited, [](QObject*) { return true; });
}

PyObject* GetWrappedDescendents(QObject* object) {
  PyRef list = PyRef::Steal(PyList_New(0));
  if (!list) return nullptr;
  Visited visited;
  const bool listed = GuardDescendants(object, visited, [&](QObject* child) {
    PyObject* const wrapper = ExistingWrapper(child, QObjectTypeDescription());
    return !wrapper || PyList_Append(list.get(), wrapper) == 0;
  });
  return listed ? list.release() : nullptr;
}

}  // namespace qtbridge
