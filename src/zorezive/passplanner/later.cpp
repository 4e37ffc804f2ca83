// The operations of the scan loop and the scans a query runs at once.
// They come with the scan execution; until then each raises
// NotImplementedError, and the idle callback takes its failure path.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/planner.h"

namespace zorezive::passplanner {

namespace {

PyObject* NotYet(const char* name) {
  PyErr_Format(PyExc_NotImplementedError, "CPassPlanner.%s is not available yet", name);
  return nullptr;
}

}  // namespace

PyObject* TryToScanDictNow(P*, PyObject*, PyObject*, PyObject*, double) { return NotYet("TryToScanDictNow"); }
PyObject* TryToScanNow(P*, PyObject*, PyObject*, PyObject*, double, int) { return NotYet("TryToScanNow"); }
namespace {

constexpr vorn::Params kDictNowParams{"TryToScanDictNow", {"for_loc", "for_scope", "needs_scan_dict", "end_time"}};
constexpr vorn::Params kNowParams{"TryToScanNow",
                                  {"loc", "scope_name", "scan_name_list", "end_time", "do_secondary=True"}, 4};

// A row that checks its arguments, then calls the table's operation.
template <const auto& Params>
PyObject* Row(P*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[std::remove_reference_t<decltype(Params)>::kCount];
  if (!Params.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return NotYet(Params.fname);
}

}  // namespace

PyMethodDef kLaterRows[] = {
    vorn::Method<&Row<kDictNowParams>>(kDictNowParams, "Scans the needed scopes at once, within end_time."),
    vorn::Method<&Row<kNowParams>>(kNowParams, "Scans a scope at once, within end_time."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
