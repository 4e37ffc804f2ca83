// What vorntest.exporter publishes, as an importer would see it.
#pragma once

#include <Python.h>

#include "common/binding.h"

namespace exporter_api {

inline constexpr char kModuleName[] = "vorntest.exporter";

inline constexpr char kAddSig[] = "long (long, long)";
using AddFn = long(long, long);
inline constexpr char kAnswerType[] = "PyObject *";

struct Thing {
  PyObject_HEAD
  long value;
};

struct ThingOps {
  long (*Twice)(Thing* self);
};

// Everything the exporter publishes, declared once.
#define VORNTEST_EXPORTER_ENTRIES(X)                          \
  X(Function, Add, "Add", long(long, long), "long (long, long)") \
  X(Function, Negate, "Negate", long(long), "long (long)")       \
  X(Constant, kAnswer, "kAnswer", PyObject*, "PyObject *")

}  // namespace exporter_api
