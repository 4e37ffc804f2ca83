// CStanza: one logical line with its tokens, positions, line type, scope
// names and the type equivalents analysis derives from it.
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/pyref.h"
#include "common/types.h"
#include "parsetools/stanza_table.h"
#include "zorezive/stanza/stanza.h"

namespace zorezive::stanza {

using vorn::PyRef;
using vorn::SetRef;

namespace {

using StanzaRefs = vorn::RefFields<CStanza, &CStanza::fType, &CStanza::fToks, &CStanza::fPositions,
                                   &CStanza::fTypeEquivs, &CStanza::fArgTypeEquivs, &CStanza::fLocalScopeName,
                                   &CStanza::fTokensCache, &CStanza::fLineText, &CStanza::fScopeName>;

// ---- argument conversions ----

bool ToInt64(PyObject* value, int64_t& out) {
  if (PyLong_CheckExact(value)) {
    const long long v = PyLong_AsLongLong(value);
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
  }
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

// Whether toks is a tuple of str, which is its own text form.
bool IsTupleOfStr(PyObject* toks) {
  if (!PyTuple_CheckExact(toks)) return false;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(toks); i < n; ++i) {
    if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(toks, i))) return false;
  }
  return true;
}

PyObject* TokensAsText(PyObject* toks) {
  // Tuples are immutable: the line parser's tuple of str is shared as it is.
  if (IsTupleOfStr(toks)) return vorn::NewRef(toks);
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

// A new pair of two objects; nullptr with an exception set.
PyObject* NewPair(PyObject* first, PyObject* second) {
  PyObject* const pair = PyTuple_New(2);
  if (!pair) return nullptr;
  PyTuple_SET_ITEM(pair, 0, vorn::NewRef(first));
  PyTuple_SET_ITEM(pair, 1, vorn::NewRef(second));
  return pair;
}

// The pair of a token and an inert position, left out of the collector's
// walks. The line parser hands over shared objects (a token's text within a
// parse, the one-character texts and small positions always), so the same
// pair recurs from line to line: a direct-mapped table keeps the last pair
// made for each slot and serves it again while both items are the very same
// objects (the table's reference keeps them alive). A tuple never changes,
// so sharing it is not seen. New reference, or nullptr with an exception set.
PyObject* InertPair(PyObject* tok, PyObject* position) {
  constexpr size_t kSlots = 4096;
  std::vector<PyRef>& slots = gState->pairs;
  if (slots.empty()) slots.resize(kSlots);
  const size_t h = (reinterpret_cast<uintptr_t>(tok) >> 4) * 31 + (reinterpret_cast<uintptr_t>(position) >> 4);
  PyRef& slot = slots[(h ^ (h >> 12)) & (kSlots - 1)];
  if (slot && PyTuple_GET_ITEM(slot.get(), 0) == tok && PyTuple_GET_ITEM(slot.get(), 1) == position) {
    return slot.NewRef();
  }
  PyObject* const pair = NewPair(tok, position);
  if (!pair) return nullptr;
  PyObject_GC_UnTrack(pair);
  slot = PyRef::Borrow(pair);
  return pair;
}

// The (token, position) pairs. The tuples never change, so a pair whose
// position the collector does not track (a pair of integers, as the line
// parser makes them) can never be part of a cycle and is left out of the
// collector's walks, as is the tuple of such pairs.
PyObject* PairTokens(PyObject* toks, PyObject* positions) {
  const Py_ssize_t n = std::min(PyTuple_GET_SIZE(toks), stanza_api::PositionCount(positions));
  PyRef pairs = PyRef::Steal(PyTuple_New(n));
  if (!pairs) return nullptr;
  bool untracked = true;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const PyRef held = PyRef::Steal(stanza_api::PositionItem(positions, i));
    if (!held) return nullptr;
    PyObject* const position = held.get();
    PyObject* const tok = PyTuple_GET_ITEM(toks, i);
    const bool inert = !vorn::MayHoldCycle(position);
    PyObject* const pair = inert ? InertPair(tok, position) : NewPair(tok, position);
    if (!pair) return nullptr;
    untracked = untracked && inert;
    PyTuple_SET_ITEM(pairs.get(), i, pair);
  }
  if (untracked) PyObject_GC_UnTrack(pairs.get());
  return pairs.release();
}


