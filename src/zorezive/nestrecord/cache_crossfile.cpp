// Queries across files: every import and every class of a set of files, from
// memory and from the analysis database.
#include <Python.h>

#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

constexpr char kGetAllImportsName[] = "GetAllImports";
constexpr char kGetAllClassesName[] = "GetAllClasses";
constexpr char kGetAllInMemoryImportsName[] = "__GetAllInMemoryImports";
constexpr char kGetAllInMemoryClassesName[] = "__GetAllInMemoryClasses";

}  // namespace

PyMethodDef kCrossFileMethods[] = {
    vorn::Method<&NotBuiltMethod<kGetAllImportsName>>("GetAllImports", nullptr),
    vorn::Method<&NotBuiltMethod<kGetAllClassesName>>("GetAllClasses", nullptr),
    vorn::Method<&NotBuiltMethod<kGetAllInMemoryImportsName>>("_CInfoCache__GetAllInMemoryImports", nullptr),
    vorn::Method<&NotBuiltMethod<kGetAllInMemoryClassesName>>("_CInfoCache__GetAllInMemoryClasses", nullptr),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
