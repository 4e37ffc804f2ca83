// Drives a CRecencyMap through its operation table, as a queue does: adds at
// the back, reads without moving, pops the front.
#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/recencymap/recencymap_api.h"

namespace {

namespace api = zorezive::recencymap_api;
using vorn::PyRef;

api::CRecencyMap* AsMap(PyObject* obj) { return reinterpret_cast<api::CRecencyMap*>(obj); }

// queue_cycle(map, keys) -> (front values read without moving, popped, length)
PyObject* QueueCycle(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vorn::CheckPositional("queue_cycle", nargs, nullptr, 2, 2) ||
      !vorn::CheckExactArg(args[0], api::CRecencyMapType, false) ||
      !vorn::CheckExactArg(args[1], &PyTuple_Type, false)) {
    return nullptr;
  }
  api::CRecencyMap* const map = AsMap(args[0]);
  PyObject* const keys = args[1];
  const api::CRecencyMapOps* ops = api::CRecencyMapTable;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(keys); ++i) {
    if (ops->Set(map, PyTuple_GET_ITEM(keys, i), PyTuple_GET_ITEM(keys, i), 0) < 0) return nullptr;
  }
  PyObject* const first_key = reinterpret_cast<api::CRecencyMapItem*>(map->first)->key;
  const PyRef peeked = PyRef::Steal(ops->get(map, first_key, Py_None, 0));
  const PyRef popped = PyRef::Steal(ops->pop(map, first_key, Py_None));
  if (!peeked || !popped) return nullptr;
  return Py_BuildValue("(OOn)", peeked.get(), popped.get(), ops->length(map));
}

// walk(map) -> keys through the iterator's own table
PyObject* Walk(PyObject*, PyObject* obj) {
  const PyRef it = PyRef::Steal(PyObject_GetIter(obj));
  if (!it) return nullptr;
  if (Py_TYPE(it.get()) != api::CRecencyMapIterType) return PyErr_Format(PyExc_TypeError, "not a map iterator");
  auto* const iter = reinterpret_cast<api::CRecencyMapIter*>(it.get());
  PyRef keys = PyRef::Steal(PyList_New(0));
  if (!keys) return nullptr;
  while (PyObject* const key = api::CRecencyMapIterTable->nextimpl(iter)) {
    const int failed = PyList_Append(keys.get(), key);
    Py_DECREF(key);
    if (failed < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : keys.release();
}

PyMethodDef kMethods[] = {vorn::Method<&QueueCycle>("queue_cycle", nullptr), vorn::MethodO<&Walk>("walk", nullptr),
                          vorn::kMethodsEnd};

int ExecProbe(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.recencyprobe", .short_name = "recencyprobe", .exec = ExecProbe};

}  // namespace

PyMODINIT_FUNC PyInit_recencyprobe() { return vorn::DefineModule<gInfo>("recencymap binding probe.", kMethods); }
