// What zorezive.clausewalk publishes: the CStatement record and the
// statement reader's layout and operation table.
#pragma once

#include <Python.h>

#include <cstdint>

#include "common/binding.h"

namespace zorezive::clausewalk_api {

inline constexpr char kModuleName[] = "zorezive.clausewalk";

// One complete statement. Object fields hold None when unset.
struct CStatement {
  PyObject_HEAD
  Py_ssize_t fFirstLine;
  Py_ssize_t fLineCount;
  PyObject* fUtf8;               // bytes or None: the statement's source text
  Py_ssize_t fIndentLevel;
  PyObject* fScopeName;          // bytes or None
  PyObject* fToks;               // list of bytes tokens, or None
  PyObject* fLocalScopeDefined;  // bytes or None: the name a class or def defines
};

struct CStatementReader {
  PyObject_HEAD
  PyObject* _fReadLineFunc;
  PyObject* _fTokenReader;    // a lexfeed CTokenizer
  PyObject* _fStmtTextParts;  // list of the lines loaded for the current statement
  int32_t _fCtxNestingCount;  // running bracket depth, never reset
  int32_t _fDone;             // set for good once the input has ended
};

// Yes/no entries answer 1 or 0, or kFailedAnswer with an exception set: the
// system's convention for yes/no native entries (not vorn::kFailed).
inline constexpr int32_t kFailedAnswer = -2;

// The reader's operations in slot order. The six that scripts see go to a
// script subclass's override when it has one.
struct CStatementReaderOps {
  PyObject* (*ReadStatement)(CStatementReader* self);
  PyObject* (*_NewStatement)(CStatementReader* self, PyObject* tok_list);
  PyObject* (*ReadStatementList)(CStatementReader* self, Py_ssize_t line_count);
  Py_ssize_t (*_SkipBackslash)(CStatementReader* self, PyObject* tok_list, Py_ssize_t i);  // -1 on error
  PyObject* (*_FindLocalScopeNameDefined)(CStatementReader* self, PyObject* tok_list);
  int32_t (*_IsTokenListComplete)(CStatementReader* self, PyObject* tok_list);
  PyObject* (*_TokenizeUntilEndOfLine)(CStatementReader* self);
  int32_t (*_GetMoreUtf8)(CStatementReader* self);
  PyObject* (*_GetToken)(CStatementReader* self, int join, int32_t* tok_type);
};

inline constexpr char kStatementClass[] = "CStatement";
inline constexpr char kStatementReaderClass[] = "CStatementReader";

// The two classes (new references kept for the life of the process) and the
// reader's operation table, filled by Bind().
inline PyTypeObject* CStatementType = nullptr;
inline PyTypeObject* CStatementReaderType = nullptr;
inline const CStatementReaderOps* ReaderOps = nullptr;

// Imports zorezive.clausewalk and fills the pointers above; an importer calls
// it once. 0, or -1 with the binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  if (!importer.ok()) return -1;
  CStatementType = importer.Type(kStatementClass, sizeof(CStatement));
  if (!CStatementType) return -1;
  CStatementReaderType = importer.TypeWithTable(kStatementReaderClass, sizeof(CStatementReader), ReaderOps);
  return CStatementReaderType ? 0 : -1;
}

}  // namespace zorezive::clausewalk_api
