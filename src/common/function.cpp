// The shared function type: its object layout, calls, binding, the
// attributes introspection reads, and publishing rows as functions.
#include "common/function.h"

#include <structmember.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/pyref.h"
#include "common/types.h"

namespace vorn {

namespace {

constexpr char kRuntimeModule[] = "_vorn_runtime";
// Serves both as the attribute on the runtime module and as the type's own name in kSpec.
constexpr char kTypeAttr[] = "native_function";
constexpr char kLayoutAttr[] = "__vorn_layout__";
// Raised whenever FunctionObject changes, so that modules built before and
// after the change refuse to share the type.
constexpr long kLayoutVersion = 1;

// Modules built separately read each other's objects through this struct, so any change to it must
// come with a higher kLayoutVersion. A new owned field must also join FunctionRefs, or the
// collector slots would not know of it.
struct FunctionObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  // Borrowed and not copied: the row and its strings must outlive each function made from it, so
  // rows belong in static storage.
  const PyMethodDef* row;
  // Decides where Call finds the C function's first argument: when set, it is the first call
  // argument, checked against this class; when null, it is the `self` field.
  PyObject* owner;  // a method's class, or nullptr
  PyObject* self;   // what a module function's C function receives, or nullptr
  PyObject* name;
  PyObject* qualname;
  PyObject* module;  // the module's name (__module__)
  PyObject* doc;
  PyObject* code;
  PyObject* globals;
  PyObject* defaults;     // tuple, or nullptr
  PyObject* annotations;  // dict, made on first read when not given
  PyObject* weaklist;
};

using FunctionRefs = RefFields<FunctionObject, &FunctionObject::owner, &FunctionObject::self, &FunctionObject::name,
                               &FunctionObject::qualname, &FunctionObject::module, &FunctionObject::doc,
                               &FunctionObject::code, &FunctionObject::globals, &FunctionObject::defaults,
                               &FunctionObject::annotations>;

PyTypeObject* gFunctionType = nullptr;  // this module's copy of the shared type (a reference kept for the process)

// ---- calls ----

using FastWithKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t);
using WithKeywords = PyObject* (*)(PyObject*, PyObject*, PyObject*);

template <class F>
F RowFn(const PyMethodDef* row) {
  // The cast passes through a plain function pointer type, and the result may only be called with
  // the signature the C function really has. That is why CallRow picks F from the row's flags.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(row->ml_meth));
}

PyObject* NoKeywords(const PyMethodDef* row) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", row->ml_name);
  return nullptr;
}

PyObject* TupleOf(PyObject* const* args, Py_ssize_t n) {
  PyObject* const tuple = PyTuple_New(n);
  if (!tuple) return nullptr;
  // PyTuple_SET_ITEM takes over a reference, and the arguments are borrowed from the caller, so
  // each needs a new one.
  for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(tuple, i, NewRef(args[i]));
  return tuple;
}

