// Structure layouts per interpreter version, the offsets computed from them,
// the version detection that picks them, the whole initialisation sequence
// and the creation of the module for either interpreter generation.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_api.h"

namespace {

// Works out where fields sit inside the interpreter's private structures by walking ordered lists
// of field names and sizes, and stores the results in the shared xpy record that the rest of the
// tracer reads. The order is strict: object header offsets come first because frame lists depend
// on them, then the version is read, and only then can a frame, thread-state or interpreter-state
// list be chosen. XPy_InitModule runs that sequence on demand and builds the module. The evaluator
// accessors at the end use either a computed offset or the interpreter's own functions, and report
// failure when neither is available.
constexpr Py_ssize_t W = static_cast<Py_ssize_t>(sizeof(void*));
constexpr const char kObjectHead[] = "<PyObject_HEAD>";
constexpr const char kVarObjectHead[] = "<PyObject_VAR_HEAD>";
// Ends each list. The walks stop on the null name and never on a size, so a list without this row
// would be read past its end.
constexpr XPy_FieldWithSize kEnd = {nullptr, 0};

// The newest interpreter whose layouts are listed below. Later versions
// changed the frame and thread-state structures entirely; binding them with
// these lists would read and write the wrong memory.
constexpr int kNewestMajor = 3;
// Raising this needs matching lists first: the selection code falls through to the 3.10 lists for
// any later minor version, so the bound is what keeps 3.11 from being read with them.
constexpr int kNewestMinor = 10;

}  // namespace

