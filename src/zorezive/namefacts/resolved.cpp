// CSingleResolvedInfo: one resolved meaning of a name (an info-bytes record
// with the location, scope and condition it is read under), its kind tests,
// and the factories the inference engine makes meanings with.
#include <Python.h>

#include <cstddef>
#include <string_view>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts.h"
#include "zorezive/namefacts/valuefields.h"

namespace zorezive::namefacts {

namespace {

using Object = SingleResolvedInfoObject;

// The pointer is borrowed from gState. AddSingleResolvedInfoClass has to have stored the class
// before any value is made.
PyTypeObject* ResolvedType() { return vorn::AsType(gState->single_resolved_info_class); }

// The record's bytes. Only a value whose set-up failed (and which its maker
// drops) holds anything else; it reads as empty.
std::string_view Record(const Object* self) {
  // Allocate puts None in ibytes, so this test is what keeps the unchecked macros below off a
  // value that was never set up.
  if (!PyBytes_Check(self->ibytes)) return {};
  return {PyBytes_AS_STRING(self->ibytes), static_cast<std::size_t>(PyBytes_GET_SIZE(self->ibytes))};
}

// An empty record starts with no prefix except the empty one.
bool StartsWith(const Object* self, std::string_view prefix) { return Record(self).starts_with(prefix); }

// The scope name is the module's own (the empty text).
bool AtModuleScope(const Object* self) {
  // A scope of None means no scope name and is not the module's. Empty bytes passed as the scope
  // do count, because StoredScopeName decodes them before they are stored.
  return PyUnicode_Check(self->scope_name) && PyUnicode_GET_LENGTH(self->scope_name) == 0;
}

// What Prefix gives, as a view: ":M" for an empty record read at a module's
// top level, ":!" for a record without a leading ":", else the record's
// first two bytes (one for the record ":").
std::string_view PrefixView(const Object* self) {
  // The empty record has to be tested first: it has no leading ':' either, so at module scope it
  // would otherwise come out as ":!". For example, ":cmod.Foo" gives ":c", "foo" gives ":!", and
  // an empty record in a scope other than the module's also gives ":!".
  const std::string_view record = Record(self);
  if (record.empty() && AtModuleScope(self)) return ":M";
  if (!record.starts_with(':')) return ":!";
  return record.substr(0, 2);
}

// The null result lets callers fail in one statement. In a function that returns bool it converts
// to false.
PyObject* FailAssertion() {
  PyErr_SetNone(PyExc_AssertionError);
  return nullptr;
}

// ---- operations of the table ----

// The checks that run with the interpreter's assertions on.
bool InitAssertionsHold(PyObject* ibytes, PyObject* scope_name) {
  if (!PyBytes_Check(ibytes)) return FailAssertion();
  if (scope_name != Py_None && !PyUnicode_Check(scope_name) && !PyBytes_Check(scope_name)) {
    const PyRef message = PyRef::Steal(PyUnicode_FromFormat("Invalid scope: %R", scope_name));
    // If the message itself cannot be built, the exception from that attempt stays set. The result
    // is false with an exception pending in both cases.
    if (message) PyErr_SetObject(PyExc_AssertionError, message.get());
    return false;
  }
  return true;
}

// The scope name as stored: text as it is, UTF-8 bytes decoded, None kept.
PyRef StoredScopeName(PyObject* scope_name) {
  // Only an exact str is shared as it stands. A str subclass goes through AsText like bytes, and
  // an empty result means that failed with an exception set.
  if (PyUnicode_CheckExact(scope_name) || scope_name == Py_None) return PyRef::Borrow(scope_name);
  return AsText(scope_name);
}

int Init(Object* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name, PyObject* conditional) {
  if (vorn::AssertionsEnabled() && !InitAssertionsHold(ibytes, scope_name)) return -1;
  // This check stays on without assertions, because the macros that read the record do not test
  // its type. loc and conditional are stored as given.
  if (!PyBytes_Check(ibytes)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(ibytes)->tp_name);
    return -1;
  }
  // kind is worked out once from the record and kept beside it, so code that replaced ibytes alone
  // would leave IsClass answering for the old record.
  self->kind = api::GetInfoBytesKind(PyBytes_AS_STRING(ibytes));
  // The fields already hold references, at first the None objects from Allocate, so SetRef is used
  // to replace them and not a plain assignment.
  vorn::SetRef(self->ibytes, vorn::NewRef(ibytes));
  vorn::SetRef(self->loc, vorn::NewRef(loc));
  PyRef scope = StoredScopeName(scope_name);
  if (!scope) return -1;  // half set: the maker drops the value
  vorn::SetRef(self->scope_name, scope.release());
  vorn::SetRef(self->conditional, vorn::NewRef(conditional));
  return 0;
}

// The order is that of the constructor's parameters, and PyReduce depends on it.
PyObject* AsTuple(Object* self) {
  return PyTuple_Pack(4, self->ibytes, self->loc, self->scope_name, self->conditional);
}

// The cases and their order have to match PrefixView, which the kind tests use; this form gives a
// new reference to a bytes object. Constant answers share one object instead of making a new one.
PyObject* Prefix(Object* self) {
  const std::string_view record = Record(self);
  if (record.empty() && AtModuleScope(self)) return vorn::NewRef(kModulePrefix);
  if (!record.starts_with(':')) return vorn::NewRef(kPlainEquivSpec);
  const std::string_view prefix = record.substr(0, 2);
  // A record no longer than its prefix is its own prefix.
  if (PyBytes_CheckExact(self->ibytes) && prefix.size() == record.size()) return vorn::NewRef(self->ibytes);
  // Reached when the record is longer than its prefix, as b":cmod.Foo" giving b":c", or when
  // ibytes is of a bytes subclass, so that the result is plain bytes.
  return PyBytes_FromStringAndSize(prefix.data(), static_cast<Py_ssize_t>(prefix.size()));
}

// prefix must be known to be bytes; HasPrefix checks each candidate before it comes here.
bool StartsWithBytes(const Object* self, PyObject* prefix) {
  return StartsWith(self, {PyBytes_AS_STRING(prefix), static_cast<std::size_t>(PyBytes_GET_SIZE(prefix))});
}

// Bytes and tuples of bytes are compared directly, without a Python call. In a tuple the first
// match ends the search, so items after it are not examined, not even for their type. The items
// before a non-bytes one did not match, so handing the whole tuple to startswith cannot change
// their answer.
int HasPrefix(Object* self, PyObject* prefix) {
  if (PyBytes_Check(prefix)) return StartsWithBytes(self, prefix);
  if (PyTuple_Check(prefix)) {
    bool all_bytes = true;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(prefix); ++i) {
      PyObject* const item = PyTuple_GET_ITEM(prefix, i);
      if (!PyBytes_Check(item)) {
        all_bytes = false;
        break;
      }
      if (StartsWithBytes(self, item)) return 1;
    }
    // All items were bytes and none matched. An empty tuple ends here too and gives 0.
    if (all_bytes) return 0;
  }
  // Anything else is bytes.startswith's to accept (a buffer) or refuse.
  const PyRef answer = PyRef::Steal(PyObject_CallMethodOneArg(self->ibytes, gState->startswith.get(), prefix));
  if (!answer) return kTruthFailed;
  // PyObject_IsTrue reports an error as a negative number, which is mapped to this module's own
  // failure value.
  const int truth = PyObject_IsTrue(answer.get());
  return truth < 0 ? kTruthFailed : truth;
}

