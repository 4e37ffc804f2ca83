// CStatementReader: reads complete statements through a line-reading
// function, one lexfeed tokenizer fed a line at a time.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "common/args.h"
#include "common/binding.h"
#include "common/pyref.h"
#include "zorezive/clausewalk/clausewalk.h"

namespace zorezive::clausewalk {

namespace {

using vorn::PyRef;
using vorn::SetRef;
using Ops = clausewalk_api::CStatementReaderOps;

PyTypeObject gReaderType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyObject* gLineFeed = nullptr;  // b"\n", the line-end token the reader reports itself

CStatementReader* AsReader(PyObject* self) { return reinterpret_cast<CStatementReader*>(self); }
PyObject* AsObject(CStatementReader* self) { return reinterpret_cast<PyObject*>(self); }

extern const Ops kOps;

bool MatchesSingleByte(PyObject* bytes, char byte) {
  return PyBytes_GET_SIZE(bytes) == 1 && PyBytes_AS_STRING(bytes)[0] == byte;
}

bool IsLoneBackslash(PyObject* tok) {
  if (PyBytes_Check(tok)) return MatchesSingleByte(tok, '\\');
  if (PyUnicode_Check(tok)) return PyUnicode_GetLength(tok) == 1 && PyUnicode_ReadChar(tok, 0) == '\\';
  return false;
}

bool IsBytesEqual(PyObject* tok, std::string_view text) {
  return PyBytes_Check(tok) &&
         std::string_view(PyBytes_AS_STRING(tok), static_cast<std::size_t>(PyBytes_GET_SIZE(tok))) == text;
}

// ---- script overrides ----

// A script subclass's override of `name`, or an empty reference when the
// method found is our own (`own`). Sets no error when there is none.
PyRef FindOverride(CStatementReader* self, PyObject* name, PyCFunction own, bool& failed) {
  failed = false;
  if (Py_TYPE(self) == &gReaderType) return {};
  PyRef method = PyRef::Steal(PyObject_GetAttr(AsObject(self), name));
  if (!method) {
    failed = true;
    return {};
  }
  if (PyCFunction_Check(method.get()) && PyCFunction_GET_FUNCTION(method.get()) == own) return {};
  return method;
}

struct MethodNames {
  PyObject* ReadStatement = nullptr;
  PyObject* ReadStatementList = nullptr;
  PyObject* _SkipBackslash = nullptr;
  PyObject* _FindLocalScopeNameDefined = nullptr;
  PyObject* _IsTokenListComplete = nullptr;
  PyObject* _GetMoreUtf8 = nullptr;
} gNames;

// Script wrappers (defined below), for telling our own methods apart.
PyObject* PyReadStatement(PyObject* self, PyObject*);
PyObject* PyReadStatementList(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* PySkipBackslash(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* PyFindLocalScopeNameDefined(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* PyIsTokenListComplete(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* PyGetMoreUtf8(PyObject* self, PyObject*);

template <class F>
PyCFunction AsCFunction(F* fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

// A yes/no answer from an override's result, taken by its truth.
int32_t Truth(PyObject* result) {
  if (!result) return -2;
  const int truth = PyObject_IsTrue(result);
  Py_DECREF(result);
  return truth < 0 ? -2 : truth;
}

// ---- the operations themselves ----

// A script subclass whose __init__ never ran the constructor holds None
// where the tokenizer and the text parts belong.
bool CheckInitialised(CStatementReader* self) {
  if (PyList_Check(self->_fStmtTextParts) && self->_fTokenReader != Py_None) return true;
  PyErr_SetString(PyExc_ValueError, "CStatementReader is not initialised: its __init__ was not called");
  return false;
}

int32_t GetMoreUtf8Impl(CStatementReader* self) {
  if (!CheckInitialised(self)) return -2;
  const PyRef line = PyRef::Steal(PyObject_CallNoArgs(self->_fReadLineFunc));
  if (!line) return -2;
  const bool empty = (PyBytes_Check(line.get()) && PyBytes_GET_SIZE(line.get()) == 0) ||
                     (PyUnicode_Check(line.get()) && PyUnicode_GET_LENGTH(line.get()) == 0);
  if (empty) return 0;
  if (PyList_Append(self->_fStmtTextParts, line.get()) < 0) return -2;
  if (line.get() != Py_None && !vorn::CheckExactArg(line.get(), &PyBytes_Type, true)) return -2;
  return SetFragment(self->_fTokenReader, line.get()) < 0 ? -2 : 1;
}

// The next token (a new reference, None when there is none) and its type.
PyObject* GetToken(CStatementReader* self, int join, int32_t* tok_type) {
  if (!CheckInitialised(self)) return nullptr;
  PyObject* const tokenizer = self->_fTokenReader;
  int found = NextToken(tokenizer);
  if (found < 0) return nullptr;
  if (!found) {
    // The line is used up: the next one continues the run when nothing has
    // been loaded for this statement yet or a token is left unfinished.
    const bool continues = PyList_GET_SIZE(self->_fStmtTextParts) == 0 || !TokenComplete(tokenizer);
    const int32_t loaded = kOps._GetMoreUtf8(self);
    if (loaded == -2) return nullptr;
    if (!loaded) {
      self->_fDone = 1;
      Py_RETURN_NONE;
    }
    if (!continues) {
      *tok_type = kNewline;
      Py_INCREF(gLineFeed);
      return gLineFeed;
    }
    found = NextToken(tokenizer);
    if (found < 0) return nullptr;
    // A line without any token (only blanks before the end of the input)
    // yields nothing: the current token still belongs to an earlier line.
    if (!found) Py_RETURN_NONE;
  }
  PyRef token = PyRef::Steal(GetCurrentToken(tokenizer));
  if (!token || token.get() == Py_None) return token.release();
  *tok_type = TokenType(tokenizer);

  if (join) {
    while (!TokenComplete(tokenizer)) {
      int32_t ignored = 0;
      PyRef piece = PyRef::Steal(GetToken(self, 0, &ignored));
      if (!piece) return nullptr;
      if (piece.get() == Py_None) break;
      if (!vorn::CheckExactArg(piece.get(), &PyBytes_Type, false)) return nullptr;
      PyObject* joined = token.release();
      PyBytes_Concat(&joined, piece.get());
      if (!joined) return nullptr;
      token = PyRef::Steal(joined);
    }
  }
  return token.release();
}

// The bracket depth changes with every bracket token gathered.
void CountBracket(CStatementReader* self, int32_t type) {
  if (type == kLpar || type == kLsqb || type == kLbrace) {
    ++self->_fCtxNestingCount;
  } else if (type == kRpar || type == kRsqb || type == kRbrace) {
    --self->_fCtxNestingCount;
  }
}

// True when the token's last byte is a line feed. (A string left open at CR
// LF takes only the CR, and the LF still comes as a line-end token.)
bool EndsWithLineFeed(PyObject* tok) {
  const Py_ssize_t n = PyBytes_Check(tok) ? PyBytes_GET_SIZE(tok) : 0;
  return n > 0 && PyBytes_AS_STRING(tok)[n - 1] == '\n';
}

PyObject* TokenizeUntilEndOfLine(CStatementReader* self) {
  PyRef toks;
  while (true) {
    int32_t type = -1;
    PyRef tok = PyRef::Steal(kOps._GetToken(self, 1, &type));
    if (!tok) return nullptr;
    if (tok.get() == Py_None || type == kNewline) break;
    CountBracket(self, type);
    if (!toks) {
      toks = PyRef::Steal(PyList_New(0));
      if (!toks) return nullptr;
    }
    if (PyList_Append(toks.get(), tok.get()) < 0) return nullptr;
    // A single-quoted string left open at the line break takes the break
    // into its token, so no line-end token follows: the line ends here all
    // the same, or the next line's text would be counted into this statement.
    if (type == kString && EndsWithLineFeed(tok.get())) break;
  }
  return toks ? toks.release() : PyRef::Borrow(Py_None).release();
}

PyObject* NoLenError(PyObject* value) {
  PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(value)->tp_name);
  return nullptr;
}

int32_t IsTokenListCompleteImpl(CStatementReader* self, PyObject* tok_list) {
  if (!PyList_Check(tok_list)) {
    if (tok_list == Py_None) {
      NoLenError(tok_list);
    } else {
      vorn::CheckExactArg(tok_list, &PyList_Type, true);
    }
    return -2;
  }
  const Py_ssize_t n = PyList_GET_SIZE(tok_list);
  if (n == 0) return 1;
  if (self->_fCtxNestingCount > 0) return 0;
  PyObject* const last = PyList_GET_ITEM(tok_list, n - 1);
  if (!vorn::CheckExactArg(last, &PyBytes_Type, false)) return -2;
  if (PyBytes_GET_SIZE(last) != 1) return 1;
  if (MatchesSingleByte(last, '\\')) return 0;
  if (MatchesSingleByte(last, '\n')) {
    if (n < 2) return 1;
    PyObject* const before = PyList_GET_ITEM(tok_list, n - 2);
    if (!vorn::CheckExactArg(before, &PyBytes_Type, false)) return -2;
    return MatchesSingleByte(before, '\\') ? 0 : 1;
  }
  return 1;
}

Py_ssize_t SkipBackslashImpl(CStatementReader*, PyObject* tok_list, Py_ssize_t i) {
  const Py_ssize_t n = PySequence_Length(tok_list);
  if (n < 0) return -1;
  for (; i < n; ++i) {
    const PyRef tok = PyRef::Steal(PySequence_GetItem(tok_list, i));
    if (!tok) return -1;
    if (!IsLoneBackslash(tok.get())) break;
  }
  return i;
}

PyObject* FindLocalScopeNameDefinedImpl(CStatementReader* self, PyObject* tok_list) {
  const Py_ssize_t n = PySequence_Length(tok_list);
  if (n < 0) return nullptr;
  Py_ssize_t i = kOps._SkipBackslash(self, tok_list, 0);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  if (i >= n) Py_RETURN_NONE;
  const PyRef keyword = PyRef::Steal(PySequence_GetItem(tok_list, i));
  if (!keyword) return nullptr;
  if (!IsBytesEqual(keyword.get(), "class") && !IsBytesEqual(keyword.get(), "def")) Py_RETURN_NONE;
  i = kOps._SkipBackslash(self, tok_list, i + 1);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  if (i >= n) Py_RETURN_NONE;
  return PySequence_GetItem(tok_list, i);
}

// The loaded lines joined once, when the record is made.
PyObject* JoinLines(PyObject* parts) {
  const Py_ssize_t count = PyList_GET_SIZE(parts);
  Py_ssize_t size = 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const line = PyList_GET_ITEM(parts, i);
    if (!vorn::CheckExactArg(line, &PyBytes_Type, false)) return nullptr;
    size += PyBytes_GET_SIZE(line);
  }
  PyObject* const text = PyBytes_FromStringAndSize(nullptr, size);
  if (!text) return nullptr;
  char* out = PyBytes_AS_STRING(text);
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const line = PyList_GET_ITEM(parts, i);
    std::memcpy(out, PyBytes_AS_STRING(line), static_cast<std::size_t>(PyBytes_GET_SIZE(line)));
    out += PyBytes_GET_SIZE(line);
  }
  return text;
}

PyObject* NewStatement(CStatementReader* self, PyObject* tok_list) {
  if (!CheckInitialised(self)) return nullptr;
  PyObject* const parts = self->_fStmtTextParts;
  PyRef text;
  if (PyList_GET_SIZE(parts) == 1) {
    text = PyRef::Borrow(PyList_GET_ITEM(parts, 0));  // a one-line statement keeps the line itself
  } else {
    text = PyRef::Steal(JoinLines(parts));
    if (!text) return nullptr;
  }
  PyRef stmt = PyRef::Steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&gStatementType)));
  if (!stmt) return nullptr;
  auto* const record = reinterpret_cast<CStatement*>(stmt.get());
  if (!PyList_Check(tok_list) && tok_list != Py_None) {
    vorn::CheckExactArg(tok_list, &PyList_Type, true);
    return nullptr;
  }
  Py_INCREF(tok_list);
  SetRef(record->fToks, tok_list);
  if (text.get() != Py_None && !vorn::CheckExactArg(text.get(), &PyBytes_Type, true)) return nullptr;
  SetRef(record->fUtf8, text.release());
  PyObject* const name = kOps._FindLocalScopeNameDefined(self, tok_list);
  if (!name) return nullptr;
  if (name != Py_None && !vorn::CheckExactArg(name, &PyBytes_Type, true)) {
    Py_DECREF(name);
    return nullptr;
  }
  SetRef(record->fLocalScopeDefined, name);
  return stmt.release();
}

PyObject* ReadStatementImpl(CStatementReader* self) {
  if (!CheckInitialised(self)) return nullptr;
  PyObject* const parts = self->_fStmtTextParts;
  if (PyList_SetSlice(parts, 0, PyList_GET_SIZE(parts), nullptr) < 0) return nullptr;
  PyRef toks = PyRef::Steal(kOps._TokenizeUntilEndOfLine(self));
  if (!toks || toks.get() == Py_None) return toks.release();
  while (!self->_fDone) {
    const int32_t complete = kOps._IsTokenListComplete(self, toks.get());
    if (complete == -2) return nullptr;
    if (complete) break;
    const PyRef more = PyRef::Steal(kOps._TokenizeUntilEndOfLine(self));
    if (!more) return nullptr;
    if (more.get() != Py_None) {
      const Py_ssize_t end = PyList_GET_SIZE(toks.get());
      if (PyList_SetSlice(toks.get(), end, end, more.get()) < 0) return nullptr;
    }
  }
  if (PyList_GET_SIZE(toks.get()) == 0) Py_RETURN_NONE;
  return kOps._NewStatement(self, toks.get());
}

PyObject* ReadStatementListImpl(CStatementReader* self, Py_ssize_t /*line_count*/) {
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result) return nullptr;
  do {
    const PyRef stmt = PyRef::Steal(kOps.ReadStatement(self));
    if (!stmt) return nullptr;
    if (stmt.get() == Py_None) continue;
    if (!PyObject_TypeCheck(stmt.get(), &gStatementType)) {
      vorn::RaiseExpected("CStatement", stmt.get());
      return nullptr;
    }
    if (PyList_Append(result.get(), stmt.get()) < 0) return nullptr;
  } while (!self->_fDone);
  return result.release();
}

