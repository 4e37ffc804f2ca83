// A throwaway importer: binds zorezive.namefacts through its public header
// and lets tests read the exported constants and call the native entries and
// the inline operations the way another analysis module does.
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/module.h"
#include "common/pyref.h"
#include "zorezive/namefacts/namefacts_api.h"

namespace {

namespace api = zorezive::namefacts_api;
using vorn::PyRef;

// ---- constants ----

template <class T>
PyObject* ConstantValue(T* variable) {
  if constexpr (std::is_same_v<T, PyObject*>) {
    return vorn::NewRef(*variable);
  } else if constexpr (std::is_integral_v<T>) {
    return PyLong_FromSsize_t(*variable);
  } else {
    // A typed object pointer; null until the object exists.
    return vorn::NewRefOrNone(reinterpret_cast<PyObject*>(*variable));  // up-cast of an object struct
  }
}

// constants() -> {name: value} of every exported constant, read through the
// bound addresses, in the header's order.
PyObject* Constants(PyObject*, PyObject*) {
  PyRef out = PyRef::Steal(PyDict_New());
  if (!out) return nullptr;
#define PROBE_CONSTANT_Constant(cname, ename)                                                 \
  {                                                                                           \
    const PyRef value = PyRef::Steal(ConstantValue(api::cname));                              \
    if (!value || PyDict_SetItemString(out.get(), ename, value.get()) < 0) return nullptr;   \
  }
#define PROBE_CONSTANT_Function(cname, ename)
#define PROBE_CONSTANT_(kind, cname, ename, ctype, text) PROBE_CONSTANT_##kind(cname, ename)
  ZOREZIVE_NAMEFACTS_ENTRIES(PROBE_CONSTANT_)
  return out.release();
}

// ---- native calls ----

PyObject* gNullArg = nullptr;  // probe.NULL_ARG: passes nullptr for an optional object

// One Python argument as a native parameter.
template <class T>
bool FromPython(PyObject* value, T* out) {
  if constexpr (std::is_same_v<T, PyObject*>) {
    *out = value == gNullArg ? nullptr : value;
    return true;
  } else if constexpr (std::is_same_v<T, int>) {
    *out = PyObject_IsTrue(value);
    return *out >= 0;
  } else {
    *out = PyLong_AsSsize_t(value);
    return !(*out == -1 && PyErr_Occurred());
  }
}

// The native result as Python sees it through the probe: objects as they
// are, numbers as integers. An exception must come with the failure value
// (nullptr, -2) and the failure value with an exception.
template <class R>
PyObject* ToPython(R result) {
  if constexpr (std::is_pointer_v<R>) {
    if (!result && !PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "null result without an exception");
    }
    return reinterpret_cast<PyObject*>(result);
  } else {
    if (PyErr_Occurred()) {
      if (result == -2) return nullptr;
      PyObject *type, *value, *tb;
      PyErr_Fetch(&type, &value, &tb);
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(tb);
      return PyErr_Format(PyExc_SystemError, "exception set with result %zd", static_cast<Py_ssize_t>(result));
    }
    if (result == -2) return PyErr_Format(PyExc_SystemError, "result -2 without an exception");
    return PyLong_FromSsize_t(result);
  }
}

template <class R, class... A, std::size_t... I>
PyObject* InvokeWith(R (*fn)(A...), PyObject* args, std::index_sequence<I...>) {
  std::tuple<A...> native;
  if (!(FromPython(PyTuple_GET_ITEM(args, I + 1), &std::get<I>(native)) && ...)) return nullptr;
  return ToPython(fn(std::get<I>(native)...));
}

template <class R, class... A>
PyObject* Invoke(R (*fn)(A...), const char* name, PyObject* args) {
  if (PyTuple_GET_SIZE(args) != static_cast<Py_ssize_t>(sizeof...(A)) + 1) {
    return PyErr_Format(PyExc_TypeError, "%s takes %zu native arguments", name, sizeof...(A));
  }
  return InvokeWith(fn, args, std::index_sequence_for<A...>{});
}

// call(name, *args): the native entry `name` with the arguments converted
// to its parameter types (objects as given, sizes from integers, flags from
// truth values).
PyObject* Call(PyObject*, PyObject* args) {
  if (PyTuple_GET_SIZE(args) < 1 || !PyUnicode_Check(PyTuple_GET_ITEM(args, 0))) {
    return PyErr_Format(PyExc_TypeError, "call(name, *args)");
  }
  const char* const name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 0));
  if (!name) return nullptr;
  const std::string_view wanted(name);
#define PROBE_CALL_Function(cname, ename) \
  if (wanted == ename) return Invoke(api::cname, ename, args);
#define PROBE_CALL_Constant(cname, ename)
#define PROBE_CALL_(kind, cname, ename, ctype, text) PROBE_CALL_##kind(cname, ename)
  ZOREZIVE_NAMEFACTS_ENTRIES(PROBE_CALL_)
  return PyErr_Format(PyExc_KeyError, "no native function %s", name);
}

// ---- the info-bytes builder's table ----

