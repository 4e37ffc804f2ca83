// The tracer's global record, zero at load.

#include "debug/tracer/tracer_state.h"

tTracerData gSelf;
