// Module functions: the implicit package record, and the record cache's
// changed-dict helper and critical log.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

namespace nf = namefacts_api;

// The info bytes of one package member: a set record with logical index -1,
// then a from-import of the name from the package itself (".").
PyRef PackageMemberInfo(nf::InfoBytesBuilderObject* builder, PyObject* dot, PyObject* name) {
  const PyRef set_info = PyRef::Steal(builder->ops->SetInfo(builder, -1));
  const PyRef import_info = set_info ? PyRef::Steal(builder->ops->FromImportInfo(builder, dot, name)) : PyRef();
  // Both builder calls must succeed before any joining. An empty ref returned here tells the
  // caller's loop to stop.
  if (!import_info) return import_info;
  PyObject* joined = PyBytes_FromFormat("%s;", PyBytes_AsString(set_info.get()));
  // PyBytes_Concat swaps joined for the longer bytes, or on failure drops it and leaves null, so
  // the Steal below is right either way.
  if (joined) PyBytes_Concat(&joined, import_info.get());
  return PyRef::Steal(joined);
}

}  // namespace

// Keeps one set of scope names per location and returns 0 or -1. Adding "f" and then "g" under one
// loc gives {loc: {"f", "g"}}, and adding "f" again changes nothing. RemoveInvalidScans calls it
// for each key it invalidates.
int AddToChangedDict(PyObject* changed_dict, PyObject* loc, PyObject* scope) {
  if (vorn::AssertionsEnabled() && !PyUnicode_Check(scope)) return FailAssertion() ? 0 : -1;
  PyRef names;
  if (PyDict_CheckExact(changed_dict)) {
    // A plain dict's `get` is its lookup: asked without the method call.
    names = PyRef::Borrow(PyDict_GetItemWithError(changed_dict, loc));
    // A null result means either a missing key or a failed lookup, and only the error indicator
    // tells them apart.
    if (!names && PyErr_Occurred()) return -1;
    if (!names) names = PyRef::Borrow(Py_None);
  } else {
    // A dict subclass may override get, so it is asked by method. With no default given, a dict's
    // get answers None for a missing key, which the branch above imitates.
    names = PyRef::Steal(PyObject_CallMethod(changed_dict, "get", "O", loc));
    if (!names) return -1;
  }
  if (names.get() == Py_None) {
    names = PyRef::Steal(PySet_New(nullptr));
    // The new set is stored while still empty. The dict and names then share one object, so the
    // PySet_Add at the end shows up in the dict.
    if (!names || PyObject_SetItem(changed_dict, loc, names.get()) < 0) return -1;
  } else if (!PySet_Check(names.get())) {
    vorn::RaiseExpected("set", names.get());
    return -1;
  }
  return PySet_Add(names.get(), scope);
}

// With args null or empty, msg is printed as it stands, so a lone "100%" is not taken for a
// format. Otherwise the % operator fills it in, and a failure there returns -1 with nothing
// printed.
int CriticalLog(PyObject* msg, PyObject* args) {
  PyRef text = PyRef::Borrow(msg);
  if (args && PyTuple_GET_SIZE(args) > 0) text = PyRef::Steal(PyNumber_Remainder(msg, args));
  return text ? PrintLine(text.get()) : -1;
}

