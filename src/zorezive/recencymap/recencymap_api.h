// Public face of zorezive.recencymap for other extension modules.
//
// A CRecencyMap keeps its entries in one chain, most recently used first.
// Fields that hold no entry hold None (Py_None, owned), never nullptr. The
// three classes are final: callers may call through the type's table
// directly.
//
// Entries are owned by their map: until an entry is handed to a script (the
// map's ends read, an iterator made) the collector does not track them and
// the map reports their fields itself. Hold the map as long as you hold one
// of its entries, and take entries only from a map you hold. Values given to
// the map with SetAdopted are owned the same way.
#pragma once

#include <Python.h>

#include "common/binding.h"
#include "common/pyref.h"
#include "common/types.h"

namespace zorezive::recencymap_api {

inline constexpr char kModuleName[] = "zorezive.recencymap";

struct CRecencyMapItem {
  PyObject_HEAD
  PyObject* key;
  PyObject* val;
  PyObject* next;  // entry toward the back (less recently used), or None
  PyObject* prev;  // entry toward the front, or None
};

struct CRecencyMap;

// Operation table of CRecencyMap, in slot order. Object results are new
// references (nullptr with an exception set on failure); int results are 0,
// or -1 with an exception set, unless said otherwise.
struct CRecencyMapOps {
  PyObject* (*get)(CRecencyMap* self, PyObject* key, PyObject* default_value, int move_to_first);
  int (*Set)(CRecencyMap* self, PyObject* key, PyObject* value, int first);
  PyObject* (*pop)(CRecencyMap* self, PyObject* key, PyObject* default_value);
  int (*Unlink)(CRecencyMap* self, CRecencyMapItem* entry);                    // private
  int (*MoveToFirst)(CRecencyMap* self, CRecencyMapItem* entry, int is_new);   // private
  int (*MoveToLast)(CRecencyMap* self, CRecencyMapItem* entry, int is_new);    // private
  Py_ssize_t (*length)(CRecencyMap* self);
  int (*DbgValidate)(CRecencyMap* self);  // private; always 1
  // Set, taking over the caller's reference to value. When the key is new,
  // the map holds its entries alone and nothing else holds the value, the
  // value (an exact tuple) and the exact tuples in it that nothing else
  // holds leave the collector's lists: the map reports what they hold
  // itself, and reading the value (get, pop, handed-out entries) gives them
  // back to the collector first.
  int (*SetAdopted)(CRecencyMap* self, PyObject* key, PyObject* value, int first);
  // get, the value borrowed and read in place: it is not handed out, so the
  // caller must neither keep it nor give it to anyone (an adopted value stays
  // the map's). nullptr for a missing key, with an error set only on failure.
  PyObject* (*GetInPlace)(CRecencyMap* self, PyObject* key, int move_to_first);
  // Set for a key new to the map; a key already there keeps its value and
  // place. 1 when the key was added, 0 when it was there, -1.
  int (*SetIfAbsent)(CRecencyMap* self, PyObject* key, PyObject* value, int first);
  // SetAdopted for a key new to the map: 1 when added (the value taken over
  // as SetAdopted takes it); 0 when the key was there, with nothing changed
  // and the caller's reference to value still the caller's; -1 (the
  // reference taken, as by SetAdopted).
  int (*SetAdoptedIfAbsent)(CRecencyMap* self, PyObject* key, PyObject* value, int first);
};

struct CRecencyMap {
  PyObject_HEAD
  const CRecencyMapOps* ops;
  PyObject* dict;   // key -> CRecencyMapItem
  PyObject* first;  // most recently used entry, or None
  PyObject* last;   // least recently used entry, or None
};

struct CRecencyMapIter;

struct CRecencyMapIterOps {
  // One step: a new reference, or nullptr (with no exception set at the end).
  PyObject* (*nextimpl)(CRecencyMapIter* self);
};

inline constexpr int kKeyIterKind = 1;
inline constexpr int kValueIterKind = 2;
inline constexpr int kItemIterKind = 3;

struct CRecencyMapIter {
  PyObject_HEAD
  const CRecencyMapIterOps* ops;
  PyObject* odict;  // the map walked
  PyObject* next;   // entry returned by the next step, or None
  int kind;
  int reverse;
};

// The error of a walk along the links that met a loop (see WalkChain): -1.
inline int FailLoopedChain() {
  PyErr_SetString(PyExc_RuntimeError, "the links of the map's entries run in a loop");
  return -1;
}

// A walk along the links of a map's entries. Scripts may rewrite the links,
// so they need not end: a walk that goes further than the map has entries
// (allowing one on its way out of the index and not yet out of the chain)
// has met a loop, and fails rather than go round it for ever. fn(entry)
// answers 1 to go on, 0 to stop, or -1 with an error set; it may change the
// map, as each entry is held while fn runs. The walk answers 1 when it
// reached the end, 0 when fn stopped it, or -1.
template <class Fn>
int WalkChain(CRecencyMap* map, bool from_back, Fn fn) {
  vorn::PyRef node = vorn::PyRef::Borrow(from_back ? map->last : map->first);
  for (Py_ssize_t steps = 0; node.get() != Py_None; ++steps) {
    if (steps > PyDict_GET_SIZE(map->dict)) return FailLoopedChain();
    CRecencyMapItem* const entry = vorn::As<CRecencyMapItem>(node.get());
    const int status = fn(entry);
    if (status <= 0) return status;
    node = vorn::PyRef::Borrow(from_back ? entry->prev : entry->next);
  }
  return 1;
}

// Filled by Bind() (new references kept for the life of the process).
inline PyTypeObject* CRecencyMapType = nullptr;
inline const CRecencyMapOps* CRecencyMapTable = nullptr;
inline PyTypeObject* CRecencyMapItemType = nullptr;
inline PyTypeObject* CRecencyMapIterType = nullptr;
inline const CRecencyMapIterOps* CRecencyMapIterTable = nullptr;

// Imports zorezive.recencymap and binds the three classes by name with their
// sizes and tables, stopping at the first failure. Returns 0, or -1 with the
// binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  const bool ok =
      vorn::binding::KeepType(CRecencyMapItemType, importer.Type("_CRecencyMapItem", sizeof(CRecencyMapItem))) &&
      vorn::binding::KeepType(CRecencyMapIterType,
                importer.TypeWithTable("_CRecencyMapIter", sizeof(CRecencyMapIter), CRecencyMapIterTable)) &&
      vorn::binding::KeepType(CRecencyMapType, importer.TypeWithTable("CRecencyMap", sizeof(CRecencyMap), CRecencyMapTable));
  return ok ? 0 : -1;
}

}  // namespace zorezive::recencymap_api
