// Writing the record cache's records to the analysis database, in batches
// from an idle step and a timeout.
#include <Python.h>

#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
int ScheduleWriteToDatabaseTimeout(Cache*) { return NotBuilt("_ScheduleWriteToDatabaseTimeout"); }

int CancelWriteToDatabaseTimeout(Cache*) { return NotBuilt("_CancelWriteToDatabaseTimeout"); }

int CB_WriteToDatabaseTimeout(Cache*) { return NotBuilt("_CB_WriteToDatabaseTimeout"); }

int WriteToDatabase(Cache*, PyObject*) { return NotBuilt("WriteToDatabase"); }

int DoIdle(Cache*) { return NotBuilt("_DoIdle"); }

int ScheduleIdle(Cache*) { return NotBuilt("_ScheduleIdle"); }

namespace {

constexpr char kWriteToDatabaseName[] = "WriteToDatabase";
constexpr char kWriteOneFileToDatabaseName[] = "__WriteOneFileToDatabase";
constexpr char kWriteScansDoneToDatabaseName[] = "__WriteScansDoneToDatabase";
constexpr char kScheduleIdleName[] = "_ScheduleIdle";
constexpr char kCBOnIdleName[] = "_CB_OnIdle";
constexpr char kDoIdleName[] = "_DoIdle";
constexpr char kScheduleWriteToDatabaseTimeoutName[] = "_ScheduleWriteToDatabaseTimeout";
constexpr char kCancelWriteToDatabaseTimeoutName[] = "_CancelWriteToDatabaseTimeout";
constexpr char kCBWriteToDatabaseTimeoutName[] = "_CB_WriteToDatabaseTimeout";

}  // namespace

PyMethodDef kWriteMethods[] = {
    vorn::Method<&NotBuiltMethod<kWriteToDatabaseName>>("WriteToDatabase", nullptr),
    vorn::Method<&NotBuiltMethod<kWriteOneFileToDatabaseName>>("_CInfoCache__WriteOneFileToDatabase", nullptr),
    vorn::Method<&NotBuiltMethod<kWriteScansDoneToDatabaseName>>("_CInfoCache__WriteScansDoneToDatabase", nullptr),
    vorn::Method<&NotBuiltMethod<kScheduleIdleName>>("_ScheduleIdle", nullptr),
    vorn::Method<&NotBuiltMethod<kCBOnIdleName>>("_CB_OnIdle", nullptr),
    vorn::Method<&NotBuiltMethod<kDoIdleName>>("_DoIdle", nullptr),
    vorn::Method<&NotBuiltMethod<kScheduleWriteToDatabaseTimeoutName>>("_ScheduleWriteToDatabaseTimeout", nullptr),
    vorn::Method<&NotBuiltMethod<kCancelWriteToDatabaseTimeoutName>>("_CancelWriteToDatabaseTimeout", nullptr),
    vorn::Method<&NotBuiltMethod<kCBWriteToDatabaseTimeoutName>>("_CB_WriteToDatabaseTimeout", nullptr),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
