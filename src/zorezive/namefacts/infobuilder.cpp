// CInfoBytesBuilder: the set, from-import and argument records that other
// modules build through the one shared builder gInfoBytesBuilder.
#include <Python.h>

#include <string>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/override.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

using api::InfoBytesBuilderOps;
using Self = InfoBytesBuilderObject;

vorn::Overridable gSetInfo{"SetInfo"};
vorn::Overridable gFromImportInfo{"FromImportInfo"};

PyObject* AsObject(Self* self) { return reinterpret_cast<PyObject*>(self); }

PyTypeObject* NativeClass() { return vorn::AsType(gState->info_bytes_builder_class); }

PyObject* NativeSetInfo(Py_ssize_t index) { return PyBytes_FromFormat(":n%zd", index); }

PyObject* NativeFromImportInfo(PyObject* from_name, PyObject* import_name) {
  Utf8Text module, name;
  if (!GetUtf8Text(from_name, &module) || !GetUtf8Text(import_name, &name)) return nullptr;
  if (!module.data || !name.data) {
    PyErr_SetString(PyExc_TypeError, "can't concat NoneType to bytes");
    return nullptr;
  }
  std::string out(":f");
  out.append(module.view()).append(" ").append(name.view());
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// ---- the operation table: a script subclass's override, else the builder's own ----

PyObject* SetInfoOp(Self* self, Py_ssize_t index) {
  PyRef override;
  if (!gSetInfo.Find(AsObject(self), NativeClass(), override)) return nullptr;
  if (!override) return NativeSetInfo(index);
  const PyRef arg = PyRef::Steal(PyLong_FromSsize_t(index));
  return arg ? PyObject_CallOneArg(override.get(), arg.get()) : nullptr;
}

PyObject* FromImportInfoOp(Self* self, PyObject* from_name, PyObject* import_name) {
  PyRef override;
  if (!gFromImportInfo.Find(AsObject(self), NativeClass(), override)) return nullptr;
  if (!override) return NativeFromImportInfo(from_name, import_name);
  return PyObject_CallFunctionObjArgs(override.get(), from_name, import_name, nullptr);
}

const InfoBytesBuilderOps kOps{vorn::Guard<&SetInfoOp>, vorn::Guard<&FromImportInfoOp>};

// ---- script-visible side ----

constexpr vorn::Params kSetInfoParams{"SetInfo", {"index"}};
constexpr vorn::Params kFromImportInfoParams{"FromImportInfo", {"from_name", "import_name"}};
constexpr vorn::Params kArgInfoParams{"ArgInfo", {"index"}};

// The one index argument of SetInfo and ArgInfo.
template <const auto& Params>
bool IndexArg(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t* index) {
  PyObject* arg[1];
  if (!Params.Unpack(args, nargs, kwnames, arg)) return false;
  *index = vorn::AsSsize(arg[0]);
  return !(*index == -1 && PyErr_Occurred());
}

PyObject* PySetInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Py_ssize_t index;
  return IndexArg<kSetInfoParams>(args, nargs, kwnames, &index) ? NativeSetInfo(index) : nullptr;
}

PyObject* PyFromImportInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  return kFromImportInfoParams.Unpack(args, nargs, kwnames, arg) ? NativeFromImportInfo(arg[0], arg[1]) : nullptr;
}

PyObject* PyArgInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Py_ssize_t index;
  return IndexArg<kArgInfoParams>(args, nargs, kwnames, &index) ? BuildArgInfo(index, Py_None) : nullptr;
}

PyObject* NewFromClass(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "CInfoBytesBuilder() takes no arguments");
    return nullptr;
  }
  PyObject* const obj = type->tp_alloc(type, 0);
  if (obj) vorn::As<Self>(obj)->ops = &kOps;
  return obj;
}

// The rows SetInfo and FromImportInfo are also what a subclass that does
// not override them finds.
PyMethodDef kMethods[] = {
    vorn::Method<&PySetInfo>(kSetInfoParams, "The set record ':n' of the logical line index."),
    vorn::Method<&PyFromImportInfo>(kFromImportInfoParams,
                                    "The from-import record ':f', the module, one blank and the imported name."),
    vorn::Method<&PyArgInfo>(kArgInfoParams, "The argument record ':a' of parameter index."), vorn::kMethodsEnd};

// Instances hold no objects (only the operation table), so the class is not
// in the collector; a script subclass with a __dict__ is, as every such class.
PyType_Slot kSlots[] = {{Py_tp_new, vorn::SlotFn<&NewFromClass>},
                        {Py_tp_dealloc, reinterpret_cast<void*>(vorn::DeallocPlainHeapObject)},
                        {Py_tp_methods, kMethods},
                        vorn::DocSlot("CInfoBytesBuilder",
                                      "Builds set, from-import and argument records. Every module uses the one\n"
                                      "instance gInfoBytesBuilder."),
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.namefacts.CInfoBytesBuilder",
                  .basicsize = sizeof(Self),
                  .flags = vorn::kTypeFlags,
                  .slots = kSlots};

}  // namespace

int AddInfoBytesBuilderClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  if (!type) return -1;
  gState->info_bytes_builder_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kOps);
}

int PublishInfoBytesBuilder(PyObject* module) {
  PyObject* const builder = PyObject_CallNoArgs(gState->info_bytes_builder_class.get());
  if (!builder) return -1;
  // Importers read the builder through the exported variable, which owns it
  // for the life of the process, as the other constants' values.
  gInfoBytesBuilder = vorn::As<Self>(builder);
  return vorn::AddObject(module, "gInfoBytesBuilder", vorn::NewRef(builder));
}

}  // namespace zorezive::namefacts
