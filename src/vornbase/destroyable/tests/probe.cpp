// Binds vornbase.destroyable the way an analysis module does and derives a
// native class from CDestroyable with its own operation table.
#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable_api.h"

namespace {

namespace api = vornbase::destroyable_api;
using vorn::PyRef;

// base must stay the first member: objects store a pointer to it, and AnswerViaTable casts that
// pointer back to the whole table.
struct NativeOps {
  api::CDestroyableOps base;
  long (*Answer)(api::CDestroyable* self);
};

long Answer(api::CDestroyable*) { return 42; }

NativeOps gNativeOps{};  // filled once the base table is bound
struct State {
  vorn::PyRef native_class;
};
vorn::ModuleState<State> gState;
// Counts the calls of NativeDestroyImpl, so a script can tell through impl_calls whether
// destruction reached the override.
int gImplCalls = 0;

// The base constructor sets the fields and its own table; only the table pointer is then replaced.
// A Python subclass of Native also comes through here and gets the same table.
PyObject* NativeNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = api::CDestroyableType->tp_new(type, args, kwargs);
  if (self) vorn::As<api::CDestroyable>(self)->ops = &gNativeOps.base;
  return self;
}

PyObject* NativeDestroyImpl(PyObject*, PyObject*) {
  ++gImplCalls;
  Py_RETURN_NONE;
}

PyMethodDef kNativeMethods[] = {vorn::MethodNoArgs<&NativeDestroyImpl>("_destroy_impl", nullptr),
                                vorn::kMethodsEnd};

PyType_Slot kNativeSlots[] = {{Py_tp_new, vorn::SlotFn<&NativeNew>}, {Py_tp_methods, kNativeMethods}, {0, nullptr}};
PyType_Spec kNativeSpec{.name = "vorntest.destroyableprobe.Native",
                        .basicsize = sizeof(api::CDestroyable),
                        .flags = vorn::kTypeFlags,  // GC support is inherited
                        .slots = kNativeSlots};

// Accepts subclasses too. It has to pass before an object is cast, since the cast is followed by
// direct reads of the C fields.
bool CheckDestroyable(PyObject* obj) {
  if (PyObject_TypeCheck(obj, api::CDestroyableType)) return true;
  PyErr_SetString(PyExc_TypeError, "expected a CDestroyable");
  return false;
}

// destroy through the object's own table, override look-up on
constexpr vorn::Params kDestroyViaTableParams{"destroy_via_table", {"obj"}};

PyObject* DestroyViaTable(PyObject*, PyObject* obj) {
  if (!CheckDestroyable(obj)) return nullptr;
  api::CDestroyable* const self = vorn::As<api::CDestroyable>(obj);
  // Calls through ops, so the entry used is the one of the object's own native class. Here that is
  // the base's Destroy even for Native, whose table is a copy with Answer added.
  return self->ops->destroy(self, 1);
}

constexpr vorn::Params kAnswerViaTableParams{"answer_via_table", {"obj"}};

PyObject* AnswerViaTable(PyObject*, PyObject* obj) {
  if (!CheckDestroyable(obj)) return nullptr;
  api::CDestroyable* const self = vorn::As<api::CDestroyable>(obj);
  // Comparing the address proves that the table is a NativeOps. A plain CDestroyable has a table
  // without the Answer entry, so it gets None, while a Native instance gives 42.
  if (self->ops != &gNativeOps.base) Py_RETURN_NONE;
  return PyLong_FromLong(reinterpret_cast<const NativeOps*>(self->ops)->Answer(self));
}

// emit(obj, name, args) -> the native answer (1, 0 or -2 turned into an error)
constexpr vorn::Params kEmitParams{"emit", {"obj", "signal_name", "args"}};

PyObject* EmitNative(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[3];
  // The order matters: arg is filled by the unpacking, and the later checks are skipped once one
  // fails, with its error set. None is refused for the tuple.
  if (!kEmitParams.UnpackPositional(args, nargs, arg) || !CheckDestroyable(arg[0]) ||
      !vorn::CheckExactArg(arg[2], &PyTuple_Type, false)) {
    return nullptr;
  }
  PyObject* const obj = arg[0];
  const int answer = api::Emit(obj, vorn::As<api::CDestroyable>(obj)->signal_catchers, arg[1], arg[2]);
  return answer == -2 ? nullptr : PyLong_FromLong(answer);
}

// The bound name holds the address of the module's variable, hence the extra dereference. The size
// macro does no type check and relies on the variable naming a list, as MakeSharedVariables sets
// it.
PyObject* StackDepth(PyObject*, PyObject*) { return PyLong_FromSsize_t(PyList_GET_SIZE(*api::gEmissionStack)); }
PyObject* LogAll(PyObject*, PyObject*) { return PyLong_FromLong(*api::gLogAllEmissions); }
PyObject* ImplCalls(PyObject*, PyObject*) { return PyLong_FromLong(gImplCalls); }

// The shared tables, read through the bound addresses.
PyObject* Shared(PyObject*, PyObject*) {
  // The O format adds a reference to each object, so the caller gets the shared objects themselves
  // and can test them by identity against those seen from Python.
  return Py_BuildValue("(OOOO)", *api::gSignalsForCls, *api::kEmptyFrozenset, *api::gClassSignalHandlers,
                       *api::gEmissionStack);
}

PyMethodDef kMethods[] = {vorn::MethodO<&DestroyViaTable>(kDestroyViaTableParams, nullptr),
                          vorn::MethodO<&AnswerViaTable>(kAnswerViaTableParams, nullptr),
                          vorn::Method<&EmitNative>(kEmitParams, nullptr),
                          vorn::MethodNoArgs<&StackDepth>("stack_depth", nullptr),
                          vorn::MethodNoArgs<&LogAll>("log_all", nullptr),
                          vorn::MethodNoArgs<&ImplCalls>("impl_calls", nullptr),
                          vorn::MethodNoArgs<&Shared>("shared", nullptr),
                          vorn::kMethodsEnd};

int ExecProbe(PyObject* module) {
  // Binding comes first: the base type and the base table used below are read through pointers
  // that it sets.
  if (api::Bind() < 0) return -1;
  // Copies the base entries and then adds Answer, so destroy keeps its base behaviour. This is
  // done before the type exists, so no instance can see an unfilled table.
  gNativeOps.base = *api::CDestroyableTable;
  gNativeOps.Answer = Answer;
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kNativeSpec, reinterpret_cast<PyObject*>(api::CDestroyableType));
  if (!type) return -1;
  gState->native_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  // Publishes the extended table for the new type, just as the base class does for its own, so a
  // further native subclass could start from it.
  return vorn::binding::PublishOpTable(type, &gNativeOps);
}

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.destroyableprobe",
                       .short_name = "destroyableprobe",
                       .exec = ExecProbe,
                       .state = &gState};

}  // namespace

PyMODINIT_FUNC PyInit_destroyableprobe() { return vorn::DefineModule<gInfo>("destroyable binding probe.", kMethods); }
