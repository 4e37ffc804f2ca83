// zorezive._quickpath: token functions and the byte-tokenizer cursor, the
// sorted info-bytes merge and small primitives, time budgets and the logger,
// and searches of logical-line lists.
#include "common/binding.h"
#include "common/module.h"
#include "common/pyref.h"
#include "quickpath.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::_quickpath {

bool AssertionsOn() { return Py_OptimizeFlag == 0; }

namespace {

using vorn::PyRef;
namespace api = _quickpath_api;

template <class F>
PyCFunction Cast(F* fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(fn));
}

PyMethodDef kMethods[] = {
    {"GetTokenType", Cast(GetTokenTypeScript), METH_VARARGS | METH_KEYWORDS,
     "GetTokenType(s, start=0, skip_error_prefix=False) -> int\n\n"
     "Type id of the token at byte offset start of s (bytes or str), as the logical-line parser sees it."},
    {"Tokenize", Cast(TokenizeScript), METH_VARARGS | METH_KEYWORDS,
     "Tokenize(s, start_list=None) -> list of bytes\n\n"
     "The token texts of s (a str is encoded as UTF-8); start_list, when given, gets each token's byte offset."},
    {"GetTokenEnd", Cast(GetTokenEndScript), METH_VARARGS | METH_KEYWORDS,
     "GetTokenEnd(s, start) -> int\n\n"
     "End of the token that begins at start: a byte offset for bytes, a character offset for str."},
    {"GetNowTime", GetNowTimeScript, METH_NOARGS, "GetNowTime() -> float\n\nThe current time, as time.time gives it."},
    {"OutOfTime", OutOfTimeScript, METH_O, "OutOfTime(end_time) -> bool\n\nWhether the deadline has been reached."},
    {"StrInStr", Cast(StrInStrScript), METH_VARARGS | METH_KEYWORDS,
     "StrInStr(sub, whole) -> bool\n\nWhether the bytes sub occur in the bytes whole."},
    {"IsAlnum", IsAlnumScript, METH_O, "IsAlnum(c) -> bool\n\nWhether the byte value c is an ASCII letter or digit."},
    {"IsDigit", IsDigitScript, METH_O, "IsDigit(c) -> bool\n\nWhether the byte value c is an ASCII digit."},
    {"PySet_InplaceOr", Cast(PySetInplaceOrScript), METH_VARARGS | METH_KEYWORDS,
     "PySet_InplaceOr(set_obj, to_add) -> bool\n\nset_obj |= to_add; whether set_obj grew."},
    {"ULongLongValueForDoubleBits", ULongLongValueForDoubleBitsScript, METH_O,
     "ULongLongValueForDoubleBits(d) -> int\n\nThe 64-bit pattern of the float d."},
    {"DoubleValueForULongLongBits", DoubleValueForULongLongBitsScript, METH_O,
     "DoubleValueForULongLongBits(n) -> float\n\nThe float whose 64-bit pattern is n (0 <= n < 2**64)."},
    {"DoubleValueForPyIntBits", DoubleValueForPyIntBitsScript, METH_O,
     "DoubleValueForPyIntBits(n) -> float\n\nThe float whose 64-bit pattern is n modulo 2**64."},
    {"LocationsEqual", Cast(LocationsEqualScript), METH_VARARGS | METH_KEYWORDS,
     "LocationsEqual(loc1, loc2) -> bool\n\nWhether both are the same object."},
    {"IndexForLineno", Cast(IndexForLinenoScript), METH_VARARGS | METH_KEYWORDS,
     "IndexForLineno(logical_list, lineno) -> int\n\n"
     "Index of the logical line covering lineno, else of the next one, else the list's length."},
    {"FindIndexOfLogical", Cast(FindIndexOfLogicalScript), METH_VARARGS | METH_KEYWORDS,
     "FindIndexOfLogical(logical_list, logical) -> int\n\nIndex of the object logical in logical_list, or -1."},
    {nullptr, nullptr, 0, nullptr}};

// The token-type function of the logical-line parser module's table.
int BindStanzaTable() {
  const PyRef stanza = PyRef::Steal(PyImport_ImportModule("parsetools.stanza"));
  if (!stanza) return -1;
  const PyRef capsule = PyRef::Steal(PyObject_CallMethod(stanza.get(), "GetDirectStanzaFunctionTable", nullptr));
  if (!capsule) return -1;
  void* const* const table = static_cast<void* const*>(PyCapsule_GetPointer(capsule.get(), "kStanzaFunctionTable"));
  if (!table) return -1;
  gStanzaTokenType = reinterpret_cast<StanzaTokenTypeFn>(table[13]);
  if (!gStanzaTokenType) {
    PyErr_SetString(PyExc_ImportError, "kStanzaFunctionTable has no token-type function");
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

int AddExports(PyObject* module) {
  using vorn::binding::ExportConstant;
  using vorn::binding::ExportFunction;
  if (ExportFunction(module, "GetTokenType", GetTokenType, api::kGetTokenTypeType) < 0 ||
      ExportFunction(module, "Tokenize", Tokenize, api::kTokenizeType) < 0 ||
      ExportFunction(module, "GetTokenEnd", GetTokenEnd, api::kGetTokenEndType) < 0 ||
      ExportFunction(module, "GetTokenEndUtf8PtrAndLen", GetTokenEndUtf8PtrAndLen,
                     api::kGetTokenEndUtf8PtrAndLenType) < 0 ||
      ExportFunction(module, "_FindStringEndNonNested", FindStringEndNonNested, api::kFindStringEndNonNestedType) <
          0 ||
      ExportFunction(module, "JoinSortedInfoBytes", JoinSortedInfoBytes, api::kJoinSortedInfoBytesType) < 0) {
    return -1;
  }
  return ExportConstant(module, "__TimeFunc", &gTimeFunc, api::kTimeFuncType);
}

int ExecQuickpath(PyObject* module) {
  // The inline helpers of the public header reach this module's own entries.
  api::TimeFunc = &gTimeFunc;
  api::FindStringEndNonNested = FindStringEndNonNested;
  Py_INCREF(Py_None);
  vorn::SetRef(gTimeFunc, Py_None);

  if (textkit_api::Bind() < 0) return -1;
  const PyRef time = PyRef::Steal(PyImport_ImportModule("time"));
  if (!time || !PyRef::Steal(PyImport_ImportModule("traceback"))) return -1;
  if (BindStanzaTable() < 0 || AddTokenIds(module) < 0) return -1;

  if (ReadyBytesTokenizer() < 0 || vorn::AddType(module, &BytesTokenizerType, "CBytesTokenizer") < 0) return -1;
  if (ReadyLogger() < 0 || vorn::AddType(module, &LoggerType, "CLogger") < 0) return -1;
  if (AddExports(module) < 0) return -1;

  PyObject* const clock = PyObject_GetAttrString(time.get(), "time");
  if (!clock) return -1;
  vorn::SetRef(gTimeFunc, clock);
  return 0;
}

vorn::ModuleInfo gInfo{"zorezive._quickpath", "_quickpath", ExecQuickpath};

}  // namespace
}  // namespace zorezive::_quickpath

PyMODINIT_FUNC PyInit__quickpath() {
  return vorn::DefineModule<zorezive::_quickpath::gInfo>(
      "Token functions over the byte tokenizer, the byte-tokenizer cursor, the sorted info-bytes merge, time "
      "budgets, the logger and searches of logical-line lists.",
      zorezive::_quickpath::kMethods);
}
