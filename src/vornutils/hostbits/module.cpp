// vornutils.hostbits: the process's open file descriptors and the general
// pasteboard. Module set-up.
#include "common/methods.h"
#include "common/module.h"
#include "vornutils/hostbits/hostbits.h"

namespace vornutils::hostbits {

namespace {

PyDoc_STRVAR(kDoc,
             "The process's open file descriptors and the general pasteboard (text\n"
             "and typed byte payloads). On Linux the pasteboard is the process's own.");

// Nothing to set up: the pasteboard is the process's, not the module's.
int ExecHostbits(PyObject*) { return 0; }

vorn::ModuleInfo gInfo{.qualified_name = "vornutils.hostbits", .short_name = "hostbits", .exec = ExecHostbits};

}  // namespace

}  // namespace vornutils::hostbits

PyMODINIT_FUNC PyInit_hostbits() {
  using namespace vornutils::hostbits;
  return vorn::DefineModule<gInfo>(kDoc, vorn::JoinRows({kDescriptorRows, kPasteboardRows}));
}