// Whether a cycle may pass through a field's object. Beside MayHoldCycle's
// answer, a list the collector does not walk is inert: the record's own list
// of equivalents while only the record has seen it (see AppendTo).
bool FieldMayHoldCycle(PyObject* field) {
  if (PyList_CheckExact(field)) return PyObject_GC_IsTracked(field);
  return vorn::MayHoldCycle(field);
}

// A record of the class itself whose fields hold only objects no cycle can
// pass through (texts, None, the parser's untracked tuples, its own inert
// lists) can be part of no cycle: it is left out of the collector's walks,
// so that a file's lines, which live while the file is scanned, add nothing
// to the full collections. It is tracked again as soon as a field may lead
// back to it (a list handed out, a tracked tuple a caller passed). A
// subclass keeps the collector's default: its instances may carry a
// dictionary.
void UpdateTracking(CStanza* self) {
  if (Py_TYPE(self) != vorn::AsType(gState->stanza_class)) return;
  bool needed = false;
  // The other fields hold str or None, checked where they are set.
  for (PyObject* field :
       {self->fToks, self->fPositions, self->fTokensCache, self->fTypeEquivs, self->fArgTypeEquivs}) {
    if (field && FieldMayHoldCycle(field)) {
      needed = true;
      break;
    }
  }
  PyObject* const obj = reinterpret_cast<PyObject*>(self);
  if (needed) {
    if (!PyObject_GC_IsTracked(obj)) PyObject_GC_Track(obj);
  } else if (PyObject_GC_IsTracked(obj)) {
    PyObject_GC_UnTrack(obj);
  }
}

// tp_traverse: the fields but a PairBuffer, which is none of the collector's
// objects; leaving it out keeps it out of scripts' reach (gc.get_referents),
// where it could be made part of a cycle the collector never sees.
int TraverseStanza(PyObject* self, visitproc visit, void* arg) {
  struct Visitor {
    visitproc visit;
    void* arg;
  } visitor{visit, arg};
  const visitproc unless_buffer = [](PyObject* obj, void* outer) {
    const Visitor* const v = static_cast<const Visitor*>(outer);
    return Py_TYPE(obj) == PairBufferClass() ? 0 : v->visit(obj, v->arg);
  };
  return StanzaRefs::Traverse(self, unless_buffer, &visitor);
}

// Fills every field, or changes nothing when something fails.
int InitStanza(CStanza* self, const StanzaArgs& args) {
  PyRef toks = PyRef::Steal(TokensAsText(args.toks));
  if (!toks) return -1;
  const LineClass classified = ClassifyLine(toks.get());
  if (!classified.type) return -1;
  // Packed positions are kept as they are: only the line parser makes them.
  PyRef positions = stanza_api::IsPackedPositions(args.positions) ? PyRef::Borrow(args.positions)
                                                                  : PyRef::Steal(PySequence_Tuple(args.positions));
  if (!positions) return -1;
  if (!CheckText(args.line_text)) return -1;

  const Py_ssize_t token_count = PyTuple_GET_SIZE(toks.get());
  SetRef(self->fType, vorn::NewRef(classified.type));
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
  SetRef(self->fTypeEquivs, vorn::NewNone());
  SetRef(self->fArgTypeEquivs, vorn::NewNone());
  SetRef(self->fLocalScopeName, classified.local_scope_name.NewRef());
  // Most lines are never asked for their pairs: they are made on first use.
  SetRef(self->fTokensCache, nullptr);
  SetRef(self->fLineText, vorn::NewRef(args.line_text));
  SetRef(self->fScopeName, vorn::NewNone());
  UpdateTracking(self);
  return 0;
}

