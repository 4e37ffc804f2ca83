// Invalidation of the scans that depended on changed scopes, and the
// secondary files of each file.
#include <Python.h>

#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
int AddPrimaryFileToChangedDict(Cache*, PyObject*) { return NotBuilt("_AddPrimaryFileToChangedDict"); }

int MaybeInvalidateDependantScans(Cache*, PyObject*, PyObject*, PyObject*) { return NotBuilt("_MaybeInvalidateDependantScans"); }

int InvalidateScans(Cache*, PyObject*, int, PyObject*, PyObject*, int) { return NotBuilt("_InvalidateScans"); }

PyObject* GetSecondaryFiles(Cache*, PyObject*) {
  NotBuilt("_GetSecondaryFiles");
  return nullptr;
}

namespace {

constexpr char kAddPrimaryFileToChangedDictName[] = "_AddPrimaryFileToChangedDict";
constexpr char kMaybeInvalidateDependantScansName[] = "_MaybeInvalidateDependantScans";
constexpr char kInvalidateScansName[] = "_InvalidateScans";
constexpr char kGetSecondaryFilesName[] = "_GetSecondaryFiles";
constexpr char kCBScopesChangedName[] = "__CB_ScopesChanged";
constexpr char kAddDepKeysToNeedsScanName[] = "_AddDepKeysToNeedsScan";
constexpr char kFinishedWithScansName[] = "FinishedWithScans";
constexpr char kdisableAddDependentsToChangedDictName[] = "disable_AddDependentsToChangedDict";

}  // namespace

PyMethodDef kInvalidateMethods[] = {
    vorn::Method<&NotBuiltMethod<kAddPrimaryFileToChangedDictName>>("_AddPrimaryFileToChangedDict", nullptr),
    vorn::Method<&NotBuiltMethod<kMaybeInvalidateDependantScansName>>("_MaybeInvalidateDependantScans", nullptr),
    vorn::Method<&NotBuiltMethod<kInvalidateScansName>>("_InvalidateScans", nullptr),
    vorn::Method<&NotBuiltMethod<kGetSecondaryFilesName>>("_GetSecondaryFiles", nullptr),
    vorn::Method<&NotBuiltMethod<kCBScopesChangedName>>("_CInfoCache__CB_ScopesChanged", nullptr),
    vorn::Method<&NotBuiltMethod<kAddDepKeysToNeedsScanName>>("_AddDepKeysToNeedsScan", nullptr),
    vorn::Method<&NotBuiltMethod<kFinishedWithScansName>>("FinishedWithScans", nullptr),
    vorn::Method<&NotBuiltMethod<kdisableAddDependentsToChangedDictName>>("disable_AddDependentsToChangedDict", nullptr),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
