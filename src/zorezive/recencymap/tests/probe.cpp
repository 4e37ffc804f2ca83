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

// set_adopted(map, key, record, keep) -> what is kept, or None: stores
// ((record, "needs"), "deps") under key with the map's SetAdopted, as the
// record cache stores a merged record; keep "pair" or "entry" holds that
// tuple back for the caller.
constexpr vorn::Params kSetAdoptedParams{"set_adopted", {"map", "key", "record", "keep"}};

PyObject* SetAdopted(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[4] = {};
  if (!kSetAdoptedParams.UnpackPositional(args, nargs, arg) ||
      !vorn::CheckExactArg(arg[0], api::CRecencyMapType, false)) {
    return nullptr;
  }
  PyRef pair = PyRef::Steal(Py_BuildValue("(Os)", arg[2], "needs"));
  PyRef entry = pair ? PyRef::Steal(Py_BuildValue("(Os)", pair.get(), "deps")) : PyRef();
  if (!entry) return nullptr;
  const bool keep_pair = PyUnicode_Check(arg[3]) && PyUnicode_CompareWithASCIIString(arg[3], "pair") == 0;
  const bool keep_entry = PyUnicode_Check(arg[3]) && PyUnicode_CompareWithASCIIString(arg[3], "entry") == 0;
  PyRef kept = keep_pair ? std::move(pair) : keep_entry ? PyRef::Borrow(entry.get()) : PyRef::Borrow(Py_None);
  pair = PyRef();
  if (api::CRecencyMapTable->SetAdopted(vorn::As<api::CRecencyMap>(arg[0]), arg[1], entry.release(), 1) < 0) {
    return nullptr;
  }
  return kept.release();
}

// set_if_absent(map, key, value, first, adopt) -> (the op's answer, the
// references to what was offered that are the probe's after the call): with
// adopt, ((value, "needs"), "deps") offered to SetAdoptedIfAbsent, else value
// to SetIfAbsent. After a 0 the probe still owns the offered tuple (1).
constexpr vorn::Params kSetIfAbsentParams{"set_if_absent", {"map", "key", "value", "first", "adopt"}};

PyObject* SetIfAbsent(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[5] = {};
  if (!kSetIfAbsentParams.UnpackPositional(args, nargs, arg) ||
      !vorn::CheckExactArg(arg[0], api::CRecencyMapType, false)) {
    return nullptr;
  }
  api::CRecencyMap* const map = vorn::As<api::CRecencyMap>(arg[0]);
  const int first = PyObject_IsTrue(arg[3]);
  const int adopt = first < 0 ? -1 : PyObject_IsTrue(arg[4]);
  if (adopt < 0) return nullptr;
  if (!adopt) {
    const int added = api::CRecencyMapTable->SetIfAbsent(map, arg[1], arg[2], first);
    return added < 0 ? nullptr : Py_BuildValue("(in)", added, Py_ssize_t{0});
  }
  PyRef pair = PyRef::Steal(Py_BuildValue("(Os)", arg[2], "needs"));
  PyObject* const entry = pair ? Py_BuildValue("(Os)", pair.get(), "deps") : nullptr;
  if (!entry) return nullptr;
  pair = PyRef();  // held by the entry alone
  const int added = api::CRecencyMapTable->SetAdoptedIfAbsent(map, arg[1], entry, first);
  if (added != 0) return added < 0 ? nullptr : Py_BuildValue("(in)", added, Py_ssize_t{0});
  const PyRef left = PyRef::Steal(entry);  // still ours: the key was there
  return Py_BuildValue("(in)", added, Py_REFCNT(left.get()));
}

// in_place(map, key) -> whether the key is there, read in place (GetInPlace,
// moved to the front); the value stays where it is.
constexpr vorn::Params kInPlaceParams{"in_place", {"map", "key"}};

PyObject* InPlace(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[2] = {};
  if (!kInPlaceParams.UnpackPositional(args, nargs, arg) || !vorn::CheckExactArg(arg[0], api::CRecencyMapType, false)) {
    return nullptr;
  }
  PyObject* const value = api::CRecencyMapTable->GetInPlace(vorn::As<api::CRecencyMap>(arg[0]), arg[1], 1);
  if (!value && PyErr_Occurred()) return nullptr;
  return PyBool_FromLong(value != nullptr);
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
                          vorn::MethodO<&Walk>(kWalkParams, nullptr), vorn::Method<&SetAdopted>(kSetAdoptedParams, nullptr),
                          vorn::Method<&InPlace>(kInPlaceParams, nullptr),
                          vorn::Method<&SetIfAbsent>(kSetIfAbsentParams, nullptr),
                          vorn::Method<&Tracked>(kTrackedParams, nullptr), vorn::kMethodsEnd};

int ExecProbe(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.recencyprobe", .short_name = "recencyprobe", .exec = ExecProbe};

}  // namespace

PyMODINIT_FUNC PyInit_recencyprobe() { return vorn::DefineModule<gInfo>("recencymap binding probe.", kMethods); }
