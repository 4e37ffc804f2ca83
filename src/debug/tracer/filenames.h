// File names and paths: the caches of absolute names and file status, the
// same-file test, the choice between `co_filename` and a module's `__file__`,
// and the full paths of frames and modules that breakpoints are matched by.
#pragma once

#include <sys/stat.h>

#include "debug/tracer/hashtable.h"
#include "debug/tracer/xpy_api.h"

struct tCOPathnameTable;
using tStatStruct = struct stat;

struct tFileOpsData {
  CUt_HashTable absname_cache;    // name as asked -> owned absolute name
  CUt_HashTable not_found_table;  // name -> time (whole seconds) its status was found unreadable
  CUt_HashTable stat_cache;       // name -> owned copy of its status record
};

tFileOpsData* create_file_ops_data();
void destroy_file_ops_data(tFileOpsData* data);
const tStatStruct* __tracer_stat(tFileOpsData* data, const char* name);
int samefile(tFileOpsData* data, const char* user_file, const char* mod_file);
const char* get_absname(tFileOpsData* data, const char* name);
void prune_py_c_or_o(char* name);
int py_names_equiv(const char* name1, const char* name2);
const char* find_basename(const char* name);
int __is_special_filename(const char* name);
int is_ipy_shell_name(const char* name);
int is_frozen_importlib_filename(const char* name);
int is_pseudo_filename(const char* name);
const char* __tracer_get_relative_path(tCOPathnameTable* table, PyObject* globals, PyObject* co_filename);
const char* __tracer_get_full_path(tCOPathnameTable* table, PyFrameObject* frame);
const char* __resolve_module_full_path(tCOPathnameTable* table, PyObject* globals, PyObject* co_filename,
                                       PyObject* co, int register_all_in_globals);
