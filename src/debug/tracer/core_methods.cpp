// Module functions of the tracing core.

#include "debug/tracer/core.h"

const XPyMethodDef kCoreMethods[] = {
    {nullptr, nullptr, 0, nullptr},
};
const size_t kCoreMethodCount = 0;
