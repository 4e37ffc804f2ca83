// zorezive.textkit: conversions between str and UTF-8 bytes, UTF-8 measures
// and text positions. Module init, method table and docstrings.
#include <type_traits>

#include "common/binding.h"
#include "common/module.h"
#include "zorezive/textkit/textkit.h"

namespace zorezive::textkit {

namespace {

namespace api = textkit_api;

PyDoc_STRVAR(kModuleDoc, "Conversions between str and UTF-8 bytes, UTF-8 measures and text positions.");

PyDoc_STRVAR(kAsUtf8Doc,
             "AsUtf8(s, start=0, end=<end>) -> bytes or None\n\n"
             "The slice of s (str or bytes) as UTF-8 bytes; None for None.");
PyDoc_STRVAR(kAsUnicodeDoc,
             "AsUnicode(s, start=0, end=<end>) -> str or None\n\n"
             "The slice of s as a str, decoding bytes as UTF-8 with replacement;\n"
             "None for anything that is not text.");
PyDoc_STRVAR(kAsStrDoc,
             "AsStr(s, start=0, end=<end>) -> str or None\n\n"
             "The slice of s (str or bytes) as a str; None for None.");
PyDoc_STRVAR(kUtf8LenDoc, "Utf8Len(s, start=0, end=<end>) -> length in bytes of the slice's UTF-8 form.");
PyDoc_STRVAR(kCharLenDoc, "CharLen(s, start=0, end=<end>) -> number of characters in the slice.");
PyDoc_STRVAR(kIsUtf8LeadByteDoc,
             "IsUtf8LeadByte(c) -> bool\n\n"
             "Whether the byte c (as a signed char) begins a UTF-8 character.");
PyDoc_STRVAR(kCharOffsetDoc,
             "CharOffsetForUtf8Offset(s, offset) -> int\n\n"
             "Number of characters that begin within the first offset bytes of s's UTF-8 form.");
PyDoc_STRVAR(kBytesForIntegerDoc, "BytesForInteger(i) -> the decimal digits of i as bytes.");
PyDoc_STRVAR(kGetOneByteDoc,
             "_GetOneByteForPythonCode(s, i) -> s[i:i + 1]\n\n"
             "A negative i has the length added once.");
PyDoc_STRVAR(kTextPosInfoDoc,
             "TextPosInfo(lineno=0, char_col=0, utf8_col=0) -> new _CTextPosInfo");
PyDoc_STRVAR(kOrdAtDoc, "OrdAt(s, i) -> ordinal of the byte or character of s at i.");
PyDoc_STRVAR(kGetUtf8PtrDoc, "GetUtf8Ptr(s) -> the UTF-8 bytes of s up to the first zero byte.");

template <class F>
PyCFunction Keywords(F* fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

PyMethodDef kMethods[] = {
    {"AsUtf8", Keywords(PyAsUtf8), METH_VARARGS | METH_KEYWORDS, kAsUtf8Doc},
    {"AsUnicode", Keywords(PyAsUnicode), METH_VARARGS | METH_KEYWORDS, kAsUnicodeDoc},
    {"AsStr", Keywords(PyAsStr), METH_VARARGS | METH_KEYWORDS, kAsStrDoc},
    {"Utf8Len", Keywords(PyUtf8Len), METH_VARARGS | METH_KEYWORDS, kUtf8LenDoc},
    {"CharLen", Keywords(PyCharLen), METH_VARARGS | METH_KEYWORDS, kCharLenDoc},
    {"IsUtf8LeadByte", PyIsUtf8LeadByte, METH_O, kIsUtf8LeadByteDoc},
    {"CharOffsetForUtf8Offset", Keywords(PyCharOffsetForUtf8Offset), METH_VARARGS | METH_KEYWORDS, kCharOffsetDoc},
    {"BytesForInteger", PyBytesForInteger, METH_O, kBytesForIntegerDoc},
    {"_GetOneByteForPythonCode", Keywords(PyGetOneByteForPythonCode), METH_VARARGS | METH_KEYWORDS, kGetOneByteDoc},
    {"TextPosInfo", Keywords(PyTextPosInfo), METH_VARARGS | METH_KEYWORDS, kTextPosInfoDoc},
    {"OrdAt", Keywords(PyOrdAt), METH_VARARGS | METH_KEYWORDS, kOrdAtDoc},
    {"GetUtf8Ptr", PyGetUtf8Ptr, METH_O, kGetUtf8PtrDoc},
    {nullptr, nullptr, 0, nullptr}};

// Exports impl under name; the header's entry pointer fixes the type, so an
// implementation that drifts from the header does not compile.
template <class F>
int ExportAs(PyObject* module, const char* name, F* const& /*entry*/, std::type_identity_t<F*> impl,
             const char* type_text) {
  return vorn::binding::ExportFunction(module, name, impl, type_text);
}

int ExportEntries(PyObject* m) {
  if (ExportAs(m, "AsUtf8", api::AsUtf8, AsUtf8, api::kAsUtf8Type) < 0 ||
      ExportAs(m, "AsUnicode", api::AsUnicode, AsUnicode, api::kAsUnicodeType) < 0 ||
      ExportAs(m, "AsStr", api::AsStr, AsStr, api::kAsStrType) < 0 ||
      ExportAs(m, "BytesForInteger", api::BytesForInteger, BytesForInteger, api::kBytesForIntegerType) < 0 ||
      ExportAs(m, "GetOneByte", api::GetOneByte, GetOneByte, api::kGetOneByteType) < 0 ||
      ExportAs(m, "Utf8Len", api::Utf8Len, Utf8Len, api::kUtf8LenType) < 0 ||
      ExportAs(m, "CharLen", api::CharLen, CharLen, api::kCharLenType) < 0 ||
      ExportAs(m, "IsUtf8LeadByte", api::IsUtf8LeadByte, IsUtf8LeadByte, api::kIsUtf8LeadByteType) < 0 ||
      ExportAs(m, "_CountCharsInUtf8Ptr", api::CountCharsInUtf8Ptr, CountCharsInUtf8Ptr,
               api::kCountCharsInUtf8PtrType) < 0 ||
      ExportAs(m, "CharOffsetForUtf8Offset", api::CharOffsetForUtf8Offset, CharOffsetForUtf8Offset,
               api::kCharOffsetForUtf8OffsetType) < 0 ||
      ExportAs(m, "TextPosInfo", api::TextPosInfo, TextPosInfo, api::kTextPosInfoType) < 0) {
    return -1;
  }
  return 0;
}

int ExecTextkit(PyObject* module) {
  if (AddTextPosInfoClass(module) < 0 || ExportEntries(module) < 0) return -1;
  // GetOneByte is the very function object of _GetOneByteForPythonCode.
  PyObject* const get_one_byte = PyObject_GetAttrString(module, "_GetOneByteForPythonCode");
  return vorn::AddObject(module, "GetOneByte", get_one_byte);
}

vorn::ModuleInfo gInfo{api::kModuleName, "textkit", ExecTextkit};

}  // namespace

}  // namespace zorezive::textkit

PyMODINIT_FUNC PyInit_textkit() {
  return vorn::DefineModule<zorezive::textkit::gInfo>(zorezive::textkit::kModuleDoc, zorezive::textkit::kMethods);
}