namespace xpy_layouts {

// Has no header placeholder row, so it can be measured while the header offsets are still zero.
// Every list that starts with a header row depends on the result.
XPy_FieldWithSize pyobject_fields[] = {{"ob_refcnt", W}, {"ob_type", W}, kEnd};

// Row order and sizes determine the offsets; names serve only for lookup. Even rows nobody looks
// up must stay, since each one pushes the later ones along. The header row's -1 is replaced during
// the walk. In a 64-bit build without reference tracing it counts as 24 bytes, so f_back is at 24,
// f_trace at 80 and f_lineno at 124.
XPy_FieldWithSize frame_fields_pre_py3d4[] = {
    {kVarObjectHead, -1}, {"f_back", W},      {"f_code", W},      {"f_builtins", W},
    {"f_globals", W},     {"f_locals", W},    {"f_valuestack", W}, {"f_stacktop", W},
    {"f_trace", W},       {"f_exc_type", W},  {"f_exc_value", W}, {"f_exc_traceback", W},
    {"f_tstate", W},      {"f_lasti", 4},     {"f_lineno", 4},    {"f_iblock", 4},
    kEnd};

// Differs from the earlier list only in having f_gen where f_tstate was. Both are one pointer
// wide, so the offsets looked up here come out the same.
XPy_FieldWithSize frame_fields_py3d4[] = {
    {kVarObjectHead, -1}, {"f_back", W},      {"f_code", W},      {"f_builtins", W},
    {"f_globals", W},     {"f_locals", W},    {"f_valuestack", W}, {"f_stacktop", W},
    {"f_trace", W},       {"f_exc_type", W},  {"f_exc_value", W}, {"f_exc_traceback", W},
    {"f_gen", W},         {"f_lasti", 4},     {"f_lineno", 4},    {"f_iblock", 4},
    kEnd};

// The two one-byte flags after f_trace are followed by a pointer, so padding appears: on 64-bit
// they sit at 88 and 89, and f_gen starts at 96, not 90.
XPy_FieldWithSize frame_fields_py3d7[] = {
    {kVarObjectHead, -1}, {"f_back", W},         {"f_code", W},          {"f_builtins", W},
    {"f_globals", W},     {"f_locals", W},       {"f_valuestack", W},    {"f_stacktop", W},
    {"f_trace", W},       {"f_trace_lines", 1},  {"f_trace_opcodes", 1}, {"f_gen", W},
    {"f_lasti", 4},       {"f_lineno", 4},       {"f_iblock", 4},        kEnd};

// With f_stacktop gone, f_trace moves up one pointer, from 80 to 72 on 64-bit. The four-byte
// f_stackdepth and the two flags then share one word before f_gen at 88.
XPy_FieldWithSize frame_fields_py3d10[] = {
    {kVarObjectHead, -1}, {"f_back", W},         {"f_code", W},          {"f_builtins", W},
    {"f_globals", W},     {"f_locals", W},       {"f_valuestack", W},    {"f_trace", W},
    {"f_stackdepth", 4},  {"f_trace_lines", 1},  {"f_trace_opcodes", 1}, {"f_gen", W},
    {"f_lasti", 4},       {"f_lineno", 4},       {"f_iblock", 4},        kEnd};

XPy_FieldWithSize py2_tstate_fields[] = {
    {"next", W},          {"interp", W},          {"frame", W},          {"recursion_depth", 4},
    {"tracing", 4},       {"use_tracing", 4},     {"c_profilefunc", W},  {"c_tracefunc", W},
    {"c_profileobj", W},  {"c_traceobj", W},      {"curexc_type", W},    {"curexc_value", W},
    {"curexc_traceback", W}, {"exc_type", W},     {"exc_value", W},      {"exc_traceback", W},
    {"dict", W},          {"tick_counter", 4},    {"gilstate_counter", 4}, {"async_exc", W},
    {"thread_id", W},     kEnd};

XPy_FieldWithSize py3d0_tstate_fields[] = {
    {"next", W},          {"interp", W},          {"frame", W},          {"recursion_depth", 4},
    {"overflowed", 1},    {"recursion_critical", 1}, {"tracing", 4},     {"use_tracing", 4},
    {"c_profilefunc", W}, {"c_tracefunc", W},     {"c_profileobj", W},   {"c_traceobj", W},
    {"curexc_type", W},   {"curexc_value", W},    {"curexc_traceback", W}, {"exc_type", W},
    {"exc_value", W},     {"exc_traceback", W},   {"dict", W},           {"tick_counter", 4},
    {"gilstate_counter", 4}, {"async_exc", W},    {"thread_id", W},      kEnd};

// The leading prev pointer moves everything after it by one word compared with the 3.0 list: on
// 64-bit, frame goes from 16 to 24 and c_traceobj from 64 to 72.
XPy_FieldWithSize py3d4_tstate_fields[] = {
    {"prev", W},          {"next", W},            {"interp", W},         {"frame", W},
    {"recursion_depth", 4}, {"overflowed", 1},    {"recursion_critical", 1}, {"tracing", 4},
    {"use_tracing", 4},   {"c_profilefunc", W},   {"c_tracefunc", W},    {"c_profileobj", W},
    {"c_traceobj", W},    {"curexc_type", W},     {"curexc_value", W},   {"curexc_traceback", W},
    {"exc_type", W},      {"exc_value", W},       {"exc_traceback", W},  {"dict", W},
    {"gilstate_counter", 4}, {"async_exc", W},    {"thread_id", W},      kEnd};

// The added stackcheck_counter moves tracing from 40 to 44 and use_tracing from 44 to 48 on
// 64-bit, which pushes the pointers after them on by a word. exc_state is a nested structure given
// as one row of four words; it is aligned like a pointer.
XPy_FieldWithSize py3d7_tstate_fields[] = {
    {"prev", W},          {"next", W},            {"interp", W},         {"frame", W},
    {"recursion_depth", 4}, {"overflowed", 1},    {"recursion_critical", 1}, {"stackcheck_counter", 4},
    {"tracing", 4},       {"use_tracing", 4},     {"c_profilefunc", W},  {"c_tracefunc", W},
    {"c_profileobj", W},  {"c_traceobj", W},      {"curexc_type", W},    {"curexc_value", W},
    {"curexc_traceback", W}, {"exc_state", 4 * W}, {"exc_info", W},      {"dict", W},
    {"gilstate_counter", 4}, {"async_exc", W},    {"thread_id", W},      kEnd};

// There is no use_tracing row here, so looking it up gives -1. The cframe pointer takes up that
// word, which keeps c_traceobj at 80 on 64-bit, as in the 3.7 list.
XPy_FieldWithSize py3d10_tstate_fields[] = {
    {"prev", W},          {"next", W},            {"interp", W},         {"frame", W},
    {"recursion_depth", 4}, {"recursion_headroom", 4}, {"stackcheck_counter", 4}, {"tracing", 4},
    {"cframe", W},        {"c_profilefunc", W},   {"c_tracefunc", W},    {"c_profileobj", W},
    {"c_traceobj", W},    {"curexc_type", W},     {"curexc_value", W},   {"curexc_traceback", W},
    {"exc_state", 4 * W}, {"exc_info", W},        {"dict", W},           {"gilstate_counter", 4},
    {"async_exc", W},     {"thread_id", W},       kEnd};

XPy_FieldWithSize py3d6_interpreter_state_fields[] = {
    {"next", W},          {"tstate_head", W},     {"modules", W},        {"modules_by_index", W},
    {"sysdict", W},       {"builtins", W},        {"importlib", W},      {"codec_search_path", W},
    {"codec_search_cache", W}, {"codec_error_registry", W}, {"codecs_initialized", 4},
    {"fscodec_initialized", 4}, {"dlopenflags", 4}, {"builtins_copy", W}, {"import_func", W},
    {"eval_frame", W},    kEnd};

// core_config and config start at -1, meaning not yet measured. Both come before eval_frame, so no
// offset past them can be computed until InitInterpreterStateOffsets has filled in their sizes.
// This is why the list is not const.
XPy_FieldWithSize py3d7_interpreter_state_fields[] = {
    {"next", W},          {"tstate_head", W},     {"id", 8},             {"id_refcount", 8},
    {"id_mutex", W},      {"modules", W},         {"modules_by_index", W}, {"sysdict", W},
    {"builtins", W},      {"importlib", W},       {"check_interval", 4}, {"num_threads", W},
    {"pythread_stacksize", W}, {"codec_search_path", W}, {"codec_search_cache", W},
    {"codec_error_registry", W}, {"codecs_initialized", 4}, {"fscodec_initialized", 4},
    {"core_config", -1},  {"config", -1},         {"dlopenflags", 4},    {"builtins_copy", W},
    {"import_func", W},   {"eval_frame", W},      kEnd};

XPy_FieldWithSize py3d8_interpreter_state_fields[] = {
    {"next", W},          {"tstate_head", W},     {"id", 8},             {"id_refcount", 8},
    {"requires_idref", 4}, {"id_mutex", W},       {"finalizing", 4},     {"modules", W},
    {"modules_by_index", W}, {"sysdict", W},      {"builtins", W},       {"importlib", W},
    {"check_interval", 4}, {"num_threads", W},    {"pythread_stacksize", W},
    {"codec_search_path", W}, {"codec_search_cache", W}, {"codec_error_registry", W},
    {"codecs_initialized", 4}, {"fscodec.encoding", W}, {"fscodec.errors", W},
    {"fscodec.error_handler", W}, {"config", -1}, {"dlopenflags", 4},    {"dict", W},
    {"builtins_copy", W}, {"import_func", W},     {"eval_frame", W},     kEnd};

// Only the total size of this list is used. On 64-bit it comes to 220 bytes, without tail padding;
// the config row that follows core_config is pointer-aligned, so the walk rounds the gap up to 224
// by itself.
XPy_FieldWithSize py3d7_core_config_fields[] = {
    {"install_signal_handlers", 4}, {"ignore_environment", 4}, {"use_hash_seed", 4},
    {"hash_seed", W},     {"allocator", W},       {"dev_mode", 4},       {"faulthandler", 4},
    {"tracemalloc", 4},   {"import_time", 4},     {"show_ref_count", 4}, {"show_alloc_count", 4},
    {"dump_refs", 4},     {"malloc_stats", 4},    {"coerce_c_locale", 4}, {"coerce_c_locale_warn", 4},
    {"utf8_mode", 4},     {"program_name", W},    {"argc", 4},           {"argv", W},
    {"program", W},       {"nxoption", 4},        {"xoptions", W},       {"nwarnoption", 4},
    {"warnoptions", W},   {"module_search_path_env", W}, {"home", W},    {"nmodule_search_path", 4},
    {"module_search_paths", W}, {"executable", W}, {"prefix", W},        {"base_prefix", W},
    {"exec_prefix", W},   {"base_exec_prefix", W}, {"_disable_importlib", 4}, kEnd};

XPy_FieldWithSize py3d7_main_interpreter_config_fields[] = {
    {"install_signal_handlers", 4}, {"argv", W}, {"executable", W}, {"prefix", W},
    {"base_prefix", W},   {"exec_prefix", W},     {"base_exec_prefix", W}, {"warnoptions", W},
    {"xoptions", W},      {"module_search_path", W}, kEnd};

// Rows of 2 * W are two-word structures held inline, not pointers. The total matters because a
// four-byte row, dlopenflags, follows this structure directly and would not absorb missing tail
// padding. The two final ints fill a whole 64-bit word, so none is missing.
XPy_FieldWithSize py3d8_pyconfig_fields[] = {
    {"_config_init", 4},  {"isolated", 4},        {"use_environment", 4}, {"dev_mode", 4},
    {"install_signal_handlers", 4}, {"use_hash_seed", 4}, {"hash_seed", W}, {"faulthandler", 4},
    {"tracemalloc", 4},   {"import_time", 4},     {"show_ref_count", 4}, {"show_alloc_count", 4},
    {"dump_refs", 4},     {"malloc_stats", 4},    {"filesystem_encoding", W}, {"filesystem_errors", W},
    {"pycache_prefix", W}, {"parse_argv", 4},     {"argv", 2 * W},       {"program_name", W},
    {"xoptions", 2 * W},  {"warnoptions", 2 * W}, {"site_import", 4},    {"bytes_warning", 4},
    {"inspect", 4},       {"interactive", 4},     {"optimization_level", 4}, {"parser_debug", 4},
    {"write_bytecode", 4}, {"verbose", 4},        {"quiet", 4},          {"user_site_directory", 4},
    {"configure_c_stdio", 4}, {"buffered_stdio", 4}, {"stdio_encoding", W}, {"stdio_errors", W},
    {"check_hash_pycs_mode", W}, {"pathconfig_warnings", 4}, {"pythonpath_env", W}, {"home", W},
    {"module_search_paths_set", 4}, {"module_search_paths", 2 * W}, {"executable", W},
    {"base_executable", W}, {"prefix", W},        {"base_prefix", W},    {"exec_prefix", W},
    {"base_exec_prefix", W}, {"skip_source_first_line", 4}, {"run_command", W}, {"run_module", W},
    {"run_filename", W},  {"_install_importlib", 4}, {"_init_main", 4},  kEnd};

// Spells out the object header as ordinary rows instead of using a placeholder, so offsets here
// ignore the extra pointers of a reference-tracing build. CreatePy3Module adds that shift itself.
XPy_FieldWithSize py3_mod_def_fields[] = {
    {"m_base.ob_refcnt", W}, {"m_base.ob_type", W}, {"m_base.m_init", W}, {"m_base.m_index", W},
    {"m_base.m_copy", W}, {"m_name", W},          {"m_doc", W},          {"m_size", W},
    {"m_methods", W},     kEnd};

}  // namespace xpy_layouts