// ---- table entries: the overridable ones go to a script override first ----

PyObject* ReadStatementEntry(CStatementReader* self) {
  bool failed = false;
  const PyRef override = FindOverride(self, gNames.ReadStatement, AsCFunction(PyReadStatement), failed);
  if (failed) return nullptr;
  if (override) return PyObject_CallNoArgs(override.get());
  return ReadStatementImpl(self);
}

PyObject* ReadStatementListEntry(CStatementReader* self, Py_ssize_t line_count) {
  bool failed = false;
  const PyRef override = FindOverride(self, gNames.ReadStatementList, AsCFunction(PyReadStatementList), failed);
  if (failed) return nullptr;
  if (override) return PyObject_CallFunction(override.get(), "n", line_count);
  return ReadStatementListImpl(self, line_count);
}

Py_ssize_t SkipBackslashEntry(CStatementReader* self, PyObject* tok_list, Py_ssize_t i) {
  bool failed = false;
  const PyRef override = FindOverride(self, gNames._SkipBackslash, AsCFunction(PySkipBackslash), failed);
  if (failed) return -1;
  if (!override) return SkipBackslashImpl(self, tok_list, i);
  const PyRef result = PyRef::Steal(PyObject_CallFunction(override.get(), "On", tok_list, i));
  if (!result) return -1;
  return PyNumber_AsSsize_t(result.get(), PyExc_OverflowError);
}