int IsDef(Object* self) {
  const std::string_view p = PrefixView(self);
  return p == ":d" || p == ":m" || p == ":U";
}
// Read from the stored kind, not from the record. A value not yet set up has kind '!' and is no
// class.
int IsClass(Object* self) { return self->kind == 'c'; }
int IsMethod(Object* self) { return StartsWith(self, ":m") || StartsWith(self, ":U"); }
int IsBoundMethod(Object* self) { return StartsWith(self, ":m"); }
int IsUnboundMethod(Object* self) { return StartsWith(self, ":U"); }
int IsFunction(Object* self) { return StartsWith(self, ":d"); }
// Besides ":i" records, a plain equivalent that ends with ':' is an instance, whether it is
// written "foo:" or ":!foo:". An empty record outside module scope also has the prefix ":!", but
// it has no final ':' and fails.
int IsInstance(Object* self) {
  const std::string_view p = PrefixView(self);
  return p == ":i" || (p == ":!" && Record(self).ends_with(':'));
}
// This has to go through PrefixView: an empty record at module scope counts as a module, though it
// holds no ":M".
int IsModule(Object* self) { return PrefixView(self) == ":M"; }
int IsLiteral(Object* self) { return StartsWith(self, ":t"); }
int IsTypeHint(Object* self) { return StartsWith(self, ":y") || StartsWith(self, ":Y"); }
// This looks at the record alone, not at the scope. An empty record at module scope is therefore
// both a plain equivalent here and a module in IsModule, so the order in which a caller asks
// matters.
int IsPlainEquiv(Object* self) { return StartsWith(self, ":!") || !StartsWith(self, ":"); }
int IsDecorator(Object* self) { return PrefixView(self) == ":@"; }
int IsImportInfo(Object* self) { return StartsWith(self, ":p") || StartsWith(self, ":f"); }

