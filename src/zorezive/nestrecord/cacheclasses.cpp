// The record cache's classes, made at the module's set-up: CInfoCache
// (cache.cpp and its areas), its per-file bookkeeping _CPerFileEntry
// (perfile.cpp) and its cross-file key sets _CCrossFileData (crossfile.cpp).
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {

int AddRecordCacheClasses(PyObject* module, PyObject* destroyable_class) {
  return AddInfoCacheClass(module, destroyable_class) < 0 || AddCrossFileDataClass(module, destroyable_class) < 0 ||
                 AddPerFileEntryClass(module) < 0
             ? -1
             : 0;
}

}  // namespace zorezive::nestrecord
