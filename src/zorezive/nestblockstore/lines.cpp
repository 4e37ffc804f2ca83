// Logical lines as both classes read and name them, and the calls into the
// scope-name, stanza and logical-list functions of the neighbouring modules.
#include "common/args.h"
#include "common/methods.h"
#include "common/override.h"
#include "zorezive/nestblockstore/nestblockstore.h"

namespace zorezive::nestblockstore {

namespace {

// Reads and compares logical lines, sets their scope names and calls helpers in other modules for
// the rest of the module. A line should come from LineAt or pass CheckLine first, because the type
// tests and name setters make no type test of their own. Failures come back as an empty PyRef,
// false, -1 or kFailedIndex with a Python exception set, so the result has to be tested before
// going on. The helpers that look a function up by name need gState, which the module's exec step
// fills.
vorn::Overridable gSetScopeName{"SetScopeName"};
vorn::Overridable gSetLocalScopeName{"SetLocalScopeName"};

bool IsLine(PyObject* obj) { return PyObject_TypeCheck(obj, stanza::CStanzaType); }

// Line types are interned texts; an equal text made elsewhere still matches.
bool SameType(PyObject* type, PyObject* constant) {
  if (type == constant) return true;
  if (!PyUnicode_CheckExact(type) || !PyUnicode_CheckExact(constant)) return false;
  // Two interned texts are equal only when they are one object.
  if (PyUnicode_CHECK_INTERNED(type) && PyUnicode_CHECK_INTERNED(constant)) return false;
  // At least one text is not interned here, so the characters decide. Both are exact str objects,
  // which lets the result be read without an error check.
  return PyUnicode_Compare(type, constant) == 0;
}

// Calls the script override when Find yields one, else the native function. The line must already
// be known to be a CStanza.
int SetName(vorn::Overridable& op, PyObject* (*native)(CStanza*, PyObject*), PyObject* line, PyObject* name) {
  PyRef override;
  if (!op.Find(line, stanza::CStanzaType, override)) return -1;
  const PyRef done = override ? PyRef::Steal(PyObject_CallOneArg(override.get(), name))
                              : PyRef::Steal(native(AsStanza(line), name));
  // Whatever object the setter returns is dropped; only a null result counts as failure.
  return done ? 0 : -1;
}

PyRef CallModuleFunction(const PyRef& module, const PyRef& name, PyObject* const* args, size_t nargs) {
  const PyRef fn = PyRef::Steal(PyObject_GetAttr(module.get(), name.get()));
  if (!fn) return fn;
  return PyRef::Steal(PyObject_Vectorcall(fn.get(), args, nargs, nullptr));
}

// A script integer as a position; kFailedIndex with an error set.
Py_ssize_t AsPosition(const PyRef& value) {
  if (!value) return kFailedIndex;
  const Py_ssize_t n = vorn::AsSsize(value.get());
  // -1 is both the legal answer for "none" and the conversion's error value, so only a pending
  // exception turns it into kFailedIndex.
  return n == -1 && PyErr_Occurred() ? kFailedIndex : n;
}

}  // namespace

bool CheckLine(PyObject* obj, const char* field) {
  if (IsLine(obj)) return true;
  if (obj == Py_None) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", field);
  } else {
    vorn::RaiseExpected(stanza::kCStanzaClass, obj);
  }
  return false;
}

PyRef LineAt(PyObject* logical_list, Py_ssize_t i) {
  if (!PyList_Check(logical_list)) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return PyRef();
  }
  // Negative positions are refused, not counted from the end as in a script: with 3 entries, -1
  // and 3 both fail.
  if (i < 0 || i >= PyList_GET_SIZE(logical_list)) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return PyRef();
  }
  // The list only lends its item; taking a reference keeps the line alive even if script code run
  // later drops it from the list.
  PyRef line = PyRef::Borrow(PyList_GET_ITEM(logical_list, i));
  return CheckLine(line.get(), "fScopeName") ? line : PyRef();
}

bool IsClassLine(PyObject* line) { return SameType(AsStanza(line)->fType, *stanza::kClassDef); }
bool IsFunctionLine(PyObject* line) { return SameType(AsStanza(line)->fType, *stanza::kFunctionDef); }

bool IsWhitespace(PyObject* line) {
  PyObject* const type = AsStanza(line)->fType;
  return SameType(type, *stanza::kComment) || SameType(type, *stanza::kBlankLine);
}