PyObject* FindLocalScopeNameDefinedEntry(CStatementReader* self, PyObject* tok_list) {
  bool failed = false;
  const PyRef override =
      FindOverride(self, gNames._FindLocalScopeNameDefined, AsCFunction(PyFindLocalScopeNameDefined), failed);
  if (failed) return nullptr;
  if (override) return PyObject_CallOneArg(override.get(), tok_list);
  return FindLocalScopeNameDefinedImpl(self, tok_list);
}

int32_t IsTokenListCompleteEntry(CStatementReader* self, PyObject* tok_list) {
  bool failed = false;
  const PyRef override =
      FindOverride(self, gNames._IsTokenListComplete, AsCFunction(PyIsTokenListComplete), failed);
  if (failed) return -2;
  if (override) return Truth(PyObject_CallOneArg(override.get(), tok_list));
  return IsTokenListCompleteImpl(self, tok_list);
}

int32_t GetMoreUtf8Entry(CStatementReader* self) {
  bool failed = false;
  const PyRef override = FindOverride(self, gNames._GetMoreUtf8, AsCFunction(PyGetMoreUtf8), failed);
  if (failed) return -2;
  if (override) return Truth(PyObject_CallNoArgs(override.get()));
  return GetMoreUtf8Impl(self);
}

const Ops kOps = {ReadStatementEntry,     NewStatement,
                  ReadStatementListEntry, SkipBackslashEntry,
                  FindLocalScopeNameDefinedEntry, IsTokenListCompleteEntry,
                  TokenizeUntilEndOfLine, GetMoreUtf8Entry,
                  GetToken};

