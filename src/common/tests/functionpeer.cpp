// A second module publishing a function object, for the checks that every
// module shares one function type.
#include "common/args.h"
#include "common/function.h"
#include "common/methods.h"
#include "common/module.h"

namespace {

constexpr vorn::Params kTwiceParams{"Twice", {"x"}};

PyObject* Twice(PyObject*, PyObject* x) { return PyNumber_Add(x, x); }

PyMethodDef kFunctionRows[] = {vorn::MethodO<&Twice>(kTwiceParams, "x + x."), vorn::kMethodsEnd};
PyMethodDef kMethods[] = {vorn::kMethodsEnd};

int ExecPeer(PyObject* module) { return vorn::PublishFunctions(module, kFunctionRows); }

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.functionpeer", .short_name = "functionpeer", .exec = ExecPeer};

}  // namespace

PyMODINIT_FUNC PyInit_functionpeer() { return vorn::DefineModule<gInfo>("Function object peer.", kMethods); }