// The row's C function called the way its flags say.
PyObject* CallRow(const PyMethodDef* row, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  // The masked flags say how a method is bound or stored, not how it is called. What remains has
  // to equal one of the cases exactly; any other combination ends in the SystemError.
  switch (row->ml_flags & ~(METH_CLASS | METH_STATIC | METH_COEXIST)) {
    case METH_FASTCALL | METH_KEYWORDS:
      // Nothing is repacked: keyword values already lie behind the positional ones, with their
      // names in kwnames.
      return RowFn<FastWithKeywords>(row)(self, args, nargs, kwnames);
    case METH_FASTCALL:
      if (nkw) return NoKeywords(row);
      return RowFn<Fast>(row)(self, args, nargs);
    case METH_NOARGS:
      if (nkw) return NoKeywords(row);
      if (nargs != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", row->ml_name, nargs);
        return nullptr;
      }
      return row->ml_meth(self, nullptr);
    case METH_O:
      if (nkw) return NoKeywords(row);
      if (nargs != 1) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", row->ml_name, nargs);
        return nullptr;
      }
      return row->ml_meth(self, args[0]);
    case METH_VARARGS:
    case METH_VARARGS | METH_KEYWORDS: {
      const bool keywords = row->ml_flags & METH_KEYWORDS;
      if (nkw && !keywords) return NoKeywords(row);
      // This convention needs real containers. For a call f(1, 2, k=3), args holds 1, 2, 3 with
      // nargs 2, so the tuple becomes (1, 2) and the dictionary takes args[2 + 0] for "k". Without
      // keywords no dictionary is made and the C function receives null for it.
      const PyRef tuple = PyRef::Steal(TupleOf(args, nargs));
      if (!tuple) return nullptr;
      PyRef dict;
      if (nkw) {
        dict = PyRef::Steal(PyDict_New());
        if (!dict) return nullptr;
        for (Py_ssize_t k = 0; k < nkw; ++k) {
          if (PyDict_SetItem(dict.get(), PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) return nullptr;
        }
      }
      if (keywords) return RowFn<WithKeywords>(row)(self, tuple.get(), dict.get());
      return row->ml_meth(self, tuple.get());
    }
    default:
      PyErr_Format(PyExc_SystemError, "%.200s() has unknown call flags", row->ml_name);
      return nullptr;
  }
}

// Every call of a published function arrives here, through the vectorcall field or through
// tp_call. It settles what the C function gets as self, then leaves the calling convention to
// CallRow.
PyObject* Call(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
  FunctionObject* const f = As<FunctionObject>(callable);
  // nargsf may carry the PY_VECTORCALL_ARGUMENTS_OFFSET bit beside the count; the macro strips it.
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  PyObject* self = f->self;
  if (f->owner) {
    PyTypeObject* const owner = reinterpret_cast<PyTypeObject*>(f->owner);
    if (nargs < 1) {
      PyErr_Format(PyExc_TypeError, "descriptor '%U' of '%.100s' object needs an argument", f->name,
                   owner->tp_name);
      return nullptr;
    }
    self = args[0];
    // The C function will treat self as its own struct without asking, so an object of another
    // type must be stopped here. Instances of subclasses pass.
    if (!PyObject_TypeCheck(self, owner)) {
      PyErr_Format(PyExc_TypeError, "descriptor '%U' for '%.100s' objects doesn't apply to a '%.100s' object",
                   f->name, owner->tp_name, Py_TYPE(self)->tp_name);
      return nullptr;
    }
    // Both move together so that keyword values are still found at args[nargs + k]. With args
    // {box, 1, 2}, nargs 2 and one keyword, they become {1, 2} and 1, and args[1 + 0] is still 2.
    ++args;
    --nargs;
  }
  // Counts this call toward the interpreter's recursion limit, so that native functions calling
  // each other without end raise RecursionError before the C stack runs out. Each successful entry
  // needs the matching leave below.
  if (Py_EnterRecursiveCall(" while calling a Python object")) return nullptr;
  PyObject* const result = CallRow(f->row, self, args, nargs, kwnames);
  Py_LeaveRecursiveCall();
  return result;
}

// ---- the type's slots ----

// Read through an instance, a function is bound to it (as a function defined
// in a Python class is); read through the class, it is itself.
PyObject* DescrGet(PyObject* func, PyObject* obj, PyObject*) noexcept {
  if (!obj || obj == Py_None) return NewRef(func);
  return PyMethod_New(func, obj);
}

PyObject* Repr(PyObject* func) noexcept {
  return PyUnicode_FromFormat("<function %U at %p>", As<FunctionObject>(func)->qualname, func);
}

PyObject* GetAnnotations(PyObject* func, void*) noexcept {
  FunctionObject* const f = As<FunctionObject>(func);
  // The new dictionary is stored, not just returned, so that later reads give the same object and
  // entries a caller adds to it stay.
  if (!f->annotations) {
    f->annotations = PyDict_New();
    if (!f->annotations) return nullptr;
  }
  return NewRef(f->annotations);
}

