// One recipe for classes: every class is a heap type made from a PyType_Spec
// with designated initializers, named by the module's full dotted name plus
// the class name, and its reference-holding fields are listed once.
//
//   struct Pool { PyObject_HEAD PyObject* fBytes; PyObject* fNames; Py_ssize_t fSize; };
//   using PoolRefs = vorn::RefFields<Pool, &Pool::fBytes, &Pool::fNames>;
//
//   PyType_Slot kPoolSlots[] = {
//       {Py_tp_dealloc, vorn::SlotFn<&PoolRefs::Dealloc>},
//       {Py_tp_traverse, vorn::SlotFn<&PoolRefs::Traverse>},
//       {Py_tp_clear, vorn::SlotFn<&PoolRefs::Clear>},
//       {Py_tp_init, vorn::SlotFn<&PoolInit>}, ...
//       {0, nullptr}};
//   PyType_Spec kPoolSpec{.name = "zorezive.octetpool.CPool", .basicsize = sizeof(Pool),
//                         .flags = vorn::kGcTypeFlags, .slots = kPoolSlots};
//   ... in the module's exec:  state.pool_type = vorn::AddHeapType(module, &kPoolSpec);
//
// A class whose instances hold any Python object takes part in the garbage
// collector (kGcTypeFlags and the three slots above); one that holds none uses
// DeallocPlainHeapObject. A field may be PyObject* or a pointer to an object
// struct (CNode* fParent). The sibling RefFieldsOver<T, Base, fields...>
// starts from a base:
//
//   - the recipe of a struct that T embeds first: RefFieldsOver<Derived, BaseRefs, &Derived::fMore>;
//   - a class bound from another module, which T's spec names as its base:
//     RefFieldsOver<Derived, vorn::BoundBase<&other::CBaseType>, &Derived::fMore>
//     (the base's own slots traverse, clear and free its part);
//   - hooks, for what a class owns besides its references: a struct deriving
//     from NoRefs (or from another base) that defines
//       static void ReleaseOwned(PyObject* self) noexcept;  // buffers, at dealloc after the fields
//       static void FreeMemory(PyObject* self) noexcept;    // the memory, in place of tp_free (a free list)
#pragma once

#include <Python.h>

#include <type_traits>
#include <vector>

#include "common/pyref.h"