// The accessors of the record (slots 17 to 31) are filled by their file
// when the class is made.
api::SingleResolvedInfoOps gOps{Init,      AsTuple,       Prefix,          HasPrefix,   IsDef,       IsClass,
                                IsMethod,  IsBoundMethod, IsUnboundMethod, IsFunction,  IsInstance,  IsModule,
                                IsLiteral, IsTypeHint,    IsPlainEquiv,    IsDecorator, IsImportInfo};

// ---- making values ----

// A value whose four fields are None, not yet set up.
Object* Allocate() {
  PyTypeObject* const type = ResolvedType();
  auto* const self = vorn::As<Object>(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  // Every value points at the same operation table, the one published with the class.
  self->ops = &gOps;
  self->kind = '!';
  // Each field gets a real object at once, so a value dropped halfway through Init can be read,
  // traversed and released like a finished one.
  for (PyObject** field : {&self->ibytes, &self->loc, &self->scope_name, &self->conditional}) *field = vorn::NewNone();
  return self;
}

// The PyRef owns the value until Init has succeeded, so a failed set-up frees it and gives null
// with the exception set. On success the caller gets the one new reference.
Object* Make(PyObject* ibytes, PyObject* loc, PyObject* scope_name, PyObject* conditional) {
  PyRef value = PyRef::Steal(reinterpret_cast<PyObject*>(Allocate()));
  if (!value) return nullptr;
  if (Init(vorn::As<Object>(value.get()), ibytes, loc, scope_name, conditional) < 0) return nullptr;
  return vorn::As<Object>(value.release());
}

// ---- the class as scripts see it ----

using ResolvedRefs = vorn::RefFields<Object, &Object::ibytes, &Object::loc, &Object::scope_name, &Object::conditional>;

constexpr vorn::Params kFieldParams{"__init__", {"ibytes", "loc", "scope_name", "conditional"}};

// The type passed in is not used; Make takes the class from gState. Set-up is complete before the
// object is handed out, and kSlots has no separate init entry.
PyObject* ResolvedNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  PyObject* arg[4];
  if (!kFieldParams.Unpack(args, kwargs, arg)) return nullptr;
  if (!vorn::CheckNamedArg(arg[0], &PyBytes_Type, "ibytes", true)) return nullptr;
  return reinterpret_cast<PyObject*>(Make(arg[0], arg[1], arg[2], arg[3]));
}

// The references are borrowed and hold only as long as self keeps its fields. Equality, ordering
// and hashing all go through this list, so a field left out here would count in none of them.
void FieldsOf(const Object* self, PyObject* (&out)[4]) {
  out[0] = self->ibytes;
  out[1] = self->loc;
  out[2] = self->scope_name;
  out[3] = self->conditional;
}