// Shared by attributes that introspection expects on a function but that have no field here.
PyObject* GetNone(PyObject*, void*) noexcept { return NewNone(); }

// T_OBJECT reads a null field as None, which is how a function without defaults answers. The two
// offset entries are not for scripts: PyType_FromSpec takes from them where the vectorcall pointer
// and the weak reference list lie.
PyMemberDef kMembers[] = {
    {"__name__", T_OBJECT, offsetof(FunctionObject, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(FunctionObject, qualname), READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(FunctionObject, module), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), READONLY, nullptr},
    {"__code__", T_OBJECT, offsetof(FunctionObject, code), READONLY, nullptr},
    {"__globals__", T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},
    {"__defaults__", T_OBJECT, offsetof(FunctionObject, defaults), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weaklist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

// The null setters make these attributes read-only, although the annotations dictionary itself can
// be changed.
PyGetSetDef kGetSet[] = {{"__annotations__", GetAnnotations, nullptr, nullptr, nullptr},
                         {"__kwdefaults__", GetNone, nullptr, nullptr, nullptr},
                         {"__closure__", GetNone, nullptr, nullptr, nullptr},
                         {nullptr, nullptr, nullptr, nullptr, nullptr}};

// PyVectorcall_Call unpacks a tuple and dictionary and goes on through the object's vectorcall
// field, so both ways of calling end in Call.
PyType_Slot kSlots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&FunctionRefs::Dealloc)},
                        {Py_tp_traverse, reinterpret_cast<void*>(&FunctionRefs::Traverse)},
                        {Py_tp_clear, reinterpret_cast<void*>(&FunctionRefs::Clear)},
                        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
                        {Py_tp_descr_get, reinterpret_cast<void*>(DescrGet)},
                        {Py_tp_repr, reinterpret_cast<void*>(Repr)},
                        {Py_tp_members, kMembers},
                        {Py_tp_getset, kGetSet},
                        {0, nullptr}};

// No dot in the name: the type's dictionary keeps the __module__ member.
PyType_Spec kSpec{.name = kTypeAttr,
                  .basicsize = sizeof(FunctionObject),
                  .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR |
                           Py_TPFLAGS_HAVE_VECTORCALL | kImmutableFlag,
                  .slots = kSlots};

// ---- finding or making the shared type ----

// 1 when `found` is a type of this layout, 0 when not; never fails.
int HasOurLayout(PyObject* found) {
  if (!PyType_Check(found)) return 0;
  PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(found);
  // The size catches a struct that grew or shrank; the version below catches a change that left
  // the size alone.
  if (type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(FunctionObject)) || !type->tp_dict) return 0;
  PyObject* const version = PyDict_GetItemString(type->tp_dict, kLayoutAttr);  // borrowed, no error
  return version && PyLong_Check(version) && PyLong_AsLong(version) == kLayoutVersion;
}

// The version goes into the type before the type goes onto the runtime module, because
// HasOurLayout refuses a type without one. The caller receives a reference of its own besides the
// one the module holds.
PyTypeObject* MakeType(PyObject* runtime) {
  PyRef type = PyRef::Steal(PyType_FromSpec(&kSpec));
  if (!type) return nullptr;
  PyTypeObject* const t = reinterpret_cast<PyTypeObject*>(type.get());
  t->tp_new = nullptr;  // made only here: calling the type raises TypeError
  const PyRef version = PyRef::Steal(PyLong_FromLong(kLayoutVersion));
  if (!version || PyDict_SetItemString(t->tp_dict, kLayoutAttr, version.get()) < 0) return nullptr;
  PyType_Modified(t);
  if (PyObject_SetAttrString(runtime, kTypeAttr, type.get()) < 0) return nullptr;
  return reinterpret_cast<PyTypeObject*>(type.release());
}

