// The guard that marks a QObject's Python wrapper as deleted when the
// QObject dies, and the walks that put it on an object's descendants.
#pragma once

#include <Python.h>

#include <QMetaType>
#include <QSharedPointer>

class QObject;
struct _sipTypeDef;

// Lives in the guarded object's dynamic property
// kEnsureWrapperInvalidationProperty behind a shared pointer; it goes with
// the object's properties at the end of its destruction, and then
// invalidates the object's Python wrapper, if there is one. A guard is armed
// only once it is on its way into the property: one lost before that (an
// allocation that fails) goes quietly, its object alive and its wrapper valid.
class CInvalidateWrapperOnDel {
 public:
  CInvalidateWrapperOnDel(const QObject* object, const _sipTypeDef* qobject_type)
      : object_(object), qobject_type_(qobject_type) {}
  ~CInvalidateWrapperOnDel();
  CInvalidateWrapperOnDel(const CInvalidateWrapperOnDel&) = delete;
  CInvalidateWrapperOnDel& operator=(const CInvalidateWrapperOnDel&) = delete;

  void SetArmed(bool armed) { armed_ = armed; }

 private:
  const QObject* object_;  // only its address is used once it is dying
  const _sipTypeDef* qobject_type_;
  bool armed_ = false;
};

Q_DECLARE_METATYPE(QSharedPointer<CInvalidateWrapperOnDel>)

namespace qtbridge {

// Guards the object (once: a valid property of the name, of any type,
// counts as a guard already there) and, with recurse, every descendant it
// has now. Needs the interpreter lock.
void EnsureInvalidateOnDelete(QObject* object, bool recurse);

// Guards every descendant and lists the Python wrappers that exist among
// them, depth first, each before those of its descendants; the object itself
// is neither guarded nor listed. A new list, or nullptr with an error set.
PyObject* GetWrappedDescendents(QObject* object);

}  // namespace qtbridge