// Every object field holds None until the constructor runs.
PyObject* StanzaNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  CStanza* const self = vorn::As<CStanza>(obj);
  for (PyObject** field : {&self->fType, &self->fToks, &self->fPositions, &self->fTypeEquivs, &self->fArgTypeEquivs,
                           &self->fLocalScopeName, &self->fTokensCache, &self->fLineText, &self->fScopeName}) {
    *field = vorn::NewNone();
  }
  return obj;
}

constexpr vorn::Params kInitParams{"CStanza",
                                   {"indent", "start_line", "line_count", "toks", "positions", "spaces_in_indent",
                                    "tabs_in_indent", "incomplete", "line_text"}};

// Converts the constructor's unpacked arguments and fills the record.
int InitFromArgs(PyObject* self, PyObject* const (&arg)[9]) {
  StanzaArgs parsed;
  parsed.toks = arg[3];
  parsed.positions = arg[4];
  parsed.line_text = arg[8];
  if (!ToInt64(arg[0], parsed.indent) || !ToInt64(arg[1], parsed.start_line) ||
      !ToInt64(arg[2], parsed.line_count) || !ToInt8(arg[5], parsed.spaces_in_indent) ||
      !ToInt8(arg[6], parsed.tabs_in_indent) || !ToInt8(arg[7], parsed.incomplete)) {
    return -1;
  }
  return InitStanza(vorn::As<CStanza>(self), parsed);
}

int StanzaInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[9];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  return InitFromArgs(self, arg);
}

// Calls of the class itself take their arguments as they come, without the
// tuple and dictionary of the generic call: the same steps as __new__ then
// __init__ (and as MakeLine, through which the line parser makes its lines).
PyObject* StanzaVectorcall(PyObject* type, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  PyTypeObject* const cls = reinterpret_cast<PyTypeObject*>(type);
  PyRef obj = PyRef::Steal(StanzaNew(cls, nullptr, nullptr));
  if (!obj) return nullptr;
  PyObject* arg[9];
  if (!kInitParams.Unpack(args, PyVectorcall_NARGS(nargsf), kwnames, arg) || InitFromArgs(obj.get(), arg) < 0) {
    return nullptr;
  }
  return obj.release();
}

// A new record of the class itself from args: the steps of __new__, then
// those of __init__.
PyRef NewStanza(const StanzaArgs& args) {
  PyRef obj = PyRef::Steal(StanzaNew(vorn::AsType(gState->stanza_class), nullptr, nullptr));
  if (!obj || InitStanza(vorn::As<CStanza>(obj.get()), args) < 0) return PyRef();
  return obj;
}

// The line parser's native road: the record StanzaVectorcall would make
// from the same fields given as its arguments.
// Positions handed over as numbers are kept packed.
PyObject* MakeLine(const parsetools::stanza_table::LineFields* fields) {
  PyRef packed;
  PyObject* positions = fields->positions;
  if (!positions) {
    packed = PyRef::Steal(NewPackedPositions(fields->position_pairs, fields->position_count));
    if (!packed) return nullptr;
    positions = packed.get();
  }
  return NewStanza({fields->indent, fields->start_line, fields->line_count, fields->toks, positions,
                    fields->spaces_in_indent, fields->tabs_in_indent, fields->incomplete, fields->line_text})
      .release();
}
static_assert(std::is_same_v<decltype(&MakeLine), parsetools::stanza_table::MakeLineFn>);

// ---- native operations, in table order ----

// A copy of a list of equivalents, as inert as the original (see AppendTo).
bool CopyList(PyObject* from, PyObject*& to) {
  if (!PyList_Check(from)) return true;
  PyObject* const list = PyList_GetSlice(from, 0, PY_SSIZE_T_MAX);
  if (!list) return false;
  if (PyList_CheckExact(from) && !PyObject_GC_IsTracked(from)) PyObject_GC_UnTrack(list);
  SetRef(to, list);
  return true;
}