// The runtime module's type when it has one of our layout (a new
// reference), else nullptr; never fails.
PyTypeObject* Peek() {
  // Looks only among modules already loaded and, unlike FunctionType, creates neither the runtime
  // module nor the type. A mere question about an object therefore leaves nothing behind.
  PyObject* const modules = PyImport_GetModuleDict();
  PyObject* const runtime = PyDict_GetItemString(modules, kRuntimeModule);  // borrowed, no error
  if (!runtime) return nullptr;
  PyObject *type, *value, *tb;
  // The caller may have an error pending. It is set aside during the look-up, the look-up's own
  // AttributeError is dropped, and the first one is put back.
  PyErr_Fetch(&type, &value, &tb);
  PyObject* found = PyObject_GetAttrString(runtime, kTypeAttr);
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  if (found && !HasOurLayout(found)) Py_CLEAR(found);
  return reinterpret_cast<PyTypeObject*>(found);
}

// ---- the names of a row's parameters ----

struct Signature {
  std::vector<std::string> names;  // self first for a method
  // How many leading names are positional-only, self included. For a method with "Find($self, key,
  // /, start=0)" the names at the slash are self and key, so this is 2.
  Py_ssize_t posonly = 0;
  bool varargs = false;  // the last name is the *args parameter
};

// The parameter texts of a text signature "Name(a, b=0, /)\n--\n\n",
// split at the commas outside brackets and quotes; false when the doc does
// not begin with one.
bool SplitTextSignature(const char* doc, const char* name, std::vector<std::string_view>& out) {
  // The views put into `out` point into `doc` and are not trimmed. "Name(a, b=(1, 2))" gives "a"
  // and " b=(1, 2)": the comma at index 1 splits, while the one inside the brackets is met at
  // depth 1 and passed over.
  if (!doc) return false;
  const std::string_view text(doc);
  const std::string_view head = std::string_view(name);
  if (text.substr(0, head.size()) != head || text.size() <= head.size() || text[head.size()] != '(') return false;
  // The closing mark is searched as a whole, so a bracket inside a default value does not end the
  // list early.
  const std::size_t end = text.find(")\n--\n\n");
  if (end == std::string_view::npos) return false;
  const std::string_view params = text.substr(head.size() + 1, end - head.size() - 1);
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const char c = params[i];
    if (quote) {
      // Skips the escaped character, so that an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(params.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last parameter has no comma after it. An empty list adds nothing and still counts as a
  // signature.
  if (start < params.size()) out.push_back(params.substr(start));
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Turns the row's documentation into the names MakeCode needs. A row without a text signature is
// an error here, so such a row can only be published with names given in the FunctionSpec.
bool ReadSignature(const PyMethodDef* row, bool method, Signature& sig) {
  std::vector<std::string_view> params;
  if (!SplitTextSignature(row->ml_doc, row->ml_name, params)) {
    PyErr_Format(PyExc_SystemError, "%.200s: its row has no text signature to take argument names from",
                 row->ml_name);
    return false;
  }
  // Added by hand because the signature writes the bound object as $self, which the loop skips.
  if (method) sig.names.emplace_back("self");
  for (std::string_view param : params) {
    param = Trim(param);
    if (param.empty()) continue;
    if (param.front() == '$') continue;  // the bound self ($self, $type, $module): "self" for a method
    if (param == "/") {
      // The slash is no parameter; it marks the names collected so far as positional-only.
      sig.posonly = static_cast<Py_ssize_t>(sig.names.size());
      continue;
    }
    if (param.front() == '*') {
      param.remove_prefix(1);
      sig.varargs = true;
    }
    // Cuts off a default: "b=0" becomes "b". Without an equals sign find gives npos and substr
    // keeps the whole text.
    sig.names.emplace_back(param.substr(0, param.find('=')));
  }
  return true;
}

// The code record introspection reads the argument names from.
PyRef MakeCode(const Signature& sig, PyObject* name, PyObject* qualname, PyObject* filename) {
  // Makes an empty code object first and then asks its own `replace` method for a copy with the
  // wanted fields. This avoids the code constructor, whose argument list differs between Python
  // versions.
  const char* const fname = PyUnicode_AsUTF8(name);
  const char* const file = PyUnicode_AsUTF8(filename);
  if (!fname || !file) return PyRef();
  const PyRef empty = PyRef::Steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, fname, 1)));
  if (!empty) return PyRef();
  const PyRef varnames = PyRef::Steal(PyTuple_New(static_cast<Py_ssize_t>(sig.names.size())));
  if (!varnames) return PyRef();
  for (std::size_t i = 0; i < sig.names.size(); ++i) {
    PyObject* const text = PyUnicode_FromStringAndSize(sig.names[i].data(), static_cast<Py_ssize_t>(sig.names[i].size()));
    if (!text) return PyRef();
    // The tuple takes over the string's reference. If a later string fails, the slots still null
    // do no harm when the tuple is released.
    PyTuple_SET_ITEM(varnames.get(), static_cast<Py_ssize_t>(i), text);
  }
  const Py_ssize_t count = static_cast<Py_ssize_t>(sig.names.size());
  // co_argcount leaves out the *args name, though it is still a local. With names self, a, args
  // and varargs set, count is 3 and positional 2, and the CO_VARARGS flag tells readers that the
  // third name is the star parameter.
  const Py_ssize_t positional = sig.varargs ? count - 1 : count;
  const int flags = CO_OPTIMIZED | CO_NEWLOCALS | (sig.varargs ? CO_VARARGS : 0);
  const PyRef kwargs = PyRef::Steal(Py_BuildValue("{s:n,s:n,s:i,s:n,s:O,s:i,s:O}", "co_argcount", positional,
                                                  "co_posonlyargcount", sig.posonly, "co_kwonlyargcount", 0,
                                                  "co_nlocals", count, "co_varnames", varnames.get(), "co_flags",
                                                  flags, "co_name", name));
  if (!kwargs) return PyRef();
