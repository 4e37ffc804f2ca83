// CStatementReader: reads complete statements through a line-reading
// function, one lexfeed tokenizer fed a line at a time.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/clausewalk/clausewalk.h"

namespace zorezive::clausewalk {

namespace {

using vorn::PyRef;
using vorn::SetRef;
using Ops = clausewalk_api::CStatementReaderOps;

CStatementReader* AsReader(PyObject* self) { return vorn::As<CStatementReader>(self); }
PyObject* AsObject(CStatementReader* self) { return &self->ob_base; }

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

// The six operations a script subclass may override; the reader's own calls
// of them go through the table and so reach the override.
vorn::Overridable gReadStatementOp{"ReadStatement"};
vorn::Overridable gReadStatementListOp{"ReadStatementList"};
vorn::Overridable gSkipBackslashOp{"_SkipBackslash"};
vorn::Overridable gFindLocalScopeNameDefinedOp{"_FindLocalScopeNameDefined"};
vorn::Overridable gIsTokenListCompleteOp{"_IsTokenListComplete"};
vorn::Overridable gGetMoreUtf8Op{"_GetMoreUtf8"};

// A yes/no answer from an override's result, taken by its truth.
int32_t Truth(PyObject* result) {
  if (!result) return kFailedAnswer;
  const int truth = PyObject_IsTrue(result);
  Py_DECREF(result);
  return truth < 0 ? kFailedAnswer : truth;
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
  if (!CheckInitialised(self)) return kFailedAnswer;
  const PyRef line = PyRef::Steal(PyObject_CallNoArgs(self->_fReadLineFunc));
  if (!line) return kFailedAnswer;
  const bool empty = (PyBytes_Check(line.get()) && PyBytes_GET_SIZE(line.get()) == 0) ||
                     (PyUnicode_Check(line.get()) && PyUnicode_GET_LENGTH(line.get()) == 0);
  if (empty) return 0;
  if (PyList_Append(self->_fStmtTextParts, line.get()) < 0) return kFailedAnswer;
  if (line.get() != Py_None && !vorn::CheckExactArg(line.get(), &PyBytes_Type, true)) return kFailedAnswer;
  return SetFragment(self->_fTokenReader, line.get()) < 0 ? kFailedAnswer : 1;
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
    if (loaded == kFailedAnswer) return nullptr;
    if (!loaded) {
      self->_fDone = 1;
      Py_RETURN_NONE;
    }
    if (!continues) {
      *tok_type = kNewline;
      return gState->line_feed.NewRef();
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

// Whether the containers a read makes are kept out of the garbage
// collector until they are handed out (see ReadStatementListImpl).
enum class Tracking { kNow, kDeferred };

// Keeps a new container out of the collector's lists for now.
void Defer(PyObject* obj, Tracking tracking) {
  if (tracking == Tracking::kDeferred) PyObject_GC_UnTrack(obj);
}

// Appends the tokens up to the end of the line to `toks`, which is made at
// the first token when empty. False with an error set.
bool GatherLine(CStatementReader* self, PyRef& toks, Tracking tracking = Tracking::kNow) {
  while (true) {
    int32_t type = -1;
    PyRef tok = PyRef::Steal(kOps._GetToken(self, 1, &type));
    if (!tok) return false;
    if (tok.get() == Py_None || type == kNewline) return true;
    CountBracket(self, type);
    if (!toks) {
      toks = PyRef::Steal(PyList_New(0));
      if (!toks) return false;
      Defer(toks.get(), tracking);
    }
    if (PyList_Append(toks.get(), tok.get()) < 0) return false;
    // A single-quoted string left open at the line break takes the break
    // into its token, so no line-end token follows: the line ends here all
    // the same, or the next line's text would be counted into this statement.
    if (type == kString && EndsWithLineFeed(tok.get())) return true;
  }
}

PyObject* TokenizeUntilEndOfLine(CStatementReader* self) {
  PyRef toks;
  if (!GatherLine(self, toks)) return nullptr;
  return toks ? toks.release() : vorn::NewNone();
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
    return kFailedAnswer;
  }
  const Py_ssize_t n = PyList_GET_SIZE(tok_list);
  if (n == 0) return 1;
  if (self->_fCtxNestingCount > 0) return 0;
  PyObject* const last = PyList_GET_ITEM(tok_list, n - 1);
  if (!vorn::CheckExactArg(last, &PyBytes_Type, false)) return kFailedAnswer;
  if (PyBytes_GET_SIZE(last) != 1) return 1;
  if (MatchesSingleByte(last, '\\')) return 0;
  if (MatchesSingleByte(last, '\n')) {
    if (n < 2) return 1;
    PyObject* const before = PyList_GET_ITEM(tok_list, n - 2);
    if (!vorn::CheckExactArg(before, &PyBytes_Type, false)) return kFailedAnswer;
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

PyObject* MakeStatement(CStatementReader* self, PyObject* tok_list, Tracking tracking) {
  if (!CheckInitialised(self)) return nullptr;
  PyObject* const parts = self->_fStmtTextParts;
  PyRef text;
  if (PyList_GET_SIZE(parts) == 1) {
    text = PyRef::Borrow(PyList_GET_ITEM(parts, 0));  // a one-line statement keeps the line itself
  } else {
    text = PyRef::Steal(JoinLines(parts));
    if (!text) return nullptr;
  }
  PyRef stmt = PyRef::Steal(NewStatementRecord());
  if (!stmt) return nullptr;
  Defer(stmt.get(), tracking);
  CStatement* const record = vorn::As<CStatement>(stmt.get());
  if (!PyList_Check(tok_list) && tok_list != Py_None) {
    vorn::CheckExactArg(tok_list, &PyList_Type, true);
    return nullptr;
  }
  SetRef(record->fToks, vorn::NewRef(tok_list));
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

// Empties the list of text parts but keeps its room for the next statement.
// The list stays whole at each release, which may run script code.
void EmptyKeepingRoom(PyObject* list) {
  for (Py_ssize_t n = PyList_GET_SIZE(list); n > 0; n = PyList_GET_SIZE(list)) {
    PyObject* const last = PyList_GET_ITEM(list, n - 1);
    Py_SET_SIZE(list, n - 1);
    Py_DECREF(last);
  }
}

PyObject* NewStatement(CStatementReader* self, PyObject* tok_list) {
  return MakeStatement(self, tok_list, Tracking::kNow);
}

PyObject* ReadStatementImpl(CStatementReader* self, Tracking tracking = Tracking::kNow) {
  if (!CheckInitialised(self)) return nullptr;
  EmptyKeepingRoom(self->_fStmtTextParts);
  // Every line's tokens go straight into the statement's one list.
  PyRef toks;
  if (!GatherLine(self, toks, tracking)) return nullptr;
  if (!toks) Py_RETURN_NONE;
  while (!self->_fDone) {
    const int32_t complete = kOps._IsTokenListComplete(self, toks.get());
    if (complete == kFailedAnswer) return nullptr;
    if (complete) break;
    if (!GatherLine(self, toks, tracking)) return nullptr;
  }
  if (PyList_GET_SIZE(toks.get()) == 0) Py_RETURN_NONE;
  // The table's entry is not overridable: this is the same call.
  return MakeStatement(self, toks.get(), tracking);
}

// Puts the records of `statements` and their token lists, kept out of the
// collector while they were made, into its lists.
void TrackDeferred(PyObject* statements) {
  PyTypeObject* const record_type = StatementType();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(statements); ++i) {
    PyObject* const stmt = PyList_GET_ITEM(statements, i);
    if (Py_TYPE(stmt) != record_type) continue;
    PyObject* const toks = vorn::As<CStatement>(stmt)->fToks;
    if (PyList_CheckExact(toks) && !PyObject_GC_IsTracked(toks)) PyObject_GC_Track(toks);
    if (!PyObject_GC_IsTracked(stmt)) PyObject_GC_Track(stmt);
  }
}

// A reader of our own class runs no script code but the line-reading
// function while it reads, and that cannot reach the records and token lists
// being made: they are kept out of the collector until the list is handed
// out, so that collections during a long read do not walk every token read
// so far again and again (which made a long read cost more than its parts).
PyObject* ReadStatementListImpl(CStatementReader* self, Py_ssize_t /*line_count*/) {
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result) return nullptr;
  const bool own_class = Py_TYPE(self) == vorn::AsType(gState->reader_class);
  const Tracking tracking = own_class ? Tracking::kDeferred : Tracking::kNow;
  bool failed = false;
  do {
    const PyRef stmt = PyRef::Steal(own_class ? ReadStatementImpl(self, tracking) : kOps.ReadStatement(self));
    if (!stmt) {
      failed = true;
      break;
    }
    if (stmt.get() == Py_None) continue;
    if (!PyObject_TypeCheck(stmt.get(), StatementType())) {
      vorn::RaiseExpected("CStatement", stmt.get());
      failed = true;
      break;
    }
    if (PyList_Append(result.get(), stmt.get()) < 0) {
      failed = true;
      break;
    }
  } while (!self->_fDone);
  if (own_class) TrackDeferred(result.get());
  return failed ? nullptr : result.release();
}

// ---- table entries: the overridable ones go to a script override first ----

PyObject* ReadStatementEntry(CStatementReader* self) {
  PyRef override;
  if (!gReadStatementOp.Find(AsObject(self), vorn::AsType(gState->reader_class), override)) return nullptr;
  if (override) return PyObject_CallNoArgs(override.get());
  return ReadStatementImpl(self);
}

PyObject* ReadStatementListEntry(CStatementReader* self, Py_ssize_t line_count) {
  PyRef override;
  if (!gReadStatementListOp.Find(AsObject(self), vorn::AsType(gState->reader_class), override)) return nullptr;
  if (override) return PyObject_CallFunction(override.get(), "n", line_count);
  return ReadStatementListImpl(self, line_count);
}

Py_ssize_t SkipBackslashEntry(CStatementReader* self, PyObject* tok_list, Py_ssize_t i) {
  PyRef override;
  if (!gSkipBackslashOp.Find(AsObject(self), vorn::AsType(gState->reader_class), override)) return -1;
  if (!override) return SkipBackslashImpl(self, tok_list, i);
  const PyRef result = PyRef::Steal(PyObject_CallFunction(override.get(), "On", tok_list, i));
  if (!result) return -1;
  return vorn::AsSsize(result.get());
}

PyObject* FindLocalScopeNameDefinedEntry(CStatementReader* self, PyObject* tok_list) {
  PyRef override;
  if (!gFindLocalScopeNameDefinedOp.Find(AsObject(self), vorn::AsType(gState->reader_class), override)) return nullptr;
  if (override) return PyObject_CallOneArg(override.get(), tok_list);
  return FindLocalScopeNameDefinedImpl(self, tok_list);
}

int32_t IsTokenListCompleteEntry(CStatementReader* self, PyObject* tok_list) {
  PyRef override;
  if (!gIsTokenListCompleteOp.Find(AsObject(self), vorn::AsType(gState->reader_class), override)) return kFailedAnswer;
  if (override) return Truth(PyObject_CallOneArg(override.get(), tok_list));
  return IsTokenListCompleteImpl(self, tok_list);
}

int32_t GetMoreUtf8Entry(CStatementReader* self) {
  PyRef override;
  if (!gGetMoreUtf8Op.Find(AsObject(self), vorn::AsType(gState->reader_class), override)) return kFailedAnswer;
  if (override) return Truth(PyObject_CallNoArgs(override.get()));
  return GetMoreUtf8Impl(self);
}

const Ops kOps = {ReadStatementEntry,     NewStatement,
                  ReadStatementListEntry, SkipBackslashEntry,
                  FindLocalScopeNameDefinedEntry, IsTokenListCompleteEntry,
                  TokenizeUntilEndOfLine, GetMoreUtf8Entry,
                  GetToken};

// ---- script-visible methods: our own implementations, no dispatch ----

constexpr vorn::Params kReadStatementListParams{"ReadStatementList", {"line_count"}};
constexpr vorn::Params kSkipBackslashParams{"_SkipBackslash", {"tok_list", "i"}};
constexpr vorn::Params kFindLocalScopeNameDefinedParams{"_FindLocalScopeNameDefined", {"tok_list"}};
constexpr vorn::Params kIsTokenListCompleteParams{"_IsTokenListComplete", {"tok_list"}};

PyObject* PyReadStatement(PyObject* self, PyObject*) { return ReadStatementImpl(AsReader(self)); }

PyObject* PyReadStatementList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kReadStatementListParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const Py_ssize_t line_count = vorn::AsSsize(arg[0]);
  if (line_count == -1 && PyErr_Occurred()) return nullptr;
  return ReadStatementListImpl(AsReader(self), line_count);
}

PyObject* PySkipBackslash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSkipBackslashParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const Py_ssize_t i = vorn::AsSsize(arg[1]);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  const Py_ssize_t result = SkipBackslashImpl(AsReader(self), arg[0], i);
  if (result == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromSsize_t(result);
}

PyObject* PyFindLocalScopeNameDefined(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kFindLocalScopeNameDefinedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return FindLocalScopeNameDefinedImpl(AsReader(self), arg[0]);
}

PyObject* BoolOrError(int32_t answer) {
  if (answer == kFailedAnswer) return nullptr;
  return PyBool_FromLong(answer);
}

PyObject* PyIsTokenListComplete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kIsTokenListCompleteParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!vorn::CheckNamedArg(arg[0], &PyList_Type, "tok_list", true)) return nullptr;
  return BoolOrError(IsTokenListCompleteImpl(AsReader(self), arg[0]));
}

PyObject* PyGetMoreUtf8(PyObject* self, PyObject*) { return BoolOrError(GetMoreUtf8Impl(AsReader(self))); }

// ---- construction and lifetime ----

using ReaderRefs = vorn::RefFields<CStatementReader, &CStatementReader::_fReadLineFunc,
                                   &CStatementReader::_fTokenReader, &CStatementReader::_fStmtTextParts>;

PyObject* ReaderNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  CStatementReader* const self = AsReader(obj);
  for (PyObject** field : {&self->_fReadLineFunc, &self->_fTokenReader, &self->_fStmtTextParts}) {
    *field = vorn::NewNone();
  }
  return obj;
}

