// Callback adapters: NoObjCallback drops the first argument (the emitter a
// signal passes), NoArgCallback drops them all.
#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;

namespace {

// Wraps a callable so that it can be connected where more arguments arrive than it wants.
// NoObjCallback and NoArgCallback each build an Adapter of their own heap class, which owns one
// reference to the callback; calling the adapter runs that class's tp_call, which trims the
// arguments and returns the callback's result or error unchanged. Both classes come from the
// module state, so MakeAdapterClasses has to succeed before either factory is called.
struct Adapter {
  PyObject_HEAD
  PyObject* callback;
};

// A collected adapter that is still reached holds None (calling it fails).
using AdapterRefs = NoneFields<Adapter, &Adapter::callback>;

Adapter* AsAdapter(PyObject* obj) { return vorn::As<Adapter>(obj); }

// The adapter of NoObjCallback stands for `lambda _obj, *args: callback(*args)`.
constexpr vorn::Params kNoObjParams{"<lambda>", {"_obj"}};

PyObject* NoObjCall(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Only a call with positional arguments and no keywords skips the parameter check. An empty
  // kwargs dict counts as no keywords.
  if ((kwargs && PyDict_GET_SIZE(kwargs) > 0) || PyTuple_GET_SIZE(args) == 0) {
    // _obj given by keyword leaves nothing to pass on; no argument at all fails.
    PyObject* obj[1];
    // The unpacked value is not used: Unpack runs for its errors, so a missing, repeated or
    // unknown argument is reported under the name <lambda>.
    if (!kNoObjParams.Unpack(args, kwargs, obj)) return nullptr;
    return PyObject_CallNoArgs(AsAdapter(self)->callback);
  }
  // Called with (emitter, 1, 2), the slice is (1, 2) and the callback gets two arguments; with
  // (emitter) alone it is the empty tuple and the callback gets none.
  const PyRef rest = PyRef::Steal(PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)));
  return rest ? PyObject_Call(AsAdapter(self)->callback, rest.get(), nullptr) : nullptr;
}

PyObject* NoArgCall(PyObject* self, PyObject*, PyObject* kwargs) {
  // Positional arguments are dropped unread, whatever their number, but a keyword is still an
  // error, as it would be for a lambda taking only *args.
  if (!vorn::NoKeywords("<lambda>", kwargs)) return nullptr;
  return PyObject_CallNoArgs(AsAdapter(self)->callback);
}

// Instances do not inherit __name__ or __qualname__ from their class, so these getters supply
// them, and code that prints a handler's name sees that of a nested lambda.
PyObject* LambdaName(PyObject*, void*) { return PyUnicode_FromString("<lambda>"); }
PyObject* NoObjQualname(PyObject*, void*) { return PyUnicode_FromString("NoObjCallback.<locals>.<lambda>"); }
PyObject* NoArgQualname(PyObject*, void*) { return PyUnicode_FromString("NoArgCallback.<locals>.<lambda>"); }

PyGetSetDef kNoObjGetSet[] = {vorn::GetSet<&LambdaName>("__name__", nullptr),
                              vorn::GetSet<&NoObjQualname>("__qualname__", nullptr), vorn::kGetSetEnd};
PyGetSetDef kNoArgGetSet[] = {vorn::GetSet<&LambdaName>("__name__", nullptr),
                              vorn::GetSet<&NoArgQualname>("__qualname__", nullptr), vorn::kGetSetEnd};

// The two adapter classes differ in their call and their names only.
template <auto Call, PyGetSetDef* Names>
PyType_Slot kAdapterSlots[] = {{Py_tp_call, vorn::SlotFn<Call>},
                               {Py_tp_getset, Names},
                               {Py_tp_dealloc, vorn::SlotFn<&AdapterRefs::Dealloc>},
                               {Py_tp_traverse, vorn::SlotFn<&AdapterRefs::Traverse>},
                               {Py_tp_clear, vorn::SlotFn<&AdapterRefs::Clear>},
                               {0, nullptr}};
PyType_Spec kNoObjSpec{.name = "vornbase.destroyable._NoObjCallback",
                       .basicsize = sizeof(Adapter),
                       .flags = vorn::kFinalGcTypeFlags,
                       .slots = kAdapterSlots<&NoObjCall, kNoObjGetSet>};
PyType_Spec kNoArgSpec{.name = "vornbase.destroyable._NoArgCallback",
                       .basicsize = sizeof(Adapter),
                       .flags = vorn::kFinalGcTypeFlags,
                       .slots = kAdapterSlots<&NoArgCall, kNoArgGetSet>};

PyObject* MakeAdapter(const PyRef& type, PyObject* callback) {
  PyObject* const self = vorn::AsType(type)->tp_alloc(vorn::AsType(type), 0);
  if (!self) return nullptr;
  // tp_alloc hands back zeroed memory, so callback is null until this store; nothing that could
  // run Python code may come between the two. The callback is not tested for being callable here:
  // a wrong object fails when the adapter is called.
  AsAdapter(self)->callback = vorn::NewRef(callback);
  return self;
}

PyRef MakeInternalClass(PyObject* module, PyType_Spec* spec) {
  // A failed creation gives an empty PyRef with the error still set, which MakeAdapterClasses
  // tests for.
  return PyRef::Steal(reinterpret_cast<PyObject*>(vorn::NewInternalHeapType(module, spec)));
}

constexpr vorn::Params kNoObjCallbackParams{"NoObjCallback", {"callback"}};
constexpr vorn::Params kNoArgCallbackParams{"NoArgCallback", {"callback"}};

PyObject* NoObjCallback(PyObject*, PyObject* callback) { return MakeAdapter(gState->no_obj_callback_class, callback); }
PyObject* NoArgCallback(PyObject*, PyObject* callback) { return MakeAdapter(gState->no_arg_callback_class, callback); }

}  // namespace

// Outside the unnamed namespace because destroyable.h declares it extern for the module's function
// table.
PyMethodDef kAdapterRows[] = {
    vorn::MethodO<&NoObjCallback>(kNoObjCallbackParams, "A callable that calls callback without its first argument."),
    vorn::MethodO<&NoArgCallback>(kNoArgCallbackParams, "A callable that calls callback without any argument."),
    vorn::kMethodsEnd};

int MakeAdapterClasses(PyObject* module) {
  gState->no_obj_callback_class = MakeInternalClass(module, &kNoObjSpec);
  // Stops at the first failure with the error set; a class already made stays owned by the state.
  if (!gState->no_obj_callback_class) return -1;
  gState->no_arg_callback_class = MakeInternalClass(module, &kNoArgSpec);
  return gState->no_arg_callback_class ? 0 : -1;
}

}  // namespace vornbase::destroyable