namespace {

// ---- the script face ----

constexpr vorn::Params kImplicitParams{"CreateImplicitPackageInfo", {"init_loc", "name_list"}};

PyObject* PyCreateImplicitPackageInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kImplicitParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  nf::InfoBytesBuilderObject* const builder = *nf::gInfoBytesBuilder;
  const PyRef dot = PyRef::Steal(PyUnicode_FromString("."));
  if (!dot) return nullptr;
  const PyRef dir_scope = PyRef::Steal(PyUnicode_FromString("<dir>"));
  const PyRef key =
      dir_scope ? PyRef::Steal(NewKey(a[0], *nf::kModuleScopeName, Py_None, a[0], dir_scope.get())) : PyRef();
  const PyRef mtime = key ? PyRef::Steal(PyFloat_FromDouble(api::kFileModifiedInMemoryMtime)) : PyRef();
  // Each step above runs only if the one before it succeeded, so this one test covers dir_scope,
  // key and mtime.
  if (!mtime) return nullptr;
  PyRef record =
      PyRef::Steal(AsObject(NewRecord(key.get(), gState->empty_bytes.get(), mtime.get(), false, false)));
  if (!record) return nullptr;
  NestRecordObject* const r = vorn::As<NestRecordObject>(record.get());
  const PyRef iter = PyRef::Steal(PyObject_GetIter(a[1]));
  if (!iter) return nullptr;
  // PyIter_Next returns null both at the end and on an error, so the loop stops alike for both and
  // the PyErr_Occurred check after it decides.
  while (const PyRef name = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef text = AsText(name.get());
    const PyRef info = text ? PackageMemberInfo(builder, dot.get(), name.get()) : PyRef();
    // A name listed twice keeps one entry, the later info replacing the earlier.
    if (!info || PyDict_SetItem(r->type_equivs, text.get(), info.get()) < 0) return nullptr;
  }
  // FinishedBuilding runs only once type_equivs holds every name. On failure the record is
  // released with its ref.
  if (PyErr_Occurred() || FinishedBuilding(r) < 0) return nullptr;
  return record.release();
}

constexpr vorn::Params kChangedParams{"_AddToChangedDict", {"changed_dict", "loc", "scope_name"}};

PyObject* PyAddToChangedDict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kChangedParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (!vorn::CheckNamedArg(a[0], &PyDict_Type, "changed_dict", false)) return nullptr;
  if (AddToChangedDict(a[0], a[1], a[2]) < 0) return nullptr;
  Py_RETURN_NONE;
}

constexpr vorn::Params kCriticalLogParams{"CriticalLog", {"msg", "*args"}, 1};

PyObject* PyCriticalLog(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // msg may come by its name when nothing else is given.
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* const name = PyTuple_GET_ITEM(kwnames, k);
    if (PyUnicode_CompareWithASCIIString(name, "msg") != 0) {
      PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%U'", kCriticalLogParams.fname,
                   name);
      return nullptr;
    }
  }
  if (nkw > 0) {
    if (nargs > 0) {
      PyErr_SetString(PyExc_TypeError, "CriticalLog() takes msg and positional arguments only");
      return nullptr;
    }
    // Keyword values follow the positional ones in args, so with nargs 0 the value of msg is
    // args[0]. It is printed without formatting.
    return NoneOr(PrintLine(args[0]));
  }
  PyObject* named[2];
  if (!kCriticalLogParams.UnpackPositional(args, nargs, named)) return nullptr;
  PyRef rest;
  // For ("%s: %d", "a", 3) nargs is 3 and rest becomes ("a", 3). With msg alone rest stays null,
  // and CriticalLog skips the formatting.
  if (nargs > 1) {
    rest = PyRef::Steal(PyTuple_New(nargs - 1));
    if (!rest) return nullptr;
    // PyTuple_SET_ITEM steals a reference while args are only borrowed, hence the NewRef.
    for (Py_ssize_t i = 1; i < nargs; ++i) PyTuple_SET_ITEM(rest.get(), i - 1, vorn::NewRef(args[i]));
  }
  return NoneOr(CriticalLog(named[0], rest.get()));
}

}  // namespace

// New rows go before kMethodsEnd, which marks where the table stops.
const PyMethodDef kPackageRows[] = {
    vorn::Method<&PyCreateImplicitPackageInfo>(kImplicitParams,
                                               "The record of a package's implicit names: each module or package of "
                                               "the\npackage, imported from the package itself."),
    vorn::Method<&PyAddToChangedDict>(kChangedParams, "Add a changed scope."),
    vorn::Method<&PyCriticalLog>(kCriticalLogParams, "Report a severe inconsistency."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord
