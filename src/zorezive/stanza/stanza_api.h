// What zorezive.stanza publishes to the modules that bind it: the CStanza
// layout and operation table, and the 26 line-type constants.
#pragma once

#include <Python.h>

#include <cstdint>

#include "common/binding.h"

namespace zorezive::stanza_api {

inline constexpr char kModuleName[] = "zorezive.stanza";

// One logical line. Every object field holds None (never NULL) once the
// object exists; the integer fields start at 0.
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
  PyObject* fTokens;          // tuple of (token, position)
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
};

// Every line-type constant is exported by the address of the module's
// variable that holds the interned str.
inline constexpr char kLineTypeType[] = "PyObject *";

// The constants in their fixed order.
inline constexpr const char* kLineTypeNames[] = {
    "kUnknown",    "kClassDef",   "kFunctionDef",   "kStringExpression", "kAssignment", "kIfBeginning",
    "kElseBeginning", "kWhileBeginning", "kForBeginning", "kPass",      "kRaise",      "kTry",
    "kExcept",     "kFinally",    "kAssert",        "kReturn",           "kImport",     "kFromImport",
    "kPrint",      "kDelete",     "kElifBeginning", "kComment",          "kBlankLine",  "kBreak",
    "kContinue",   "kWith"};
inline constexpr int kLineTypeCount = sizeof(kLineTypeNames) / sizeof(kLineTypeNames[0]);

// Filled by Bind(): the class, its table and the addresses of the constants.
inline PyTypeObject* CStanzaType = nullptr;
inline const CStanzaOps* Ops = nullptr;
inline PyObject** kUnknown = nullptr;
inline PyObject** kClassDef = nullptr;
inline PyObject** kFunctionDef = nullptr;
inline PyObject** kStringExpression = nullptr;
inline PyObject** kAssignment = nullptr;
inline PyObject** kIfBeginning = nullptr;
inline PyObject** kElseBeginning = nullptr;
inline PyObject** kWhileBeginning = nullptr;
inline PyObject** kForBeginning = nullptr;
inline PyObject** kPass = nullptr;
inline PyObject** kRaise = nullptr;
inline PyObject** kTry = nullptr;
inline PyObject** kExcept = nullptr;
inline PyObject** kFinally = nullptr;
inline PyObject** kAssert = nullptr;
inline PyObject** kReturn = nullptr;
inline PyObject** kImport = nullptr;
inline PyObject** kFromImport = nullptr;
inline PyObject** kPrint = nullptr;
inline PyObject** kDelete = nullptr;
inline PyObject** kElifBeginning = nullptr;
inline PyObject** kComment = nullptr;
inline PyObject** kBlankLine = nullptr;
inline PyObject** kBreak = nullptr;
inline PyObject** kContinue = nullptr;
inline PyObject** kWith = nullptr;

// Imports zorezive.stanza and fills every pointer above. 0, or -1 with the
// binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  if (!importer.ok()) return -1;
  CStanzaType = importer.TypeWithTable("CStanza", sizeof(CStanza), Ops);
  if (!CStanzaType) return -1;
  PyObject*** const slots[] = {
      &kUnknown, &kClassDef, &kFunctionDef, &kStringExpression, &kAssignment, &kIfBeginning, &kElseBeginning,
      &kWhileBeginning, &kForBeginning, &kPass, &kRaise, &kTry, &kExcept, &kFinally, &kAssert, &kReturn,
      &kImport, &kFromImport, &kPrint, &kDelete, &kElifBeginning, &kComment, &kBlankLine, &kBreak,
      &kContinue, &kWith};
  static_assert(sizeof(slots) / sizeof(slots[0]) == kLineTypeCount);
  for (int i = 0; i < kLineTypeCount; ++i) {
    if (!importer.Constant(kLineTypeNames[i], kLineTypeType, *slots[i])) return -1;
  }
  return 0;
}

}  // namespace zorezive::stanza_api
