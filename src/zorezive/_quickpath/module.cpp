// zorezive._quickpath: token functions and the byte-tokenizer cursor, the
// sorted info-bytes merge and small primitives, time budgets and the logger,
// and searches of logical-line lists. Module init and method table.
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/pyref.h"
#include "zorezive/_quickpath/quickpath.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::_quickpath {

vorn::ModuleState<State> gState;

namespace {

using vorn::PyRef;
namespace api = _quickpath_api;
namespace table = parsetools::stanza_table;

PyDoc_STRVAR(kModuleDoc,
             "Token functions over the byte tokenizer, the byte-tokenizer cursor, the sorted info-bytes merge, time "
             "budgets, the logger and searches of logical-line lists.");

PyMethodDef kMethods[] = {
    vorn::Method<&GetTokenTypeScript>(
        "GetTokenType",
        "GetTokenType(s, start=0, skip_error_prefix=False) -> int\n\n"
        "Type id of the token at byte offset start of s (bytes or str), as the logical-line parser sees it."),
    vorn::Method<&TokenizeScript>(
        "Tokenize",
        "Tokenize(s, start_list=None) -> list of bytes\n\n"
        "The token texts of s (a str is encoded as UTF-8); start_list, when given, gets each token's byte offset."),
    vorn::Method<&GetTokenEndScript>(
        "GetTokenEnd",
        "GetTokenEnd(s, start) -> int\n\n"
        "End of the token that begins at start: a byte offset for bytes, a character offset for str."),
    vorn::MethodNoArgs<&GetNowTimeScript>("GetNowTime",
                                          "GetNowTime() -> float\n\nThe current time, as time.time gives it."),
    vorn::MethodO<&OutOfTimeScript>("OutOfTime",
                                    "OutOfTime(end_time) -> bool\n\nWhether the deadline has been reached."),
    vorn::Method<&StrInStrScript>("StrInStr",
                                  "StrInStr(sub, whole) -> bool\n\nWhether the bytes sub occur in the bytes whole."),
    vorn::MethodO<&IsAlnumScript>("IsAlnum",
                                  "IsAlnum(c) -> bool\n\nWhether the byte value c is an ASCII letter or digit."),
    vorn::MethodO<&IsDigitScript>("IsDigit", "IsDigit(c) -> bool\n\nWhether the byte value c is an ASCII digit."),
    vorn::Method<&PySetInplaceOrScript>("PySet_InplaceOr",
                                        "PySet_InplaceOr(set_obj, to_add) -> bool\n\n"
                                        "set_obj |= to_add; whether set_obj grew."),
    vorn::MethodO<&ULongLongValueForDoubleBitsScript>(
        "ULongLongValueForDoubleBits", "ULongLongValueForDoubleBits(d) -> int\n\nThe 64-bit pattern of the float d."),
    vorn::MethodO<&DoubleValueForULongLongBitsScript>(
        "DoubleValueForULongLongBits",
        "DoubleValueForULongLongBits(n) -> float\n\nThe float whose 64-bit pattern is n (0 <= n < 2**64)."),
    vorn::MethodO<&DoubleValueForPyIntBitsScript>(
        "DoubleValueForPyIntBits",
        "DoubleValueForPyIntBits(n) -> float\n\nThe float whose 64-bit pattern is n modulo 2**64."),
    vorn::Method<&LocationsEqualScript>("LocationsEqual",
                                        "LocationsEqual(loc1, loc2) -> bool\n\nWhether both are the same object."),
    vorn::Method<&IndexForLinenoScript>(
        "IndexForLineno",
        "IndexForLineno(logical_list, lineno) -> int\n\n"
        "Index of the logical line covering lineno, else of the next one, else the list's length."),
    vorn::Method<&FindIndexOfLogicalScript>(
        "FindIndexOfLogical",
        "FindIndexOfLogical(logical_list, logical) -> int\n\nIndex of the object logical in logical_list, or -1."),
    vorn::kMethodsEnd};

// The token-type function of the logical-line parser module's table.
int BindStanzaTable() {
  const PyRef stanza = PyRef::Steal(PyImport_ImportModule("parsetools.stanza"));
  if (!stanza) return -1;
  const PyRef capsule = PyRef::Steal(PyObject_CallMethod(stanza.get(), table::kGetTableFunction, nullptr));
  if (!capsule) return -1;
  void* const* const entries = static_cast<void* const*>(PyCapsule_GetPointer(capsule.get(), table::kCapsuleName));
  if (!entries) return -1;
  gStanzaTokenType = reinterpret_cast<table::TokenTypeFn>(entries[table::kTokenType]);
  if (!gStanzaTokenType) {
    PyErr_Format(PyExc_ImportError, "%s has no token-type function", table::kCapsuleName);
    return -1;
  }
  return 0;
}

int AddTokenIds(PyObject* module) {
  const PyRef ids = PyRef::Steal(PyDict_New());
  if (!ids) return -1;
  for (int i = 0; i < parsetools::kTokenIdNameCount; ++i) {
    const parsetools::TokenIdName& entry = parsetools::kTokenIdNames[i];
    const PyRef name = PyRef::Steal(PyUnicode_FromFormat("kTokenId_%s", entry.name));
    const PyRef value = PyRef::Steal(PyLong_FromLong(entry.id));
    if (!name || !value || PyDict_SetItem(ids.get(), name.get(), value.get()) < 0) return -1;
  }
  return PyDict_Update(PyModule_GetDict(module), ids.get());
}

int ExecQuickpath(PyObject* module) {
  // The inline helpers of the public header reach this module's own entries.
  api::TimeFunc = &TimeFunc;
  api::FindStringEndNonNested = FindStringEndNonNested;
  vorn::SetRef(TimeFunc, PyRef::Borrow(Py_None).release());

  if (textkit_api::Bind() < 0) return -1;
  const PyRef time = PyRef::Steal(PyImport_ImportModule("time"));
  if (!time || !PyRef::Steal(PyImport_ImportModule("traceback"))) return -1;
  if (BindStanzaTable() < 0 || AddTokenIds(module) < 0) return -1;
  if (AddBytesTokenizerClass(module) < 0 || AddLoggerClass(module) < 0) return -1;
  if (!VORN_EXPORT_ENTRIES(module, ZOREZIVE_QUICKPATH_ENTRIES)) return -1;

  PyObject* const clock = PyObject_GetAttrString(time.get(), "time");
  if (!clock) return -1;
  vorn::SetRef(TimeFunc, clock);
  return 0;
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "_quickpath", .exec = ExecQuickpath, .state = &gState};

}  // namespace
}  // namespace zorezive::_quickpath

PyMODINIT_FUNC PyInit__quickpath() {
  return vorn::DefineModule<zorezive::_quickpath::gInfo>(zorezive::_quickpath::kModuleDoc,
                                                          zorezive::_quickpath::kMethods);
}