#if PY_VERSION_HEX >= 0x030B0000
  // Code objects have this field only from Python 3.11 on; passing it to an earlier `replace`
  // would raise TypeError.
  if (PyDict_SetItemString(kwargs.get(), "co_qualname", qualname) < 0) return PyRef();
#else
  static_cast<void>(qualname);
#endif
  const PyRef replace = PyRef::Steal(PyObject_GetAttrString(empty.get(), "replace"));
  const PyRef no_args = PyRef::Steal(PyTuple_New(0));
  if (!replace || !no_args) return PyRef();
  return PyRef::Steal(PyObject_Call(replace.get(), no_args.get(), kwargs.get()));
}

// The summary after the text signature, the whole doc when it has none;
// None when empty.
PyRef SummaryOf(const PyMethodDef* row) {
  // None stands for an empty summary, so that a null result can only mean a failure.
  if (!row->ml_doc) return PyRef::Borrow(Py_None);
  const char* text = row->ml_doc;
  // The marker is six characters long, from the bracket to the second line break after the dashes.
  // "Wrap(content)\n--\n\nA new Box." therefore gives "A new Box."
  if (const char* const marker = std::strstr(text, ")\n--\n\n")) text = marker + 6;
  if (!*text) return PyRef::Borrow(Py_None);
  return PyRef::Steal(PyUnicode_FromString(text));
}

// A type name such as "vorntest.sample.Box" gives "Box". The result points into tp_name and is not
// a copy.
const char* ShortName(PyTypeObject* type) {
  const char* const dot = std::strrchr(type->tp_name, '.');
  return dot ? dot + 1 : type->tp_name;
}

}  // namespace

