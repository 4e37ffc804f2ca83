// The fragment tokenizers: the abstract CTokenizer and CPythonTokenizer.
//
// A caller sets a fragment (usually one physical line) and calls NextToken
// until it returns false; the fields then describe each token in turn. The
// Python tokenizer reads the fragment's bytes in place through three
// pointers and allocates nothing per character.
#include <Python.h>

#include <algorithm>
#include <cstring>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/lexfeed/charclass.h"
#include "zorezive/lexfeed/lexfeed.h"

namespace zorezive::lexfeed {

using namespace lexfeed_api;
using vorn::PyRef;

namespace {

PyObject* AsObject(CTokenizer* self) { return &self->ob_base; }
CTokenizer* AsTokenizer(PyObject* self) { return vorn::As<CTokenizer>(self); }
CPythonTokenizer* AsPython(CTokenizer* self) { return vorn::As<CPythonTokenizer>(AsObject(self)); }
PythonTokenizerObject* AsPrivate(CPythonTokenizer* self) { return vorn::As<PythonTokenizerObject>(AsObject(&self->base)); }
bool IsPythonTokenizer(CTokenizer* self) {
  return PyObject_TypeCheck(AsObject(self), vorn::AsType(gState->python_tokenizer_class));
}

// ---- the script views of the token fields ----

// Sets `view` to the integer `value`: from the interpreter's cached integers
// in `small` up to 256, so that nothing is made. False with an error set.
inline bool SetIntView(PyObject*& view, Py_ssize_t value, const SmallInts& small) {
  PyObject* number;
  if (value >= 0 && static_cast<std::size_t>(value) < small.size()) {
    number = vorn::NewRef(small[value].get());
  } else {
    number = PyLong_FromSsize_t(value);
    if (!number) return false;
  }
  vorn::SetRef(view, number);
  return true;
}

// Brings the views of a CPythonTokenizer in line with its fields; 0, or -1
// with an error set.
int SyncTokenViews(CTokenizer* tok) {
  PythonTokenizerObject* const self = AsPrivate(AsPython(tok));
  const SmallInts& small = gState->small_ints;
  const bool synced = SetIntView(self->tok_type_view, static_cast<Py_ssize_t>(tok->fTokType), small) &&
                      SetIntView(self->tok_start_view, tok->fTokStart, small) &&
                      SetIntView(self->tok_end_view, tok->fTokEnd, small);
  return synced ? 0 : -1;
}

// ---- the base tokenizer ----

int BaseSetFragment(CTokenizer* self, PyObject* fragment) {
  vorn::SetRef(self->fFragment, vorn::NewRef(fragment));
  self->fComplete = 1;
  self->fTokType = ERRORTOKEN;
  return 0;
}

int BaseNextToken(CTokenizer*) {
  PyErr_SetNone(PyExc_NotImplementedError);
  return -1;
}

PyObject* BaseGetCurrentToken(CTokenizer*) {
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

// ---- cursor primitives ----

Py_ssize_t Offset(const CPythonTokenizer* self, const char* p) { return p - self->_fFragmentStartPtr; }

// Steps over one character, never past the end of the fragment.
void StepChar(CPythonTokenizer* self) {
  const Py_ssize_t left = self->_fFragmentEndPtr - self->_fNextPtr;
  const Py_ssize_t width = Utf8StepWidth(static_cast<unsigned char>(*self->_fNextPtr));
  self->_fNextPtr += width < left ? width : left;
}

bool AtEnd(const CPythonTokenizer* self) { return self->_fNextPtr >= self->_fFragmentEndPtr; }

// ---- the Python tokenizer's operations ----

void _Advance(CPythonTokenizer* self) {
  if (self->_fNextPtr && !AtEnd(self)) StepChar(self);
}

Py_ssize_t _GetPrecedingBackSlashCount(CPythonTokenizer* self) {
  Py_ssize_t count = 0;
  for (const char* p = self->_fNextPtr; p > self->_fFragmentStartPtr && p[-1] == '\\'; --p) ++count;
  return count;
}

// The code point n characters away from the cursor; stops at either end of
// the fragment.
Py_UCS4 PeekCodePoint(CPythonTokenizer* self, Py_ssize_t n) {
  const char* p = self->_fNextPtr;
  if (!p) return 0;
  for (; n > 0 && p < self->_fFragmentEndPtr; --n) {
    const Py_ssize_t left = self->_fFragmentEndPtr - p;
    const Py_ssize_t width = Utf8StepWidth(static_cast<unsigned char>(*p));
    p += width < left ? width : left;
  }
  for (; n < 0 && p > self->_fFragmentStartPtr; ++n) {
    do {
      --p;
    } while (p > self->_fFragmentStartPtr && static_cast<unsigned char>(*p) >= 0x80 &&
             static_cast<unsigned char>(*p) <= 0xBF);
  }
  return p < self->_fFragmentEndPtr ? Utf8Decode(p) : 0;
}

PyObject* _GetUtf8ForOperator(CPythonTokenizer* self, tTokenType type) {
  PyObject* const list = self->_fOperatorBytesList;
  if (static_cast<std::size_t>(type) >= static_cast<std::size_t>(PyList_GET_SIZE(list))) Py_RETURN_NONE;
  return vorn::NewRef(PyList_GET_ITEM(list, type));
}

bool IsNumberByte(unsigned char c) {
  if (IsAsciiDigit(c) || c == '.') return true;
  switch (c | 0x20) {  // letters in either case
    case 'a': case 'b': case 'c': case 'd': case 'e': case 'f':
    case 'j': case 'l': case 'o': case 'x':
      return true;
    default:
      return false;
  }
}

int _ConsumeNumber(CPythonTokenizer* self) {
  while (!AtEnd(self)) {
    const auto c = static_cast<unsigned char>(*self->_fNextPtr);
    const bool exponent_sign = (c == '+' || c == '-') && self->_fNextPtr > self->_fFragmentStartPtr &&
                               (self->_fNextPtr[-1] | 0x20) == 'e';
    if (!IsNumberByte(c) && !exponent_sign) break;
    ++self->_fNextPtr;
  }
  return 1;
}

int _ConsumeString(CPythonTokenizer* self) {
  tStringState& state = self->_fStringState;
  while (!AtEnd(self)) {
    const char* const p = self->_fNextPtr;
    bool ends = false;
    if (*p == state.quote) {
      ends = !state.is_triple || (self->_fFragmentEndPtr - p > 2 && p[1] == state.quote && p[2] == state.quote);
    } else {
      ends = !state.is_triple && Utf8IsNewlineAt(p);
    }
    // Only a byte that would end the string needs the backslashes counted.
    if (ends && _GetPrecedingBackSlashCount(self) % 2 != 0) ends = false;
    StepChar(self);
    if (ends) {
      if (state.is_triple) {
        StepChar(self);
        StepChar(self);
      }
      state.quote = 0;
      self->base.fComplete = 1;
      return 1;
    }
  }
  return 0;
}

int _ConsumeErrorToken(CPythonTokenizer* self) {
  // The first character always belongs to the token, so every error token
  // moves the cursor.
  if (!AtEnd(self)) StepChar(self);
  while (!AtEnd(self) && !Utf8IsWhitespace(self->_fNextPtr)) StepChar(self);
  return 1;
}

// Whether c is one of `letters` (lower case) in either case.
bool IsPrefixLetter(char c, const char* letters) {
  const char lower = static_cast<char>(c | 0x20);
  if (lower < 'a' || lower > 'z') return false;
  for (; *letters; ++letters) {
    if (*letters == lower) return true;
  }
  return false;
}

// Recognises a string prefix (none, b, u, f, r, br, ur, fr, rb, rf, in
// either case) and its opening quote at the cursor. On success opens the
// string state and moves the cursor past the opening quote(s).
bool OpenString(CPythonTokenizer* self) {
  const char* p = self->_fNextPtr;
  const char* const end = self->_fFragmentEndPtr;
  bool raw = false;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  if (p < end && IsPrefixLetter(*p, "bufr")) {
    const char first = lower(*p);
    raw = first == 'r';
    ++p;
    if (p < end && IsPrefixLetter(*p, "brf")) {
      const char second = lower(*p);
      const bool pair = (first == 'b' && second == 'r') || (first == 'u' && second == 'r') ||
                        (first == 'f' && second == 'r') || (first == 'r' && (second == 'b' || second == 'f'));
      if (pair) {
        raw = true;
        ++p;
      }
    }
  }
  if (p >= end || (*p != '\'' && *p != '"')) return false;
  tStringState& state = self->_fStringState;
  state.quote = *p;
  state.is_raw = raw;
  state.is_triple = end - p > 2 && p[1] == *p && p[2] == *p;
  self->_fNextPtr = p + (state.is_triple ? 3 : 1);
  return true;
}

// The type of the token at the cursor, other than a string start: an
// operator's type from the table, ERRORTOKEN when no row matches, and
// ENDMARKER (reported as unraisable) when the table is broken.
tTokenType GetTypeFromTokStart(CPythonTokenizer* self) {
  const char* const p = self->_fNextPtr;
  const auto c = static_cast<unsigned char>(*p);
  if (c >= 0x80) return Utf8IsAlpha(p) ? NAME : ERRORTOKEN;
  if (IsAsciiDigit(c) || (c == '.' && p + 1 < self->_fFragmentEndPtr && IsAsciiDigit(p[1]))) return NUMBER;
  if (c == '_' || IsAsciiLetter(c)) return NAME;
  if (c == '\n' || c == '\r') return NEWLINE;
  if (c == '#') return COMMENT;
  bool failed = false;
  const tOperatorTableEntry* const row = FindOperatorRow(AsPrivate(self), &failed);
  if (failed) {
    vorn::ReportUnraisable("zorezive.lexfeed.GetTypeFromTokStart");
    return ENDMARKER;
  }
  return row ? row->type : ERRORTOKEN;
}

void SkipBlanks(CPythonTokenizer* self) {
  while (!AtEnd(self)) {
    const auto c = static_cast<unsigned char>(*self->_fNextPtr);
    if (c == ' ' || c == '\t') {  // the common blanks, without the general test
      ++self->_fNextPtr;
      continue;
    }
    if (Utf8IsNewlineAt(self->_fNextPtr) || !Utf8IsWhitespace(self->_fNextPtr)) break;
    StepChar(self);
  }
}

// Steps over the characters of a comment up to its line end.
void ConsumeCommentChars(CPythonTokenizer* self) {
  while (!AtEnd(self) && !Utf8IsNewlineAt(self->_fNextPtr)) {
    if (static_cast<unsigned char>(*self->_fNextPtr) < 0x80) {
      ++self->_fNextPtr;
    } else {
      StepChar(self);
    }
  }
}

// Steps over the name characters from the cursor; ASCII bytes are told
// apart without decoding.
void ConsumeNameChars(CPythonTokenizer* self) {
  while (!AtEnd(self)) {
    const auto c = static_cast<unsigned char>(*self->_fNextPtr);
    if (c < 0x80) {
      if (c != '_' && !IsAsciiLetter(c) && !IsAsciiDigit(c)) break;
      ++self->_fNextPtr;
      continue;
    }
    if (!Utf8IsNameCharAt(self->_fNextPtr, false)) break;
    StepChar(self);
  }
}

// Consumes an operator of `type` by the length of its text. Returns 1, or
// -1 with AssertionError (assertions on) when the type has no usable text;
// with assertions off the token becomes an error token.
int ConsumeOperator(CPythonTokenizer* self) {
  CTokenizer& tok = self->base;
  const PyRef text = PyRef::Steal(_GetUtf8ForOperator(self, tok.fTokType));
  if (PyBytes_Check(text.get()) && PyBytes_GET_SIZE(text.get()) > 0) {
    const Py_ssize_t left = self->_fFragmentEndPtr - self->_fNextPtr;
    const Py_ssize_t len = PyBytes_GET_SIZE(text.get());
    self->_fNextPtr += len < left ? len : left;
    return 1;
  }
  if (vorn::AssertionsEnabled()) {
    PyErr_Format(PyExc_AssertionError, "No text for token type: %lu", static_cast<unsigned long>(tok.fTokType));
    tok.fComplete = 1;  // the next call starts afresh rather than "continuing" this token
    return -1;
  }
  tok.fTokType = ERRORTOKEN;
  return _ConsumeErrorToken(self);
}

int ReadToken(CTokenizer* tok) {
  CPythonTokenizer* const self = AsPython(tok);
  if (!self->_fNextPtr) {
    PyErr_SetString(PyExc_ValueError, "Fragment must be non-NULL");
    return -1;
  }
  // The unraisable hook runs script code mid-token: keep the bytes the
  // pointers read alive even if it sets another fragment.
  const PyRef fragment = PyRef::Borrow(tok->fFragment);
  if (tok->fComplete) SkipBlanks(self);
  if (AtEnd(self)) return 0;

  const char* const token_start = self->_fNextPtr;
  if (tok->fComplete) {
    const tTokenType type = OpenString(self) ? STRING : GetTypeFromTokStart(self);
    if (tok->fFragment != fragment.get()) {
      // The unraisable hook set another fragment: that one is read next.
      PyErr_SetString(PyExc_RuntimeError, "fragment replaced while reading a token");
      return -1;
    }
    tok->fTokType = type;
    tok->fComplete = 0;
  }

  int complete = 1;
  switch (tok->fTokType) {
    case NAME:
      StepChar(self);
      ConsumeNameChars(self);
      break;
    case NUMBER:
      StepChar(self);
      complete = _ConsumeNumber(self);
      break;
    case STRING:
      complete = _ConsumeString(self);
      break;
    case NEWLINE: {
      const char stepped = *self->_fNextPtr;
      StepChar(self);
      if (!AtEnd(self) && stepped == '\r' && *self->_fNextPtr == '\n') ++self->_fNextPtr;
      break;
    }
    case ERRORTOKEN:
      complete = _ConsumeErrorToken(self);
      break;
    case COMMENT:
      StepChar(self);
      ConsumeCommentChars(self);
      break;
    default:
      complete = ConsumeOperator(self);
      if (complete < 0) {
        self->_fNextPtr = token_start;
        return -1;
      }
      break;
  }
  tok->fTokStart = Offset(self, token_start);
  tok->fComplete = complete;
  tok->fTokEnd = Offset(self, self->_fNextPtr);
  return 1;
}

int PythonNextToken(CTokenizer* tok) {
  const int status = ReadToken(tok);
  // With no token left the fields keep their values.
  if (status != 0 && SyncTokenViews(tok) < 0) return -1;
  return status;
}

// The cursor reads the fragment the tokenizer holds, from its first byte.
void PointCursorAt(CPythonTokenizer* self, PyObject* fragment) {
  if (fragment == Py_None) {
    self->_fNextPtr = self->_fFragmentStartPtr = self->_fFragmentEndPtr = nullptr;
  } else {
    self->_fFragmentStartPtr = self->_fNextPtr = PyBytes_AS_STRING(fragment);
    self->_fFragmentEndPtr = self->_fFragmentStartPtr + PyBytes_GET_SIZE(fragment);
  }
}

// A string cut off by the end of the previous fragment stays open: the next
// NextToken reads on in it from the new fragment's first byte.
int PythonSetFragment(CTokenizer* tok, PyObject* fragment) {
  const bool string_open = !tok->fComplete && tok->fTokType == STRING;
  BaseSetFragment(tok, fragment);
  if (string_open) {
    tok->fComplete = 0;
    tok->fTokType = STRING;
  }
  PointCursorAt(AsPython(tok), fragment);
  return SyncTokenViews(tok);
}

PyObject* PythonGetCurrentToken(CTokenizer* tok) {
  CPythonTokenizer* const self = AsPython(tok);
  PyObject* const list = self->_fOperatorBytesList;
  if (static_cast<std::size_t>(tok->fTokType) >= static_cast<std::size_t>(PyList_GET_SIZE(list))) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
  }
  PyObject* const text = PyList_GET_ITEM(list, tok->fTokType);
  if (PyBytes_Check(text)) return vorn::NewRef(text);
  if (text != Py_None) {
    vorn::CheckExactArg(text, &PyBytes_Type, true);
    return nullptr;
  }
  if (!PyBytes_Check(tok->fFragment)) Py_RETURN_NONE;
  // Offsets left from an earlier fragment are clamped into this one.
  const Py_ssize_t size = PyBytes_GET_SIZE(tok->fFragment);
  auto clamp = [size](Py_ssize_t v) { return v < 0 ? 0 : (v > size ? size : v); };
  const Py_ssize_t start = clamp(tok->fTokStart);
  const Py_ssize_t end = clamp(tok->fTokEnd);
  return PyBytes_FromStringAndSize(PyBytes_AS_STRING(tok->fFragment) + start, end > start ? end - start : 0);
}

// ---- dispatch through the operation table ----

// A script subclass may override each of the three; the table reaches the
// override, else the operation of the object's own class.
vorn::Overridable gSetFragmentOp{"SetFragment"};
vorn::Overridable gNextTokenOp{"NextToken"};
vorn::Overridable gGetCurrentTokenOp{"GetCurrentToken"};

// The hot case: a plain CPythonTokenizer, which holds no script override.
bool IsExactPythonTokenizer(CTokenizer* self) {
  return Py_TYPE(self) == vorn::AsType(gState->python_tokenizer_class);
}

int VirtualSetFragment(CTokenizer* self, PyObject* fragment) {
  if (!vorn::CheckExactArg(fragment, &PyBytes_Type, true)) return -1;
  if (IsExactPythonTokenizer(self)) return PythonSetFragment(self, fragment);
  PyRef override_fn;
  if (!gSetFragmentOp.Find(AsObject(self), vorn::AsType(gState->tokenizer_class), override_fn)) return -1;
  if (override_fn) {
    const PyRef result = PyRef::Steal(PyObject_CallOneArg(override_fn.get(), fragment));
    return result ? 0 : -1;
  }
  return IsPythonTokenizer(self) ? PythonSetFragment(self, fragment) : BaseSetFragment(self, fragment);
}

int VirtualNextToken(CTokenizer* self) {
  if (IsExactPythonTokenizer(self)) return PythonNextToken(self);
  PyRef override_fn;
  if (!gNextTokenOp.Find(AsObject(self), vorn::AsType(gState->tokenizer_class), override_fn)) return -1;
  if (override_fn) {
    const PyRef result = PyRef::Steal(PyObject_CallNoArgs(override_fn.get()));
    return result ? PyObject_IsTrue(result.get()) : -1;
  }
  return IsPythonTokenizer(self) ? PythonNextToken(self) : BaseNextToken(self);
}

PyObject* VirtualGetCurrentToken(CTokenizer* self) {
  if (IsExactPythonTokenizer(self)) return PythonGetCurrentToken(self);
  PyRef override_fn;
  if (!gGetCurrentTokenOp.Find(AsObject(self), vorn::AsType(gState->tokenizer_class), override_fn)) return nullptr;
  if (override_fn) {
    PyRef result = PyRef::Steal(PyObject_CallNoArgs(override_fn.get()));
    if (!result || !vorn::CheckExactArg(result.get(), &PyBytes_Type, true)) return nullptr;
    return result.release();
  }
  return IsPythonTokenizer(self) ? PythonGetCurrentToken(self) : BaseGetCurrentToken(self);
}

const lexfeed_api::CTokenizerOps kTokenizerOps{VirtualSetFragment, VirtualNextToken, VirtualGetCurrentToken};

const lexfeed_api::CPythonTokenizerOps kPythonTokenizerOps{
    kTokenizerOps,      _Advance,           _GetUtf8ForOperator,         _ConsumeNumber,
    _ConsumeString,     _ConsumeErrorToken, _GetPrecedingBackSlashCount, PeekCodePoint};

// ---- script-visible methods ----

PyObject* BoolResult(int status) {
  if (status < 0) return nullptr;
  return PyBool_FromLong(status);
}

constexpr vorn::Params kSetFragmentParams{"SetFragment", {"fragment"}};

// The fragment argument of SetFragment, or nullptr with TypeError set.
PyObject* FragmentArg(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSetFragmentParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return vorn::CheckNamedArg(arg[0], &PyBytes_Type, "fragment", true) ? arg[0] : nullptr;
}

PyObject* TokenizerSetFragmentMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* const fragment = FragmentArg(args, nargs, kwnames);
  if (!fragment) return nullptr;
  CTokenizer* const tok = AsTokenizer(self);
  BaseSetFragment(tok, fragment);
  if (IsPythonTokenizer(tok)) {
    // The base operation called on a cursor: the cursor must not go on
    // pointing into the bytes it no longer holds.
    PointCursorAt(AsPython(tok), fragment);
    if (SyncTokenViews(tok) < 0) return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* TokenizerNextTokenMethod(PyObject* self, PyObject*) { return BoolResult(BaseNextToken(AsTokenizer(self))); }

PyObject* TokenizerGetCurrentTokenMethod(PyObject* self, PyObject*) {
  return BaseGetCurrentToken(AsTokenizer(self));
}

PyObject* PythonSetFragmentMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* const fragment = FragmentArg(args, nargs, kwnames);
  if (!fragment) return nullptr;
  if (PythonSetFragment(AsTokenizer(self), fragment) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PythonNextTokenMethod(PyObject* self, PyObject*) { return BoolResult(PythonNextToken(AsTokenizer(self))); }

PyObject* PythonGetCurrentTokenMethod(PyObject* self, PyObject*) { return PythonGetCurrentToken(AsTokenizer(self)); }

// ---- construction ----

PyObject* TokenizerNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  CTokenizer* const self = AsTokenizer(obj);
  self->fFragment = vorn::NewNone();
  self->fComplete = 1;
  self->fTokType = ERRORTOKEN;
  return obj;
}

PyObject* PythonTokenizerNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyRef obj = PyRef::Steal(TokenizerNew(type, args, kwargs));
  if (!obj) return nullptr;
  CPythonTokenizer* const self = AsPython(AsTokenizer(obj.get()));
  self->fSortedOpTable = PyList_New(0);
  self->_fOperatorBytesList = PyList_New(0);
  if (!self->fSortedOpTable || !self->_fOperatorBytesList) return nullptr;
  if (SyncTokenViews(AsTokenizer(obj.get())) < 0) return nullptr;
  return obj.release();
}

using TokenizerRefs = vorn::RefFields<CTokenizer, &CTokenizer::fFragment>;
using PythonTokenizerRefs = vorn::RefFieldsOver<CPythonTokenizer, TokenizerRefs, &CPythonTokenizer::fSortedOpTable,
                                                &CPythonTokenizer::_fOperatorBytesList>;
using PrivateRefs =
    vorn::RefFieldsOver<PythonTokenizerObject, PythonTokenizerRefs, &PythonTokenizerObject::tok_type_view,
                        &PythonTokenizerObject::tok_start_view, &PythonTokenizerObject::tok_end_view,
                        &PythonTokenizerObject::index_rows>;

int InitWithFragment(PyObject* self, PyObject* fragment) {
  if (!vorn::CheckExactArg(fragment, &PyBytes_Type, true)) return -1;
  return VirtualSetFragment(AsTokenizer(self), fragment);
}

constexpr vorn::Params kTokenizerParams{"__init__", {"fragment"}};
constexpr vorn::Params kPythonTokenizerParams{"__init__", {"fragment", "op_table=()"}, 1};

int TokenizerInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kTokenizerParams.Unpack(args, kwargs, arg)) return -1;
  return InitWithFragment(self, arg[0]);
}

