// CStanza: one logical line with its tokens, positions, line type, scope
// names and the type equivalents analysis derives from it.
#include <Python.h>
#include <structmember.h>

#include <algorithm>
#include <cstddef>
#include <limits>

#include "common/args.h"
#include "common/binding.h"
#include "common/pyref.h"
#include "zorezive/stanza/stanza.h"

namespace zorezive::stanza {

using vorn::PyRef;
using vorn::SetRef;

namespace {

PyTypeObject gStanzaType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// ---- argument conversions ----

bool ToInt64(PyObject* value, int64_t& out) {
  const PyRef index = PyRef::Steal(PyNumber_Index(value));
  if (!index) return false;
  const long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool ToInt8(PyObject* value, int8_t& out) {
  int64_t wide = 0;
  if (!ToInt64(value, wide)) return false;
  if (wide > std::numeric_limits<int8_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to signed char");
    return false;
  }
  if (wide < std::numeric_limits<int8_t>::min()) {
    PyErr_SetString(PyExc_OverflowError, "value too small to convert to signed char");
    return false;
  }
  out = static_cast<int8_t>(wide);
  return true;
}

// Text fields take exactly str or None.
bool CheckText(PyObject* value) {
  if (value == Py_None || PyUnicode_CheckExact(value)) return true;
  vorn::RaiseExpected("unicode", value);
  return false;
}

// ---- construction ----

struct StanzaArgs {
  int64_t indent = 0, start_line = 0, line_count = 0;
  PyObject* toks = nullptr;       // borrowed
  PyObject* positions = nullptr;  // borrowed
  int8_t spaces_in_indent = 0, tabs_in_indent = 0, incomplete = 0;
  PyObject* line_text = nullptr;  // borrowed
};

PyObject* TokensAsText(PyObject* toks) {
  const PyRef items = PyRef::Steal(PySequence_Fast(toks, "toks must be iterable"));
  if (!items) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  PyRef result = PyRef::Steal(PyTuple_New(n));
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const text = AsStr(PySequence_Fast_GET_ITEM(items.get(), i));
    if (!text) return nullptr;
    PyTuple_SET_ITEM(result.get(), i, text);
  }
  return result.release();
}

PyObject* PairTokens(PyObject* toks, PyObject* positions) {
  const Py_ssize_t n = std::min(PyTuple_GET_SIZE(toks), PyTuple_GET_SIZE(positions));
  PyRef pairs = PyRef::Steal(PyTuple_New(n));
  if (!pairs) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const pair = PyTuple_Pack(2, PyTuple_GET_ITEM(toks, i), PyTuple_GET_ITEM(positions, i));
    if (!pair) return nullptr;
    PyTuple_SET_ITEM(pairs.get(), i, pair);
  }
  return pairs.release();
}

// Fills every field, or changes nothing when something fails.
int InitStanza(CStanza* self, const StanzaArgs& args) {
  PyRef toks = PyRef::Steal(TokensAsText(args.toks));
  if (!toks) return -1;
  const PyRef classified = PyRef::Steal(FindStanzaType(toks.get()));
  if (!classified) return -1;
  PyRef positions = PyRef::Steal(PySequence_Tuple(args.positions));
  if (!positions) return -1;
  if (!CheckText(args.line_text)) return -1;
  PyRef tokens = PyRef::Steal(PairTokens(toks.get(), positions.get()));
  if (!tokens) return -1;

  const Py_ssize_t token_count = PyTuple_GET_SIZE(toks.get());
  SetRef(self->fType, PyRef::Borrow(PyTuple_GET_ITEM(classified.get(), 0)).release());
  SetRef(self->fToks, toks.release());
  SetRef(self->fPositions, positions.release());
  self->fParsed = 0;
  self->fTabsInIndent = args.tabs_in_indent;
  self->fSpacesInIndent = args.spaces_in_indent;
  self->fIncomplete = args.incomplete;
  self->fIndentLevel = args.indent;
  self->fFirstLine = args.start_line;
  self->fLineCount = args.line_count;
  self->fTokenCount = token_count;
  SetRef(self->fTypeEquivs, PyRef::Borrow(Py_None).release());
  SetRef(self->fArgTypeEquivs, PyRef::Borrow(Py_None).release());
  SetRef(self->fLocalScopeName, PyRef::Borrow(PyTuple_GET_ITEM(classified.get(), 1)).release());
  SetRef(self->fTokens, tokens.release());
  SetRef(self->fLineText, PyRef::Borrow(args.line_text).release());
  SetRef(self->fScopeName, PyRef::Borrow(Py_None).release());
  return 0;
}

template <class Fn>
void ForEachObjectField(CStanza* self, Fn fn) {
  PyObject** const fields[] = {&self->fType,          &self->fToks,           &self->fPositions,
                               &self->fTypeEquivs,    &self->fArgTypeEquivs,  &self->fLocalScopeName,
                               &self->fTokens,        &self->fLineText,       &self->fScopeName};
  for (PyObject** field : fields) fn(*field);
}

PyObject* StanzaNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  ForEachObjectField(reinterpret_cast<CStanza*>(obj), [](PyObject*& field) {
    Py_INCREF(Py_None);
    field = Py_None;
  });
  return obj;
}

int StanzaInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"indent",          "start_line",     "line_count",
                                          "toks",            "positions",      "spaces_in_indent",
                                          "tabs_in_indent",  "incomplete",     "line_text",
                                          nullptr};
  PyObject *indent, *start_line, *line_count, *spaces, *tabs, *incomplete;
  StanzaArgs parsed;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOOOO:CStanza", const_cast<char**>(kKeywords), &indent,
                                   &start_line, &line_count, &parsed.toks, &parsed.positions, &spaces, &tabs,
                                   &incomplete, &parsed.line_text)) {
    return -1;
  }
  if (!ToInt64(indent, parsed.indent) || !ToInt64(start_line, parsed.start_line) ||
      !ToInt64(line_count, parsed.line_count) || !ToInt8(spaces, parsed.spaces_in_indent) ||
      !ToInt8(tabs, parsed.tabs_in_indent) || !ToInt8(incomplete, parsed.incomplete)) {
    return -1;
  }
  return InitStanza(reinterpret_cast<CStanza*>(self), parsed);
}

int StanzaTraverse(PyObject* self, visitproc visit, void* arg) {
  int result = 0;
  ForEachObjectField(reinterpret_cast<CStanza*>(self), [&](PyObject*& field) {
    if (result == 0 && field) result = visit(field, arg);
  });
  return result;
}

int StanzaClear(PyObject* self) {
  ForEachObjectField(reinterpret_cast<CStanza*>(self), [](PyObject*& field) { Py_CLEAR(field); });
  return 0;
}

void StanzaDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  StanzaClear(self);
  Py_TYPE(self)->tp_free(self);
}

// ---- native operations, in table order ----

PyObject* Copy(CStanza* self) {
  PyRef copy = PyRef::Steal(StanzaNew(&gStanzaType, nullptr, nullptr));
  if (!copy) return nullptr;
  StanzaArgs args;
  args.indent = self->fIndentLevel;
  args.start_line = self->fFirstLine;
  args.line_count = self->fLineCount;
  args.toks = self->fToks;
  args.positions = self->fPositions;
  args.spaces_in_indent = self->fSpacesInIndent;
  args.tabs_in_indent = self->fTabsInIndent;
  args.incomplete = self->fIncomplete;
  args.line_text = self->fLineText;
  auto* const target = reinterpret_cast<CStanza*>(copy.get());
  if (InitStanza(target, args) < 0) return nullptr;

  SetRef(target->fScopeName, PyRef::Borrow(self->fScopeName).release());
  SetRef(target->fLocalScopeName, PyRef::Borrow(self->fLocalScopeName).release());
  target->fParsed = self->fParsed;
  // The lists are each record's own; the pairs in them are shared.
  if (PyList_Check(self->fTypeEquivs)) {
    PyObject* const list = PyList_GetSlice(self->fTypeEquivs, 0, PY_SSIZE_T_MAX);
    if (!list) return nullptr;
    SetRef(target->fTypeEquivs, list);
  }
  if (PyList_Check(self->fArgTypeEquivs)) {
    PyObject* const list = PyList_GetSlice(self->fArgTypeEquivs, 0, PY_SSIZE_T_MAX);
    if (!list) return nullptr;
    SetRef(target->fArgTypeEquivs, list);
  }
  return copy.release();
}

