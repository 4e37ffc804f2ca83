// A module written with every pattern of the common layer, for its tests:
// parameter lists, guarded entries, a class with reference fields in the
// collector, an overridable operation, module state, the version check, and
// methods and functions published as function objects.
#include <new>
#include <stdexcept>
#include <string_view>

#include "common/args.h"
#include "common/function.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/override.h"
#include "common/types.h"

namespace {

// Exposes script-callable functions and two classes, Holder and Counter, that drive the common
// layer and hand back what it did. Importing runs ExecCommonProbe, which fills gState with the
// classes and the marker, then has AddCounter publish Counter's methods and the module's Scale.
// Calls with several arguments unpack them against a Params list before they build a result. The
// two describe functions read their class from gState, so they depend on set-up having filled it.
struct State {
  vorn::PyRef holder_class;
  vorn::PyRef counter_class;
  vorn::PyRef marker;  // a fresh object made at set-up
};
vorn::ModuleState<State> gState;

// ---- parameter lists ----

constexpr vorn::Params kRangeParams{"Range", {"s", "start", "end"}, 1};

// Range(s, start=None, end=None) -> (s, start, end) as given.
PyObject* Range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kRangeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // An omitted optional argument is a null entry, which Py_BuildValue cannot take as an object, so
  // None stands in: Range("x", end=5) gives ("x", None, 5).
  return Py_BuildValue("(OOO)", arg[0], arg[1] ? arg[1] : Py_None, arg[2] ? arg[2] : Py_None);
}

// Has no third value, unlike kRangeParams, whose 1 leaves start and end optional: Pair uses both
// entries without a null check.
constexpr vorn::Params kPairParams{"Pair", {"a", "b"}};

// Pair(a, b, /): positional only.
PyObject* Pair(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[2];
  if (!kPairParams.UnpackPositional(args, nargs, arg)) return nullptr;
  return PyTuple_Pack(2, arg[0], arg[1]);
}

// ---- guarded entries ----

PyObject* Throw(PyObject*, PyObject* what) {
  // The text belongs to the str object and is not freed here; a value that is no str gives null
  // with the error already set.
  const char* const kind = PyUnicode_AsUTF8(what);
  if (!kind) return nullptr;
  // "bad_alloc" selects std::bad_alloc; any other text becomes the message of a runtime_error.
  // Neither may unwind into the interpreter's C frames, so Throw relies on the wrapper in its
  // kMethods row.
  if (std::string_view(kind) == "bad_alloc") throw std::bad_alloc();
  throw std::runtime_error(kind);
}

// ---- a class holding references ----

struct Holder {
  // Must come first, since As<Holder> and HolderRefs cast the PyObject* straight to Holder*.
  // PyType_GenericNew zero-fills the memory, so both references are null until HolderInit runs.
  PyObject_HEAD
  PyObject* first;
  PyObject* second;
};
using HolderRefs = vorn::RefFields<Holder, &Holder::first, &Holder::second>;

// The 0 makes both arguments optional; HolderInit turns a null entry into None.
constexpr vorn::Params kHolderParams{"__init__", {"first", "second"}, 0};

int HolderInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  // Unpacking precedes the first field change, so a bad call leaves the holder as it was.
  if (!kHolderParams.Unpack(args, kwargs, arg)) return -1;
  Holder* const h = vorn::As<Holder>(self);
  // A script may call __init__ again on the same object, so the fields can already hold references
  // that have to be replaced, not just overwritten.
  vorn::SetRef(h->first, vorn::NewRefOrNone(arg[0]));
  vorn::SetRef(h->second, vorn::NewRefOrNone(arg[1]));
  return 0;
}

// The field is null when __new__ ran without __init__; scripts then read None.
PyObject* GetFirst(PyObject* self, void*) { return vorn::NewRefOrNone(vorn::As<Holder>(self)->first); }
// The interpreter passes a null value for `del h.first`; it is stored as None, so the attribute
// stays readable.
int SetFirst(PyObject* self, PyObject* value, void*) {
  vorn::SetRef(vorn::As<Holder>(self)->first, vorn::NewRefOrNone(value));
  return 0;
}

