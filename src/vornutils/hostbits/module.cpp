// vornutils.hostbits: the process's open file descriptors and the general
// pasteboard. Module set-up, method table and docstrings.
#include <new>

#include "common/module.h"
#include "vornutils/hostbits/hostbits.h"

namespace vornutils::hostbits {

namespace {

// C++ errors never reach the interpreter: the only one these calls can meet
// is a failed allocation.
template <class F>
PyObject* Guarded(F&& call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* GetAllOpenFDsFn(PyObject*, PyObject*) {
  return Guarded([] { return GetAllOpenFDs(); });
}

PyObject* WriteGeneralPasteboardFn(PyObject*, PyObject* args) {
  PyObject *text, *typed_data;
  if (!PyArg_ParseTuple(args, "OO:WriteGeneralPasteboard", &text, &typed_data)) return nullptr;
  return Guarded([&] { return WriteGeneralPasteboard(text, typed_data); });
}

PyObject* ReadGeneralPasteboardFn(PyObject*, PyObject* typed_data) {
  return Guarded([&] { return ReadGeneralPasteboard(typed_data); });
}

PyObject* GetGeneralPasteboardTypesFn(PyObject*, PyObject*) {
  return Guarded([] { return GetGeneralPasteboardTypes(); });
}

PyDoc_STRVAR(kWriteDoc,
             "WriteGeneralPasteboard(text, typed_data) -> bool\n\n"
             "Empty the pasteboard and store text (str or UTF-8 bytes) and each\n"
             "bytes value of the dict typed_data under its key's type.");
PyDoc_STRVAR(kReadDoc,
             "ReadGeneralPasteboard(typed_data) -> str or None\n\n"
             "The pasteboard's text. Each key of the dict typed_data whose type is\n"
             "on the pasteboard gets that type's bytes as its value.");
PyDoc_STRVAR(kTypesDoc, "GetGeneralPasteboardTypes() -> list of the pasteboard's type names, in order");

PyMethodDef kFunctions[] = {
    {"GetAllOpenFDs", GetAllOpenFDsFn, METH_NOARGS, "Return list of all open file descriptors"},
    {"WriteGeneralPasteboard", WriteGeneralPasteboardFn, METH_VARARGS, kWriteDoc},
    {"ReadGeneralPasteboard", ReadGeneralPasteboardFn, METH_O, kReadDoc},
    {"GetGeneralPasteboardTypes", GetGeneralPasteboardTypesFn, METH_NOARGS, kTypesDoc},
    {nullptr, nullptr, 0, nullptr}};

PyDoc_STRVAR(kDoc,
             "The process's open file descriptors and the general pasteboard (text\n"
             "and typed byte payloads). On Linux the pasteboard is the process's own.");

int ExecHostbits(PyObject*) { return 0; }

vorn::ModuleInfo gInfo{"vornutils.hostbits", "hostbits", ExecHostbits};

}  // namespace

}  // namespace vornutils::hostbits

PyMODINIT_FUNC PyInit_hostbits() {
  using namespace vornutils::hostbits;
  return vorn::DefineModule<gInfo>(kDoc, kFunctions);
}
