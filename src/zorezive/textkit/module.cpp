// zorezive.textkit: conversions between str and UTF-8 bytes, UTF-8 measures
// and text positions. Module init, method table and docstrings.
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/textkit/textkit.h"

namespace zorezive::textkit {

vorn::ModuleState<State> gState;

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

PyMethodDef kMethods[] = {vorn::Method<&PyAsUtf8>("AsUtf8", kAsUtf8Doc),
                          vorn::Method<&PyAsUnicode>("AsUnicode", kAsUnicodeDoc),
                          vorn::Method<&PyAsStr>("AsStr", kAsStrDoc),
                          vorn::Method<&PyUtf8Len>("Utf8Len", kUtf8LenDoc),
                          vorn::Method<&PyCharLen>("CharLen", kCharLenDoc),
                          vorn::MethodO<&PyIsUtf8LeadByte>("IsUtf8LeadByte", kIsUtf8LeadByteDoc),
                          vorn::Method<&PyCharOffsetForUtf8Offset>("CharOffsetForUtf8Offset", kCharOffsetDoc),
                          vorn::MethodO<&PyBytesForInteger>("BytesForInteger", kBytesForIntegerDoc),
                          vorn::Method<&PyGetOneByteForPythonCode>("_GetOneByteForPythonCode", kGetOneByteDoc),
                          vorn::Method<&PyTextPosInfo>("TextPosInfo", kTextPosInfoDoc),
                          vorn::Method<&PyOrdAt>("OrdAt", kOrdAtDoc),
                          vorn::MethodO<&PyGetUtf8Ptr>("GetUtf8Ptr", kGetUtf8PtrDoc),
                          vorn::kMethodsEnd};

int ExecTextkit(PyObject* module) {
  if (AddTextPosInfoClass(module) < 0 || !VORN_EXPORT_ENTRIES(module, ZOREZIVE_TEXTKIT_ENTRIES)) return -1;
  // GetOneByte is the very function object of _GetOneByteForPythonCode.
  PyObject* const get_one_byte = PyObject_GetAttrString(module, "_GetOneByteForPythonCode");
  return vorn::AddObject(module, "GetOneByte", get_one_byte);
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "textkit", .exec = ExecTextkit, .state = &gState};

}  // namespace

}  // namespace zorezive::textkit

PyMODINIT_FUNC PyInit_textkit() {
  return vorn::DefineModule<zorezive::textkit::gInfo>(zorezive::textkit::kModuleDoc, zorezive::textkit::kMethods);
}
