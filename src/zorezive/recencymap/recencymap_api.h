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
