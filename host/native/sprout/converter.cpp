// NodeConverter: what the parser calls back for every token it shifts and
// every rule it reduces. Its own convert gives the raw tuple
// (type, value, context, children); a script subclass overrides convert, a
// native subclass replaces the entry of the operation table.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "sprout.h"

namespace zorezive::sprout {

using vorn::PyRef;

namespace {

// Supplies the default node maker and the route by which a script subclass replaces it. The parser
// calls through an instance's operation table into Convert, which looks for a script override and
// falls back to RawNode. A script call to the base method enters PyConvert instead and goes
// straight to RawNode, so an override may call the base convert without being entered again. The
// class has to be in the module state before an instance is made, because construction compares
// against it.
vorn::Overridable gConvert{"convert"};

// The result is a borrowed reference either way; whoever keeps it must take its own.
PyObject* OrNone(PyObject* obj) { return obj ? obj : Py_None; }

PyObject* Convert(NodeConverter* self, PyObject* grammar, int type, PyObject* value, PyObject* context,
                  PyObject* children) {
  PyObject* const obj = reinterpret_cast<PyObject*>(self);
  PyRef override;
  // A failed lookup returns false; a lookup that succeeds but leaves the override empty means the
  // native body applies.
  if (!gConvert.Find(obj, override)) return nullptr;
  if (!override) return RawNode(type, value, context, children);
  const PyRef type_obj = PyRef::Steal(PyLong_FromLong(type));
  if (!type_obj) return nullptr;
  // Vectorcall arguments may not be null, so absent parts go out as None. The array only borrows,
  // and type_obj keeps the number alive through the call.
  PyObject* const args[] = {grammar, type_obj.get(), OrNone(value), OrNone(context), OrNone(children)};
  return PyObject_Vectorcall(override.get(), args, 5, nullptr);
}

const sprout_api::NodeConverterOps kOps{vorn::Guard<&Convert>};

// ---- script-visible side ----

constexpr vorn::Params kConvertParams{"convert", {"grammar", "type", "value", "context", "children"}};

// convert(grammar, type, value, context, children): the native body.
PyObject* PyConvert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  if (!kConvertParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  int type;
  // The grammar argument is required but plays no part in the raw node; only the type number is
  // checked and narrowed to a C int.
  if (!AsTypeNumber(arg[1], type)) return nullptr;
  return RawNode(type, arg[2], arg[3], arg[4]);
}

PyObject* NodeConverterNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The class itself takes no arguments; a subclass's __init__ takes its own.
  if (type == vorn::AsType(gState->node_converter_class) && !vorn::NoKeywords("NodeConverter", kwargs)) {
    return nullptr;
  }
  if (type == vorn::AsType(gState->node_converter_class) && PyTuple_GET_SIZE(args) != 0) {
    PyErr_SetString(PyExc_TypeError, "NodeConverter() takes no arguments");
    return nullptr;
  }
  PyObject* const self = type->tp_alloc(type, 0);
  // Setting the table here rather than in an initializer covers subclasses whose __init__ never
  // calls the base one.
  if (self) vorn::As<NodeConverter>(self)->ops = &kOps;
  return self;
}

PyDoc_STRVAR(kClassDoc,
             "NodeConverter()\n--\n\n"
             "Makes the nodes of a parse tree: the parser calls convert for every token and every\n"
             "rule it completes. Subclasses override convert.");

PyMethodDef kMethods[] = {
    vorn::Method<&PyConvert>(kConvertParams,
                             "The node for one token (children None) or one rule (value None, children the list of\n"
                             "its converted children): here the raw tuple (type, value, context, children)."),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {{Py_tp_new, vorn::SlotFn<&NodeConverterNew>},
                        {Py_tp_dealloc, reinterpret_cast<void*>(vorn::DeallocPlainHeapObject)},
                        {Py_tp_methods, kMethods},
                        {Py_tp_doc, const_cast<char*>(kClassDoc)},
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.sprout.NodeConverter",
                  .basicsize = sizeof(NodeConverter),
                  .flags = vorn::kTypeFlags,
                  .slots = kSlots};

}  // namespace

PyObject* RawNode(int type, PyObject* value, PyObject* context, PyObject* children) {
  PyObject* const type_obj = PyLong_FromLong(type);
  if (!type_obj) return nullptr;
  // The tuple is made before references to the other items are taken, so a failure here has just
  // the number to release.
  PyObject* const node = PyTuple_New(4);
  if (!node) {
    Py_DECREF(type_obj);
    return nullptr;
  }
  // PyTuple_SET_ITEM steals a reference, so each borrowed item is first turned into an owned one.
  // A token of type 1 with value 'x' and null children becomes (1, 'x', context, None).
  PyObject* const items[] = {type_obj, PyRef::Borrow(OrNone(value)).release(),
                             PyRef::Borrow(OrNone(context)).release(), PyRef::Borrow(OrNone(children)).release()};
  for (Py_ssize_t i = 0; i < 4; ++i) PyTuple_SET_ITEM(node, i, items[i]);
  return node;
}

int AddNodeConverterClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  // The state takes over the reference before the null check; type remains usable below because
  // the state keeps the class alive.
  gState->node_converter_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  if (!type) return -1;
  return vorn::binding::PublishOpTable(type, &kOps);
}

}  // namespace zorezive::sprout