// Sorted copy of the table, and the operator text of each type.
int BuildOperatorTable(CPythonTokenizer* self, PyObject* op_table) {
  PyRef sorted = PyRef::Steal(PySequence_List(op_table));
  if (!sorted || PyList_Sort(sorted.get()) < 0) return -1;
  PyRef texts = PyRef::Steal(PyList_New(0));
  if (!texts) return -1;
  PyTypeObject* const entry_type = OperatorEntryType();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sorted.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(sorted.get(), i);
    if (!IsOperatorEntry(item, entry_type)) {
      PyErr_Format(PyExc_TypeError, "Expected tOperatorTableEntry, got %.200s", Py_TYPE(item)->tp_name);
      return -1;
    }
    const tOperatorTableEntry* const row = vorn::As<tOperatorTableEntry>(item);
    while (static_cast<std::size_t>(PyList_GET_SIZE(texts.get())) <= static_cast<std::size_t>(row->type)) {
      if (PyList_Append(texts.get(), Py_None) < 0) return -1;
    }
    if (PyList_SetItem(texts.get(), row->type, vorn::NewRef(row->text)) < 0) return -1;
  }
  vorn::SetRef(self->fSortedOpTable, sorted.release());
  vorn::SetRef(self->_fOperatorBytesList, texts.release());
  return 0;
}

int PythonTokenizerInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kPythonTokenizerParams.Unpack(args, kwargs, arg)) return -1;
  if (InitWithFragment(self, arg[0]) < 0) return -1;
  if (!arg[1]) {
    const PyRef empty = PyRef::Steal(PyTuple_New(0));
    if (!empty) return -1;
    return BuildOperatorTable(AsPython(AsTokenizer(self)), empty.get());
  }
  return BuildOperatorTable(AsPython(AsTokenizer(self)), arg[1]);
}

// ---- script views of the fields ----

PyObject* PointerView(const char* p) {
  if (!p) Py_RETURN_NONE;
  return PyBytes_FromString(p);
}

PyObject* GetComplete(PyObject* self, void*) { return PyBool_FromLong(AsTokenizer(self)->fComplete); }
PyObject* GetTokType(PyObject* self, void*) { return PyLong_FromUnsignedLong(AsTokenizer(self)->fTokType); }
PyObject* GetNextPtr(PyObject* self, void*) { return PointerView(AsPython(AsTokenizer(self))->_fNextPtr); }
PyObject* GetStartPtr(PyObject* self, void*) { return PointerView(AsPython(AsTokenizer(self))->_fFragmentStartPtr); }
PyObject* GetEndPtr(PyObject* self, void*) { return PointerView(AsPython(AsTokenizer(self))->_fFragmentEndPtr); }

PyObject* GetStringState(PyObject* self, void*) {
  const tStringState& s = AsPython(AsTokenizer(self))->_fStringState;
  return Py_BuildValue("{s:i,s:O,s:O}", "quote", static_cast<int>(static_cast<unsigned char>(s.quote)), "is_raw",
                       s.is_raw ? Py_True : Py_False, "is_triple", s.is_triple ? Py_True : Py_False);
}

PyMemberDef kTokenizerMembers[] = {
    vorn::Member<&CTokenizer::fFragment>("fFragment", "The fragment being tokenized."),
    vorn::Member<&CTokenizer::fTokStart>("fTokStart", "Byte offset of the current token."),
    vorn::Member<&CTokenizer::fTokEnd>("fTokEnd", "Byte offset just past the current token."), vorn::kMembersEnd};

PyGetSetDef kTokenizerGetSet[] = {
    vorn::GetSet<&GetComplete>("fComplete", "False while the current token runs past the fragment."),
    vorn::GetSet<&GetTokType>("fTokType", "Type of the current token."), vorn::kGetSetEnd};

// The token fields again, as the views the tokenizer keeps: reading one
// hands out the object it holds.
PyMemberDef kPythonTokenizerMembers[] = {
    vorn::Member<&PythonTokenizerObject::tok_type_view>("fTokType", "Type of the current token.", vorn::kUnsetRaises),
    vorn::Member<&PythonTokenizerObject::tok_start_view>("fTokStart", "Byte offset of the current token.",
                                                         vorn::kUnsetRaises),
    vorn::Member<&PythonTokenizerObject::tok_end_view>("fTokEnd", "Byte offset just past the current token.",
                                                       vorn::kUnsetRaises),
    vorn::Member<&CPythonTokenizer::fSortedOpTable>("fSortedOpTable", "The operator table, sorted."),
    vorn::Member<&CPythonTokenizer::_fOperatorBytesList>("_fOperatorBytesList", "Operator text by token type."),
    vorn::kMembersEnd};

PyGetSetDef kPythonTokenizerGetSet[] = {
    vorn::GetSet<&GetNextPtr>("_fNextPtr", "The bytes from the cursor on."),
    vorn::GetSet<&GetStartPtr>("_fFragmentStartPtr", "The bytes from the fragment start on."),
    vorn::GetSet<&GetEndPtr>("_fFragmentEndPtr", "The bytes from the fragment end on."),
    vorn::GetSet<&GetStringState>("_fStringState", "The string being read."), vorn::kGetSetEnd};

PyMethodDef kTokenizerMethods[] = {
    vorn::Method<&TokenizerSetFragmentMethod>(kSetFragmentParams,
                                              "Makes `fragment` (bytes or None) the current fragment."),
    vorn::MethodNoArgs<&TokenizerNextTokenMethod>("NextToken", "Reads the next token."),
    vorn::MethodNoArgs<&TokenizerGetCurrentTokenMethod>("GetCurrentToken", "The bytes of the current token."),
    vorn::kMethodsEnd};

PyMethodDef kPythonTokenizerMethods[] = {
    vorn::Method<&PythonSetFragmentMethod>(kSetFragmentParams,
                                           "Makes `fragment` (bytes or None) the current fragment, cursor at its start."),
    vorn::MethodNoArgs<&PythonNextTokenMethod>("NextToken",
                                               "Reads the next token; False when the fragment holds no further token."),
    vorn::MethodNoArgs<&PythonGetCurrentTokenMethod>(
        "GetCurrentToken", "The current token: an operator's table text, otherwise its bytes in the fragment."),
    vorn::kMethodsEnd};

PyType_Slot kTokenizerSlots[] = {
    {Py_tp_new, vorn::SlotFn<&TokenizerNew>},
    {Py_tp_init, vorn::SlotFn<&TokenizerInit>},
    {Py_tp_dealloc, vorn::SlotFn<&TokenizerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&TokenizerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&TokenizerRefs::Clear>},
    {Py_tp_members, kTokenizerMembers},
    {Py_tp_getset, kTokenizerGetSet},
    {Py_tp_methods, kTokenizerMethods},
    vorn::DocSlot("CTokenizer", kTokenizerParams,
                  "Abstract fragment tokenizer: holds a fragment of UTF-8 source and describes its current token."),
    {0, nullptr}};

PyType_Spec kTokenizerSpec{.name = "zorezive.lexfeed.CTokenizer",
                           .basicsize = sizeof(CTokenizer),
                           .flags = vorn::kGcTypeFlags,
                           .slots = kTokenizerSlots};

PyType_Slot kPythonTokenizerSlots[] = {
    {Py_tp_new, vorn::SlotFn<&PythonTokenizerNew>},
    {Py_tp_init, vorn::SlotFn<&PythonTokenizerInit>},
    {Py_tp_dealloc, vorn::SlotFn<&PrivateRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&PrivateRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&PrivateRefs::Clear>},
    {Py_tp_members, kPythonTokenizerMembers},
    {Py_tp_getset, kPythonTokenizerGetSet},
    {Py_tp_methods, kPythonTokenizerMethods},
    vorn::DocSlot("CPythonTokenizer", kPythonTokenizerParams,
                  "Splits fragments of Python source (UTF-8 bytes) into tokens, knowing operators through `op_table`."),
    {0, nullptr}};

