// Internal declarations of vornutils.hostbits, shared by its source files.
#pragma once

#include <Python.h>

namespace vornutils::hostbits {

// The rows of the script-visible functions, each beside its functions.
extern PyMethodDef kDescriptorRows[];  // descriptors.cpp
extern PyMethodDef kPasteboardRows[];  // pasteboard.cpp

}  // namespace vornutils::hostbits