// builder_op(name, builder, *args): the CInfoBytesBuilder table's operation
// `name` called on builder, as other modules call it on gInfoBytesBuilder.
PyObject* BuilderOp(PyObject*, PyObject* args) {
  const char* name;
  PyObject* builder;
  PyObject* first;
  PyObject* second = nullptr;
  if (!PyArg_ParseTuple(args, "sO!O|O", &name, api::InfoBytesBuilderClass, &builder, &first, &second)) return nullptr;
  auto* const self = reinterpret_cast<api::InfoBytesBuilderObject*>(builder);
  const std::string_view wanted(name);
  if (wanted == "SetInfo") {
    const Py_ssize_t index = PyLong_AsSsize_t(first);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    return ToPython(api::InfoBytesBuilderTable->SetInfo(self, index));
  }
  if (wanted == "FromImportInfo" && second) return ToPython(api::InfoBytesBuilderTable->FromImportInfo(self, first, second));
  return PyErr_Format(PyExc_KeyError, "no table operation %s", name);
}

// bound_classes() -> (CDefInfo, CArgTextInfo, CInfoBytesBuilder) as Bind() bound them.
PyObject* BoundClasses(PyObject*, PyObject*) {
  return PyTuple_Pack(3, reinterpret_cast<PyObject*>(api::DefInfoClass),
                      reinterpret_cast<PyObject*>(api::ArgTextInfoClass),
                      reinterpret_cast<PyObject*>(api::InfoBytesBuilderClass));
}

// ---- inline operations ----

PyObject* GetInfoBytesKind(PyObject*, PyObject* b) {
  if (!PyBytes_Check(b)) return PyErr_Format(PyExc_TypeError, "bytes expected");
  return PyLong_FromLong(api::GetInfoBytesKind(PyBytes_AS_STRING(b)));
}

PyObject* IsDefKind(PyObject*, PyObject* kind) {
  const long k = PyLong_AsLong(kind);
  if (k == -1 && PyErr_Occurred()) return nullptr;
  return PyBool_FromLong(api::IsDefKind(static_cast<signed char>(k)));
}

PyObject* IsTopLevelModuleScope(PyObject*, PyObject* name) {
  return ToPython(api::IsTopLevelModuleScope(name));
}

// ---- the location cache, through its bound class and table ----

api::LocationCacheObject* AsLocationCache(PyObject* obj) {
  if (PyObject_TypeCheck(obj, api::LocationCacheType)) return vorn::As<api::LocationCacheObject>(obj);
  PyErr_SetString(PyExc_TypeError, "expected a CLocationCache");
  return nullptr;
}

// loc_cache_builtin_loc(cache): the inline GetBuiltinLoc.
PyObject* LocCacheBuiltinLoc(PyObject*, PyObject* obj) {
  api::LocationCacheObject* const cache = AsLocationCache(obj);
  return cache ? api::GetBuiltinLoc(cache) : nullptr;
}

// loc_cache_is_typing_loc(cache, loc), loc_cache_major(cache),
// loc_cache_destroy(cache): table slots 8, 14 and 0.
PyObject* LocCacheIsTypingLoc(PyObject*, PyObject* args) {
  PyObject* obj = nullptr;
  PyObject* loc = nullptr;
  if (!PyArg_ParseTuple(args, "OO", &obj, &loc)) return nullptr;
  api::LocationCacheObject* const cache = AsLocationCache(obj);
  return cache ? ToPython(cache->ops()->IsTypingLoc(cache, loc)) : nullptr;
}

PyObject* LocCacheMajor(PyObject*, PyObject* obj) {
  api::LocationCacheObject* const cache = AsLocationCache(obj);
  if (!cache) return nullptr;
  const int major = cache->ops()->GetPythonMajorVersion(cache);
  return major == api::kTruthFailed ? nullptr : PyLong_FromLong(major);
}

PyObject* LocCacheDestroy(PyObject*, PyObject* obj) {
  api::LocationCacheObject* const cache = AsLocationCache(obj);
  return cache ? cache->ops()->base.destroy(&cache->base, 0) : nullptr;
}

// clear(obj): the class's tp_clear, as the collector runs it on a cycle.
PyObject* Clear(PyObject*, PyObject* obj) {
  inquiry const clear = Py_TYPE(obj)->tp_clear;
  if (!clear) {
    PyErr_SetString(PyExc_TypeError, "the class has no tp_clear");
    return nullptr;
  }
  if (clear(obj) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kMethods[] = {
    {"clear", Clear, METH_O, nullptr},
    {"loc_cache_builtin_loc", LocCacheBuiltinLoc, METH_O, nullptr},
    {"loc_cache_is_typing_loc", LocCacheIsTypingLoc, METH_VARARGS, nullptr},
    {"loc_cache_major", LocCacheMajor, METH_O, nullptr},
    {"loc_cache_destroy", LocCacheDestroy, METH_O, nullptr},
    {"constants", Constants, METH_NOARGS, nullptr},
    {"call", Call, METH_VARARGS, nullptr},
    {"builder_op", BuilderOp, METH_VARARGS, nullptr},
    {"bound_classes", BoundClasses, METH_NOARGS, nullptr},
    {"get_info_bytes_kind", GetInfoBytesKind, METH_O, nullptr},
    {"is_def_kind", IsDefKind, METH_O, nullptr},
    {"is_top_level_module_scope", IsTopLevelModuleScope, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}};

int ExecProbe(PyObject* module) {
  if (api::Bind() < 0) return -1;
  gNullArg = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  if (!gNullArg) return -1;
  return vorn::AddObject(module, "NULL_ARG", vorn::NewRef(gNullArg));
}

vorn::ModuleInfo gInfo{"vorntest.namefactsprobe", "namefactsprobe", ExecProbe};

}  // namespace

PyMODINIT_FUNC PyInit_namefactsprobe() { return vorn::DefineModule<gInfo>("namefacts probe.", kMethods); }