PyTypeObject* FunctionType() {
  if (gFunctionType) return gFunctionType;
  // The first module to ask creates the runtime module and puts the type there; modules loaded
  // later find it and share it.
  PyObject* const runtime = PyImport_AddModule(kRuntimeModule);  // borrowed; made when missing
  if (!runtime) return nullptr;
  PyRef found = PyRef::Steal(PyObject_GetAttrString(runtime, kTypeAttr));
  if (!found) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    // A failure leaves the pointer null, so the next call tries again.
    gFunctionType = MakeType(runtime);
    return gFunctionType;
  }
  if (!PyType_Check(found.get())) {
    PyErr_Format(PyExc_TypeError, "%s.%s is not a type object", kRuntimeModule, kTypeAttr);
    return nullptr;
  }
  // A type of another layout is refused, not replaced, because functions already made from it stay
  // in use by the modules that share it.
  if (!HasOurLayout(found.get())) {
    PyErr_Format(PyExc_TypeError, "%s.%s has another layout than this module was built with", kRuntimeModule,
                 kTypeAttr);
    return nullptr;
  }
  gFunctionType = reinterpret_cast<PyTypeObject*>(found.release());
  return gFunctionType;
}

// Answers false for a module function, which has no owner, and for a method whose owner is neither
// `type` nor one of its bases. Until the shared type exists there can be no published method, so
// Peek is enough.
bool IsPublishedMethodOf(PyObject* obj, PyTypeObject* type) noexcept {
  if (!gFunctionType) gFunctionType = Peek();
  if (!gFunctionType || Py_TYPE(obj) != gFunctionType) return false;
  PyObject* const owner = As<FunctionObject>(obj)->owner;
  return owner && PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(owner));
}

PyObject* NewFunction(const PyMethodDef* row, const FunctionSpec& spec) {
  PyTypeObject* const type = FunctionType();
  if (!type) return nullptr;
  const bool method = spec.owner != nullptr;
  // Call takes the first argument of an owned function for an instance of the owner, which does
  // not fit the way class and static methods are called.
  if (row->ml_flags & (METH_CLASS | METH_STATIC)) {
    PyErr_Format(PyExc_SystemError, "%.200s: class and static rows are not published as functions", row->ml_name);
    return nullptr;
  }
  Signature sig;
  // Names given in the spec replace the signature altogether. They must include self for a method,
  // since ReadSignature does not run to add it, and they leave no positional-only or star
  // parameter marked.
  if (spec.names.size() > 0) {
    sig.names.assign(spec.names.begin(), spec.names.end());
  } else if (!ReadSignature(row, method, sig)) {
    return nullptr;
  }
  PyObject* const globals = PyModule_GetDict(spec.module);  // borrowed
  // The spec can give a module name other than the module's own; it becomes __module__ and also
  // the file name in the code record.
  const PyRef module_name = spec.module_name ? PyRef::Steal(PyUnicode_FromString(spec.module_name))
                                             : PyRef::Steal(PyModule_GetNameObject(spec.module));
  const PyRef name = PyRef::Steal(PyUnicode_InternFromString(row->ml_name));
  PyRef qualname;
  if (spec.qualname) {
    qualname = PyRef::Steal(PyUnicode_FromString(spec.qualname));
  } else if (method) {
    qualname = PyRef::Steal(PyUnicode_FromFormat("%s.%s", ShortName(spec.owner), row->ml_name));
  } else {
    qualname = name;
  }
  if (!globals || !module_name || !name || !qualname) return nullptr;
  const PyRef doc = SummaryOf(row);
  if (!doc) return nullptr;
  const PyRef code = MakeCode(sig, name.get(), qualname.get(), module_name.get());
  if (!code) return nullptr;

  // Everything else that can fail has been done by now. PyObject_GC_New does not clear the fields,
  // so each one must be set before the object is seen by the collector or released.
  FunctionObject* const f = PyObject_GC_New(FunctionObject, type);
  if (!f) return nullptr;  // holds its class: the allocator took the reference
  f->vectorcall = Call;
  f->row = row;
  f->owner = method ? NewRef(reinterpret_cast<PyObject*>(spec.owner)) : nullptr;
  // A module function's C function receives the module as its first argument; a method gets its
  // instance from the call instead.
  f->self = method ? nullptr : NewRef(spec.module);
  f->name = name.NewRef();
  f->qualname = qualname.NewRef();
  f->module = module_name.NewRef();
  f->doc = doc.NewRef();
  f->code = code.NewRef();
  f->globals = NewRef(globals);
  f->defaults = spec.defaults ? NewRef(spec.defaults) : nullptr;
  f->annotations = spec.annotations ? NewRef(spec.annotations) : nullptr;
  f->weaklist = nullptr;
  // Comes last because a collection may traverse the object as soon as it is tracked, and every
  // field must be valid by then.
  PyObject_GC_Track(f);
  return reinterpret_cast<PyObject*>(f);
}

