// What vorntest.exporter publishes, as an importer would see it.
#pragma once

#include <Python.h>

namespace exporter_api {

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

}  // namespace exporter_api