using namespace xpy_layouts;

// ---- Offsets ----

Py_ssize_t FindFieldOffsetMissingOk(const char* name, const XPy_FieldWithSize* fields) {
  // An empty list has size 0, but no named field can be found in it.
  if (fields[0].name == nullptr) return name != nullptr ? -1 : 0;
  Py_ssize_t offset = 0;
  // Read on each call, not cached, because the first calls happen while this offset is still being
  // determined.
  const Py_ssize_t type_offset = xpy.pyobject_offsets.type;
  for (const XPy_FieldWithSize* row = fields; row->name != nullptr; ++row) {
    Py_ssize_t size = row->size;
    const bool object_head = std::strcmp(row->name, kObjectHead) == 0;
    if (object_head || std::strcmp(row->name, kVarObjectHead) == 0) {
      if (type_offset <= 0) return -1;  // the header itself is still being measured
      // The header runs up to ob_type, plus ob_type itself, plus a size word for variable-sized
      // objects. On 64-bit that is 8 + 16 = 24 bytes, or 24 + 16 = 40 with reference tracing,
      // where ob_type is already at 24.
      size = type_offset + (object_head ? W : 2 * W);
    }
    // An unmeasured row makes itself, everything after it and the total unknown. Fields before it
    // were already returned by earlier passes of the loop and are unaffected.
    if (size <= 0) return -1;
    if (row != fields) {
      // Fields narrower than a pointer align to their own size, wider ones to a pointer. A pointer
      // following offset 86 on 64-bit gives (86 + 7) / 8 * 8 = 88, while a one-byte field would
      // stay at 86.
      const Py_ssize_t alignment = size < W ? size : W;
      offset = (offset + alignment - 1) / alignment * alignment;
    }
    if (name != nullptr && std::strcmp(row->name, name) == 0) return offset;
    offset += size;
  }
  // The total is where the last field ends, without the tail padding a compiler would add.
  return name != nullptr ? -1 : offset;
}