// Writes to the type's dictionary and not through attribute assignment, so PyType_Modified has to
// follow, or cached look-ups could go on finding the old value.
int StoreInClass(PyTypeObject* type, const char* name, PyObject* value) {
  if (PyDict_SetItemString(type->tp_dict, name, value) < 0) return -1;
  PyType_Modified(type);
  return 0;
}

// Stops at the first failure and leaves the methods stored before it in place. The table must end
// with a row whose name is null. An entry of the same name already in the class is replaced.
int PublishMethods(PyTypeObject* type, const PyMethodDef* rows, PyObject* module) {
  for (const PyMethodDef* row = rows; row->ml_name; ++row) {
    const PyRef func = PyRef::Steal(NewFunction(row, FunctionSpec{.module = module, .owner = type}));
    if (!func || StoreInClass(type, row->ml_name, func.get()) < 0) return -1;
  }
  return 0;
}

int PublishFunction(const PyMethodDef* row, const FunctionSpec& spec) {
  PyObject* const globals = PyModule_GetDict(spec.module);
  if (!globals) return -1;
  const PyRef func = PyRef::Steal(NewFunction(row, spec));
  // Stored under the row's name, even when the spec gives a different qualified name.
  return func ? PyDict_SetItemString(globals, row->ml_name, func.get()) : -1;
}

int PublishFunctions(PyObject* module, const PyMethodDef* rows) {
  for (const PyMethodDef* row = rows; row->ml_name; ++row) {
    if (PublishFunction(row, FunctionSpec{.module = module}) < 0) return -1;
  }
  return 0;
}

int RepublishMethod(PyTypeObject* type, const char* name, const char* module_name,
                    std::initializer_list<const char*> names) {
  // Looks only in the class's own dictionary, so an inherited method is not found here and is
  // reported as not native.
  PyObject* const current = PyDict_GetItemString(type->tp_dict, name);  // borrowed
  const PyMethodDef* row = nullptr;
  PyTypeObject* owner = nullptr;
  // The exact type is compared because the cast below relies on its layout. Descriptors of class
  // methods have another type and go to the error.
  if (current && Py_TYPE(current) == &PyMethodDescr_Type) {
    row = reinterpret_cast<PyMethodDescrObject*>(current)->d_method;
    // The owner comes from the descriptor and not from `type`, so the new function accepts the
    // same instances as the old one even if the entry was copied from a base.
    owner = PyDescr_TYPE(current);
  } else if (current && IsPublishedMethodOf(current, type)) {
    row = As<FunctionObject>(current)->row;
    owner = reinterpret_cast<PyTypeObject*>(As<FunctionObject>(current)->owner);
  } else {
    PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a native method", type->tp_name, name);
    return -1;
  }
  // The named module supplies the function's globals as well as its __module__, so it has to be
  // importable when this runs.
  const PyRef module = PyRef::Steal(PyImport_ImportModule(module_name));
  if (!module) return -1;
  FunctionSpec spec{.module = module.get(), .owner = owner, .module_name = module_name, .names = names};
  // The new function takes its own reference to the owner before StoreInClass drops the old entry,
  // which may have been holding one. With an empty `names` list the row's text signature is read
  // instead.
  const PyRef func = PyRef::Steal(NewFunction(row, spec));
  return func ? StoreInClass(type, name, func.get()) : -1;
}

}  // namespace vorn
