// Finished records left to reference counting.
//
// The cache keeps up to kMaxInfoCount records, each made during a scan: left
// tracked, every one of them is promoted to the oldest generation, which
// brings the next full collection nearer, and each full collection walks
// them all. A finished record whose fields are all inert (text, bytes,
// numbers, interned locations, untracked keys and frozen sets) or maps the
// collector does not track (dicts of such entries, which take themselves
// back into the collector when given anything else) can be part of no
// reference cycle, so it is untracked. A script may still give such a
// record, or one of its maps, something that leads back to it; so before
// each full collection every record left out is looked at again and taken
// back into the collector where it no longer qualifies. Until then a young
// collection sees what the record holds as held from outside, as it sees
// whatever older objects hold.
#include <Python.h>

#include <unordered_set>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

using Record = NestRecordObject;

// The records left out, for the check before a full collection (kept for
// the life of the process).
std::unordered_set<PyObject*>& LeftOut() {
  static auto* const records = new std::unordered_set<PyObject*>();
  return *records;
}

bool FieldQualifies(PyObject* field) {
  return !field || IsInert(field) || (PyDict_CheckExact(field) && !PyObject_GC_IsTracked(field));
}

bool Qualifies(const Record* r) {
  for (PyObject* field : {r->key, r->loc, r->for_scope, r->disk_mtime, r->scanned_loc, r->scanned_scope,
                          r->type_equivs, r->_domains, r->inst_type_equivs, r->_inst_domains,
                          r->specialized_cls_name, r->scope_seen_dict, r->_serialized_data, r->_merged_info_list,
                          r->scope_ibytes, r->merged_keys, r->import_all_set}) {
    if (!FieldQualifies(field)) return false;
  }
  return true;
}

// Takes back into the collector every record left out that no longer
// qualifies (or every one, once the module's state is gone).
void RecheckLeftOut() {
  auto& records = LeftOut();
  for (auto it = records.begin(); it != records.end();) {
    if (!gState || !Qualifies(vorn::As<Record>(*it))) {
      PyObject_GC_Track(*it);
      it = records.erase(it);
    } else {
      ++it;
    }
  }
}

constexpr vorn::Params kHookParams{"_RecordsBeforeCollection", {"phase", "info"}};

// A collector callback: before a full collection, the records left out are
// checked again.
PyObject* PyRecordsBeforeCollection(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kHookParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (LeftOut().empty() || !PyUnicode_Check(a[0]) || PyUnicode_CompareWithASCIIString(a[0], "start") != 0 ||
      !PyDict_Check(a[1])) {
    Py_RETURN_NONE;
  }
  PyObject* const generation = PyDict_GetItemString(a[1], "generation");  // borrowed
  if (generation && PyLong_Check(generation) && PyLong_AsLong(generation) == 2) RecheckLeftOut();
  PyErr_Clear();
  Py_RETURN_NONE;
}

PyMethodDef kHookRow =
    vorn::Method<&PyRecordsBeforeCollection>(kHookParams, "Checks the records left out of the collector again.");

}  // namespace

void LeaveToReferenceCounting(NestRecordObject* record) {
  PyObject* const obj = AsObject(record);
  if (!Py_IS_TYPE(obj, vorn::AsType(gState->record_class)) || !PyObject_GC_IsTracked(obj) || !Qualifies(record)) {
    return;
  }
  LeftOut().insert(obj);
  PyObject_GC_UnTrack(obj);
}

void ForgetLeftOut(PyObject* record) {
  if (!PyObject_GC_IsTracked(record)) LeftOut().erase(record);
}

int AddCollectorCallback() {
  const PyRef gc = PyRef::Steal(PyImport_ImportModule("gc"));
  const PyRef callbacks = gc ? PyRef::Steal(PyObject_GetAttrString(gc.get(), "callbacks")) : PyRef();
  const PyRef hook = callbacks ? PyRef::Steal(PyCFunction_NewEx(&kHookRow, nullptr, nullptr)) : PyRef();
  if (!hook) return -1;
  if (!PyList_Check(callbacks.get())) {
    vorn::RaiseExpected("list", callbacks.get());
    return -1;
  }
  return PyList_Append(callbacks.get(), hook.get());
}

}  // namespace zorezive::nestrecord