PyObject* Copy(CStanza* self) {
  PyRef copy = NewStanza({self->fIndentLevel, self->fFirstLine, self->fLineCount, self->fToks, self->fPositions,
                          self->fSpacesInIndent, self->fTabsInIndent, self->fIncomplete, self->fLineText});
  if (!copy) return nullptr;
  CStanza* const target = vorn::As<CStanza>(copy.get());

  SetRef(target->fScopeName, vorn::NewRef(self->fScopeName));
  SetRef(target->fLocalScopeName, vorn::NewRef(self->fLocalScopeName));
  target->fParsed = self->fParsed;
  // The lists are each record's own; the pairs in them are shared.
  if (MakeEquivList(self->fTypeEquivs) < 0 || MakeEquivList(self->fArgTypeEquivs) < 0) return nullptr;
  if (!CopyList(self->fTypeEquivs, target->fTypeEquivs) || !CopyList(self->fArgTypeEquivs, target->fArgTypeEquivs)) {
    return nullptr;
  }
  UpdateTracking(target);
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
    PyObject* const prefix = PyDict_GetItemString(gState->module_dict.get(), "kErrorTokenPrefix");  // borrowed
    if (!prefix) {
      PyErr_SetString(PyExc_NameError, "name 'kErrorTokenPrefix' is not defined");
      return nullptr;
    }
    const Py_ssize_t matches = PyUnicode_Tailmatch(tok, prefix, 0, PY_SSIZE_T_MAX, -1);
    if (matches < 0) return nullptr;
    if (matches) return PyUnicode_Substring(tok, PyUnicode_GetLength(prefix), PY_SSIZE_T_MAX);
  }
  return vorn::NewRef(tok);
}

PyObject* GetTokenType(CStanza* self, Py_ssize_t i, int skip_error_prefix) {
  const PyRef text = PyRef::Steal(GetTokenString(self, i, skip_error_prefix));
  if (!text) return nullptr;
  const int type = TokenTypeOf(text.get());
  if (type == -1) return nullptr;
  return PyLong_FromLong(type);
}

// The list of equivalents as scripts see it: once handed out it may be
// changed to hold anything, so it and the record are walked from then on.
PyObject* HandOutList(CStanza* self, PyObject*& field) {
  if (MakeEquivList(field) < 0) return nullptr;
  PyObject* const list = field;
  if (PyList_CheckExact(list) && !PyObject_GC_IsTracked(list)) {
    PyObject_GC_Track(list);
    UpdateTracking(self);
  }
  return vorn::NewRef(list);
}

// Appends to one of the record's lists of equivalents. The record's tracking
// can only change when that list comes to need the collector's walks: an
// append that leaves it as it was (most of them, pairs of texts) skips the
// check of every field.
PyObject* AppendEquiv(CStanza* self, PyObject*& list, PyObject* name, PyObject* ibytes) {
  if (MakeEquivList(list) < 0) return nullptr;
  const bool walked_before = FieldMayHoldCycle(list);
  PyObject* const done = AppendTo(list, name, ibytes);
  if (FieldMayHoldCycle(list) != walked_before) UpdateTracking(self);
  return done;
}

PyObject* AppendTypeEquiv(CStanza* self, PyObject* name, PyObject* ibytes) {
  return AppendEquiv(self, self->fTypeEquivs, name, ibytes);
}

PyObject* AppendArgTypeEquiv(CStanza* self, PyObject* name, PyObject* ibytes) {
  return AppendEquiv(self, self->fArgTypeEquivs, name, ibytes);
}