PyObject* GetTokenString(CStanza* self, Py_ssize_t i, int skip_error_prefix) {
  // A subclass whose __init__ never ran the constructor still holds None.
  if (!PyTuple_Check(self->fToks)) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(self->fToks)->tp_name);
    return nullptr;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(self->fToks);
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return nullptr;
  }
  PyObject* const tok = PyTuple_GET_ITEM(self->fToks, i);
  if (skip_error_prefix) {
    PyObject* const prefix = PyDict_GetItemString(gModuleDict, "kErrorTokenPrefix");  // borrowed
    if (!prefix) {
      PyErr_SetString(PyExc_NameError, "name 'kErrorTokenPrefix' is not defined");
      return nullptr;
    }
    const Py_ssize_t matches = PyUnicode_Tailmatch(tok, prefix, 0, PY_SSIZE_T_MAX, -1);
    if (matches < 0) return nullptr;
    if (matches) return PyUnicode_Substring(tok, PyUnicode_GetLength(prefix), PY_SSIZE_T_MAX);
  }
  Py_INCREF(tok);
  return tok;
}

PyObject* GetTokenType(CStanza* self, Py_ssize_t i, int skip_error_prefix) {
  const PyRef text = PyRef::Steal(GetTokenString(self, i, skip_error_prefix));
  if (!text) return nullptr;
  const int type = TokenTypeOf(text.get());
  if (type == -1) return nullptr;
  return PyLong_FromLong(type);
}

PyObject* AppendTo(PyObject*& list, PyObject* name, PyObject* ibytes) {
  if (list == Py_None) {
    PyObject* const fresh = PyList_New(0);
    if (!fresh) return nullptr;
    SetRef(list, fresh);
  }
  const PyRef pair = PyRef::Steal(PyTuple_Pack(2, name, ibytes));
  if (!pair || PyList_Append(list, pair.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* AppendTypeEquiv(CStanza* self, PyObject* name, PyObject* ibytes) {
  return AppendTo(self->fTypeEquivs, name, ibytes);
}

PyObject* AppendArgTypeEquiv(CStanza* self, PyObject* name, PyObject* ibytes) {
  return AppendTo(self->fArgTypeEquivs, name, ibytes);
}

PyObject* SetLineRange(CStanza* self, int64_t first_lineno, int64_t line_count) {
  self->fFirstLine = first_lineno;
  self->fLineCount = line_count;
  Py_RETURN_NONE;
}

PyObject* SetParsed(CStanza* self, int8_t parsed) {
  self->fParsed = parsed;
  Py_RETURN_NONE;
}

PyObject* SetTextField(PyObject*& field, PyObject* value) {
  if (!CheckText(value)) return nullptr;
  SetRef(field, PyRef::Borrow(value).release());
  Py_RETURN_NONE;
}

PyObject* SetScopeName(CStanza* self, PyObject* scope_name) { return SetTextField(self->fScopeName, scope_name); }

PyObject* SetLocalScopeName(CStanza* self, PyObject* scope_name) {
  return SetTextField(self->fLocalScopeName, scope_name);
}

PyObject* FindStanzaTypeOp(CStanza*, PyObject* toks) { return FindStanzaType(toks); }

PyObject* ClearDerivedInfo(CStanza* self) {
  SetRef(self->fTypeEquivs, PyRef::Borrow(Py_None).release());
  SetRef(self->fArgTypeEquivs, PyRef::Borrow(Py_None).release());
  Py_RETURN_NONE;
}

const stanza_api::CStanzaOps kOps = {Copy,         GetTokenString,    GetTokenType,     AppendTypeEquiv,
                                     AppendArgTypeEquiv, SetLineRange, SetParsed,     SetScopeName,
                                     SetLocalScopeName,  FindStanzaTypeOp, ClearDerivedInfo};

// ---- script-visible methods ----

CStanza* AsStanza(PyObject* self) { return reinterpret_cast<CStanza*>(self); }

PyObject* PyCopy(PyObject* self, PyObject*) { return Copy(AsStanza(self)); }

PyObject* PyDeepCopy(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"memo", nullptr};
  PyObject* memo = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__deepcopy__", const_cast<char**>(kKeywords), &memo)) {
    return nullptr;
  }
  return Copy(AsStanza(self));
}

template <PyObject* (*Op)(CStanza*, Py_ssize_t, int)>
PyObject* PyTokenOp(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"i", "skip_error_prefix", nullptr};
  Py_ssize_t i = 0;
  int skip = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "n|p", const_cast<char**>(kKeywords), &i, &skip)) return nullptr;
  return Op(AsStanza(self), i, skip);
}