PyType_Spec kPythonTokenizerSpec{.name = "zorezive.lexfeed.CPythonTokenizer",
                                 .basicsize = sizeof(PythonTokenizerObject),
                                 .flags = vorn::kGcTypeFlags,
                                 .slots = kPythonTokenizerSlots};

// Makes the class, keeps it in `slot` and publishes its operation table.
int AddTokenizerClass(PyObject* module, PyType_Spec* spec, PyObject* base, vorn::PyRef& slot, const void* ops) {
  PyTypeObject* const type = vorn::AddHeapType(module, spec, base);
  slot = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, ops) : -1;
}

}  // namespace

int AddTokenizerClasses(PyObject* module) {
  for (std::size_t i = 0; i < gState->small_ints.size(); ++i) {
    gState->small_ints[i] = PyRef::Steal(PyLong_FromSize_t(i));
    if (!gState->small_ints[i]) return -1;
  }
  if (AddTokenizerClass(module, &kTokenizerSpec, nullptr, gState->tokenizer_class, &kTokenizerOps) < 0) return -1;
  return AddTokenizerClass(module, &kPythonTokenizerSpec, gState->tokenizer_class.get(),
                           gState->python_tokenizer_class, &kPythonTokenizerOps);
}

}  // namespace zorezive::lexfeed
