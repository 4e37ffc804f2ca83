// The scans done for each file, kept with the file's records.
#include <Python.h>

#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

constexpr char kChangeScansDoneName[] = "ChangeScansDone";
constexpr char kGetScansDoneForMultipleFilesName[] = "GetScansDoneForMultipleFiles";

}  // namespace

PyMethodDef kScansMethods[] = {
    vorn::Method<&NotBuiltMethod<kChangeScansDoneName>>("ChangeScansDone", nullptr),
    vorn::Method<&NotBuiltMethod<kGetScansDoneForMultipleFilesName>>("GetScansDoneForMultipleFiles", nullptr),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
