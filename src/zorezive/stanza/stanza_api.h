// Public interface of zorezive.stanza: the CStanza layout and operation
// table, and the 26 line-type constants.
//
// An importing module calls Bind() once while it executes; Bind() imports
// zorezive.stanza by name and fills every pointer below, or fails with the
// binding error set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <type_traits>

#include "common/binding.h"

namespace zorezive::stanza_api {

inline constexpr char kModuleName[] = "zorezive.stanza";
inline constexpr char kCStanzaClass[] = "CStanza";

// The fParsed value of a line whose analysis ran but one of whose walks
// stopped at a limit (too deep, too many nodes): parsed, so no one walks it
// again, yet its equivalents are partial and its scope's record incomplete.
inline constexpr int8_t kParsedWalkCutShort = 2;

// One logical line. Every object field holds None (never NULL) once the
// object exists, but for fTokensCache; the integer fields start at 0.
struct CStanza {
  PyObject_HEAD
  PyObject* fType;            // str: one of the line-type constants
  PyObject* fToks;            // tuple of str
  // A tuple, as the creator passed it, or the parser's PackedPositions
  // until a script reads the attribute. Native readers go through
  // PositionCount and PositionAt, which read both forms.
  PyObject* fPositions;
  int8_t fParsed;
  int8_t fTabsInIndent;
  int8_t fSpacesInIndent;
  int8_t fIncomplete;
  int64_t fIndentLevel;
  int64_t fFirstLine;
  int64_t fLineCount;
  int64_t fTokenCount;
  // Each list of pairs: None until the first append, then the analysis's
  // PairBuffer until something asks for the list itself, then the list.
  PyObject* fTypeEquivs;
  PyObject* fArgTypeEquivs;
  PyObject* fLocalScopeName;  // str or None
  // The fTokens tuple of (token, position) pairs, made from fToks and
  // fPositions when first asked for: nullptr until then (None for a record
  // never built). Read it through Tokens(); most readers need only the two
  // tuples it is made of.
  PyObject* fTokensCache;
  PyObject* fLineText;        // str or None
  PyObject* fScopeName;       // str or None
};

// The pairs of one of a line's lists of equivalents as the analysis appends
// them, kept natively until something asks for the list itself (a script
// through the attribute, an append through AppendTypeEquiv or
// AppendArgTypeEquiv, a copy of the line): then the line makes the list of
// (UTF-8 name, info) tuples it would have held, and keeps that list instead.
// Names are exact bytes or exact ASCII str (whose UTF-8 form is its own
// bytes), infos exact bytes. Only the line and native readers ever hold a
// buffer: the line's traversal leaves it out, so no script can reach one.
inline constexpr Py_ssize_t kInlinePairs = 4;
struct PairBuffer {
  PyObject_HEAD
  Py_ssize_t count;     // pairs held
  Py_ssize_t capacity;  // pairs items has room for
  PyObject** items;     // name, info, name, info, ...: inline_items until it grows
  // The list the line made of these pairs, read from then on by anyone who
  // still holds the buffer (appends go to it); nullptr until then.
  PyObject* list;
  PyObject* inline_items[2 * kInlinePairs];
};

// A line's token positions as the line parser gives them: (row within the
// line, UTF-8 column) pairs of 32-bit numbers, eight bytes a token where a
// tuple of two integers takes a tuple and up to two integer objects (a row
// past the shared small ones in a long bracketed expression, a column far
// into a long line). A script never sees one: reading fPositions makes the
// tuple of pairs and keeps it in the line. Holds no object, so the collector
// never walks it.
struct PackedPositions {
  PyObject_VAR_HEAD      // ob_size: the number of positions
  int32_t pairs[1];      // row, column, row, column, ...: 2 * ob_size of them
};

// CStanza's operations in slot order. Entries returning PyObject* give a new
// reference (None for "no result") or nullptr with an exception set.
struct CStanzaOps {
  PyObject* (*Copy)(CStanza* self);
  PyObject* (*GetTokenString)(CStanza* self, Py_ssize_t i, int skip_error_prefix);
  PyObject* (*GetTokenType)(CStanza* self, Py_ssize_t i, int skip_error_prefix);
  PyObject* (*AppendTypeEquiv)(CStanza* self, PyObject* name, PyObject* ibytes);
  PyObject* (*AppendArgTypeEquiv)(CStanza* self, PyObject* name, PyObject* ibytes);
  PyObject* (*SetLineRange)(CStanza* self, int64_t first_lineno, int64_t line_count);
  PyObject* (*SetParsed)(CStanza* self, int8_t parsed);
  PyObject* (*SetScopeName)(CStanza* self, PyObject* scope_name);
  PyObject* (*SetLocalScopeName)(CStanza* self, PyObject* scope_name);
  PyObject* (*_FindStanzaType)(CStanza* self, PyObject* toks);
  PyObject* (*ClearDerivedInfo)(CStanza* self);
  PyObject* (*Tokens)(CStanza* self);  // fTokens, made on first use
  // Appends (name, info) to fTypeEquivs (is_arg 0) or fArgTypeEquivs
  // natively; both must be plain pair texts (IsPlainPair). 0, or -1 with an
  // exception set.
  int (*AppendPlainPair)(CStanza* self, int is_arg, PyObject* name, PyObject* info);
  PyTypeObject* (*PairBufferClass)();  // borrowed
  PyTypeObject* (*PackedPositionsClass)();  // borrowed
};

// ---- exported entries ----
//
// The 26 line-type constants, in their fixed order. Each is exported by the
// address of the module's variable that holds the interned str.
#define ZOREZIVE_STANZA_ENTRIES(X)                                                                              \
  X(Constant, kUnknown, "kUnknown", PyObject*, "PyObject *")                                                    \
  X(Constant, kClassDef, "kClassDef", PyObject*, "PyObject *")                                                  \
  X(Constant, kFunctionDef, "kFunctionDef", PyObject*, "PyObject *")                                            \
  X(Constant, kStringExpression, "kStringExpression", PyObject*, "PyObject *")                                  \
  X(Constant, kAssignment, "kAssignment", PyObject*, "PyObject *")                                              \
  X(Constant, kIfBeginning, "kIfBeginning", PyObject*, "PyObject *")                                            \
  X(Constant, kElseBeginning, "kElseBeginning", PyObject*, "PyObject *")                                        \
  X(Constant, kWhileBeginning, "kWhileBeginning", PyObject*, "PyObject *")                                      \
  X(Constant, kForBeginning, "kForBeginning", PyObject*, "PyObject *")                                          \
  X(Constant, kPass, "kPass", PyObject*, "PyObject *")                                                          \
  X(Constant, kRaise, "kRaise", PyObject*, "PyObject *")                                                        \
  X(Constant, kTry, "kTry", PyObject*, "PyObject *")                                                            \
  X(Constant, kExcept, "kExcept", PyObject*, "PyObject *")                                                      \
  X(Constant, kFinally, "kFinally", PyObject*, "PyObject *")                                                    \
  X(Constant, kAssert, "kAssert", PyObject*, "PyObject *")                                                      \
  X(Constant, kReturn, "kReturn", PyObject*, "PyObject *")                                                      \
  X(Constant, kImport, "kImport", PyObject*, "PyObject *")                                                      \
  X(Constant, kFromImport, "kFromImport", PyObject*, "PyObject *")                                              \
  X(Constant, kPrint, "kPrint", PyObject*, "PyObject *")                                                        \
  X(Constant, kDelete, "kDelete", PyObject*, "PyObject *")                                                      \
  X(Constant, kElifBeginning, "kElifBeginning", PyObject*, "PyObject *")                                        \
  X(Constant, kComment, "kComment", PyObject*, "PyObject *")                                                    \
  X(Constant, kBlankLine, "kBlankLine", PyObject*, "PyObject *")                                                \
  X(Constant, kBreak, "kBreak", PyObject*, "PyObject *")                                                        \
  X(Constant, kContinue, "kContinue", PyObject*, "PyObject *")                                                  \
  X(Constant, kWith, "kWith", PyObject*, "PyObject *")

VORN_DECLARE_ENTRIES(ZOREZIVE_STANZA_ENTRIES)

// The class and its operation table (a new reference kept for the life of
// the process).
inline PyTypeObject* CStanzaType = nullptr;
inline const CStanzaOps* Ops = nullptr;
inline PyTypeObject* PairBufferType = nullptr;
inline PyTypeObject* PackedPositionsType = nullptr;

inline bool IsPackedPositions(PyObject* positions) {
  return PackedPositionsType && Py_TYPE(positions) == PackedPositionsType;
}

// How many positions a line's positions hold (a tuple or PackedPositions);
// -1 for anything else (a record never built holds None).
inline Py_ssize_t PositionCount(PyObject* positions) {
  if (!positions) return -1;
  if (IsPackedPositions(positions)) return Py_SIZE(positions);
  return PyTuple_Check(positions) ? PyTuple_GET_SIZE(positions) : -1;
}

// Position i (i < PositionCount) as a new reference: the tuple's item, or a
// new (row, column) pair. nullptr with an exception set.
inline PyObject* PositionItem(PyObject* positions, Py_ssize_t i) {
  // The class's item is the pair the parser would have made: small pairs
  // shared, none walked by the collector.
  if (IsPackedPositions(positions)) return PySequence_GetItem(positions, i);
  PyObject* const item = PyTuple_GET_ITEM(positions, i);
  Py_INCREF(item);
  return item;
}

// Position i (i < PositionCount) as numbers. False, with no exception set,
// when a tuple's item is not a pair of integers.
inline bool PositionAt(PyObject* positions, Py_ssize_t i, Py_ssize_t& row, Py_ssize_t& column) {
  if (IsPackedPositions(positions)) {
    const int32_t* const pair = reinterpret_cast<const PackedPositions*>(positions)->pairs + 2 * i;
    row = pair[0];
    column = pair[1];
    return true;
  }
  PyObject* const item = PyTuple_GET_ITEM(positions, i);
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) return false;
  PyObject* const parts[2] = {PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1)};
  if (!PyLong_Check(parts[0]) || !PyLong_Check(parts[1])) return false;
  row = PyLong_AsSsize_t(parts[0]);
  column = PyLong_AsSsize_t(parts[1]);
  if ((row == -1 || column == -1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// Position i (i < PositionCount) as numbers, read as strictly as a tuple
// parse of "nn". False with an exception set when a tuple's item is not a
// pair of integers.
inline bool ReadPosition(PyObject* positions, Py_ssize_t i, Py_ssize_t& row, Py_ssize_t& column) {
  if (IsPackedPositions(positions)) return PositionAt(positions, i, row, column);
  return PyArg_ParseTuple(PyTuple_GET_ITEM(positions, i), "nn", &row, &column) != 0;
}

// The positions as a tuple of pairs: the tuple itself (a new reference), or
// one made from packed positions. nullptr with an exception set.
inline PyObject* PositionsTuple(PyObject* positions) {
  if (!IsPackedPositions(positions)) {
    Py_INCREF(positions);
    return positions;
  }
  const Py_ssize_t n = Py_SIZE(positions);
  PyObject* const tuple = PyTuple_New(n);
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const item = PositionItem(positions, i);
    if (!item) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, i, item);
  }
  // Pairs of integers hold no cycle.
  PyObject_GC_UnTrack(tuple);
  return tuple;
}