// For fields that must exist. The message is only a diagnostic: -1 is still returned, and the
// caller has to deal with it.
Py_ssize_t FindFieldOffset(const char* name, const XPy_FieldWithSize* fields) {
  const Py_ssize_t offset = FindFieldOffsetMissingOk(name, fields);
  if (offset == -1) std::fprintf(stderr, "Unable to find field offset for: %s\n", name);
  return offset;
}

Py_ssize_t FindSizeOfAllFields(const XPy_FieldWithSize* fields) {
  return FindFieldOffsetMissingOk(nullptr, fields);
}

// Changes the shared list in place, so later walks see the new size. Storing the same size again
// is harmless, and a name that is not in the list is ignored silently.
void SetFieldSize(XPy_FieldWithSize* fields, const char* name, Py_ssize_t size) {
  for (XPy_FieldWithSize* row = fields; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, name) == 0) {
      row->size = size;
      return;
    }
  }
}

// Needs xpy.pydebug_build to be settled beforehand, and must run before any list with a header row
// is walked, since those lookups return -1 while the type offset is zero.
void XPy_InitObjectOffsets() {
  XPyObjectOffsets& offsets = xpy.pyobject_offsets;
  offsets.refcnt = FindFieldOffset("ob_refcnt", pyobject_fields);
  offsets.type = FindFieldOffset("ob_type", pyobject_fields);
  if (xpy.pydebug_build) {
    // Reference-tracing builds put two list pointers before every object.
    offsets.refcnt += 2 * W;
    // On 64-bit this gives 16 for the count and 24 for the type, instead of 0 and 8.
    offsets.type += 2 * W;
  }
}

