/*
 * Forwards an event to the target's eventFilter when its type is in a set read from a Python
 * iterable; otherwise QObject's default lets it go on. The set starts empty, so nothing is
 * forwarded until SetValidEventTypes has succeeded.
 */
#include "qtbridge/eventfilter.h"

#include <QEvent>
#include <climits>

#include "common/pyref.h"
#include "qtbridge/pycall.h"

using vorn::PyRef;

VGuiByTypeEventFilter::VGuiByTypeEventFilter(QObject* target, QObject* parent) : QObject(parent), target_(target) {}

bool VGuiByTypeEventFilter::SetValidEventTypes(PyObject* types) {
  const PyRef items = PyRef::Steal(PyObject_GetIter(types));
  if (!items) return false;
  QSet<int> valid;
  while (const PyRef item = PyRef::Steal(PyIter_Next(items.get()))) {
    const long type = PyLong_AsLong(item.get());
    if (type == -1 && PyErr_Occurred()) return false;
    if (type < INT_MIN || type > INT_MAX) {
      PyErr_SetString(PyExc_OverflowError, "event type out of range");
      return false;
    }
    valid.insert(static_cast<int>(type));
  }
  // PyIter_Next gives null both at the end and on failure, and only a pending error tells them
  // apart. Swapping after this check keeps the old types when the iterable fails midway.
  if (PyErr_Occurred()) return false;
  valid_types_.swap(valid);
  return true;
}

bool VGuiByTypeEventFilter::eventFilter(QObject* watched, QEvent* event) {
  return qtbridge::GuardQtEntry(false, [&] {
    // A target deleted while the filter is installed (a Python-made one
    // whose wrapper was collected, say) leaves the events to go on.
    QObject* const target = target_.data();
    if (!target || !valid_types_.contains(static_cast<int>(event->type()))) return QObject::eventFilter(watched, event);
    return target->eventFilter(watched, event);
  });
}