PyObject* RichCompare(PyObject* self, PyObject* other, int op) {
  // For a > b the interpreter tries b < a after NotImplemented. <= and >= have no such fallback
  // here and end in TypeError.
  if (op != Py_EQ && op != Py_NE && op != Py_LT) Py_RETURN_NOTIMPLEMENTED;  // > as the mirrored <
  const bool same_class = Py_IS_TYPE(other, Py_TYPE(self));
  // Ordering against another class answers False and raises nothing. It also keeps FieldsLess from
  // reading theirs, which is filled only for the same class.
  if (op == Py_LT && !same_class) Py_RETURN_FALSE;
  PyObject* mine[4];
  PyObject* theirs[4];
  FieldsOf(vorn::As<Object>(self), mine);
  if (same_class) FieldsOf(vorn::As<Object>(other), theirs);
  if (op == Py_LT) return FieldsLess(mine, theirs);
  // A value of another class is simply unequal: == gives False and != gives True.
  const int equal = same_class ? FieldsEqual(mine, theirs) : 0;
  // Comparing the fields can run Python code that raises, so a negative result must not be turned
  // into a bool.
  if (equal < 0) return nullptr;
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

Py_hash_t Hash(PyObject* self) {
  PyObject* fields[4];
  FieldsOf(vorn::As<Object>(self), fields);
  // The hash covers the same four fields as ==, as dicts and sets require: equal values must hash
  // alike. kind is left out because it follows from ibytes.
  return HashFields(fields);
}

PyObject* Repr(PyObject* self) {
  const Object* const value = vorn::As<Object>(self);
  return PyUnicode_FromFormat("CSingleResolvedInfo(%R, %R, %R, %R)", value->ibytes, value->loc, value->scope_name,
                              value->conditional);
}

// Pickled as the constructor call that makes an equal value; kind follows
// from the record.
PyObject* PyReduce(PyObject* self, PyObject*) {
  const PyRef fields = PyRef::Steal(AsTuple(vorn::As<Object>(self)));
  if (!fields) return nullptr;
  // Unpickling calls the class with the four fields and so runs ResolvedNew and Init again. That
  // also sets ops, a pointer that has no meaning in another process.
  return PyTuple_Pack(2, reinterpret_cast<PyObject*>(Py_TYPE(self)), fields.get());
}

PyObject* PyPrefix(PyObject* self, PyObject*) { return Prefix(vorn::As<Object>(self)); }

constexpr vorn::Params kHasPrefixParams{"_HasPrefix", {"prefix"}};

PyObject* PyHasPrefix(PyObject* self, PyObject* prefix) {
  return TruthObject(HasPrefix(vorn::As<Object>(self), prefix));
}

// One wrapper serves all the kind tests, each as its own instantiation. The tests report no
// failure, so the result goes straight into a bool.
template <int (*Test)(Object*)>
PyObject* PyKindTest(PyObject* self, PyObject*) {
  return PyBool_FromLong(Test(vorn::As<Object>(self)));
}

// The class's own methods; the accessors and the display name join them
// from their files when the class is made.
const PyMethodDef kMethodRows[] = {
    vorn::MethodNoArgs<&PyPrefix>("Prefix",
                                  "The kind prefix: the record's first two bytes; ':!' for a record without one, "
                                  "and\n':M' for an empty record read at a module's top level."),
    vorn::MethodO<&PyHasPrefix>(kHasPrefixParams, "Whether ibytes starts with prefix (bytes, or a tuple of them)."),
    vorn::MethodNoArgs<&PyKindTest<IsDef>>("IsDef", "A function, method or unbound method record."),
    vorn::MethodNoArgs<&PyKindTest<IsClass>>("IsClass", "A class record."),
    vorn::MethodNoArgs<&PyKindTest<IsMethod>>("IsMethod", "A bound or unbound method record."),
    vorn::MethodNoArgs<&PyKindTest<IsBoundMethod>>("IsBoundMethod", "A bound method record."),
    vorn::MethodNoArgs<&PyKindTest<IsUnboundMethod>>("IsUnboundMethod", "An unbound method record."),
    vorn::MethodNoArgs<&PyKindTest<IsFunction>>("IsFunction", "A function record."),
    vorn::MethodNoArgs<&PyKindTest<IsInstance>>("IsInstance",
                                                "An instance record, or a plain equivalent that ends with ':'."),
    vorn::MethodNoArgs<&PyKindTest<IsModule>>("IsModule",
                                              "A module record, or an empty record read at a module's top level."),
    vorn::MethodNoArgs<&PyKindTest<IsLiteral>>("IsLiteral", "A typed literal record."),
    vorn::MethodNoArgs<&PyKindTest<IsTypeHint>>("IsTypeHint", "An explicit or inferred type hint."),
    vorn::MethodNoArgs<&PyKindTest<IsPlainEquiv>>("IsPlainEquiv",
                                                  "A plain equivalent: ':!', or a record without a leading ':'."),
    vorn::MethodNoArgs<&PyKindTest<IsDecorator>>("IsDecorator", "A decorator record."),
    vorn::MethodNoArgs<&PyKindTest<IsImportInfo>>("IsImportInfo", "An import or from-import record."),
    vorn::MethodNoArgs<&PyReduce>("__reduce__", "Pickled as (class, (ibytes, loc, scope_name, conditional))."),
    vorn::kMethodsEnd};

// These expose the struct's own fields. For a class record, kind reads as 99, the code of 'c'.
PyMemberDef kMembers[] = {vorn::Member<&Object::kind>("kind", "The record's kind character, as its code."),
                          vorn::Member<&Object::ibytes>("ibytes", "The record (bytes)."),
                          vorn::Member<&Object::loc>("loc", "The location the record is read in, or None."),
                          vorn::Member<&Object::scope_name>("scope_name", "The scope the record is read in, or None."),
                          vorn::Member<&Object::conditional>("conditional", "The condition (bytes), or None."),
                          vorn::kMembersEnd};

// The array is not const because AddSingleResolvedInfoClass fills in the methods entry. Dealloc,
// traverse and clear all work from the ResolvedRefs list: a new object field has to be added there
// and in Allocate, or it would leak or be released while null.
PyType_Slot kSlots[] = {{Py_tp_new, vorn::SlotFn<&ResolvedNew>},
                        {Py_tp_dealloc, vorn::SlotFn<&ResolvedRefs::Dealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&ResolvedRefs::Traverse>},
                        {Py_tp_clear, vorn::SlotFn<&ResolvedRefs::Clear>},
                        {Py_tp_richcompare, vorn::SlotFn<&RichCompare>},
                        {Py_tp_hash, vorn::SlotFn<&Hash>},
                        {Py_tp_repr, vorn::SlotFn<&Repr>},
                        {Py_tp_methods, nullptr},  // joined when the class is made
                        {Py_tp_members, kMembers},
                        vorn::DocSlot("CSingleResolvedInfo", kFieldParams,
                                      "One resolved meaning: an info-bytes record (ibytes, bytes) read in the location "
                                      "loc\nand the scope scope_name (str or UTF-8 bytes, kept as str), holding under "
                                      "the\ncondition conditional (bytes or None). Compared, ordered and hashed by "
                                      "those four."),
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.namefacts.CSingleResolvedInfo",
                  .basicsize = sizeof(Object),
                  .flags = vorn::kFinalGcTypeFlags,
                  .slots = kSlots};

}  // namespace

