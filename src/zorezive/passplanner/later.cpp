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
PyObject* TryToScanInstanceScopeNow(P*, PyObject*, PyObject*, double) {
  return NotYet("_TryToScanInstanceScopeNow");
}
PyObject* BuildInstanceScopeNoScanning(P*, PyObject*, PyObject*, double) {
  return NotYet("BuildInstanceScopeNoScanning");
}
PyObject* GetAnalysis(P*, PyObject*, PyObject*) { return NotYet("__GetAnalysis"); }
PyObject* DoScans(P*, double) { return NotYet("__DoScans"); }
PyObject* DoSingleScan(P*, PyObject*, double) { return NotYet("_DoSingleScan"); }
PyObject* DoPrimarySingleScopeScan(P*, PyObject*, double) { return NotYet("__DoPrimarySingleScopeScan"); }
PyObject* DoPrimaryWholeFileScan(P*, PyObject*, double) { return NotYet("__DoPrimaryWholeFileScan"); }
PyObject* DoSecondaryWholeFileScan(P*, PyObject*, double) { return NotYet("__DoSecondaryWholeFileScan"); }
PyObject* DoSecondarySingleScopeScan(P*, PyObject*, PyObject*, double) {
  return NotYet("__DoSecondarySingleScopeScan");
}

namespace {

constexpr vorn::Params kDictNowParams{"TryToScanDictNow", {"for_loc", "for_scope", "needs_scan_dict", "end_time"}};
constexpr vorn::Params kNowParams{"TryToScanNow",
                                  {"loc", "scope_name", "scan_name_list", "end_time", "do_secondary=True"}, 4};
constexpr vorn::Params kInstanceNowParams{"_TryToScanInstanceScopeNow", {"loc", "scope_name", "end_time"}};
constexpr vorn::Params kInstanceNoScanParams{"BuildInstanceScopeNoScanning", {"loc", "scope_name", "end_time"}};
constexpr vorn::Params kGetAnalysisParams{"__GetAnalysis", {"loc", "create"}};
constexpr vorn::Params kDoScansParams{"__DoScans", {"end_time"}};
constexpr vorn::Params kSingleParams{"_DoSingleScan", {"scan_item", "end_time"}};
constexpr vorn::Params kPrimarySingleParams{"__DoPrimarySingleScopeScan", {"scan_item", "end_time"}};
constexpr vorn::Params kPrimaryWholeParams{"__DoPrimaryWholeFileScan", {"scan_item", "end_time"}};
constexpr vorn::Params kSecondaryWholeParams{"__DoSecondaryWholeFileScan", {"loc", "end_time"}};
constexpr vorn::Params kSecondarySingleParams{"__DoSecondarySingleScopeScan", {"loc", "scope_name", "end_time"}};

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
    vorn::Method<&Row<kInstanceNowParams>>(kInstanceNowParams, "Builds an instance scope at once."),
    vorn::Method<&Row<kInstanceNoScanParams>>(kInstanceNoScanParams, "An instance scope's record without scanning."),
    vorn::Method<&Row<kGetAnalysisParams>>(kGetAnalysisParams, "The file's analysis object, or None."),
    vorn::Method<&Row<kDoScansParams>>(kDoScansParams, "Runs queued scans until end_time."),
    vorn::Method<&Row<kSingleParams>>(kSingleParams, "Runs one request; true while unfinished."),
    vorn::Method<&Row<kPrimarySingleParams>>(kPrimarySingleParams, "One scope's primary scan."),
    vorn::Method<&Row<kPrimaryWholeParams>>(kPrimaryWholeParams, "A whole file's primary scan."),
    vorn::Method<&Row<kSecondaryWholeParams>>(kSecondaryWholeParams, "A whole file's derived scan."),
    vorn::Method<&Row<kSecondarySingleParams>>(kSecondarySingleParams, "One scope's derived scan."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
