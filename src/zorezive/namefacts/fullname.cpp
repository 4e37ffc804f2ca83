// CFullyScopedName: a name (or term) as seen from one scope of one file,
// the term every inference and scan passes around.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts.h"
#include "zorezive/namefacts/valuefields.h"

namespace zorezive::namefacts {

namespace {

using Object = FullyScopedNameObject;

PyTypeObject* FullNameType() { return vorn::AsType(gState->fully_scoped_name_class); }

// Text as it is, UTF-8 bytes decoded, None kept; anything else fails as
// textkit's AsStr does.
PyRef StoredText(PyObject* s) {
  if (PyUnicode_CheckExact(s) || s == Py_None) return PyRef::Borrow(s);
  return AsText(s);
}

// Fills a value's fields in their order, the location unchanged. False
// with the conversion's error set.
bool Store(Object* self, PyObject* loc, PyObject* scope_name, PyObject* name) {
  vorn::SetRef(self->loc, vorn::NewRef(loc));
  PyRef scope = StoredText(scope_name);
  if (!scope) return false;
  vorn::SetRef(self->scope_name, scope.release());
  PyRef text = StoredText(name);
  if (!text) return false;
  vorn::SetRef(self->name, text.release());
  return true;
}

// A value of `type` with its three fields None.
Object* Allocate(PyTypeObject* type) {
  auto* const self = vorn::As<Object>(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  for (PyObject** field : {&self->loc, &self->scope_name, &self->name}) *field = vorn::NewNone();
  return self;
}

PyObject* Make(PyTypeObject* type, PyObject* loc, PyObject* scope_name, PyObject* name) {
  PyRef value = PyRef::Steal(reinterpret_cast<PyObject*>(Allocate(type)));
  if (!value || !Store(vorn::As<Object>(value.get()), loc, scope_name, name)) return nullptr;
  return value.release();
}

bool IsText(PyObject* s) { return PyUnicode_Check(s) || PyBytes_Check(s); }

// The constructor's checks while the interpreter's assertions run: a
// location or None, a scope name that is text, a name that is text or None.
bool ConstructorChecksHold(PyObject* loc, PyObject* scope_name, PyObject* name) {
  bool holds = true;
  if (loc != Py_None) {
    const PyRef location_class = PyRef::Steal(PyObject_GetAttrString(gState->location.get(), "CResourceLocation"));
    if (!location_class) return false;
    const int is_location = PyObject_IsInstance(loc, location_class.get());
    if (is_location < 0) return false;
    holds = is_location;
  }
  if (!holds || !IsText(scope_name) || (name != Py_None && !IsText(name))) {
    PyErr_SetNone(PyExc_AssertionError);
    return false;
  }
  return true;
}

PyObject* Construct(PyTypeObject* type, PyObject* loc, PyObject* scope_name, PyObject* name) {
  if (vorn::AssertionsEnabled() && !ConstructorChecksHold(loc, scope_name, name)) return nullptr;
  return Make(type, loc, scope_name, name);
}

// ---- the class as scripts see it ----

using FullNameRefs = vorn::RefFields<Object, &Object::loc, &Object::scope_name, &Object::name>;

constexpr vorn::Params kConstructorParams{"__init__", {"loc", "scope_name", "name"}};

PyObject* FullNameNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* arg[3];
  if (!kConstructorParams.Unpack(args, kwargs, arg)) return nullptr;
  return Construct(type, arg[0], arg[1], arg[2]);
}

void FieldsOf(const Object* self, PyObject* (&out)[3]) {
  out[0] = self->loc;
  out[1] = self->scope_name;
  out[2] = self->name;
}

// Equal when loc, scope_name and name are equal, in that order; not-equal
// is its negation against any object. Less-than orders values as the
// tuples of their fields, and a value is less than any other object.
// Greater-than is left to the mirrored less-than; <= and >= are undefined.
PyObject* RichCompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE && op != Py_LT) Py_RETURN_NOTIMPLEMENTED;
  const bool same_class = PyObject_TypeCheck(other, FullNameType());
  if (!same_class) return PyBool_FromLong(op != Py_EQ);
  PyObject* mine[3];
  PyObject* theirs[3];
  FieldsOf(vorn::As<Object>(self), mine);
  FieldsOf(vorn::As<Object>(other), theirs);
  if (op == Py_LT) return FieldsLess(mine, theirs);
  const int equal = FieldsEqual(mine, theirs);
  if (equal < 0) return nullptr;
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

Py_hash_t Hash(PyObject* self) {
  PyObject* fields[3];
  FieldsOf(vorn::As<Object>(self), fields);
  return HashFields(fields);
}

PyObject* Repr(PyObject* self) {
  const Object* const value = vorn::As<Object>(self);
  return PyUnicode_FromFormat("CFullyScopedName(%R, %R, %R)", value->loc, value->scope_name, value->name);
}

PyMemberDef kMembers[] = {vorn::Member<&Object::loc>("loc", "The location, or None."),
                          vorn::Member<&Object::scope_name>("scope_name", "The scope name (str), or None."),
                          vorn::Member<&Object::name>("name", "The name or term in that scope (str), or None."),
                          vorn::kMembersEnd};

PyType_Slot kSlots[] = {{Py_tp_new, vorn::SlotFn<&FullNameNew>},
                        {Py_tp_dealloc, vorn::SlotFn<&FullNameRefs::Dealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&FullNameRefs::Traverse>},
                        {Py_tp_clear, vorn::SlotFn<&FullNameRefs::Clear>},
                        {Py_tp_richcompare, vorn::SlotFn<&RichCompare>},
                        {Py_tp_hash, vorn::SlotFn<&Hash>},
                        {Py_tp_repr, vorn::SlotFn<&Repr>},
                        {Py_tp_members, kMembers},
                        vorn::DocSlot("CFullyScopedName", kConstructorParams,
                                      "A name as seen from the scope scope_name of the location loc; scope_name and "
                                      "name\nare str (UTF-8 bytes are decoded) or None. Compared, ordered and hashed "
                                      "by the three."),
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.namefacts.CFullyScopedName",
                  .basicsize = sizeof(Object),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

int AddFullyScopedNameClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  if (!type) return -1;
  gState->fully_scoped_name_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return 0;
}

int CheckFullyScopedNameSelf() {
  PyObject* const empty = gState->empty.get();
  const PyRef a = PyRef::Steal(Construct(FullNameType(), Py_None, empty, empty));
  const PyRef b = a ? PyRef::Steal(Construct(FullNameType(), Py_None, empty, empty)) : PyRef();
  if (!b) return -1;
  const int equal = PyObject_RichCompareBool(a.get(), b.get(), Py_EQ);
  if (equal < 0) return -1;
  const Py_hash_t hash_a = PyObject_Hash(a.get());
  const Py_hash_t hash_b = hash_a == -1 ? -1 : PyObject_Hash(b.get());
  if (hash_b == -1) return -1;
  if (!equal || hash_a != hash_b) {
    PyErr_SetNone(PyExc_AssertionError);
    return -1;
  }
  return 0;
}

// The fast path of the engine: no argument parsing, no checks.
PyObject* FullyScopedName(PyObject* loc, PyObject* scope_name, PyObject* name) {
  return Make(FullNameType(), loc, scope_name, name);
}

FullyScopedNameObject* FullyScopedForScopeName(PyObject* loc, PyObject* scope_name) {
  // The module scope names the module itself, made as scripts make it.
  if (PyUnicode_Check(scope_name) && PyUnicode_GET_LENGTH(scope_name) == 0) {
    PyObject* const empty = gState->empty.get();
    return vorn::As<Object>(Construct(FullNameType(), loc, empty, empty));
  }
  const PyRef parent_and_leaf = PyRef::Steal(ParentAndLeafScopeNames(scope_name));
  if (!parent_and_leaf) return nullptr;
  return vorn::As<Object>(
      FullyScopedName(loc, PyTuple_GET_ITEM(parent_and_leaf.get(), 0), PyTuple_GET_ITEM(parent_and_leaf.get(), 1)));
}

// ---- script forms ----

namespace {

constexpr vorn::Params kFactoryParams{"FullyScopedName", {"loc", "scope_name", "name"}};

PyObject* PyFullyScopedName(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kFactoryParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return FullyScopedName(arg[0], arg[1], arg[2]);
}

constexpr vorn::Params kForScopeNameParams{"FullyScopedForScopeName", {"loc", "scope_name"}};

PyObject* PyFullyScopedForScopeName(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kForScopeNameParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return reinterpret_cast<PyObject*>(FullyScopedForScopeName(arg[0], arg[1]));
}

}  // namespace

const PyMethodDef kFullNameRows[] = {
    vorn::Method<&PyFullyScopedName>(kFactoryParams,
                                     "The name as seen from scope_name in loc, made without the constructor's checks."),
    vorn::Method<&PyFullyScopedForScopeName>(
        kForScopeNameParams,
        "The scope itself as seen from its parent: (loc, parent, leaf); (loc, '', '') for the\nmodule scope."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
