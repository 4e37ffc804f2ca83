// Small helpers shared by the expression files of the engine (trailers,
// calls, operators, constructors): reading meanings and terms, adding the
// meanings of a term to a set, and asking the supports, whose operations
// may not be built yet.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string_view>

#include "common/args.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver::expr {

inline nf::FullyScopedNameObject* Term(PyObject* obj) { return vorn::As<nf::FullyScopedNameObject>(obj); }
inline nf::SingleResolvedInfoObject* Single(PyObject* obj) {
  return vorn::As<nf::SingleResolvedInfoObject>(obj);
}
inline bool IsSingle(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }
inline bool IsTerm(PyObject* obj) { return PyObject_TypeCheck(obj, nf::FullyScopedNameClass); }

// The bytes of a record as a view (valid while the record lives).
inline std::string_view Bytes(PyObject* bytes) {
  return PyBytes_Check(bytes) ? std::string_view(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes))
                              : std::string_view();
}

inline bool TextStartsWith(PyObject* text, char c) {
  return PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) > 0 && PyUnicode_READ_CHAR(text, 0) == Py_UCS4(c);
}
inline bool TextEndsWith(PyObject* text, char c) {
  const Py_ssize_t n = PyUnicode_Check(text) ? PyUnicode_GET_LENGTH(text) : 0;
  return n > 0 && PyUnicode_READ_CHAR(text, n - 1) == Py_UCS4(c);
}
inline bool TextEquals(PyObject* text, const char* ascii) {
  return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, ascii) == 0;
}

// The location cache of the engine; nullptr with AttributeError when it has
// none.
inline nf::LocationCacheObject* LocCache(EngineObject* self) {
  PyObject* const cache = Obj(self->_fLocCache);
  if (cache != Py_None) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_SetString(PyExc_AttributeError, "the engine has no location cache");
  return nullptr;
}

// The engine's supports, or nullptr when the engine has none of that kind
// (a destroyed engine).
inline api::TypingGenericSupportObject* TypingSupport(EngineObject* self) {
  PyObject* const obj = Obj(self->_fTypingGenericSupport);
  return PyObject_TypeCheck(obj, vorn::AsType(gState->typing_support_class))
             ? vorn::As<api::TypingGenericSupportObject>(obj)
             : nullptr;
}
inline api::SpecialCasedTypesSupportObject* SpecialSupport(EngineObject* self) {
  PyObject* const obj = Obj(self->_fSpecialCasedTypesSupport);
  return PyObject_TypeCheck(obj, vorn::AsType(gState->special_cased_support_class))
             ? vorn::As<api::SpecialCasedTypesSupportObject>(obj)
             : nullptr;
}
inline api::CallableSupportObject* CallableSupport(EngineObject* self) {
  PyObject* const obj = Obj(self->_fCallableSupport);
  return PyObject_TypeCheck(obj, vorn::AsType(gState->callable_support_class))
             ? vorn::As<api::CallableSupportObject>(obj)
             : nullptr;
}

// Logs on the context when its logging is on: text % args.
inline int LogIf(PyObject* ctx, const char* text, std::initializer_list<PyObject*> args) {
  if (!IsContext(Obj(ctx)) || !AsContext(ctx)->fLoggingEnabled) return 0;
  const PyRef message = PyRef::Steal(PyUnicode_FromString(text));
  PyRef tuple = PyRef::Steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  if (!message || !tuple) return -1;
  Py_ssize_t i = 0;
  for (PyObject* arg : args) PyTuple_SET_ITEM(tuple.get(), i++, NewRef(arg));
  return Log(AsContext(ctx), message.get(), tuple.get());
}

// Adds every element of an iterable to a set. 0 or -1.
inline int AddAll(PyObject* resolved, PyObject* items) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(items));
  if (!iter) return -1;
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (PySet_Add(resolved, item.get()) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// The meanings of an iterable as a new list, so that a set may change
// while they are read.
inline PyRef Snapshot(PyObject* items) { return PyRef::Steal(PySequence_List(items)); }

inline PyObject* CallResolve(EngineObject* self, PyObject* term, PyObject* ctx) {
  return self->ops()->base.Resolve(&self->base, term, Obj(ctx), 1);
}

// Resolve of (loc, scope, text), a new set.
inline PyObject* ResolveText(EngineObject* self, PyObject* loc, PyObject* scope, PyObject* text, PyObject* ctx) {
  const PyRef term = PyRef::Steal(nf::FullyScopedName(loc, scope, text));
  return term ? CallResolve(self, term.get(), ctx) : nullptr;
}

// Resolve of (loc, scope, text), its meanings added to the set. 0 or -1.
inline int AddResolvedOf(EngineObject* self, PyObject* resolved, PyObject* loc, PyObject* scope, PyObject* text,
                         PyObject* ctx) {
  const PyRef found = PyRef::Steal(ResolveText(self, loc, scope, text, ctx));
  return found ? AddAll(resolved, found.get()) : -1;
}

// The whole expression of a context, or nullptr (no error) when there is
// none.
inline nf::FullyScopedNameObject* WholeExprOrNull(PyObject* ctx) {
  ctx = Obj(ctx);
  PyObject* const whole = IsContext(ctx) ? Obj(AsContext(ctx)->fWholeExpr) : Py_None;
  return IsTerm(whole) ? Term(whole) : nullptr;
}

// A meaning's text after its kind prefix, as str.
inline PyObject* TextAfterPrefix(PyObject* single) {
  const std::string_view b = Bytes(Single(single)->ibytes);
  if (b.size() < 2) return PyUnicode_FromString("");
  return PyUnicode_DecodeUTF8(b.data() + 2, static_cast<Py_ssize_t>(b.size() - 2), "surrogateescape");
}

// ---- the script faces' argument checks ----

inline bool CheckSetArg(PyObject* value, const char* name) {
  if (PyAnySet_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected set, got %.200s)", name,
               Py_TYPE(value)->tp_name);
  return false;
}
inline bool CheckStrArg(PyObject* value, const char* name) {
  if (PyUnicode_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected str, got %.200s)", name,
               Py_TYPE(value)->tp_name);
  return false;
}
inline bool CheckCtxArg(PyObject* value) {
  return vorn::CheckInstanceArg(value, vorn::AsType(gState->context_class), "ctx");
}
inline bool CheckSingleArg(PyObject* value, const char* name) {
  return vorn::CheckInstanceArg(value, nf::SingleResolvedInfoClass, name);
}
inline bool CheckTermArg(PyObject* value, const char* name) {
  return vorn::CheckInstanceArg(value, nf::FullyScopedNameClass, name);
}

}  // namespace zorezive::typesolver::expr