template <PyObject* (*Op)(CStanza*, PyObject*, PyObject*)>
PyObject* PyAppendOp(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"name", "ibytes", nullptr};
  PyObject *name, *ibytes;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO", const_cast<char**>(kKeywords), &name, &ibytes)) {
    return nullptr;
  }
  return Op(AsStanza(self), name, ibytes);
}

// fFirstLine is stored before line_count is converted.
PyObject* PySetLineRange(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"first_lineno", "line_count", nullptr};
  PyObject *first, *count;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:SetLineRange", const_cast<char**>(kKeywords), &first,
                                   &count)) {
    return nullptr;
  }
  int64_t first_lineno = 0, line_count = 0;
  if (!ToInt64(first, first_lineno)) return nullptr;
  AsStanza(self)->fFirstLine = first_lineno;
  if (!ToInt64(count, line_count)) return nullptr;
  return SetLineRange(AsStanza(self), first_lineno, line_count);
}

PyObject* PySetParsed(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"parsed", nullptr};
  PyObject* value;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:SetParsed", const_cast<char**>(kKeywords), &value)) {
    return nullptr;
  }
  int8_t parsed = 0;
  if (!ToInt8(value, parsed)) return nullptr;
  return SetParsed(AsStanza(self), parsed);
}

template <PyObject* (*Op)(CStanza*, PyObject*)>
PyObject* PyScopeNameOp(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"scope_name", nullptr};
  PyObject* value;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", const_cast<char**>(kKeywords), &value)) return nullptr;
  return Op(AsStanza(self), value);
}

PyObject* PyFindStanzaType(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"toks", nullptr};
  PyObject* toks;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_FindStanzaType", const_cast<char**>(kKeywords), &toks)) {
    return nullptr;
  }
  return FindStanzaTypeOp(AsStanza(self), toks);
}

PyObject* PyClearDerivedInfo(PyObject* self, PyObject*) { return ClearDerivedInfo(AsStanza(self)); }

constexpr int kArgsKw = METH_VARARGS | METH_KEYWORDS;

PyMethodDef kMethods[] = {
    {"Copy", PyCopy, METH_NOARGS, "Copy()\n--\n\nA new CStanza with the same content and its own equivalents lists."},
    {"GetTokenString", reinterpret_cast<PyCFunction>(PyTokenOp<GetTokenString>), kArgsKw,
     "GetTokenString(i, skip_error_prefix=False)\n--\n\nThe text of token i, optionally without the error-token "
     "prefix."},
    {"GetTokenType", reinterpret_cast<PyCFunction>(PyTokenOp<GetTokenType>), kArgsKw,
     "GetTokenType(i, skip_error_prefix=False)\n--\n\nThe token type number of token i."},
    {"AppendTypeEquiv", reinterpret_cast<PyCFunction>(PyAppendOp<AppendTypeEquiv>), kArgsKw,
     "AppendTypeEquiv(name, ibytes)\n--\n\nAppends the pair (name, ibytes) to fTypeEquivs."},
    {"AppendArgTypeEquiv", reinterpret_cast<PyCFunction>(PyAppendOp<AppendArgTypeEquiv>), kArgsKw,
     "AppendArgTypeEquiv(name, ibytes)\n--\n\nAppends the pair (name, ibytes) to fArgTypeEquivs."},
    {"SetLineRange", reinterpret_cast<PyCFunction>(PySetLineRange), kArgsKw,
     "SetLineRange(first_lineno, line_count)\n--\n\nSets fFirstLine and fLineCount."},
    {"SetParsed", reinterpret_cast<PyCFunction>(PySetParsed), kArgsKw,
     "SetParsed(parsed)\n--\n\nSets fParsed (a signed 8-bit value)."},
    {"SetScopeName", reinterpret_cast<PyCFunction>(PyScopeNameOp<SetScopeName>), kArgsKw,
     "SetScopeName(scope_name)\n--\n\nSets fScopeName (str or None)."},
    {"SetLocalScopeName", reinterpret_cast<PyCFunction>(PyScopeNameOp<SetLocalScopeName>), kArgsKw,
     "SetLocalScopeName(scope_name)\n--\n\nSets fLocalScopeName (str or None)."},
    {"_FindStanzaType", reinterpret_cast<PyCFunction>(PyFindStanzaType), kArgsKw,
     "_FindStanzaType(toks)\n--\n\nThe pair (line type, local scope name) of a sequence of token texts."},
    {"ClearDerivedInfo", PyClearDerivedInfo, METH_NOARGS,
     "ClearDerivedInfo()\n--\n\nDrops both type-equivalent lists."},
    {"__deepcopy__", reinterpret_cast<PyCFunction>(PyDeepCopy), kArgsKw, "Same as Copy()."},
    {nullptr, nullptr, 0, nullptr}};