// ---- script-visible methods: our own implementations, no dispatch ----

PyObject* PyReadStatement(PyObject* self, PyObject*) { return ReadStatementImpl(AsReader(self)); }

PyObject* PyReadStatementList(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"line_count", nullptr};
  PyObject* count;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:ReadStatementList", const_cast<char**>(kKeywords), &count)) {
    return nullptr;
  }
  const Py_ssize_t line_count = PyNumber_AsSsize_t(count, PyExc_OverflowError);
  if (line_count == -1 && PyErr_Occurred()) return nullptr;
  return ReadStatementListImpl(AsReader(self), line_count);
}

PyObject* PySkipBackslash(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"tok_list", "i", nullptr};
  PyObject* tok_list;
  Py_ssize_t i = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "On:_SkipBackslash", const_cast<char**>(kKeywords), &tok_list, &i)) {
    return nullptr;
  }
  const Py_ssize_t result = SkipBackslashImpl(AsReader(self), tok_list, i);
  if (result == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromSsize_t(result);
}

PyObject* PyFindLocalScopeNameDefined(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"tok_list", nullptr};
  PyObject* tok_list;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_FindLocalScopeNameDefined", const_cast<char**>(kKeywords),
                                   &tok_list)) {
    return nullptr;
  }
  return FindLocalScopeNameDefinedImpl(AsReader(self), tok_list);
}