// The analysis's own appends: a pair kept natively (equivs.cpp) leaves the
// record's tracking as it was, as an append of texts to an inert list does.
int AppendPlainPair(CStanza* self, int is_arg, PyObject* name, PyObject* info) {
  return AppendPlainPairTo(is_arg ? self->fArgTypeEquivs : self->fTypeEquivs, name, info);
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
  SetRef(field, vorn::NewRef(value));
  Py_RETURN_NONE;
}

PyObject* SetScopeName(CStanza* self, PyObject* scope_name) { return SetTextField(self->fScopeName, scope_name); }

PyObject* SetLocalScopeName(CStanza* self, PyObject* scope_name) {
  return SetTextField(self->fLocalScopeName, scope_name);
}

PyObject* FindStanzaTypeOp(CStanza*, PyObject* toks) { return FindStanzaType(toks); }

PyObject* ClearDerivedInfo(CStanza* self) {
  // A record left out of the collector had only inert fields then, and
  // every road that could give one a cycle since tracked it again: with its
  // lists dropped it stays as it is.
  const bool tracked = PyObject_GC_IsTracked(reinterpret_cast<PyObject*>(self));
  SetRef(self->fTypeEquivs, vorn::NewNone());
  SetRef(self->fArgTypeEquivs, vorn::NewNone());
  if (tracked) UpdateTracking(self);
  Py_RETURN_NONE;
}

// fTokens: the pairs are made when first asked for and kept, so that every
// reader sees the same tuple. A record never built (or cleared by the
// collector) answers None.
PyObject* MakeTokens(CStanza* self) {
  if (!self->fTokensCache) {
    if (!self->fToks || !PyTuple_Check(self->fToks) || stanza_api::PositionCount(self->fPositions) < 0) {
      return vorn::NewNone();
    }
    PyObject* const tokens = PairTokens(self->fToks, self->fPositions);
    if (!tokens) return nullptr;
    self->fTokensCache = tokens;
    UpdateTracking(self);
  }
  return vorn::NewRef(self->fTokensCache);
}

const stanza_api::CStanzaOps kOps = {Copy,         GetTokenString,    GetTokenType,     AppendTypeEquiv,
                                     AppendArgTypeEquiv, SetLineRange, SetParsed,     SetScopeName,
                                     SetLocalScopeName,  FindStanzaTypeOp, ClearDerivedInfo, MakeTokens,
                                     AppendPlainPair,    PairBufferClass,  PackedPositionsClass};

// ---- script-visible methods ----

CStanza* AsStanza(PyObject* self) { return vorn::As<CStanza>(self); }

PyObject* PyCopy(PyObject* self, PyObject*) { return Copy(AsStanza(self)); }

constexpr vorn::Params kDeepCopyParams{"__deepcopy__", {"memo=None"}, 0};

PyObject* PyDeepCopy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* memo[1];
  if (!kDeepCopyParams.Unpack(args, nargs, kwnames, memo)) return nullptr;
  return Copy(AsStanza(self));
}

constexpr vorn::Params kGetTokenStringParams{"GetTokenString", {"i", "skip_error_prefix=False"}, 1};
constexpr vorn::Params kGetTokenTypeParams{"GetTokenType", {"i", "skip_error_prefix=False"}, 1};

template <PyObject* (*Op)(CStanza*, Py_ssize_t, int), const vorn::Params<2>& kParams>
PyObject* PyTokenOp(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const Py_ssize_t i = vorn::AsSsize(arg[0]);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  const int skip = arg[1] ? PyObject_IsTrue(arg[1]) : 0;
  if (skip < 0) return nullptr;
  return Op(AsStanza(self), i, skip);
}

constexpr vorn::Params kAppendTypeEquivParams{"AppendTypeEquiv", {"name", "ibytes"}};
constexpr vorn::Params kAppendArgTypeEquivParams{"AppendArgTypeEquiv", {"name", "ibytes"}};