// The order matters: the joined method rows must be in kSlots before the type is made from it, and
// the accessor slots must be in gOps before the table is published. On failure the result is -1,
// and gState keeps no class if the type could not be made.
int AddSingleResolvedInfoClass(PyObject* module) {
  for (PyType_Slot& slot : kSlots) {
    if (slot.slot == Py_tp_methods) {
      slot.pfunc = vorn::JoinRows({kMethodRows, kAccessorMethodRows, kDisplayNameMethodRows});
    }
  }
  SetAccessorOps(&gOps);
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  if (!type) return -1;
  // gState takes over the reference, which keeps the class alive for the borrowed uses of type
  // below and in ResolvedType.
  gState->single_resolved_info_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &gOps);
}

// The result is a new reference, or null with an exception set. Init still refuses an ibytes that
// is not bytes, but conditional is not checked on this way in.
SingleResolvedInfoObject* SingleResolvedInfo(PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                                             PyObject* conditional) {
  return Make(ibytes, loc, scope_name, conditional);
}

PyObject* CreateSingleResolvedForInstance(PyObject* loc, PyObject* cls_name) {
  if (vorn::AssertionsEnabled()) {
    // An empty class name is refused because it would be stored as the module's own scope name, so
    // the instance would name no class.
    if (PyUnicode_Check(cls_name) && PyUnicode_GET_LENGTH(cls_name) == 0) return FailAssertion();
    const int instance = IsInstanceScope(cls_name);
    // The failure value is tested first, so that an error in the scope test is passed on and not
    // replaced by an AssertionError.
    if (instance == kTruthFailed) return nullptr;
    if (instance) return FailAssertion();
  }
  // As the constructor makes it: the bare instance prefix, the class as scope.
  return reinterpret_cast<PyObject*>(Make(kInstancePrefix, loc, cls_name, Py_None));
}

