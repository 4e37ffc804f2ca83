// Code-object name table: per code object, the full file name under which
// breakpoints are matched (its pathname) and the cached any-breakpoints flag.
// Entries live in a dictionary keyed by the code object's address and, where
// the interpreter offers it (3.6 and later), in the code object's extra slot.
#pragma once

#include "debug/tracer/xpy_api.h"

struct tFileOpsData;

inline constexpr int kCodeFileSize = 32001;  // at most 32000 bytes of name and a terminator

struct tCOPathnameTable {
  PyObject* filename_for_co;  // address (int) -> entry [pathname bytes or None, flag]
  int collect_count;
  tFileOpsData* file_ops_data;
  char codefile[kCodeFileSize];
  PyObject* filestring;  // "__file__" in the interpreter's text type
};

void InitCOPathnameTable(tCOPathnameTable* table, tFileOpsData* file_ops_data);
const char* LookupCOPathname(tCOPathnameTable* table, PyObject* co);
int RegisterCOPathname(tCOPathnameTable* table, PyObject* co, const char* pathname, int force);
int RegisterMatchingCodeValues(tCOPathnameTable* table, const char* pathname, PyObject* globals, int force);
PyObject* GetAnyBpsInCodeObject(tCOPathnameTable* table, PyObject* co);
int SetAnyBpsInCodeObject(tCOPathnameTable* table, PyObject* co, PyObject* flag);
int ClearAnyBpsInAllCodeObjects(tCOPathnameTable* table);
PyObject* GetContainingClass(PyObject* co, PyObject* globals);
PyObject* GetPyClassName(PyObject* obj);