constexpr vorn::Params kReaderParams{"CStatementReader", {"readline_func"}};

int ReaderInit(PyObject* self_obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kReaderParams.Unpack(args, kwargs, arg)) return -1;
  PyRef tokenizer = PyRef::Steal(NewPythonTokenizer());
  if (!tokenizer) return -1;
  PyRef parts = PyRef::Steal(PyList_New(0));
  if (!parts) return -1;
  CStatementReader* const self = AsReader(self_obj);
  SetRef(self->_fReadLineFunc, vorn::NewRef(arg[0]));
  SetRef(self->_fTokenReader, tokenizer.release());
  SetRef(self->_fStmtTextParts, parts.release());
  self->_fCtxNestingCount = 0;
  self->_fDone = 0;
  return 0;
}

PyMethodDef kMethods[] = {
    vorn::MethodNoArgs<&PyReadStatement>("ReadStatement",
                                         "The next statement as a CStatement; None for a blank line or at the end."),
    vorn::Method<&PyReadStatementList>(kReadStatementListParams, "List of the remaining statements in order."),
    vorn::Method<&PySkipBackslash>(kSkipBackslashParams,
                                   "First index at or after i whose token is not a lone backslash."),
    vorn::Method<&PyFindLocalScopeNameDefined>(kFindLocalScopeNameDefinedParams,
                                               "The name token of a class or def statement, else None."),
    vorn::Method<&PyIsTokenListComplete>(kIsTokenListCompleteParams,
                                         "True when the tokens form a complete statement."),
    vorn::MethodNoArgs<&PyGetMoreUtf8>("_GetMoreUtf8", "Loads the next line; False at the end of the input."),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {
    {Py_tp_new, vorn::SlotFn<&ReaderNew>},
    {Py_tp_init, vorn::SlotFn<&ReaderInit>},
    {Py_tp_dealloc, vorn::SlotFn<&ReaderRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ReaderRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&ReaderRefs::Clear>},
    {Py_tp_methods, kMethods},
    vorn::DocSlot("CStatementReader", kReaderParams,
                  "Reads complete statements through readline_func, which returns one UTF-8 line per call and an "
                  "empty value at the end."),
    {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.clausewalk.CStatementReader",
                  .basicsize = sizeof(CStatementReader),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

int AddReaderClass(PyObject* module) {
  gState->line_feed = PyRef::Steal(PyBytes_FromStringAndSize("\n", 1));
  if (!gState->line_feed) return -1;
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->reader_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::clausewalk
