// Drives a CRecencyMap through its operation table, as a queue does: adds at
// the back, reads without moving, pops the front.
#include "common/module.h"
#include "zorezive/recencymap/recencymap_api.h"

namespace {

namespace api = zorezive::recencymap_api;
using vorn::PyRef;

api::CRecencyMap* AsMap(PyObject* obj) { return reinterpret_cast<api::CRecencyMap*>(obj); }

// queue_cycle(map, keys) -> (front values read without moving, popped, length)
PyObject* QueueCycle(PyObject*, PyObject* args) {
  PyObject *obj, *keys;
  if (!PyArg_ParseTuple(args, "O!O!", api::CRecencyMapType, &obj, &PyTuple_Type, &keys)) return nullptr;
  api::CRecencyMap* const map = AsMap(obj);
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

PyMethodDef kMethods[] = {{"queue_cycle", QueueCycle, METH_VARARGS, nullptr},
                          {"walk", Walk, METH_O, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

int ExecProbe(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{"vorntest.recencyprobe", "recencyprobe", ExecProbe};

}  // namespace

PyMODINIT_FUNC PyInit_recencyprobe() { return vorn::DefineModule<gInfo>("recencymap binding probe.", kMethods); }