constexpr PyMemberDef ReadOnly(const char* name, int kind, Py_ssize_t offset) {
  return {name, kind, offset, READONLY, nullptr};
}

PyMemberDef kMembers[] = {
    ReadOnly("fType", T_OBJECT, offsetof(CStanza, fType)),
    ReadOnly("fToks", T_OBJECT, offsetof(CStanza, fToks)),
    ReadOnly("fPositions", T_OBJECT, offsetof(CStanza, fPositions)),
    ReadOnly("fParsed", T_BYTE, offsetof(CStanza, fParsed)),
    ReadOnly("fTabsInIndent", T_BYTE, offsetof(CStanza, fTabsInIndent)),
    ReadOnly("fSpacesInIndent", T_BYTE, offsetof(CStanza, fSpacesInIndent)),
    ReadOnly("fIncomplete", T_BYTE, offsetof(CStanza, fIncomplete)),
    ReadOnly("fIndentLevel", T_LONGLONG, offsetof(CStanza, fIndentLevel)),
    ReadOnly("fFirstLine", T_LONGLONG, offsetof(CStanza, fFirstLine)),
    ReadOnly("fLineCount", T_LONGLONG, offsetof(CStanza, fLineCount)),
    ReadOnly("fTokenCount", T_LONGLONG, offsetof(CStanza, fTokenCount)),
    ReadOnly("fTypeEquivs", T_OBJECT, offsetof(CStanza, fTypeEquivs)),
    ReadOnly("fArgTypeEquivs", T_OBJECT, offsetof(CStanza, fArgTypeEquivs)),
    ReadOnly("fLocalScopeName", T_OBJECT, offsetof(CStanza, fLocalScopeName)),
    ReadOnly("fTokens", T_OBJECT, offsetof(CStanza, fTokens)),
    ReadOnly("fLineText", T_OBJECT, offsetof(CStanza, fLineText)),
    ReadOnly("fScopeName", T_OBJECT, offsetof(CStanza, fScopeName)),
    {nullptr, 0, 0, 0, nullptr}};

}  // namespace

PyTypeObject* SetUpStanzaType(PyObject* module) {
  gStanzaType.tp_name = "zorezive.stanza.CStanza";
  gStanzaType.tp_basicsize = sizeof(CStanza);
  gStanzaType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  gStanzaType.tp_doc =
      "CStanza(indent, start_line, line_count, toks, positions, spaces_in_indent, tabs_in_indent, incomplete, "
      "line_text)\n--\n\nOne logical line of Python source, classified by line type when built.";
  gStanzaType.tp_new = StanzaNew;
  gStanzaType.tp_init = StanzaInit;
  gStanzaType.tp_dealloc = StanzaDealloc;
  gStanzaType.tp_traverse = StanzaTraverse;
  gStanzaType.tp_clear = StanzaClear;
  gStanzaType.tp_methods = kMethods;
  gStanzaType.tp_members = kMembers;
  if (PyType_Ready(&gStanzaType) < 0) return nullptr;
  if (vorn::binding::PublishOpTable(&gStanzaType, &kOps) < 0) return nullptr;
  Py_INCREF(&gStanzaType);
  if (PyModule_AddObject(module, "CStanza", reinterpret_cast<PyObject*>(&gStanzaType)) < 0) {
    Py_DECREF(&gStanzaType);
    return nullptr;
  }
  Py_INCREF(&gStanzaType);
  return &gStanzaType;
}

}  // namespace zorezive::stanza
