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

// One logical line. Every object field holds None (never NULL) once the
// object exists, but for fTokensCache; the integer fields start at 0.
struct CStanza {
  PyObject_HEAD
  PyObject* fType;            // str: one of the line-type constants
  PyObject* fToks;            // tuple of str
  PyObject* fPositions;       // tuple, as the creator passed it
  int8_t fParsed;
  int8_t fTabsInIndent;
  int8_t fSpacesInIndent;
  int8_t fIncomplete;
  int64_t fIndentLevel;
  int64_t fFirstLine;
  int64_t fLineCount;
  int64_t fTokenCount;
  PyObject* fTypeEquivs;      // list of pairs, or None until the first append
  PyObject* fArgTypeEquivs;   // list of pairs, or None until the first append
  PyObject* fLocalScopeName;  // str or None
  // The fTokens tuple of (token, position) pairs, made from fToks and
  // fPositions when first asked for: nullptr until then (None for a record
  // never built). Read it through Tokens(); most readers need only the two
  // tuples it is made of.
  PyObject* fTokensCache;
  PyObject* fLineText;        // str or None
  PyObject* fScopeName;       // str or None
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

// How many pairs fTokens has: the tokens that have a position. Pair i is
// (fToks[i], fPositions[i]). 0 for a record never built.
inline Py_ssize_t PairCount(const CStanza* self) {
  PyObject* const toks = self->fToks;
  PyObject* const positions = self->fPositions;
  if (!toks || !positions || !PyTuple_Check(toks) || !PyTuple_Check(positions)) return 0;
  const Py_ssize_t n = PyTuple_GET_SIZE(toks), m = PyTuple_GET_SIZE(positions);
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
  return 0;
}

}  // namespace zorezive::stanza_api
