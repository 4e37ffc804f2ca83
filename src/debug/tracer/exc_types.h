// Records of the exception stop policy kept in the tracer's global record.
#pragma once

#include "debug/tracer/xpy_api.h"

struct tExcFilter {
  char* module_filename;     // owned copy of the file name as passed
  PyObject* lineno_or_pos;   // line number or (line, column), owned
  tExcFilter* next_exc;
};

struct tExcData {
  PyObject* exc_info_for_frame;  // frame -> exc_info tuple, or null
  int to_be_ignored;
  PyObject* catch_info_dict;     // code name -> list of catch-info objects, or null
  PyObject* syms[6];             // "co_name", "mod_name", "prints", "parent", "__name__", "containing_class"
};
