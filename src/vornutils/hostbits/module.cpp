// vornutils.hostbits: the process's open file descriptors and the general
// pasteboard. Module set-up, method table and docstrings.
#include "common/methods.h"
#include "common/module.h"
#include "vornutils/hostbits/hostbits.h"

namespace vornutils::hostbits {

namespace {

PyDoc_STRVAR(kWriteDoc,
             "WriteGeneralPasteboard(text, typed_data, /) -> bool\n\n"
             "Empty the pasteboard and store text (str or UTF-8 bytes) and each\n"
             "bytes value of the dict typed_data under its key's type.");
PyDoc_STRVAR(kReadDoc,
             "ReadGeneralPasteboard(typed_data, /) -> str or None\n\n"
             "The pasteboard's text. Each key of the dict typed_data whose type is\n"
             "on the pasteboard gets that type's bytes as its value.");
PyDoc_STRVAR(kTypesDoc, "GetGeneralPasteboardTypes() -> list of the pasteboard's type names, in order");

PyMethodDef kFunctions[] = {
    vorn::MethodNoArgs<&GetAllOpenFDs>("GetAllOpenFDs", "Return list of all open file descriptors"),
    vorn::Method<&WriteGeneralPasteboard>("WriteGeneralPasteboard", kWriteDoc),
    vorn::MethodO<&ReadGeneralPasteboard>("ReadGeneralPasteboard", kReadDoc),
    vorn::MethodNoArgs<&GetGeneralPasteboardTypes>("GetGeneralPasteboardTypes", kTypesDoc),
    vorn::kMethodsEnd};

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
  return vorn::DefineModule<gInfo>(kDoc, kFunctions);
}
