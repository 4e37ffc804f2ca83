// CStatement: the record of one statement that the reader hands back.
#include <initializer_list>

#include "common/args.h"
#include "common/methods.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/clausewalk/clausewalk.h"

namespace zorezive::clausewalk {

namespace {

using StatementRefs = vorn::RefFields<CStatement, &CStatement::fUtf8, &CStatement::fScopeName, &CStatement::fToks,
                                      &CStatement::fLocalScopeDefined>;

// A record with every object field None.
PyObject* AllocStatement(PyTypeObject* type) {
  // tp_alloc hands back zeroed memory, so the integer fields start at 0 and need no code here;
  // only the object fields have to be filled in.
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  CStatement* const self = vorn::As<CStatement>(obj);
  // Each field gets its own reference to None, so a new record reads as None in script and later
  // writes replace a real object instead of a null.
  for (PyObject** field : {&self->fUtf8, &self->fScopeName, &self->fToks, &self->fLocalScopeDefined}) {
    *field = vorn::NewNone();
  }
  return obj;
}

PyObject* StatementNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // kwargs is null when the call has no keywords, so it is tested before its size is read; an
  // empty dict passes as well.
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "CStatement() takes no arguments");
    return nullptr;
  }
  return AllocStatement(type);
}

// ---- field access, one getter and setter per kind of field ----
//
// Getters and setters rather than member rows: a write takes only its
// field's type (an object field exactly its type or None, an integer field
// an index), and deleting an integer field is refused.

template <PyObject* CStatement::*Field>
PyObject* GetObject(PyObject* self, void*) {
  return vorn::NewRefOrNone(vorn::As<CStatement>(self)->*Field);
}

// Takes exactly `Type` or None; deleting the field sets it to None.
template <PyObject* CStatement::*Field, PyTypeObject* Type>
int SetObject(PyObject* self, PyObject* value, void*) {
  // The interpreter calls a setter with a null value for `del record.field`. Turning it into None
  // first lets deletion share the check and the store below.
  if (!value) value = Py_None;
  // The check comes before the store, so a refused value leaves the old one in place. The match is
  // exact: a subclass of bytes or list is refused too.
  if (!vorn::CheckExactArg(value, Type, true)) return -1;
  // value is borrowed from the caller, so the field takes a reference of its own.
  vorn::SetRef(vorn::As<CStatement>(self)->*Field, vorn::NewRef(value));
  return 0;
}

template <Py_ssize_t CStatement::*Field>
PyObject* GetSize(PyObject* self, void*) {
  return PyLong_FromSsize_t(vorn::As<CStatement>(self)->*Field);
}

template <Py_ssize_t CStatement::*Field>
int SetSize(PyObject* self, PyObject* value, void*) {
  // Deletion arrives as a null value and must be caught before the conversion below, which needs a
  // real object.
  if (!value) {
    PyErr_SetString(PyExc_NotImplementedError, "integer fields of CStatement cannot be deleted");
    return -1;
  }
  const Py_ssize_t n = vorn::AsSsize(value);
  // -1 is both the error mark and a legal value, so the pending exception decides: assigning -1
  // gives n == -1 with no error set and is stored, while a failed conversion leaves the field
  // unchanged.
  if (n == -1 && PyErr_Occurred()) return -1;
  vorn::As<CStatement>(self)->*Field = n;
  return 0;
}

template <Py_ssize_t CStatement::*Field>
PyGetSetDef SizeField(const char* name, const char* doc) {
  // The field is a template argument, so each field gets its own pair of functions and their
  // closure argument stays unused.
  return vorn::GetSet<&GetSize<Field>, &SetSize<Field>>(name, doc);
}

template <PyObject* CStatement::*Field, PyTypeObject* Type>
PyGetSetDef ObjectField(const char* name, const char* doc) {
  return vorn::GetSet<&GetObject<Field>, &SetObject<Field, Type>>(name, doc);
}

// The type's descriptors keep pointing into this array after the type is built, so it needs static
// storage.
PyGetSetDef kGetSet[] = {
    SizeField<&CStatement::fFirstLine>("fFirstLine", "first line of the statement (left to the caller)"),
    SizeField<&CStatement::fLineCount>("fLineCount", "number of lines (left to the caller)"),
    ObjectField<&CStatement::fUtf8, &PyBytes_Type>("fUtf8", "the statement's source text"),
    SizeField<&CStatement::fIndentLevel>("fIndentLevel", "indentation of the first line"),
    ObjectField<&CStatement::fScopeName, &PyBytes_Type>("fScopeName", "scope name (left to the caller)"),
    ObjectField<&CStatement::fToks, &PyList_Type>("fToks", "the statement's tokens"),
    ObjectField<&CStatement::fLocalScopeDefined, &PyBytes_Type>("fLocalScopeDefined",
                                                                "name a class or def statement defines"),
    vorn::kGetSetEnd};

// The traverse and clear slots matter because fToks is an ordinary list that script can fill with
// anything, including the record itself; the collector must be able to see and break such a cycle.
PyType_Slot kSlots[] = {
    {Py_tp_new, vorn::SlotFn<&StatementNew>},
    {Py_tp_dealloc, vorn::SlotFn<&StatementRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&StatementRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&StatementRefs::Clear>},
    {Py_tp_getset, kGetSet},
    vorn::DocSlot("CStatement", "One complete statement: its tokens, text and the name it defines."),
    {0, nullptr}};

// The part of the name before the last dot becomes the class's __module__, the rest its __name__.
PyType_Spec kSpec{.name = "zorezive.clausewalk.CStatement",
                  .basicsize = sizeof(CStatement),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

// Makes a record from native code without the argument check of StatementNew. The caller owns the
// result; null means that allocation failed with an error set.
PyObject* NewStatementRecord() { return AllocStatement(StatementType()); }

int AddStatementClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  // The module state takes over the reference to the type. When creation failed, type is null, the
  // state holds nothing and the return below reports -1.
  gState->statement_class = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? 0 : -1;
}

}  // namespace zorezive::clausewalk