namespace {

// Goes through the generic item protocol with an integer object as index. A result of -1 is
// ambiguous on its own, so the caller checks PyErr_Occurred to tell a failure from a value.
int GetItemAsInt(PyObject* val, Py_ssize_t i) {
  PyObject* const index = xpy.PyLong_FromSsize_t(i);
  if (index == nullptr) return -1;
  PyObject* const item = xpy.PyObject_GetItem(val, index);
  // The index is released before the result is tested, so the failure path does not leak it.
  XPy_DECREF(index);
  if (item == nullptr) return -1;
  const Py_ssize_t value = XPy_AsSsize_t(item);
  XPy_DECREF(item);
  if (xpy.PyErr_Occurred() != nullptr) return -1;
  return static_cast<int>(value);
}

// Reads sys.version_info and sys.api_version; stops at the first failure
// and reports it on standard error, keeping what was read.
void GetVersionNumbers() {
  XPy_C_API_Data& x = xpy;
  const auto fail = [] {
    std::fprintf(stderr, "Unable to get version numbers\n");
    if (xpy.PyErr_Occurred() != nullptr) xpy.PyErr_Print();
  };
  // PySys_GetObject returns a borrowed reference, so neither this object nor api_version below is
  // released.
  PyObject* const info = x.PySys_GetObject("version_info");
  if (info == nullptr) return fail();
  // The order matches the first three items of sys.version_info, so the loop index serves both as
  // the item number and as the choice of destination.
  int* const parts[] = {&x.major_version, &x.minor_version, &x.micro_version};
  for (int i = 0; i < 3; ++i) {
    *parts[i] = GetItemAsInt(info, i);
    if (x.PyErr_Occurred() != nullptr) return fail();
  }
  PyObject* const api = x.PySys_GetObject("api_version");
  if (api == nullptr) return fail();
  x.api_version = static_cast<int>(XPy_AsSsize_t(api));
  if (x.PyErr_Occurred() != nullptr) return fail();
}

// The functions version detection needs; without them the version cannot be
// read at all and nothing else may be used.
bool CanReadVersion() {
  const XPy_C_API_Data& x = xpy;
  // Either integer conversion is enough, because the two interpreter generations do not both offer
  // PyInt_AsSsize_t.
  return x.PySys_GetObject && x.PyObject_GetItem && x.PyErr_Occurred && x.PyErr_Print &&
         x.Py_DecRef && x.Py_IncRef && x.PyLong_FromSsize_t &&
         (x.PyInt_AsSsize_t || x.PyLong_AsSsize_t);
}

void InitFrameOffsets() {
  XPy_C_API_Data& x = xpy;
  const XPy_FieldWithSize* list = frame_fields_py3d10;
  // The major version has to be tested first: 2.7 judged by its minor number alone would be given
  // the 3.7 list. After that the bounds rise, so 3.8 fails the tests for 4 and 7 and stops at the
  // one for 10.
  if (x.major_version == 2 || x.minor_version < 4) {
    list = frame_fields_pre_py3d4;
  } else if (x.minor_version < 7) {
    list = frame_fields_py3d4;
  } else if (x.minor_version < 10) {
    list = frame_fields_py3d7;
  }
  XPyFrameOffsets& f = x.frame_offsets;
  f.lineno = FindFieldOffset("f_lineno", list);
  f.trace = FindFieldOffset("f_trace", list);
  f.iblock = FindFieldOffset("f_iblock", list);
  f.locals = FindFieldOffset("f_locals", list);
  f.globals = FindFieldOffset("f_globals", list);
  f.back = FindFieldOffset("f_back", list);
  f.code = FindFieldOffset("f_code", list);
}

void InitThreadStateOffsets() {
  XPy_C_API_Data& x = xpy;
  const XPy_FieldWithSize* list = py3d10_tstate_fields;
  if (x.major_version == 2) {
    list = py2_tstate_fields;
  } else if (x.minor_version < 4) {
    list = py3d0_tstate_fields;
  } else if (x.minor_version < 7) {
    list = py3d4_tstate_fields;
  } else if (x.minor_version < 10) {
    list = py3d7_tstate_fields;
  }
  XPyThreadStateOffsets& t = x.tstate_offsets;
  t.next = FindFieldOffset("next", list);
  t.interp = FindFieldOffset("interp", list);
  t.frame = FindFieldOffset("frame", list);
  t.c_traceobj = FindFieldOffset("c_traceobj", list);
  t.tracing = FindFieldOffset("tracing", list);
  t.thread_id = FindFieldOffset("thread_id", list);
  // The quiet lookup is used because the 3.10 list has no such field. Code using this offset must
  // treat -1 as absent and not add it to a thread-state pointer.
  t.use_tracing = FindFieldOffsetMissingOk("use_tracing", list);
}

// Gives a nested configuration row of an interpreter-state list its size;
// false (after the message) when the nested list cannot be measured.
bool SizeNestedRow(XPy_FieldWithSize* list, const char* row, const XPy_FieldWithSize* nested) {
  const Py_ssize_t size = FindSizeOfAllFields(nested);
  if (size == -1) {
    std::fprintf(stderr, "Unable to find size of all fields\n");
    return false;
  }
  // The size goes into the shared list, so the eval_frame lookup that follows can walk past this
  // row.
  SetFieldSize(list, row, size);
  return true;
}

// Leaves a usable eval_frame offset only for 3.6, 3.7 and 3.8. For any other version it stays -1,
// which the NoThreadState accessors take to mean unavailable.
void InitInterpreterStateOffsets() {
  XPy_C_API_Data& x = xpy;
  Py_ssize_t& eval_frame = x.interpreter_state_offsets.eval_frame;
  // Set before any early return, so no path can leave an offset from before this call or a zero
  // that would look valid.
  eval_frame = -1;
  if (x.major_version != 3) return;
  XPy_FieldWithSize* list = nullptr;
  if (x.minor_version == 6) {
    list = py3d6_interpreter_state_fields;
  } else if (x.minor_version == 7) {
    if (!SizeNestedRow(py3d7_interpreter_state_fields, "core_config", py3d7_core_config_fields) ||
        !SizeNestedRow(py3d7_interpreter_state_fields, "config", py3d7_main_interpreter_config_fields)) {
      return;
    }
    list = py3d7_interpreter_state_fields;
  } else if (x.minor_version == 8) {
    if (!SizeNestedRow(py3d8_interpreter_state_fields, "config", py3d8_pyconfig_fields)) return;
    list = py3d8_interpreter_state_fields;
  } else {
    return;
  }
  // A nested row that is missing leaves its size unknown: eval_frame stays -1.
  eval_frame = FindFieldOffsetMissingOk("eval_frame", list);
}

// Tolerates a missing setter or exception type, because it also reports failures in which those
// very entries may not have been found. In that case the caller's -1 is the only signal.
void SetImportError(PyObject* type, const char* message) {
  if (xpy.PyErr_SetString != nullptr && type != nullptr) xpy.PyErr_SetString(type, message);
}

}  // namespace