// Describe(): the native operation a script subclass may override.
PyObject* Describe(PyObject*, PyObject*) { return PyUnicode_FromString("native"); }

PyMethodDef kHolderMethods[] = {vorn::MethodNoArgs<&Describe>("Describe", nullptr), vorn::kMethodsEnd};
PyGetSetDef kHolderGetSet[] = {vorn::GetSet<&GetFirst, &SetFirst>("first", nullptr), vorn::kGetSetEnd};

// The GC flag in kHolderSpec requires the traverse slot, and the clear slot lets the collector
// break a cycle through a holder. Dealloc also drops the instance's reference to its heap type.
PyType_Slot kHolderSlots[] = {{Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
                              {Py_tp_init, vorn::SlotFn<&HolderInit>},
                              {Py_tp_dealloc, vorn::SlotFn<&HolderRefs::Dealloc>},
                              {Py_tp_traverse, vorn::SlotFn<&HolderRefs::Traverse>},
                              {Py_tp_clear, vorn::SlotFn<&HolderRefs::Clear>},
                              {Py_tp_methods, kHolderMethods},
                              {Py_tp_getset, kHolderGetSet},
                              {0, nullptr}};
// AddHeapType takes the part after the last dot as the module attribute, here "Holder".
PyType_Spec kHolderSpec{.name = "vorntest.commonprobe.Holder",
                        .basicsize = sizeof(Holder),
                        .flags = vorn::kGcTypeFlags,
                        .slots = kHolderSlots};

// ---- the override helper ----

vorn::Overridable gDescribe{"Describe"};

// describe(obj) -> what obj's Describe gives, through the override helper,
// as another module's native call would.
PyObject* CallDescribe(PyObject*, PyObject* obj) {
  // The class comes from gState; instances of subclasses pass too, as they must for an override to
  // exist.
  if (!PyObject_TypeCheck(obj, vorn::AsType(gState->holder_class))) {
    vorn::RaiseExpected("Holder", obj);
    return nullptr;
  }
  vorn::PyRef override;
  // Find has three outcomes: false means an error is set, true with an empty ref means no
  // override, and true with a filled ref gives a callable that needs no further self.
  if (!gDescribe.Find(obj, override)) return nullptr;
  if (override) return PyObject_CallNoArgs(override.get());
  return Describe(obj, nullptr);
}

// ---- methods and functions published as function objects ----

struct Counter {
  // PyType_GenericNew leaves total null, and Add takes that as nothing summed yet.
  PyObject_HEAD
  PyObject* total;
};
using CounterRefs = vorn::RefFields<Counter, &Counter::total>;

// The "=1" is what the parameter list states; Add still sees a null entry for an omitted times and
// applies the default itself.
constexpr vorn::Params kAddParams{"Add", {"n", "times=1"}, 1};

// Add(n, times=1): total += n * times; the new total.
PyObject* Add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kAddParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  Counter* const c = vorn::As<Counter>(self);
  // Without times, n is used as it is instead of being multiplied by 1. Both branches yield a new
  // reference, which step takes over.
  const vorn::PyRef step = vorn::PyRef::Steal(arg[1] ? PyNumber_Multiply(arg[0], arg[1]) : vorn::NewRef(arg[0]));
  if (!step) return nullptr;
  // Py_False adds like 0, so no zero object has to be made: on a new counter, Add(3, 2) computes
  // False + 6 = 6. The field changes only after the sum succeeds.
  PyObject* const sum = PyNumber_Add(c->total ? c->total : Py_False, step.get());
  if (!sum) return nullptr;
  vorn::SetRef(c->total, sum);
  // SetRef took over the reference in sum, so the caller needs one of its own.
  return vorn::NewRef(sum);
}