template <PyObject* (*Op)(CStanza*, PyObject*, PyObject*), const vorn::Params<2>& kParams>
PyObject* PyAppendOp(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Op(AsStanza(self), arg[0], arg[1]);
}

constexpr vorn::Params kSetLineRangeParams{"SetLineRange", {"first_lineno", "line_count"}};

// fFirstLine is stored before line_count is converted.
PyObject* PySetLineRange(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSetLineRangeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  int64_t first_lineno = 0, line_count = 0;
  if (!ToInt64(arg[0], first_lineno)) return nullptr;
  AsStanza(self)->fFirstLine = first_lineno;
  if (!ToInt64(arg[1], line_count)) return nullptr;
  return SetLineRange(AsStanza(self), first_lineno, line_count);
}

constexpr vorn::Params kSetParsedParams{"SetParsed", {"parsed"}};

PyObject* PySetParsed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSetParsedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  int8_t parsed = 0;
  if (!ToInt8(arg[0], parsed)) return nullptr;
  return SetParsed(AsStanza(self), parsed);
}

constexpr vorn::Params kSetScopeNameParams{"SetScopeName", {"scope_name"}};
constexpr vorn::Params kSetLocalScopeNameParams{"SetLocalScopeName", {"scope_name"}};
constexpr vorn::Params kFindStanzaTypeParams{"_FindStanzaType", {"toks"}};

// The operations of one object argument.
template <PyObject* (*Op)(CStanza*, PyObject*), const vorn::Params<1>& kParams>
PyObject* PyObjectOp(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Op(AsStanza(self), arg[0]);
}

PyObject* PyClearDerivedInfo(PyObject* self, PyObject*) { return ClearDerivedInfo(AsStanza(self)); }

PyObject* GetTokens(PyObject* self, void*) { return MakeTokens(AsStanza(self)); }

// fPositions: packed positions become the tuple of pairs when a script first
// reads them, kept from then on so that every reader sees the same tuple.
PyObject* GetPositions(PyObject* self, void*) {
  CStanza* const line = AsStanza(self);
  if (!line->fPositions) return vorn::NewNone();  // cleared by the collector
  if (stanza_api::IsPackedPositions(line->fPositions)) {
    PyObject* const tuple = stanza_api::PositionsTuple(line->fPositions);
    if (!tuple) return nullptr;
    SetRef(line->fPositions, tuple);
  }
  return vorn::NewRef(line->fPositions);
}

PyObject* GetTypeEquivs(PyObject* self, void*) { return HandOutList(AsStanza(self), AsStanza(self)->fTypeEquivs); }
PyObject* GetArgTypeEquivs(PyObject* self, void*) {
  return HandOutList(AsStanza(self), AsStanza(self)->fArgTypeEquivs);
}

PyGetSetDef kGetSets[] = {
    vorn::GetSet<&GetTokens>("fTokens", "The (token, position) pairs of the line."),
    vorn::GetSet<&GetPositions>("fPositions", "The (row, column) position of each token."),
    vorn::GetSet<&GetTypeEquivs>("fTypeEquivs", "The (name, info) pairs of the line, or None."),
    vorn::GetSet<&GetArgTypeEquivs>("fArgTypeEquivs", "The (name, info) pairs of the def's parameters, or None."),
    vorn::kGetSetEnd};