int SameText(PyObject* a, PyObject* b) {
  if (a == b) return 1;
  // Past the identity test at most one side is None, so this is a plain mismatch.
  if (a == Py_None || b == Py_None) return 0;
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return PyUnicode_Compare(a, b) == 0;
  // Other objects, str subclasses included, may run a script's __eq__, which is where -1 can come
  // from.
  return PyObject_RichCompareBool(a, b, Py_EQ);
}

int SetScopeName(PyObject* line, PyObject* name) {
  return SetName(gSetScopeName, stanza::Ops->SetScopeName, line, name);
}

int SetLocalScopeName(PyObject* line, PyObject* name) {
  return SetName(gSetLocalScopeName, stanza::Ops->SetLocalScopeName, line, name);
}

PyRef JoinScopeNames(PyObject* first, PyObject* second) {
  return PyRef::Steal(namefacts::JoinTwoScopeNames(first, second));
}

// Writes *bare before the index is converted, so after false the outputs may be half set and must
// not be used. *bare holds its own reference and outlives the tuple.
bool SplitLeaf(PyObject* name, PyRef* bare, Py_ssize_t* index) {
  const PyRef parts = PyRef::Steal(namefacts::SplitScopeNameFromSuffixes(name));
  if (!parts) return false;
  if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) < 2) {
    PyErr_SetString(PyExc_TypeError, "SplitScopeNameFromSuffixes gave no (name, index) pair");
    return false;
  }
  *bare = PyRef::Borrow(PyTuple_GET_ITEM(parts.get(), 0));
  *index = vorn::AsSsize(PyTuple_GET_ITEM(parts.get(), 1));
  return !(*index == -1 && PyErr_Occurred());
}

PyRef WithIndex(PyObject* bare, Py_ssize_t index) {
  const PyRef number = PyRef::Steal(PyLong_FromSsize_t(index));
  if (!number) return number;
  return PyRef::Steal(namefacts::AppendScopeSuffixes(bare, number.get(), Py_None));
}

int LeafHasIndex(PyObject* name) {
  PyObject* const args[] = {name};
  const PyRef answer = CallModuleFunction(gState->namefacts, gState->leaf_scope_name_has_index, args, 1);
  // The answer's truth value counts, whatever its type, and taking it can itself fail with -1.
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

Py_ssize_t IndexForLineno(PyObject* logical_list, int64_t lineno) {
  const PyRef number = PyRef::Steal(PyLong_FromLongLong(lineno));
  if (!number) return kFailedIndex;
  PyObject* const args[] = {logical_list, number.get()};
  return AsPosition(CallModuleFunction(gState->quickpath, gState->index_for_lineno, args, 2));
}

Py_ssize_t FindIndexOfLogical(PyObject* logical_list, PyObject* line) {
  PyObject* const args[] = {logical_list, line};
  return AsPosition(CallModuleFunction(gState->quickpath, gState->find_index_of_logical, args, 2));
}

// Gives -1 so that int functions can end with it directly; a function answering a PyRef calls it
// and then returns an empty one.
int FailAssertion() {
  PyErr_SetNone(PyExc_AssertionError);
  return -1;
}

// For a def f inside class A, the line's scope name is that of A and its local name is that of f;
// joining the two names the scope that f opens.
PyRef FullNameForScopeDef(PyObject* line) {
  if (line == Py_None) return PyRef::Borrow(*namefacts::kModuleScopeName);
  if (!CheckLine(line, "fScopeName")) return PyRef();
  PyObject* const containing = ScopeNameOf(line);
  PyObject* const local = LocalScopeNameOf(line);
  // Checked only while debugging; the product runs optimized and goes on.
  if (vorn::AssertionsEnabled() && (!IsScopeStart(line) || containing == Py_None || local == Py_None)) {
    FailAssertion();
    return PyRef();
  }
  // Reached with None only when assertions are off: the answer is then the containing scope's
  // name, not an error.
  if (local == Py_None) return PyRef::Borrow(containing);
  return JoinScopeNames(containing, local);
}

namespace {

constexpr vorn::Params kGetFullNameForScopeDefParams{"GetFullNameForScopeDef", {"logical"}};

PyObject* PyGetFullNameForScopeDef(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kGetFullNameForScopeDefParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // An empty PyRef becomes nullptr here, which tells the interpreter that an exception is set.
  return FullNameForScopeDef(arg[0]).release();
}

}  // namespace

// These become functions of the module itself, not methods of a class. kMethodsEnd has to stay
// last, since the table carries no length.
PyMethodDef kLinesRows[] = {
    vorn::Method<&PyGetFullNameForScopeDef>(
        kGetFullNameForScopeDefParams,
        "The full scope name of the scope that the class or def line opens; the module's\nname for None."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestblockstore
