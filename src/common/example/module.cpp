// vorntest.sample: a box that holds two objects, a function that makes one,
// and an operation a script subclass may override.
#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/override.h"
#include "common/types.h"

namespace {

// The class is kept here so that Wrap and DescribeBox use it without looking it up in the module,
// where a script could rebind the name.
struct State {
  vorn::PyRef box_class;
};
vorn::ModuleState<State> gState;

// ---- the class ----

struct Box {
  // PyType_GenericNew leaves both fields null until BoxInit runs, so native readers must test
  // them, as Describe does. Another owned field would also have to join BoxRefs, which the
  // collector slots work from.
  PyObject_HEAD
  PyObject* content;
  PyObject* label;  // unset until __init__ runs: reads as None
};
using BoxRefs = vorn::RefFields<Box, &Box::content, &Box::label>;

constexpr vorn::Params kBoxParams{"__init__", {"content", "label"}, 1};

// Can run more than once on one box, since a script may call __init__ again. Nothing is stored
// until the arguments have been unpacked, so a bad call leaves the old contents in place.
int BoxInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kBoxParams.Unpack(args, kwargs, arg)) return -1;
  Box* const box = vorn::As<Box>(self);
  vorn::SetRef(box->content, vorn::NewRef(arg[0]));
  vorn::SetRef(box->label, vorn::NewRefOrNone(arg[1]));
  return 0;
}

// The native Describe, which a subclass may replace.
PyObject* Describe(Box* self, PyObject*) { return PyUnicode_FromFormat("box of %R", self->content ? self->content : Py_None); }

PyMethodDef kBoxMethods[] = {vorn::MethodNoArgs<&Describe>("Describe", "What the box holds, as text."),
                             vorn::kMethodsEnd};
PyMemberDef kBoxMembers[] = {vorn::Member<&Box::content>("content", "What the box holds."),
                             vorn::Member<&Box::label>("label", "A name for it, or None.", vorn::kWritable),
                             vorn::kMembersEnd};

// Creation and filling are separate slots: tp_new gives an empty box and tp_init fills it.
PyType_Slot kBoxSlots[] = {vorn::DocSlot("Box", kBoxParams, "A box holding one object."),
                           {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
                           {Py_tp_init, vorn::SlotFn<&BoxInit>},
                           {Py_tp_dealloc, vorn::SlotFn<&BoxRefs::Dealloc>},
                           {Py_tp_traverse, vorn::SlotFn<&BoxRefs::Traverse>},
                           {Py_tp_clear, vorn::SlotFn<&BoxRefs::Clear>},
                           {Py_tp_methods, kBoxMethods},
                           {Py_tp_members, kBoxMembers},
                           {0, nullptr}};
PyType_Spec kBoxSpec{.name = "vorntest.sample.Box", .basicsize = sizeof(Box), .flags = vorn::kGcTypeFlags,
                     .slots = kBoxSlots};

// ---- functions ----

constexpr vorn::Params kWrapParams{"Wrap", {"content", "label"}, 1};

PyObject* Wrap(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kWrapParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // Calling the class runs BoxInit, so a box made here is filled just like one made from a script.
  // A null would end the argument list, so a missing label is passed as None.
  return PyObject_CallFunctionObjArgs(gState->box_class.get(), arg[0], arg[1] ? arg[1] : Py_None, nullptr);
}

vorn::Overridable gDescribe{"Describe"};

constexpr vorn::Params kDescribeParams{"DescribeBox", {"box"}};

// What box.Describe() gives, the override included, as a native caller asks.
PyObject* DescribeBox(PyObject*, PyObject* box) {
  // Has to come before the cast to Box below, which checks nothing itself.
  if (!PyObject_TypeCheck(box, vorn::AsType(gState->box_class))) {
    vorn::RaiseExpected("Box", box);
    return nullptr;
  }
  vorn::PyRef override;
  // There are three outcomes: an error, an override to call through Python, or an empty
  // `override`, which lets the native Describe be called directly without a method object.
  if (!gDescribe.Find(box, gState->box_class, override)) return nullptr;
  if (override) return PyObject_CallNoArgs(override.get());
  return Describe(vorn::As<Box>(box), nullptr);
}

PyMethodDef kMethods[] = {vorn::Method<&Wrap>(kWrapParams, "A new Box of content."),
                          vorn::MethodO<&DescribeBox>(kDescribeParams, "box.Describe(), overrides included."),
                          vorn::kMethodsEnd};

// ---- the module ----

int Exec(PyObject* module) {
  // The state takes over the reference AddHeapType returns. A null means the class could not be
  // made, and the -1 then reports the failure.
  gState->box_class = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kBoxSpec)));
  return gState->box_class ? 0 : -1;
}

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.sample", .short_name = "sample", .exec = Exec, .state = &gState};

}  // namespace

PyMODINIT_FUNC PyInit_sample() { return vorn::DefineModule<gInfo>("A worked example of the common layer.", kMethods); }