PyObject* Reset(PyObject* self, PyObject*) {
  vorn::SetRef(vorn::As<Counter>(self)->total, vorn::NewNone());
  return vorn::NewNone();
}

constexpr vorn::Params kPeekParams{"Peek", {"x"}};
PyObject* Peek(PyObject*, PyObject* x) { return vorn::NewRef(x); }

PyObject* CounterDescribe(PyObject*, PyObject*) { return PyUnicode_FromString("counter"); }

// Kept as a method descriptor until the set-up republishes it (Legacy).
PyObject* Legacy(PyObject*, PyObject*) { return PyUnicode_FromString("legacy"); }

// These rows are absent from kCounterSlots; PublishMethods puts them on the class after it is
// made.
PyMethodDef kCounterRows[] = {vorn::Method<&Add>(kAddParams, "Adds n times `times`; the new total."),
                              vorn::MethodNoArgs<&Reset>("Reset", "Forgets the total."),
                              vorn::MethodO<&Peek>(kPeekParams, "x itself."),
                              vorn::MethodNoArgs<&CounterDescribe>("Describe", nullptr),
                              vorn::kMethodsEnd};
// Goes in through Py_tp_methods, so Legacy already exists on the class when AddCounter republishes
// it.
PyMethodDef kCounterDescriptors[] = {vorn::MethodNoArgs<&Legacy>("Legacy", "An old row."), vorn::kMethodsEnd};
PyMemberDef kCounterMembers[] = {vorn::Member<&Counter::total>("total", "The sum so far."), vorn::kMembersEnd};

PyType_Slot kCounterSlots[] = {{Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
                               {Py_tp_dealloc, vorn::SlotFn<&CounterRefs::Dealloc>},
                               {Py_tp_traverse, vorn::SlotFn<&CounterRefs::Traverse>},
                               {Py_tp_clear, vorn::SlotFn<&CounterRefs::Clear>},
                               {Py_tp_methods, kCounterDescriptors},
                               {Py_tp_members, kCounterMembers},
                               {0, nullptr}};
PyType_Spec kCounterSpec{.name = "vorntest.commonprobe.Counter",
                         .basicsize = sizeof(Counter),
                         .flags = vorn::kGcTypeFlags,
                         .slots = kCounterSlots};

// The 2 here and the one made in Scale state the same default and have to change together.
constexpr vorn::Params kScaleParams{"Scale", {"value", "factor=2"}, 1};

// Scale(value, factor=2) -> value * factor, and whether the module came as self.
PyObject* Scale(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kScaleParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // A passed factor is borrowed from the caller, while the default is a new object: Scale(3) gives
  // 3 * 2 = 6.
  const vorn::PyRef factor = arg[1] ? vorn::PyRef::Borrow(arg[1]) : vorn::PyRef::Steal(PyLong_FromLong(2));
  if (!factor) return nullptr;
  const vorn::PyRef product = vorn::PyRef::Steal(PyNumber_Multiply(arg[0], factor.get()));
  if (!product) return nullptr;
  // Py_BuildValue takes its own references, so product can release its one on return.
  return Py_BuildValue("(OO)", product.get(), PyModule_Check(module) ? Py_True : Py_False);
}

PyMethodDef kFunctionRows[] = {vorn::Method<&Scale>(kScaleParams, "value times factor."), vorn::kMethodsEnd};

vorn::Overridable gCounterDescribe{"Describe"};

// describe_counter(obj): obj's Describe as a native caller reaches it.
PyObject* CallCounterDescribe(PyObject*, PyObject* obj) {
  if (!PyObject_TypeCheck(obj, vorn::AsType(gState->counter_class))) {
    vorn::RaiseExpected("Counter", obj);
    return nullptr;
  }
  vorn::PyRef override;
  // Works as in CallDescribe, except that Find is also given Counter's class; Counter's own
  // Describe is published as a function object.
  if (!gCounterDescribe.Find(obj, gState->counter_class, override)) return nullptr;
  if (override) return PyObject_CallNoArgs(override.get());
  return CounterDescribe(obj, nullptr);
}

// The order matters: the class has to exist before methods are put on it, and Legacy has to be on
// it before being republished.
int AddCounter(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kCounterSpec);
  // Stored before the check, so gState owns the class even if a later step fails; a null type
  // leaves the ref empty.
  gState->counter_class = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(type));
  if (!type || vorn::PublishMethods(type, kCounterRows, module) < 0) return -1;
  if (vorn::RepublishMethod(type, "Legacy", "vorntest.exporter", {"self"}) < 0) return -1;
  return vorn::PublishFunctions(module, kFunctionRows);
}

