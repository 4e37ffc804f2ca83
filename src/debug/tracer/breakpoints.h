// Breakpoint table and loaded modules: breakpoints by line number, the list
// of breakpoints changed since the debugger last asked, and the map that ties
// breakpoint files to the files of loaded modules (by name, by the same-file
// test or by content checksum).
#pragma once

#include "debug/tracer/conames.h"
#include "debug/tracer/hashtable.h"
#include "debug/tracer/xpy_api.h"

using boolean = unsigned short;

struct tBp {
  int id;
  char* user_filename;
  char* user_checksum;    // empty: none
  char* module_filename;  // null until resolved
  int lineno;
  boolean enabled;
  boolean temporary;
  char* cond;  // null: none
  int ignore_count;
  int hit_count;
  int deleted;
  int changed;
  tBp* next_user;
  tBp* next_changed;
};

struct tBpOpsData {
  CUt_HashTable userbps;  // 4-byte line number -> chain of tBp, newest first
  tBp* changed_bps;
  int next_bp_id;
  CUt_HashTable loaded_modules;  // file name -> owned canonical module file name
  tCOPathnameTable* co_pathname_table;
  int unique_import_count;
  char resolve_bp_tmpfile[kCodeFileSize];
  PyObject* get_checksum_cb;
  int checksums_enabled;
  PyObject* filestring;
};

void __tracer_init_bp_ops_data(tBpOpsData* bps, tCOPathnameTable* table, PyObject* get_checksum_cb,
                               int checksums_enabled);
void __tracer_clear_bp_ops_data(tBpOpsData* bps, tCOPathnameTable* table, PyObject* get_checksum_cb);
void __tracer_enable_checksums(tBpOpsData* bps, int enabled);
tBp* __tracer_create_bp(tBpOpsData* bps, const char* file, const char* checksum, int line, int enabled,
                        int temporary, PyObject* cond, int ignore_count);
void __tracer_del_userbp(tBpOpsData* bps, tBp* bp);
void __tracer_add_changed_bp(tBpOpsData* bps, tBp* bp);
PyObject* __tracer_get_changed_bps_lists(tBpOpsData* bps);
int __tracer_set_break(tBpOpsData* bps, const char* file, const char* checksum, int line, int enabled,
                       int temporary, PyObject* cond, int ignore_count);
void __tracer_clear_breaks(tBpOpsData* bps, const char* file, int line);
void __tracer_enable_breaks(tBpOpsData* bps, const char* file, int line, int enabled);
void __tracer_ignore_breaks(tBpOpsData* bps, const char* file, int line, int ignore_count);
void __tracer_set_breaks_cond(tBpOpsData* bps, const char* file, int line, PyObject* cond);
void __tracer_clear_all_breaks(tBpOpsData* bps);
PyObject* __tracer_get_breaks(tBpOpsData* bps, const char* file, int line);
PyObject* __tracer_get_file_breaks(tBpOpsData* bps, const char* file);
const char* __tracer_find_module(tBpOpsData* bps, const char* file, const char* checksum);
void __tracer_resolve_bp_filenames(tBpOpsData* bps, const char* module_filename);
void __tracer_xfer_module_bps(tBpOpsData* bps, PyObject* module);
// The head of a line's chain, or null (for the break decision).
tBp* __tracer_line_bps(tBpOpsData* bps, int line);
// 1 when the file's checksum (through the debugger's callback) is `checksum`.
int file_matches_checksum(tBpOpsData* bps, const char* file, const char* checksum);
