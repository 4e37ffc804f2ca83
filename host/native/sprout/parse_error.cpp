// ParseError(msg, type, value, context): a syntax error of a parse, with
// the token at which it failed. The four arguments are kept as its args and
// as the attributes of the same names.
#include "common/args.h"
#include "common/methods.h"
#include "sprout.h"

namespace zorezive::sprout {

using vorn::PyRef;

namespace {

// Defines the syntax error class and the way native code raises it. RaiseParseError builds an
// instance from the class held in the module state, so AddParseErrorClass must have succeeded
// first. Initialization stores the four values twice, as args and as attributes, and the printed
// text is made from args alone, so later changes to the attributes do not show in it.
constexpr const char* kFieldNames[] = {"msg", "type", "value", "context"};
constexpr vorn::Params kParams{"ParseError", {"msg", "type", "value", "context"}};

int ParseErrorInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[4];
  if (!kParams.Unpack(args, kwargs, arg)) return -1;
  // Packing the unpacked values makes args the same four-item tuple whether they were passed by
  // position or by keyword; the base initializer takes no keywords.
  const PyRef all = PyRef::Steal(PyTuple_Pack(4, arg[0], arg[1], arg[2], arg[3]));
  if (!all || reinterpret_cast<PyTypeObject*>(PyExc_Exception)->tp_init(self, all.get(), nullptr) < 0) return -1;
  for (int i = 0; i < 4; ++i) {
    if (PyObject_SetAttrString(self, kFieldNames[i], arg[i]) < 0) return -1;
  }
  return 0;
}

// "bad input: type=1, value='x', context=3"
PyObject* ParseErrorStr(PyObject* self) {
  PyObject* const args = reinterpret_cast<PyBaseExceptionObject*>(self)->args;
  // Scripts can assign args, so its shape is checked again before the unchecked item access below.
  if (!args || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 4) {
    return reinterpret_cast<PyTypeObject*>(PyExc_Exception)->tp_str(self);
  }
  return PyUnicode_FromFormat("%S: type=%R, value=%R, context=%R", PyTuple_GET_ITEM(args, 0),
                              PyTuple_GET_ITEM(args, 1), PyTuple_GET_ITEM(args, 2), PyTuple_GET_ITEM(args, 3));
}

PyType_Slot kSlots[] = {{Py_tp_init, vorn::SlotFn<&ParseErrorInit>},
                        {Py_tp_str, vorn::SlotFn<&ParseErrorStr>},
                        {Py_tp_doc, const_cast<char*>("ParseError(msg, type, value, context)\n--\n\n"
                                                      "A syntax error: the parser could not take the token of "
                                                      "that type, value and context.")},
                        {0, nullptr}};

// A basicsize of 0 inherits the instance size of the base exception.
PyType_Spec kSpec{.name = "zorezive.sprout.ParseError", .basicsize = 0, .flags = vorn::kTypeFlags, .slots = kSlots};

}  // namespace

void RaiseParseError(const char* msg, int type, PyObject* value, PyObject* context) {
  // The parser passes -1 when input ends too early, which prints as "incomplete input: type=None,
  // value=None, ...".
  const PyRef type_obj = type < 0 ? PyRef::Borrow(Py_None) : PyRef::Steal(PyLong_FromLong(type));
  if (!type_obj) return;
  PyObject* const cls = gState->parse_error_class.get();
  const PyRef error = PyRef::Steal(PyObject_CallFunction(cls, "sOOO", msg, type_obj.get(), value ? value : Py_None,
                                                         context ? context : Py_None));
  // If building the instance failed, the exception from that failure stays set instead.
  if (error) PyErr_SetObject(cls, error.get());
}

int AddParseErrorClass(PyObject* module) {
  gState->parse_error_class =
      PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kSpec, PyExc_Exception)));
  return gState->parse_error_class ? 0 : -1;
}

}  // namespace zorezive::sprout
