// A throwaway importer: each function binds one entry the way a module's
// set-up would, so that tests can see every binding failure.
#include "common/binding.h"
#include "common/module.h"
#include "exporter_api.h"

namespace {

using vorn::binding::Importer;

// bind_function(module, name, type_text) -> Add(20, 22) when bound
PyObject* BindFunction(PyObject*, PyObject* args) {
  const char *module, *name, *type_text;
  if (!PyArg_ParseTuple(args, "sss", &module, &name, &type_text)) return nullptr;
  Importer importer(module);
  exporter_api::AddFn* add = nullptr;
  if (!importer.Function(name, type_text, add)) return nullptr;
  return PyLong_FromLong(add(20, 22));
}

// bind_constant(module, name, type_text) -> the constant's current value
PyObject* BindConstant(PyObject*, PyObject* args) {
  const char *module, *name, *type_text;
  if (!PyArg_ParseTuple(args, "sss", &module, &name, &type_text)) return nullptr;
  Importer importer(module);
  PyObject** variable = nullptr;
  if (!importer.Constant(name, type_text, variable)) return nullptr;
  Py_INCREF(*variable);
  return *variable;
}

// bind_type(module, name, size_delta) -> the class, checked against its own
// size plus size_delta
PyObject* BindType(PyObject*, PyObject* args) {
  const char *module, *name;
  Py_ssize_t delta;
  if (!PyArg_ParseTuple(args, "ssn", &module, &name, &delta)) return nullptr;
  Importer importer(module);
  return reinterpret_cast<PyObject*>(importer.Type(name, sizeof(exporter_api::Thing) + delta));
}

// bind_optable(module, name, value) -> Twice() of a fresh instance holding value
PyObject* BindOpTable(PyObject*, PyObject* args) {
  const char *module, *name;
  long value;
  if (!PyArg_ParseTuple(args, "ssl", &module, &name, &value)) return nullptr;
  Importer importer(module);
  const exporter_api::ThingOps* ops = nullptr;
  const vorn::PyRef type = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(
      importer.TypeWithTable(name, sizeof(exporter_api::Thing), ops)));
  if (!type) return nullptr;
  const vorn::PyRef obj = vorn::PyRef::Steal(PyObject_CallNoArgs(type.get()));
  if (!obj) return nullptr;
  auto* thing = reinterpret_cast<exporter_api::Thing*>(obj.get());
  thing->value = value;
  return PyLong_FromLong(ops->Twice(thing));
}

int gExecCalls = 0;

PyObject* ExecCalls(PyObject*, PyObject*) { return PyLong_FromLong(gExecCalls); }

PyMethodDef kMethods[] = {
    {"bind_function", BindFunction, METH_VARARGS, nullptr},
    {"bind_constant", BindConstant, METH_VARARGS, nullptr},
    {"bind_type", BindType, METH_VARARGS, nullptr},
    {"bind_optable", BindOpTable, METH_VARARGS, nullptr},
    {"exec_calls", ExecCalls, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

int ExecBindProbe(PyObject*) {
  ++gExecCalls;
  return 0;
}

vorn::ModuleInfo gInfo{"vorntest.bindprobe", "bindprobe", ExecBindProbe};

}  // namespace

PyMODINIT_FUNC PyInit_bindprobe() { return vorn::DefineModule<gInfo>("Binding kit test importer.", kMethods); }