namespace vorn {

// Scripts cannot set or delete attributes of our classes (their subclasses
// stay open), as with classes compiled into the interpreter. 3.9 has no way
// to say so for a heap type.
#ifdef Py_TPFLAGS_IMMUTABLETYPE
inline constexpr unsigned long kImmutableFlag = Py_TPFLAGS_IMMUTABLETYPE;
#else
inline constexpr unsigned long kImmutableFlag = 0;
#endif

inline constexpr unsigned int kTypeFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | kImmutableFlag;
inline constexpr unsigned int kGcTypeFlags = kTypeFlags | Py_TPFLAGS_HAVE_GC;
inline constexpr unsigned int kFinalTypeFlags = Py_TPFLAGS_DEFAULT | kImmutableFlag;
inline constexpr unsigned int kFinalGcTypeFlags = kFinalTypeFlags | Py_TPFLAGS_HAVE_GC;

// No base: the first template argument of RefFieldsOver may be this, or a
// hooks struct deriving from it.
struct NoRefs {
  static int VisitFields(PyObject*, visitproc, void*) { return 0; }
  static void ClearFields(PyObject*) {}
};

// A base class bound from another module at import (the variable that holds
// it is filled by that module's Bind): its own slots handle its part.
template <PyTypeObject* const* Type>
struct BoundBase {
  // The base's tp_traverse already visits the instance's heap type.
  static constexpr bool kVisitsType = true;
  static int VisitFields(PyObject* self, visitproc visit, void* arg) { return (*Type)->tp_traverse(self, visit, arg); }
  static void ClearFields(PyObject* self) { (*Type)->tp_clear(self); }
  // Weak references, the base's fields, the memory and the type reference.
  static void DeallocRest(PyObject* self) { (*Type)->tp_dealloc(self); }
};

namespace detail {

template <class B>
concept RefList = requires(PyObject* o, visitproc v, void* a) {
  B::VisitFields(o, v, a);
  B::ClearFields(o);
};

template <class B>
concept VisitsType = requires { requires B::kVisitsType; };
template <class B>
concept OwnsMore = requires(PyObject* o) { B::ReleaseOwned(o); };
template <class B>
concept FreesMemory = requires(PyObject* o) { B::FreeMemory(o); };

// A field as the owned PyObject* slot it is: PyObject* itself, or a pointer
// to a struct that starts with PyObject_HEAD.
template <class T, class F>
PyObject*& Slot(T* obj, F T::*field) {
  static_assert(std::is_pointer_v<F>, "RefFields lists pointer fields");
  return reinterpret_cast<PyObject*&>(obj->*field);
}

// Deletes a native object a field owns through a plain pointer, leaving it null.
template <class T, class F>
void DeleteOwned(PyObject* self, F* T::*field) noexcept {
  F*& owned = reinterpret_cast<T*>(self)->*field;
  delete owned;
  owned = nullptr;
}

inline int VisitOne(PyObject* field, visitproc visit, void* arg) { return field ? visit(field, arg) : 0; }
inline void ClearOne(PyObject*& field) { Py_CLEAR(field); }

template <class T, class Base, auto... Fields>
struct RefFieldsImpl {
  static int VisitFields(PyObject* self, visitproc visit, void* arg) {
    if (const int r = Base::VisitFields(self, visit, arg)) return r;
    T* const obj = reinterpret_cast<T*>(self);
    int r = 0;
    static_cast<void>((((r = VisitOne(Slot(obj, Fields), visit, arg)) == 0) && ...));
    return r;
  }
  // The base's fields after ours, as a base's tp_clear runs after its subclass's.
  static void ClearFields(PyObject* self) {
    T* const obj = reinterpret_cast<T*>(self);
    (ClearOne(Slot(obj, Fields)), ...);
    Base::ClearFields(self);
  }

  // tp_traverse: the fields, and the heap type every instance holds.
  static int Traverse(PyObject* self, visitproc visit, void* arg) {
    if (const int r = VisitFields(self, visit, arg)) return r;
    if constexpr (VisitsType<Base>) return 0;
    return visit(reinterpret_cast<PyObject*>(Py_TYPE(self)), arg);
  }
  // tp_clear.
  static int Clear(PyObject* self) {
    ClearFields(self);
    return 0;
  }
  // tp_dealloc: leaves the collector, drops weak references and fields,
  // releases what the hooks say the object owns, frees the memory and the
  // instance's reference to its heap type.
  static void Dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    if constexpr (VisitsType<Base>) {
      // A bound base: its deallocator does the rest.
      T* const obj = reinterpret_cast<T*>(self);
      (ClearOne(Slot(obj, Fields)), ...);
      if constexpr (OwnsMore<Base>) Base::ReleaseOwned(self);
      Base::DeallocRest(self);
    } else {
      PyTypeObject* const type = Py_TYPE(self);
      if (type->tp_weaklistoffset) PyObject_ClearWeakRefs(self);
      ClearFields(self);
      if constexpr (OwnsMore<Base>) Base::ReleaseOwned(self);
      if constexpr (FreesMemory<Base>) {
        Base::FreeMemory(self);
      } else {
        type->tp_free(self);
      }
      Py_DECREF(type);
    }
  }
};

}  // namespace detail

// RefFields<T, &T::a, &T::b>: the recipe of a class with no base of its own.
template <class T, auto... Fields>
struct RefFields : detail::RefFieldsImpl<T, NoRefs, Fields...> {};