PyMethodDef kMethods[] = {
    vorn::MethodNoArgs<&PyCopy>("Copy", "A new CStanza with the same content and its own equivalents lists."),
    vorn::Method<&PyTokenOp<GetTokenString, kGetTokenStringParams>>(
        kGetTokenStringParams, "The text of token i, optionally without the error-token prefix."),
    vorn::Method<&PyTokenOp<GetTokenType, kGetTokenTypeParams>>(kGetTokenTypeParams,
                                                                "The token type number of token i."),
    vorn::Method<&PyAppendOp<AppendTypeEquiv, kAppendTypeEquivParams>>(kAppendTypeEquivParams,
                                                                       "Appends the pair (name, ibytes) to fTypeEquivs."),
    vorn::Method<&PyAppendOp<AppendArgTypeEquiv, kAppendArgTypeEquivParams>>(
        kAppendArgTypeEquivParams, "Appends the pair (name, ibytes) to fArgTypeEquivs."),
    vorn::Method<&PySetLineRange>(kSetLineRangeParams, "Sets fFirstLine and fLineCount."),
    vorn::Method<&PySetParsed>(kSetParsedParams, "Sets fParsed (a signed 8-bit value)."),
    vorn::Method<&PyObjectOp<SetScopeName, kSetScopeNameParams>>(kSetScopeNameParams,
                                                                 "Sets fScopeName (str or None)."),
    vorn::Method<&PyObjectOp<SetLocalScopeName, kSetLocalScopeNameParams>>(kSetLocalScopeNameParams,
                                                                           "Sets fLocalScopeName (str or None)."),
    vorn::Method<&PyObjectOp<FindStanzaTypeOp, kFindStanzaTypeParams>>(
        kFindStanzaTypeParams, "The pair (line type, local scope name) of a sequence of token texts."),
    vorn::MethodNoArgs<&PyClearDerivedInfo>("ClearDerivedInfo", "Drops both type-equivalent lists."),
    vorn::Method<&PyDeepCopy>(kDeepCopyParams, "Same as Copy()."),
    vorn::kMethodsEnd};

// The fields as they are, read-only.
PyMemberDef kMembers[] = {
    vorn::Member<&CStanza::fType>("fType", nullptr),
    vorn::Member<&CStanza::fToks>("fToks", nullptr),
    vorn::Member<&CStanza::fParsed>("fParsed", nullptr),
    vorn::Member<&CStanza::fTabsInIndent>("fTabsInIndent", nullptr),
    vorn::Member<&CStanza::fSpacesInIndent>("fSpacesInIndent", nullptr),
    vorn::Member<&CStanza::fIncomplete>("fIncomplete", nullptr),
    vorn::Member<&CStanza::fIndentLevel>("fIndentLevel", nullptr),
    vorn::Member<&CStanza::fFirstLine>("fFirstLine", nullptr),
    vorn::Member<&CStanza::fLineCount>("fLineCount", nullptr),
    vorn::Member<&CStanza::fTokenCount>("fTokenCount", nullptr),
    vorn::Member<&CStanza::fLocalScopeName>("fLocalScopeName", nullptr),
    vorn::Member<&CStanza::fLineText>("fLineText", nullptr),
    vorn::Member<&CStanza::fScopeName>("fScopeName", nullptr),
    vorn::kMembersEnd};

PyType_Slot kSlots[] = {
    {Py_tp_new, vorn::SlotFn<&StanzaNew>},
    {Py_tp_init, vorn::SlotFn<&StanzaInit>},
    {Py_tp_dealloc, vorn::SlotFn<&StanzaRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&TraverseStanza>},
    {Py_tp_clear, vorn::SlotFn<&StanzaRefs::Clear>},
    {Py_tp_methods, kMethods},
    {Py_tp_members, kMembers},
    {Py_tp_getset, kGetSets},
    vorn::DocSlot("CStanza", kInitParams, "One logical line of Python source, classified by line type when built."),
    {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.stanza.CStanza",
                  .basicsize = sizeof(CStanza),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

int AddStanzaClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->stanza_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  // Never inherited: a subclass is made through __new__ and __init__.
  if (!type) return -1;
  type->tp_vectorcall = StanzaVectorcall;
  namespace table = parsetools::stanza_table;
  if (vorn::binding::PublishClassEntry(type, table::kLineMakerKey, table::kLineMakerCapsule,
                                       reinterpret_cast<void*>(&MakeLine)) < 0) {
    return -1;
  }
  return vorn::binding::PublishOpTable(type, &kOps);
}

}  // namespace zorezive::stanza