// For cls_name "mod.Foo" the record is ":cmod.Foo", and the scope is what ParentScopeName gives
// for it. The full name stays in the record; only the scope it is read in moves outward. The
// parent is worked out first, so its errors come before those of the conversion to bytes.
PyObject* CreateSingleResolvedForClass(PyObject* loc, PyObject* cls_name) {
  const PyRef parent = PyRef::Steal(ParentScopeName(cls_name));
  if (!parent) return nullptr;
  const PyRef name = AsBytes(cls_name);
  if (!name) return nullptr;
  if (!PyBytes_Check(name.get())) {
    PyErr_Format(PyExc_TypeError, "can't concat %.100s to bytes", Py_TYPE(name.get())->tp_name);
    return nullptr;
  }
  // PyBytes_Concat gives up the reference it is passed and puts a new object in its place, or null
  // on failure. The shared prefix therefore needs a reference of its own here, and record takes
  // over whatever is left.
  PyObject* ibytes = vorn::NewRef(kClassPrefix);
  PyBytes_Concat(&ibytes, name.get());
  const PyRef record = PyRef::Steal(ibytes);
  if (!record) return nullptr;
  return reinterpret_cast<PyObject*>(Make(record.get(), loc, parent.get(), Py_None));
}

// ---- script forms: they check what the native entries leave to their callers ----

namespace {

constexpr vorn::Params kFactoryParams{"SingleResolvedInfo", {"ibytes", "loc", "scope_name", "conditional"}};

PyObject* PySingleResolvedInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kFactoryParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // conditional is checked here because Init stores it without a look at its type. The native
  // entry SingleResolvedInfo skips this step.
  if (!vorn::CheckNamedArg(arg[0], &PyBytes_Type, "ibytes", true) ||
      !vorn::CheckNamedArg(arg[3], &PyBytes_Type, "conditional", true)) {
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(Make(arg[0], arg[1], arg[2], arg[3]));
}

constexpr vorn::Params kForInstanceParams{"CreateSingleResolvedForInstance", {"loc", "cls_name"}};

PyObject* PyCreateSingleResolvedForInstance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kForInstanceParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // The new reference, or the null of a failure, goes to the interpreter unchanged. The checks on
  // cls_name are those of the native function and depend on assertions being on.
  return CreateSingleResolvedForInstance(arg[0], arg[1]);
}

constexpr vorn::Params kForClassParams{"CreateSingleResolvedForClass", {"loc", "cls_name"}};

PyObject* PyCreateSingleResolvedForClass(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kForClassParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return CreateSingleResolvedForClass(arg[0], arg[1]);
}

}  // namespace

// These rows are functions beside the class, not methods of it, so they take no part in the join
// done for kSlots. The closing row has to stay last.
const PyMethodDef kResolvedRows[] = {
    vorn::Method<&PyCreateSingleResolvedForInstance>(
        kForInstanceParams, "An instance of the class cls_name: the record ':i' with the class as scope name."),
    vorn::Method<&PyCreateSingleResolvedForClass>(
        kForClassParams, "The class cls_name: the record ':c' + cls_name, read in the class's parent scope."),
    vorn::Method<&PySingleResolvedInfo>(kFactoryParams,
                                        "The meaning, made without the constructor's argument handling."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