// RefFieldsOver<T, Base, &T::c>: the same over a base (see the top of this file).
template <class T, detail::RefList Base, auto... Fields>
struct RefFieldsOver : detail::RefFieldsImpl<T, Base, Fields...> {};

// Hooks over Base (NoRefs, a BoundBase) for a class that owns native objects
// through plain pointer fields, deleted at dealloc after its references:
//   vorn::RefFieldsOver<Pool, vorn::DeletesOwned<vorn::NoRefs, &Pool::fTable>, &Pool::fBytes>
template <class Base, auto... Owned>
struct DeletesOwned : Base {
  static void ReleaseOwned(PyObject* self) noexcept { (detail::DeleteOwned(self, Owned), ...); }
};

// tp_dealloc for heap types whose instances hold no references of their own.
void DeallocPlainHeapObject(PyObject* self);

// Creates a heap type from `spec` (with an optional base class or tuple of
// bases) and adds it to the module under the part of its name after the last
// dot. Returns a new reference, or nullptr with an error set.
PyTypeObject* AddHeapType(PyObject* module, PyType_Spec* spec, PyObject* base = nullptr);

// Creates a heap type whose instances only this module makes (not added to
// the module). Scripts cannot instantiate it: calling it raises TypeError
// "cannot create '...' instances". Returns a new reference, or nullptr.
PyTypeObject* NewInternalHeapType(PyObject* module, PyType_Spec* spec, PyObject* base = nullptr);

// A class held in a module's state, as the type it is.
inline PyTypeObject* AsType(const PyRef& ref) { return reinterpret_cast<PyTypeObject*>(ref.get()); }

// The instance memory of a type as a typed pointer.
template <class T>
T* As(PyObject* obj) {
  return reinterpret_cast<T*>(obj);
}

// Whether a reference cycle may pass through obj, by the interpreter's own
// rule for tuples: an object the collector never walks cannot be in one, nor
// can a tuple it has stopped walking (all its items are of that kind). An
// immutable container holding only such objects may be left untracked.
inline bool MayHoldCycle(PyObject* obj) {
  if (!PyObject_IS_GC(obj)) return false;
  return !PyTuple_CheckExact(obj) || PyObject_GC_IsTracked(obj);
}

// A new pair of two integers, such as a (row, column) position, that the
// collector does not walk (two integers can hold no cycle); nullptr with an
// exception set.
inline PyObject* NewIntPair(long long first, long long second) {
  PyRef pair = PyRef::Steal(PyTuple_New(2));
  if (!pair) return nullptr;
  PyObject* const items[2] = {PyLong_FromLongLong(first), PyLong_FromLongLong(second)};
  PyTuple_SET_ITEM(pair.get(), 0, items[0]);
  PyTuple_SET_ITEM(pair.get(), 1, items[1]);
  if (!items[0] || !items[1]) return nullptr;
  PyObject_GC_UnTrack(pair.get());
  return pair.release();
}

// One shared object for each small pair of integers (the rows within a
// logical line and the columns of ordinary code), made when first asked
// for: a pair never changes, so every line of every parse can hold the same
// one instead of a tuple per token. Larger pairs are made anew.
class SmallIntPairs {
 public:
  // A new reference to the pair, or nullptr with an exception set.
  PyObject* Get(long long first, long long second) {
    if (first < 0 || first >= kFirsts || second < 0 || second >= kSeconds) return NewIntPair(first, second);
    if (pairs_.empty()) pairs_.resize(static_cast<size_t>(kFirsts * kSeconds));
    PyRef& slot = pairs_[static_cast<size_t>(first * kSeconds + second)];
    if (!slot) {
      slot = PyRef::Steal(NewIntPair(first, second));
      if (!slot) return nullptr;
    }
    return slot.NewRef();
  }

 private:
  static constexpr long long kFirsts = 64, kSeconds = 128;
  std::vector<PyRef> pairs_;
};

}  // namespace vorn