// Any major version other than 2 or 3 is refused, including the -1 left behind when reading the
// major version fails.
bool XPy_VersionSupported(int major, int minor) {
  if (major == 2) return true;  // 2.3 and earlier are refused by the module itself
  return major == kNewestMajor && minor <= kNewestMinor;
}

// Returns 0 on success and -1 on failure. Each stage relies on the one before it: entries are
// looked up, then the version is read through them, and only a supported version goes on to have
// its layouts measured.
int XPy_Initialize(void* dll_ptr) {
  XPy_C_API_Data& x = xpy;
  if (XPy_InitializeGlobalData(dll_ptr) != 0) return -1;
  if (!CanReadVersion()) {
    SetImportError(x.PyExc_ImportError, "stepcore: the interpreter's version cannot be read");
    return -1;
  }
  GetVersionNumbers();
  // Checked before the count of missing entries, so that an interpreter that is too new is
  // reported as unsupported and not as lacking some functions.
  if (!XPy_VersionSupported(x.major_version, x.minor_version)) {
    char message[200];
    std::snprintf(message, sizeof message,
                  "stepcore supports Python 2.4 to %d.%d, not %d.%d: this interpreter's frame "
                  "and thread-state layouts are unknown to it",
                  kNewestMajor, kNewestMinor, x.major_version, x.minor_version);
    SetImportError(x.PyExc_RuntimeError, message);
    return -1;
  }
  if (x.missing_required != 0) {
    // Every missing name was written to standard error as it was looked up.
    char message[200];
    std::snprintf(message, sizeof message,
                  "stepcore: %d required interpreter entries are missing (see standard error)",
                  x.missing_required);
    SetImportError(x.PyExc_ImportError != nullptr ? x.PyExc_ImportError : x.PyExc_RuntimeError,
                   message);
    return -1;
  }
  InitFrameOffsets();
  InitThreadStateOffsets();
  InitInterpreterStateOffsets();
  // Set last, so a failed attempt leaves it unset and the next XPy_InitModule call runs the
  // sequence again.
  x.initialized = 1;
  return 0;
}