PyObject* BoolOrError(int32_t answer) {
  if (answer == -2) return nullptr;
  return PyBool_FromLong(answer);
}

PyObject* PyIsTokenListComplete(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"tok_list", nullptr};
  PyObject* tok_list;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_IsTokenListComplete", const_cast<char**>(kKeywords),
                                   &tok_list)) {
    return nullptr;
  }
  if (!vorn::CheckNamedArg(tok_list, &PyList_Type, "tok_list", true)) return nullptr;
  return BoolOrError(IsTokenListCompleteImpl(AsReader(self), tok_list));
}

PyObject* PyGetMoreUtf8(PyObject* self, PyObject*) { return BoolOrError(GetMoreUtf8Impl(AsReader(self))); }

// ---- construction and lifetime ----

template <class Fn>
void ForEachObjectField(CStatementReader* self, Fn fn) {
  fn(self->_fReadLineFunc);
  fn(self->_fTokenReader);
  fn(self->_fStmtTextParts);
}

PyObject* ReaderNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  ForEachObjectField(AsReader(obj), [](PyObject*& field) {
    Py_INCREF(Py_None);
    field = Py_None;
  });
  return obj;
}

int ReaderInit(PyObject* self_obj, PyObject* args, PyObject* kwargs) {
  static const char* const kKeywords[] = {"readline_func", nullptr};
  PyObject* readline_func;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:CStatementReader", const_cast<char**>(kKeywords),
                                   &readline_func)) {
    return -1;
  }
  PyObject* const tokenizer = NewPythonTokenizer();
  if (!tokenizer) return -1;
  PyObject* const parts = PyList_New(0);
  if (!parts) {
    Py_DECREF(tokenizer);
    return -1;
  }
  CStatementReader* const self = AsReader(self_obj);
  Py_INCREF(readline_func);
  SetRef(self->_fReadLineFunc, readline_func);
  SetRef(self->_fTokenReader, tokenizer);
  SetRef(self->_fStmtTextParts, parts);
  self->_fCtxNestingCount = 0;
  self->_fDone = 0;
  return 0;
}

