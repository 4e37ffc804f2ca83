// zorezive.nestrecord: scope records, their key, the record and scopes-seen
// encodings and the scope-dependent value cache. Module set-up: exported
// entries, classes in their order, bindings, the script layer's modules and
// the constants.
#include "common/module.h"

#include "common/binding.h"
#include "common/methods.h"
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {

vorn::ModuleState<State> gState;

// The exported constants: filled by the set-up, owned for the process.
// Importers bind them by address, so they live outside the State.
PyObject* kEmptyFrozenset = nullptr;  // exported entry: bound by address
int kVerifyScopesWritten = 0;

namespace {

using vorn::Import;

PyDoc_STRVAR(kModuleDoc,
             "Scope records (CNestRecord) and their keys, the encoded record and scopes-seen\n"
             "formats (CNestRecordSerializer), and the scope-dependent value cache.");

PyRef Attr(const PyRef& obj, const char* name) {
  return obj ? PyRef::Steal(PyObject_GetAttrString(obj.get(), name)) : PyRef();
}

int MakeState() {
  State& s = *gState;
  s.empty_bytes = PyRef::Steal(PyBytes_FromStringAndSize(nullptr, 0));
  s.semicolon_bytes = PyRef::Steal(PyBytes_FromStringAndSize(";", 1));
  s.star_bytes = PyRef::Steal(PyBytes_FromStringAndSize("*", 1));
  s.space_bytes = PyRef::Steal(PyBytes_FromStringAndSize(" ", 1));
  s.star = vorn::Interned("*");
  s.underscore = vorn::Interned("_");
  if (!(s.empty_bytes && s.semicolon_bytes && s.star_bytes && s.space_bytes && s.star && s.underscore)) return -1;
  // The names the store path asks for once per record.
  s.name_get_singletons = vorn::Interned("GetSingletons");
  s.name_analysis_mgr = vorn::Interned("fAnalysisMgr");
  s.name_info_cache = vorn::Interned("fInfoCache");
  s.name_info_serializer = vorn::Interned("fInfoSerializer");
  s.name_max_info_count = vorn::Interned("kMaxInfoCount");
  s.name_url = vorn::Interned("fUrl");
  s.stub_suffix = vorn::Interned(".pyi");
  s.signal_scopes_modified = vorn::Interned("scopes-modified");
  s.signal_needs_scan_added = vorn::Interned("needs-scan-added");
  // What a file's first read asks of the analysis database.
  s.name_database_module = vorn::Interned("analysisdb.database");
  s.name_database_class = vorn::Interned("CAnalysisDb");
  s.name_reader = vorn::Interned("_fReader");
  s.name_read_stored_file = vorn::Interned("ReadStoredFile");
  s.name_scans_into_file = vorn::Interned("ScansIntoFile");
  s.name_scopes_derived_from = vorn::Interned("ScopesDerivedFrom");
  s.name_scopes_derived_from_scope = vorn::Interned("ScopesDerivedFromScope");
  s.name_takes_writes = vorn::Interned("TakesWrites");
  s.name_reads_one_by_one = vorn::Interned("_kReadsOneByOne");
  s.names_one_by_one[0] = vorn::Interned("ReadScopeNames");
  s.names_one_by_one[1] = vorn::Interned("GetScansDone");
  s.names_one_by_one[2] = vorn::Interned("ReadScopeDataRecords");
  return s.name_get_singletons && s.name_analysis_mgr && s.name_info_cache && s.name_info_serializer &&
                 s.name_max_info_count && s.name_url && s.stub_suffix && s.signal_scopes_modified && s.signal_needs_scan_added &&
                 s.name_database_module && s.name_database_class && s.name_reader && s.name_read_stored_file &&
                 s.name_scans_into_file && s.name_scopes_derived_from && s.name_takes_writes &&
                 s.name_scopes_derived_from_scope &&
                 s.name_reads_one_by_one && s.names_one_by_one[0] && s.names_one_by_one[1] && s.names_one_by_one[2]
             ? 0
             : -1;
}

// The native modules this one builds on, bound through their headers.
int BindNativeModules() {
  return textkit::Bind() < 0 || _quickpath_api::Bind() < 0 || octetpool::Bind() < 0 || recencymap_api::Bind() < 0 ||
                 namefacts_api::Bind() < 0
             ? -1
             : 0;
}

// The library's and the script layer's modules, in the module's order.
int ImportModules() {
  State& s = *gState;
  for (const char* name : {"collections", "itertools", "operator", "sys"}) {
    if (!Import(name)) return -1;
  }
  s.singleton = Import("singleton");
  s.vgtk = s.singleton ? Import("guiutils.vgtk") : PyRef();
  if (!s.vgtk || !Import("vornutils.callutils")) return -1;
  const PyRef location = Import("vornbase.location");
  s.location_class = Attr(location, "CResourceLocation");
  if (!s.location_class) return -1;
  s.local_location_class = PyRef::Steal(PyObject_GetAttrString(location.get(), "CLocalFileLocation"));
  if (!s.local_location_class) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    s.local_location_class = PyRef::Borrow(Py_None);
  }
  s.isbasestring = s.location_class ? Attr(Import("vornbase.pyutils"), "isbasestring") : PyRef();
  return s.isbasestring ? 0 : -1;
}

// Whether the record cache's read-back checks run: not when the main-loop
// module lies under a bin folder (an installed build).
int ComputeVerifyScopesWritten() {
  const PyRef path = Attr(gState->vgtk, "__file__");
  if (!path) return -1;
  const PyRef slashed = PyRef::Steal(PyObject_CallMethod(path.get(), "replace", "ss", "\\", "/"));
  const PyRef bin = PyRef::Steal(PyUnicode_FromString("/bin/"));
  if (!slashed || !bin) return -1;
  const int under_bin = PySequence_Contains(slashed.get(), bin.get());
  if (under_bin < 0) return -1;
  kVerifyScopesWritten = !under_bin;
  return 0;
}

int AddConstants(PyObject* module) {
  PyObject* const empty = PyFrozenSet_New(nullptr);
  if (!empty) return -1;
  vorn::SetRef(kEmptyFrozenset, empty);
  const struct {
    const char* name;
    Py_ssize_t value;
  } indexes[] = {{"kSerializedRecordScanNameIndex", api::kSerializedRecordScanNameIndex},
                 {"kSerializedRecordScannedLocationIndex", api::kSerializedRecordScannedLocationIndex},
                 {"kSerializedRecordScopeScannedIndex", api::kSerializedRecordScopeScannedIndex},
                 {"kSerializedRecordSerializedDataIndex", api::kSerializedRecordSerializedDataIndex},
                 {"kSerializedRecordScopesSeenIndex", api::kSerializedRecordScopesSeenIndex},
                 {"kSerializedRecordIncompleteIndex", api::kSerializedRecordIncompleteIndex}};
  if (vorn::AddObject(module, "kClassInstSuffix", PyUnicode_FromString(":")) < 0) return -1;
  for (const auto& index : indexes) {
    if (vorn::AddObject(module, index.name, PyLong_FromSsize_t(index.value)) < 0) return -1;
  }
  if (vorn::AddObject(module, "kFileDoesNotExistMtime", PyFloat_FromDouble(api::kFileDoesNotExistMtime)) < 0) {
    return -1;
  }
  return vorn::AddObject(module, "kFileModifiedInMemoryMtime", PyFloat_FromDouble(api::kFileModifiedInMemoryMtime));
}

int ExecNestrecord(PyObject* module) {
  // The exported entries first; kEmptyFrozenset holds None until the constants.
  vorn::SetRef(kEmptyFrozenset, vorn::NewNone());
  if (MakeState() < 0 || !VORN_EXPORT_ENTRIES(module, ZOREZIVE_NESTRECORD_ENTRIES)) return -1;
  // The classes read the bound modules' tables when used, so they are bound first.
  if (BindNativeModules() < 0) return -1;
  if (AddKeyClass(module) < 0 || AddSerializerClass(module) < 0 || AddRecordClass(module) < 0 ||
      AddScopeDependantCacheClass(module) < 0 || AddStoredRowReaderClass(module) < 0 ||
      AddStoredRowWriterClass(module) < 0) {
    return -1;
  }
  if (vornbase::destroyable_api::Bind() < 0 ||
      AddRecordCacheClasses(module, AsObject(vornbase::destroyable_api::CDestroyableType)) < 0) {
    return -1;
  }
  if (ImportModules() < 0 || ComputeVerifyScopesWritten() < 0 || AddConstants(module) < 0) return -1;
  return SetRecordCacheClassAttributes();
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "nestrecord", .exec = ExecNestrecord, .state = &gState};

}  // namespace

}  // namespace zorezive::nestrecord

PyMODINIT_FUNC PyInit_nestrecord() {
  namespace nr = zorezive::nestrecord;
  return vorn::DefineModule<nr::gInfo>(nr::kModuleDoc, vorn::JoinRows({nr::kPackageRows, nr::kMergeRows}));
}
