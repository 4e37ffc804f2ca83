// Method-table, member and doc rows. A function's row is made from its
// parameter list (args.h): the name, the calling convention (from the
// function's own signature) and the docstring, which starts with the text
// signature the interpreter shows in help() and inspect.signature():
//
//   constexpr vorn::Params kAsUtf8Params{"AsUtf8", {"s", "start=0", "end=None"}, 1};
//   constexpr vorn::Params kBytesForIntegerParams{"BytesForInteger", {"value"}};
//   PyMethodDef kMethods[] = {
//       vorn::Method<&PyAsUtf8>(kAsUtf8Params, "The UTF-8 offsets of s."),   // fast call with keywords
//       vorn::MethodO<&PyBytesForInteger>(kBytesForIntegerParams, "..."),   // one argument
//       vorn::MethodNoArgs<&PyReset>("Reset", "Forgets everything."),
//       vorn::PrivateMethod<&PyTrim>("CPool", kTrimParams, "..."),       // "__Trim", reached as _CPool__Trim
//       vorn::kMethodsEnd};
//
// gives AsUtf8.__doc__ "The UTF-8 offsets of s." and the signature
// (s, start=0, end=None); a row without keywords marks its parameters
// positional-only. A class's doc slot carries its constructor's signature:
// vorn::DocSlot("CPool", kInitParams, "..."). Object fields are read (and,
// where said, written) through vorn::Member<&T::field>. Every row goes
// through Guard (guard.h); the self parameter may be typed as the object's
// own struct.
//
// A class whose methods need what its __init__ makes says how to tell, once,
// for the struct its rows take as self, before the rows:
//
//   template <>
//   struct vorn::InitState<CacheObject> {
//     static constexpr const char* kClass = "CInfoCache";
//     static bool Ready(const CacheObject* self) { return self->fPerFile != nullptr; }
//   };
//
// Every row whose function takes CacheObject* then raises RuntimeError
// "CInfoCache.__init__ was not called" for an instance whose __init__ did not
// run (made by __new__ alone, or by a subclass whose __init__ skipped the
// base's), before the function runs.
#pragma once

#include <Python.h>

#include <structmember.h>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "common/args.h"
#include "common/guard.h"
#include "common/pyref.h"

namespace vorn {

// What __init__ makes, for the struct S of a class's rows (see the top of
// this file). Not defined: the rows of S check nothing.
template <class S>
struct InitState;

namespace detail {

template <class S>
concept HasInitState = requires(const S* self) {
  { InitState<S>::Ready(self) } -> std::convertible_to<bool>;
  { InitState<S>::kClass } -> std::convertible_to<const char*>;
};

// A row's parameter list as the check before __init__ reads it.
struct RowParams {
  const char* fname = nullptr;
  const char* const* names = nullptr;
  std::size_t count = 0;
  Py_ssize_t required = 0;
};

// RuntimeError "<cls>.__init__ was not called"; but first the complaint the
// row's unpacker would make of the arguments (too many, an unknown keyword),
// which comes before anything reads the instance. `keys` is the tuple of
// keyword names or the dict of keywords, or nullptr.
void RefuseBeforeInit(const RowParams& params, Py_ssize_t nargs, PyObject* keys, const char* cls);

// Fn itself, or Fn behind the check of its self struct's InitState.
template <auto Fn, class Sig = std::remove_pointer_t<decltype(Fn)>>
struct InitChecked {
  static constexpr auto kFn = Fn;
  static void Note(const RowParams&) {}
};
template <auto Fn, class S, class... A>
  requires HasInitState<S>
struct InitChecked<Fn, PyObject*(S*, A...)> {
  static inline RowParams params;  // set as the row is made
  static void Note(const RowParams& row) { params = row; }

  static PyObject* Call(S* self, A... a) {
    if (InitState<S>::Ready(self)) return Fn(self, a...);
    Refuse(a...);
    return nullptr;
  }
  static constexpr auto kFn = &Call;