int ReaderTraverse(PyObject* self, visitproc visit, void* arg) {
  int result = 0;
  ForEachObjectField(AsReader(self), [&](PyObject*& field) {
    if (result == 0 && field) result = visit(field, arg);
  });
  return result;
}

int ReaderClear(PyObject* self) {
  ForEachObjectField(AsReader(self), [](PyObject*& field) { Py_CLEAR(field); });
  return 0;
}

void ReaderDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  ReaderClear(self);
  Py_TYPE(self)->tp_free(self);
}

constexpr int kArgsKw = METH_VARARGS | METH_KEYWORDS;

PyMethodDef kMethods[] = {
    {"ReadStatement", PyReadStatement, METH_NOARGS,
     "ReadStatement()\n--\n\nThe next statement as a CStatement; None for a blank line or at the end."},
    {"ReadStatementList", AsCFunction(PyReadStatementList), kArgsKw,
     "ReadStatementList(line_count)\n--\n\nList of the remaining statements in order."},
    {"_SkipBackslash", AsCFunction(PySkipBackslash), kArgsKw,
     "_SkipBackslash(tok_list, i)\n--\n\nFirst index at or after i whose token is not a lone backslash."},
    {"_FindLocalScopeNameDefined", AsCFunction(PyFindLocalScopeNameDefined), kArgsKw,
     "_FindLocalScopeNameDefined(tok_list)\n--\n\nThe name token of a class or def statement, else None."},
    {"_IsTokenListComplete", AsCFunction(PyIsTokenListComplete), kArgsKw,
     "_IsTokenListComplete(tok_list)\n--\n\nTrue when the tokens form a complete statement."},
    {"_GetMoreUtf8", PyGetMoreUtf8, METH_NOARGS,
     "_GetMoreUtf8()\n--\n\nLoads the next line; False at the end of the input."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

int SetUpReaderType(PyObject* module) {
  gLineFeed = PyBytes_FromStringAndSize("\n", 1);
  if (!gLineFeed) return -1;
  struct {
    PyObject** slot;
    const char* text;
  } const names[] = {{&gNames.ReadStatement, "ReadStatement"},
                     {&gNames.ReadStatementList, "ReadStatementList"},
                     {&gNames._SkipBackslash, "_SkipBackslash"},
                     {&gNames._FindLocalScopeNameDefined, "_FindLocalScopeNameDefined"},
                     {&gNames._IsTokenListComplete, "_IsTokenListComplete"},
                     {&gNames._GetMoreUtf8, "_GetMoreUtf8"}};
  for (const auto& name : names) {
    *name.slot = PyUnicode_InternFromString(name.text);
    if (!*name.slot) return -1;
  }

  gReaderType.tp_name = "zorezive.clausewalk.CStatementReader";
  gReaderType.tp_basicsize = sizeof(CStatementReader);
  gReaderType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  gReaderType.tp_doc =
      "CStatementReader(readline_func)\n--\n\nReads complete statements through readline_func, which returns one "
      "UTF-8 line per call and an empty value at the end.";
  gReaderType.tp_new = ReaderNew;
  gReaderType.tp_init = ReaderInit;
  gReaderType.tp_dealloc = ReaderDealloc;
  gReaderType.tp_traverse = ReaderTraverse;
  gReaderType.tp_clear = ReaderClear;
  gReaderType.tp_methods = kMethods;
  if (PyType_Ready(&gReaderType) < 0) return -1;
  if (vorn::binding::PublishOpTable(&gReaderType, &kOps) < 0) return -1;
  Py_INCREF(&gReaderType);
  if (PyModule_AddObject(module, "CStatementReader", reinterpret_cast<PyObject*>(&gReaderType)) < 0) {
    Py_DECREF(&gReaderType);
    return -1;
  }
  return 0;
}

}  // namespace zorezive::clausewalk