// ---- the version check ----

constexpr vorn::Params kVersionParams{"version_mismatch", {"built", "running"}};

// version_mismatch(built, running): whether the version check warns.
PyObject* VersionMismatch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kVersionParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const char* const built = PyUnicode_AsUTF8(arg[0]);
  // A failure on built skips the second conversion, so one null check covers both and the first
  // error stays set.
  const char* const running = built ? PyUnicode_AsUTF8(arg[1]) : nullptr;
  if (!running) return nullptr;
  return PyBool_FromLong(vorn::VersionsDiffer(built, running));
}

// ---- argument checks ----

constexpr vorn::Params kInstanceArgParams{"check_instance_arg", {"value", "cls"}};

// check_instance_arg(value, cls): CheckInstanceArg under the name "value",
// then the same status as None.
PyObject* CheckInstance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kInstanceArgParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // Has to precede the cast to PyTypeObject*, which checks nothing. PyErr_Format returns null, so
  // it can be returned directly.
  if (!PyType_Check(arg[1])) return PyErr_Format(PyExc_TypeError, "cls must be a class");
  // Turns the bool into the 0 or -1 status that NewNoneOrNull maps to None or null.
  return vorn::NewNoneOrNull(vorn::CheckInstanceArg(arg[0], reinterpret_cast<PyTypeObject*>(arg[1]), "value") ? 0 : -1);
}

// ---- module state ----

PyObject* Marker(PyObject*, PyObject*) { return gState->marker.NewRef(); }

constexpr vorn::Params kThrowParams{"Throw", {"what"}};
constexpr vorn::Params kDescribeParams{"describe", {"obj"}};
constexpr vorn::Params kDescribeCounterParams{"describe_counter", {"obj"}};

// Functions taking a single object use MethodO and receive it directly, with no array to unpack.
PyMethodDef kMethods[] = {vorn::Method<&Range>(kRangeParams, nullptr),
                          vorn::Method<&Pair>(kPairParams, nullptr),
                          vorn::MethodO<&Throw>(kThrowParams, nullptr),
                          vorn::MethodO<&CallDescribe>(kDescribeParams, nullptr),
                          vorn::MethodNoArgs<&Marker>("marker", nullptr),
                          vorn::Method<&VersionMismatch>(kVersionParams, nullptr),
                          vorn::MethodO<&CallCounterDescribe>(kDescribeCounterParams, nullptr),
                          vorn::Method<&CheckInstance>(kInstanceArgParams, nullptr),
                          vorn::kMethodsEnd};

int ExecCommonProbe(PyObject* module) {
  gState->holder_class = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kHolderSpec)));
  gState->marker = vorn::PyRef::Steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  // A null in either ref means its call failed with an error set, and -1 passes that on to the
  // import.
  if (!gState->holder_class || !gState->marker) return -1;
  return AddCounter(module);
}

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.commonprobe",
                       .short_name = "commonprobe",
                       .exec = ExecCommonProbe,
                       .state = &gState};

}  // namespace

PyMODINIT_FUNC PyInit_commonprobe() { return vorn::DefineModule<gInfo>("Common layer probe.", kMethods); }