 private:
  template <class... B>
  static void Refuse(B...) {
    RefuseBeforeInit(params, 0, nullptr, InitState<S>::kClass);
  }
  static void Refuse(PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
    RefuseBeforeInit(params, nargs, kwnames, InitState<S>::kClass);
  }
  static void Refuse(PyObject* const*, Py_ssize_t nargs) {
    RefuseBeforeInit(params, nargs, nullptr, InitState<S>::kClass);
  }
  static void Refuse(PyObject* args, PyObject* kwargs) {
    RefuseBeforeInit(params, args && PyTuple_Check(args) ? PyTuple_GET_SIZE(args) : 0, kwargs,
                     InitState<S>::kClass);
  }
};

template <auto Fn>
inline constexpr auto kChecked = InitChecked<Fn>::kFn;

template <class F>
PyCFunction AsPyCFunction(F* fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

template <class Sig>
struct CallFlags;
// (self, args, nargs, kwnames): fast call with keywords.
template <class S>
struct CallFlags<PyObject*(S*, PyObject* const*, Py_ssize_t, PyObject*)> {
  static constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;
};
// (self, args, nargs): fast call, positional only.
template <class S>
struct CallFlags<PyObject*(S*, PyObject* const*, Py_ssize_t)> {
  static constexpr int kFlags = METH_FASTCALL;
};
// (self, args, kwargs): tuple and dict.
template <class S>
struct CallFlags<PyObject*(S*, PyObject*, PyObject*)> {
  static constexpr int kFlags = METH_VARARGS | METH_KEYWORDS;
};

template <auto Fn>
using FnSig = std::remove_pointer_t<decltype(Fn)>;

template <auto Fn>
inline constexpr bool kTakesKeywords = (CallFlags<FnSig<Fn>>::kFlags & METH_KEYWORDS) != 0;

// "Name($self, a, b=None, /)\n--\n\n" followed by the summary, kept for the
// process (rows and type slots point at it). `self` is "$self", "$type" or
// nullptr (a static method); `positional` adds the "/".
const char* SignatureDoc(const char* name, const char* self, const char* const* names, std::size_t count,
                         Py_ssize_t required, bool positional, const char* summary);

// "_" + cls without its leading underscores + name, kept for the process.
const char* MangledName(const char* cls, const char* name);

inline const char* SelfOf(int extra) {
  if (extra & METH_STATIC) return nullptr;
  return extra & METH_CLASS ? "$type" : "$self";
}

// A row of Fn under `name`, its convention and signature from Fn and params.
template <auto Fn, std::size_t N>
PyMethodDef RowNamed(const char* name, const Params<N>& params, const char* summary, int extra) {
  InitChecked<Fn>::Note({params.fname, params.names, N, params.required});
  return {name, AsPyCFunction(Guard<kChecked<Fn>>), CallFlags<FnSig<Fn>>::kFlags | extra,
          SignatureDoc(name, SelfOf(extra), params.names, N, params.required, !kTakesKeywords<Fn>, summary)};
}

}  // namespace detail

// A row whose convention follows from Fn's parameters: fast call with or
// without keywords, or tuple and dict. `extra` adds METH_CLASS / METH_STATIC.
template <auto Fn, std::size_t N>
PyMethodDef Method(const Params<N>& params, const char* summary, int extra = 0) {
  return detail::RowNamed<Fn>(params.fname, params, summary, extra);
}

// (self, arg): exactly one positional argument.
template <auto Fn>
PyMethodDef MethodO(const Params<1>& params, const char* summary, int extra = 0) {
  detail::InitChecked<Fn>::Note({params.fname, params.names, 1, 1});
  return {params.fname, detail::AsPyCFunction(Guard<detail::kChecked<Fn>>), METH_O | extra,
          detail::SignatureDoc(params.fname, detail::SelfOf(extra), params.names, 1, 1, true, summary)};
}

// (self, unused): no arguments.
template <auto Fn>
PyMethodDef MethodNoArgs(const char* name, const char* summary, int extra = 0) {
  return {name, detail::AsPyCFunction(Guard<detail::kChecked<Fn>>), METH_NOARGS | extra,
          detail::SignatureDoc(name, detail::SelfOf(extra), nullptr, 0, 0, true, summary)};
}

// A class's private method. Its parameter list names it as the class
// writes it ("__Trim", the name its messages show); scripts reach it under
// the name the interpreter gives a script class's private method,
// "_CCache__Trim" in class "CCache", which the row and its signature carry.
template <auto Fn, std::size_t N>
PyMethodDef PrivateMethod(const char* cls, const Params<N>& params, const char* summary, int extra = 0) {
  return detail::RowNamed<Fn>(detail::MangledName(cls, params.fname), params, summary, extra);
}

inline constexpr PyMethodDef kMethodsEnd{nullptr, nullptr, 0, nullptr};

// The rows of several area files as one table (each area's array ends with
// its end row), kept for the process. Rows of other files are made when
// their files load, in no set order, so join them where the module is made
// (PyInit, exec), never in another static initializer:
//
//   PyMODINIT_FUNC PyInit_nestrecord() {
//     return vorn::DefineModule<gInfo>(kDoc, vorn::JoinRows({kRecordRows, kCacheRows}));
//   }
namespace detail {
inline const char* RowName(const PyMethodDef& row) { return row.ml_name; }
inline const char* RowName(const PyGetSetDef& row) { return row.name; }
inline const char* RowName(const PyMemberDef& row) { return row.name; }
}  // namespace detail

template <class Row>
Row* JoinRows(std::initializer_list<const Row*> areas) {
  auto* const rows = new std::vector<Row>();  // read by the interpreter until the process ends
  for (const Row* area : areas) {
    for (const Row* row = area; detail::RowName(*row); ++row) rows->push_back(*row);
  }
  rows->push_back(Row{});
  return rows->data();
}

// Getter and setter rows, guarded like methods.
template <auto Get, auto Set = nullptr>
PyGetSetDef GetSet(const char* name, const char* doc) {
  using Getter = PyObject* (*)(PyObject*, void*);
  using Setter = int (*)(PyObject*, PyObject*, void*);
  Setter setter = nullptr;
  if constexpr (Set != nullptr) setter = reinterpret_cast<Setter>(Guard<Set>);
  return {name, reinterpret_cast<Getter>(Guard<detail::kChecked<Get>>), setter, doc, nullptr};
}

inline constexpr PyGetSetDef kGetSetEnd{nullptr, nullptr, nullptr, nullptr, nullptr};

namespace detail {
template <class T, class F>
T* FieldOwner(F T::*);  // (the class a field belongs to; never called)
}  // namespace detail

// The getter of an object field that another form (kept natively until a
// script reads it) is turned into first: Make(self) builds it (0, or -1 with
// an error set), then the field is read (None while unset).
//   vorn::GetSet<&vorn::BuiltField<&MakeMap, &Queue::fMap>>("fMap", "...")
template <auto Make, auto Field>
PyObject* BuiltField(PyObject* self, void*) {
  auto* const obj = reinterpret_cast<decltype(detail::FieldOwner(Field))>(self);
  if (Make(obj) < 0) return nullptr;
  return NewRefOrNone(obj->*Field);
}

// ---- members ----

// Whether scripts may assign a member. An object field that is unset reads
// as None (and deleting a writable one unsets it), unless kUnsetRaises makes
// the read raise AttributeError.
enum MemberAccess : int { kReadOnly = 1, kWritable = 2, kUnsetRaises = 4 };

namespace detail {

// The member type code of a field's C++ type.
template <class F>
constexpr int MemberCode() {
  if constexpr (std::is_pointer_v<F>) {
    return T_OBJECT;  // PyObject* or an object struct's pointer
  } else if constexpr (std::is_same_v<F, bool>) {
    return T_BOOL;
  } else if constexpr (std::is_same_v<F, char> || std::is_same_v<F, signed char>) {
    return T_BYTE;
  } else if constexpr (std::is_same_v<F, unsigned char>) {
    return T_UBYTE;
  } else if constexpr (std::is_same_v<F, int>) {
    return T_INT;
  } else if constexpr (std::is_same_v<F, unsigned int>) {
    return T_UINT;
  } else if constexpr (std::is_same_v<F, Py_ssize_t>) {
    return T_PYSSIZET;
  } else if constexpr (std::is_same_v<F, long>) {
    return T_LONG;
  } else if constexpr (std::is_same_v<F, long long>) {
    return T_LONGLONG;
  } else if constexpr (std::is_same_v<F, double>) {
    return T_DOUBLE;
  } else {
    static_assert(sizeof(F) == 0, "a member is a pointer, bool, char, int, Py_ssize_t, long long or double field");
  }
}

// The offset of a field in its struct, read off a never-constructed
// instance's storage (offsetof needs the field's name).
template <class T, class F>
Py_ssize_t OffsetOf(F T::*field) {
  alignas(T) static unsigned char storage[sizeof(T)];
  T* const obj = reinterpret_cast<T*>(storage);
  return reinterpret_cast<unsigned char*>(&(obj->*field)) - storage;
}

template <class T, class F>
PyMemberDef MemberRow(F T::*field, const char* name, const char* doc, int access) {
  int code = MemberCode<F>();
  if (code == T_OBJECT && (access & kUnsetRaises)) code = T_OBJECT_EX;
  return {name, code, OffsetOf(field), access & kWritable ? 0 : READONLY, doc};
}

}  // namespace detail

// A member row of an object's field: vorn::Member<&Record::fKey>("key", "The record's key.").
template <auto Field>
PyMemberDef Member(const char* name, const char* doc, int access = kReadOnly) {
  return detail::MemberRow(Field, name, doc, access);
}

inline constexpr PyMemberDef kMembersEnd{nullptr, 0, 0, 0, nullptr};

// ---- class docs ----

// The Py_tp_doc slot of a class whose constructor takes `params`:
// "CPool(size, names=None)\n--\n\n" followed by the summary. `name` is the
// class's own name, the last part of its PyType_Spec name.
template <std::size_t N>
PyType_Slot DocSlot(const char* name, const Params<N>& params, const char* summary, bool keywords = true) {
  return {Py_tp_doc, const_cast<char*>(detail::SignatureDoc(name, nullptr, params.names, N, params.required,
                                                            !keywords, summary))};
}

// A class whose constructor takes no arguments.
inline PyType_Slot DocSlot(const char* name, const char* summary) {
  return {Py_tp_doc, const_cast<char*>(detail::SignatureDoc(name, nullptr, nullptr, 0, 0, false, summary))};
}

}  // namespace vorn