// Whether a name and an info can be kept in a PairBuffer: the pair a list of
// equivalents would hold is then (UTF-8 of name, info) with no conversion
// that could fail.
inline bool IsPlainPair(PyObject* name, PyObject* info) {
  return PyBytes_CheckExact(info) &&
         (PyBytes_CheckExact(name) || (PyUnicode_CheckExact(name) && PyUnicode_IS_ASCII(name)));
}

// The UTF-8 bytes of a name EquivAt answered from a buffer, as the list made
// of it holds it: a new reference, or nullptr with an exception set.
inline PyObject* EquivNameBytes(PyObject* name) {
  if (PyBytes_CheckExact(name)) {
    Py_INCREF(name);
    return name;
  }
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(name)),
                                   PyUnicode_GET_LENGTH(name));
}

// A list of equivalents as a native reader holds it (a PairBuffer, a list of
// pairs or a sequence from PySequence_Fast): its size and its item i, read
// live, so that appends made while the reader runs are seen, and a buffer
// made into a list meanwhile is read through that list.
inline Py_ssize_t EquivCount(PyObject* held) {
  if (Py_TYPE(held) == PairBufferType) {
    const PairBuffer* const buffer = reinterpret_cast<const PairBuffer*>(held);
    return buffer->list ? PyList_GET_SIZE(buffer->list) : buffer->count;
  }
  return PySequence_Fast_GET_SIZE(held);
}