int XPy_GetMajorVersion() { return xpy.major_version; }
int XPy_GetMinorVersion() { return xpy.minor_version; }

namespace {

// Fills in a module definition by offset, since its C type is not declared here. Only the name and
// method table are written; the rest stays zero from calloc.
PyObject* CreatePy3Module(const char* name, XPyMethodDef* methods) {
  const Py_ssize_t name_offset = FindFieldOffset("m_name", py3_mod_def_fields);
  const Py_ssize_t methods_offset = FindFieldOffset("m_methods", py3_mod_def_fields);
  if (name_offset == -1 || methods_offset == -1) return nullptr;
  // Large enough for every interpreter's module definition; the interpreter
  // keeps using it for the life of the module, so it is never freed.
  char* const block = static_cast<char*>(std::calloc(1, 2048));
  if (block == nullptr) return nullptr;
  // The refcount offset equals the number of extra bytes before the ordinary header: 0 normally,
  // 16 in a 64-bit reference-tracing build. There m_name moves from 40 to 56 and m_methods from 64
  // to 80.
  const Py_ssize_t shift = xpy.pyobject_offsets.refcnt;
  *reinterpret_cast<const char**>(block + name_offset + shift) = name;
  *reinterpret_cast<XPyMethodDef**>(block + methods_offset + shift) = methods;
  return xpy.PyModule_Create2(block, xpy.api_version);
}

}  // namespace

