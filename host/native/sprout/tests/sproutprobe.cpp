// A throwaway importer: binds zorezive.sprout through its public header the
// way the analysis modules do, derives a native NodeConverter with its own
// operation table, and drives a Parser through the Parser table.
#include "common/binding.h"
#include "common/module.h"
#include "sprout/sprout_api.h"

namespace {

namespace api = zorezive::sprout_api;
using vorn::PyRef;

// ---- a native converter: leaves are the token text (the type for a token
// without text), rules [type, *children] ----

struct NativeOps {
  api::NodeConverterOps base;
};
NativeOps gNativeOps{};

PyObject* NativeConvert(api::NodeConverter*, PyObject*, int type, PyObject* value, PyObject*, PyObject* children) {
  if (!children) return value && value != Py_None ? PyRef::Borrow(value).release() : PyLong_FromLong(type);
  const PyRef head = PyRef::Steal(Py_BuildValue("[i]", type));
  if (!head) return nullptr;
  return PySequence_Concat(head.get(), children);
}

PyObject* NativeNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = api::NodeConverterType->tp_new(type, args, kwargs);
  if (self) reinterpret_cast<api::NodeConverter*>(self)->ops = &gNativeOps.base;
  return self;
}

PyType_Slot kNativeSlots[] = {{Py_tp_new, reinterpret_cast<void*>(NativeNew)}, {0, nullptr}};
PyType_Spec kNativeSpec{"vorntest.sproutprobe.NativeConverter", sizeof(api::NodeConverter), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kNativeSlots};

// ---- driving a parser through its table ----

bool CheckParser(PyObject* obj) {
  if (Py_TYPE(obj) == api::ParserType) return true;
  PyErr_SetString(PyExc_TypeError, "expected a Parser");
  return false;
}

// parse(parser, start, tokens): setup(start), addtoken for each (type, value,
// context) of tokens, finish(); returns (root, [addtoken answers]).
PyObject* Parse(PyObject*, PyObject* args) {
  PyObject *parser, *start, *tokens;
  if (!PyArg_ParseTuple(args, "OOO!", &parser, &start, &PyList_Type, &tokens) || !CheckParser(parser)) {
    return nullptr;
  }
  auto* const self = reinterpret_cast<api::Parser*>(parser);
  const PyRef setup = PyRef::Steal(api::ParserTable->setup(self, start));
  if (!setup) return nullptr;
  const PyRef answers = PyRef::Steal(PyList_New(0));
  if (!answers) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(tokens); ++i) {
    int type;
    PyObject *value, *context;
    if (!PyArg_ParseTuple(PyList_GET_ITEM(tokens, i), "iOO", &type, &value, &context)) return nullptr;
    const int answer = api::ParserTable->addtoken(self, type, value, context);
    if (answer == -2) return nullptr;
    const PyRef answer_obj = PyRef::Steal(PyLong_FromLong(answer));
    if (!answer_obj || PyList_Append(answers.get(), answer_obj.get()) < 0) return nullptr;
  }
  const PyRef root = PyRef::Steal(api::ParserTable->finish(self));
  if (!root) return nullptr;
  return PyTuple_Pack(2, root.get(), answers.get());
}

// fields(parser): the layout's grammar, converter and promotion flag.
PyObject* Fields(PyObject*, PyObject* parser) {
  if (!CheckParser(parser)) return nullptr;
  const auto* const self = reinterpret_cast<const api::Parser*>(parser);
  return Py_BuildValue("(OOi)", self->grammar, self->converter, self->promotesinglechild);
}

// convert(converter, type, value, context, children): the converter's table entry.
PyObject* Convert(PyObject*, PyObject* args) {
  PyObject *converter, *value, *context, *children;
  int type;
  if (!PyArg_ParseTuple(args, "OiOOO", &converter, &type, &value, &context, &children)) return nullptr;
  if (!PyObject_TypeCheck(converter, api::NodeConverterType)) {
    PyErr_SetString(PyExc_TypeError, "expected a NodeConverter");
    return nullptr;
  }
  auto* const conv = reinterpret_cast<api::NodeConverter*>(converter);
  return conv->ops->convert(conv, Py_None, type, value == Py_None ? nullptr : value, context,
                            children == Py_None ? nullptr : children);
}

PyObject* ParseErrorClass(PyObject*, PyObject*) { return PyRef::Borrow(api::ParseErrorClass).release(); }

PyMethodDef kMethods[] = {{"parse", Parse, METH_VARARGS, nullptr},
                          {"fields", Fields, METH_O, nullptr},
                          {"convert", Convert, METH_VARARGS, nullptr},
                          {"parse_error_class", ParseErrorClass, METH_NOARGS, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

int ExecProbe(PyObject* module) {
  if (api::Bind() < 0) return -1;
  gNativeOps.base = *api::NodeConverterTable;
  gNativeOps.base.convert = NativeConvert;
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kNativeSpec, reinterpret_cast<PyObject*>(api::NodeConverterType));
  if (!type) return -1;
  const int published = vorn::binding::PublishOpTable(type, &gNativeOps);
  Py_DECREF(type);
  return published;
}

vorn::ModuleInfo gInfo{"vorntest.sproutprobe", "sproutprobe", ExecProbe};

}  // namespace

PyMODINIT_FUNC PyInit_sproutprobe() { return vorn::DefineModule<gInfo>("sprout binding probe.", kMethods); }
