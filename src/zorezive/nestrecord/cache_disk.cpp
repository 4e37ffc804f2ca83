// Disk modification times of the record cache's files, and its reactions to
// saves, to files changed on disk and to other processes' database writes.
#include <Python.h>

#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
int GetDiskMTime(Cache*, PyObject*, double*) { return NotBuilt("__GetDiskMTime"); }

PyObject* GetDiskModTimeUsed(Cache*, PyObject*, int) {
  NotBuilt("GetDiskModTimeUsed");
  return nullptr;
}

int CB_ExternalDatabaseChanged(Cache*, PyObject*, PyObject*) { return NotBuilt("_CB_ExternalDatabaseChanged"); }

namespace {

constexpr char kGetDiskMTimeName[] = "__GetDiskMTime";
constexpr char kGetDiskModTimeUsedName[] = "GetDiskModTimeUsed";
constexpr char kCBSavableSavePointName[] = "__CB_SavableSavePoint";
constexpr char kCBExternalChangesName[] = "__CB_ExternalChanges";
constexpr char kCBExternalDatabaseChangedName[] = "_CB_ExternalDatabaseChanged";
constexpr char kCheckForDatabaseChangesName[] = "_CheckForDatabaseChanges";

}  // namespace

PyMethodDef kDiskMethods[] = {
    vorn::Method<&NotBuiltMethod<kGetDiskMTimeName>>("_CInfoCache__GetDiskMTime", nullptr),
    vorn::Method<&NotBuiltMethod<kGetDiskModTimeUsedName>>("GetDiskModTimeUsed", nullptr),
    vorn::Method<&NotBuiltMethod<kCBSavableSavePointName>>("_CInfoCache__CB_SavableSavePoint", nullptr),
    vorn::Method<&NotBuiltMethod<kCBExternalChangesName>>("_CInfoCache__CB_ExternalChanges", nullptr),
    vorn::Method<&NotBuiltMethod<kCBExternalDatabaseChangedName>>("_CB_ExternalDatabaseChanged", nullptr),
    vorn::Method<&NotBuiltMethod<kCheckForDatabaseChangesName>>("_CheckForDatabaseChanges", nullptr),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