// Initialises on first use. The method table is passed on by pointer, not copied here, so it must
// live as long as the module, as the table from XJoinRows does.
PyObject* XPy_InitModule(const char* name, XPyMethodDef* methods) {
  if (!xpy.initialized && XPy_Initialize(nullptr) != 0) return nullptr;
  if (xpy.major_version <= 2) return xpy.Py_InitModule(name, methods, nullptr, nullptr, xpy.api_version);
  return CreatePy3Module(name, methods);
}

// ---- The interpreter's frame evaluator ----

namespace {

// The calling thread's interpreter state, or null.
PyInterpreterState* CurrentInterpreterState() {
  // PyThreadState_Get requires the calling thread to hold the interpreter lock, so the same goes
  // for all four accessors below.
  PyThreadState* const tstate = xpy.PyThreadState_Get();
  if (tstate == nullptr) return nullptr;
  return borrow_thread_state_interp(tstate);
}

}  // namespace

// Reads the slot straight from the interpreter state's memory, which is only right if the chosen
// list matches the running version. Null is returned when the offset or state is unavailable.
_PyFrameEvalFunctionNoThreadState XPy_GetEvalFrameFunctionNoThreadState() {
  const Py_ssize_t offset = xpy.interpreter_state_offsets.eval_frame;
  if (offset == -1) return nullptr;
  PyInterpreterState* const interp = CurrentInterpreterState();
  if (interp == nullptr) return nullptr;
  return *reinterpret_cast<_PyFrameEvalFunctionNoThreadState*>(reinterpret_cast<char*>(interp) + offset);
}

// Overwrites the slot in place. It belongs to the interpreter state, not to one thread, so the
// change affects every thread of that interpreter. To restore the previous evaluator, fetch it
// with the getter before calling this.
int XPy_SetEvalFrameFunctionNoThreadState(_PyFrameEvalFunctionNoThreadState func) {
  const Py_ssize_t offset = xpy.interpreter_state_offsets.eval_frame;
  if (offset == -1) return -1;
  PyInterpreterState* const interp = CurrentInterpreterState();
  if (interp == nullptr) return -1;
  *reinterpret_cast<_PyFrameEvalFunctionNoThreadState*>(reinterpret_cast<char*>(interp) + offset) = func;
  return 0;
}

// Uses the interpreter's own accessor where that entry was found, so it needs no computed offset.
// Availability depends on the entry being present, not on a version comparison.
_PyFrameEvalFunction XPy_GetEvalFrameFunction() {
  if (xpy._PyInterpreterState_GetEvalFrameFunc == nullptr) return nullptr;
  PyInterpreterState* const interp = CurrentInterpreterState();
  if (interp == nullptr) return nullptr;
  return xpy._PyInterpreterState_GetEvalFrameFunc(interp);
}

// Returns -1 without changing anything when the setter entry or the interpreter state is
// unavailable, so callers can test the result before relying on the new evaluator.
int XPy_SetEvalFrameFunction(_PyFrameEvalFunction func) {
  if (xpy._PyInterpreterState_SetEvalFrameFunc == nullptr) return -1;
  PyInterpreterState* const interp = CurrentInterpreterState();
  if (interp == nullptr) return -1;
  xpy._PyInterpreterState_SetEvalFrameFunc(interp, func);
  return 0;
}