// Pair i as borrowed (name, info) when the buffer holds it natively (name
// bytes or ASCII str, info bytes); otherwise the borrowed item of the list
// or sequence, in *item, for the caller to unpack. i < EquivCount(held).
inline void EquivAt(PyObject* held, Py_ssize_t i, PyObject** name, PyObject** info, PyObject** item) {
  *name = *info = *item = nullptr;
  if (Py_TYPE(held) == PairBufferType) {
    const PairBuffer* const buffer = reinterpret_cast<const PairBuffer*>(held);
    if (!buffer->list) {
      *name = buffer->items[2 * i];
      *info = buffer->items[2 * i + 1];
      return;
    }
    held = buffer->list;
  }
  *item = PySequence_Fast_GET_ITEM(held, i);
}

// How many pairs fTokens has: the tokens that have a position. Pair i is
// (fToks[i], fPositions[i]). 0 for a record never built.
inline Py_ssize_t PairCount(const CStanza* self) {
  PyObject* const toks = self->fToks;
  if (!toks || !PyTuple_Check(toks)) return 0;
  const Py_ssize_t m = PositionCount(self->fPositions);
  if (m < 0) return 0;
  const Py_ssize_t n = PyTuple_GET_SIZE(toks);
  return n < m ? n : m;
}

// The line's fTokens, made on first use: a new reference, or nullptr with an
// exception set.
inline PyObject* Tokens(CStanza* self) {
  if (self->fTokensCache) {
    Py_INCREF(self->fTokensCache);
    return self->fTokensCache;
  }
  return Ops->Tokens(self);
}

// Imports zorezive.stanza and fills every pointer above. 0, or -1 with the
// binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  if (!VORN_BIND_ENTRIES(importer, ZOREZIVE_STANZA_ENTRIES)) return -1;
  PyTypeObject* const type = importer.TypeWithTable(kCStanzaClass, sizeof(CStanza), Ops);
  if (!type) return -1;
  Py_XSETREF(CStanzaType, type);
  PyTypeObject* const buffer_type = Ops->PairBufferClass();
  Py_INCREF(buffer_type);
  Py_XSETREF(PairBufferType, buffer_type);
  PyTypeObject* const positions_type = Ops->PackedPositionsClass();
  Py_INCREF(positions_type);
  Py_XSETREF(PackedPositionsType, positions_type);
  return 0;
}

}  // namespace zorezive::stanza_api
