// Drives a CRecencyMap through its operation table, as a queue does: adds at
// the back, reads without moving, pops the front.
#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "zorezive/recencymap/recencymap_api.h"

namespace {

namespace api = zorezive::recencymap_api;
using vorn::PyRef;

// queue_cycle(map, keys) -> (front values read without moving, popped, length)
constexpr vorn::Params kQueueCycleParams{"queue_cycle", {"map", "keys"}};

PyObject* QueueCycle(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[2] = {};
  if (!kQueueCycleParams.UnpackPositional(args, nargs, arg) ||
      !vorn::CheckExactArg(arg[0], api::CRecencyMapType, false) || !vorn::CheckExactArg(arg[1], &PyTuple_Type, false)) {
    return nullptr;
  }
  api::CRecencyMap* const map = vorn::As<api::CRecencyMap>(arg[0]);
  PyObject* const keys = arg[1];
  const api::CRecencyMapOps* ops = api::CRecencyMapTable;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(keys); ++i) {
    if (ops->Set(map, PyTuple_GET_ITEM(keys, i), PyTuple_GET_ITEM(keys, i), 0) < 0) return nullptr;
  }
  PyObject* const first_key = vorn::As<api::CRecencyMapItem>(map->first)->key;
  const PyRef peeked = PyRef::Steal(ops->get(map, first_key, Py_None, 0));
  const PyRef popped = PyRef::Steal(ops->pop(map, first_key, Py_None));
  if (!peeked || !popped) return nullptr;
  return Py_BuildValue("(OOn)", peeked.get(), popped.get(), ops->length(map));
}

// walk(map) -> keys through the iterator's own table
constexpr vorn::Params kWalkParams{"walk", {"map"}};

PyObject* Walk(PyObject*, PyObject* obj) {
  const PyRef it = PyRef::Steal(PyObject_GetIter(obj));
  if (!it) return nullptr;
  if (Py_TYPE(it.get()) != api::CRecencyMapIterType) return PyErr_Format(PyExc_TypeError, "not a map iterator");
  api::CRecencyMapIter* const iter = vorn::As<api::CRecencyMapIter>(it.get());
  PyRef keys = PyRef::Steal(PyList_New(0));
  if (!keys) return nullptr;
  while (PyObject* const key = api::CRecencyMapIterTable->nextimpl(iter)) {
    const int failed = PyList_Append(keys.get(), key);
    Py_DECREF(key);
    if (failed < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : keys.release();
}

// adopt(map, key): the map's AdoptValue, as the owner of a value calls it.
constexpr vorn::Params kAdoptParams{"adopt", {"map", "key"}};

PyObject* Adopt(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[2] = {};
  if (!kAdoptParams.UnpackPositional(args, nargs, arg) || !vorn::CheckExactArg(arg[0], api::CRecencyMapType, false)) {
    return nullptr;
  }
  if (api::CRecencyMapTable->AdoptValue(vorn::As<api::CRecencyMap>(arg[0]), arg[1]) < 0) return nullptr;
  Py_RETURN_NONE;
}

// tracked(map, key) -> (whether the collector tracks the value stored under
// key, whether it tracks the value's first item), read in place: the value
// is not handed out.
constexpr vorn::Params kTrackedParams{"tracked", {"map", "key"}};

PyObject* Tracked(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[2] = {};
  if (!kTrackedParams.UnpackPositional(args, nargs, arg) || !vorn::CheckExactArg(arg[0], api::CRecencyMapType, false)) {
    return nullptr;
  }
  PyObject* const entry = PyDict_GetItemWithError(vorn::As<api::CRecencyMap>(arg[0])->dict, arg[1]);
  if (!entry) return PyErr_Occurred() ? nullptr : PyErr_Format(PyExc_KeyError, "no entry");
  PyObject* const value = vorn::As<api::CRecencyMapItem>(entry)->val;
  PyObject* const first = PyTuple_Check(value) && PyTuple_GET_SIZE(value) > 0 ? PyTuple_GET_ITEM(value, 0) : Py_None;
  return Py_BuildValue("(OO)", PyObject_GC_IsTracked(value) ? Py_True : Py_False,
                       PyObject_GC_IsTracked(first) ? Py_True : Py_False);
}

PyMethodDef kMethods[] = {vorn::Method<&QueueCycle>(kQueueCycleParams, nullptr),
                          vorn::MethodO<&Walk>(kWalkParams, nullptr), vorn::Method<&Adopt>(kAdoptParams, nullptr),
                          vorn::Method<&Tracked>(kTrackedParams, nullptr), vorn::kMethodsEnd};

int ExecProbe(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.recencyprobe", .short_name = "recencyprobe", .exec = ExecProbe};

}  // namespace

PyMODINIT_FUNC PyInit_recencyprobe() { return vorn::DefineModule<gInfo>("recencymap binding probe.", kMethods); }
