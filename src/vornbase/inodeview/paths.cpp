// Path conversions between the script's str or bytes and the file system's
// bytes, and the hidden rule.
#include "vornbase/inodeview/inodeview.h"

namespace vornbase::inodeview {

using vorn::PyRef;

namespace {

// Writes the pending decoding error, then "Input string is: " and the repr of
// `path`, to sys.stderr when there is one. Leaves no error set: the report
// must not stop the listing or the poll that made it.
void ReportUndecodable(PyObject* path) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  const PyRef error = PyRef::Steal(value);
  Py_XDECREF(type);
  Py_XDECREF(traceback);

  PyObject* const stderr_file = PySys_GetObject("stderr");  // borrowed
  if (!stderr_file || stderr_file == Py_None) return;
  const char* const name = error ? Py_TYPE(error.get())->tp_name : "UnicodeDecodeError";
  if (PyFile_WriteString(name, stderr_file) < 0 || PyFile_WriteString(": ", stderr_file) < 0 ||
      (error && PyFile_WriteObject(error.get(), stderr_file, Py_PRINT_RAW) < 0) ||
      PyFile_WriteString("\nInput string is: ", stderr_file) < 0 ||
      PyFile_WriteObject(path, stderr_file, 0) < 0 || PyFile_WriteString("\n", stderr_file) < 0) {
    PyErr_Clear();
  }
}

}  // namespace

PyRef TextOfBytesPath(PyObject* path) {
  const std::string_view bytes = BytesView(path);
  const auto size = static_cast<Py_ssize_t>(bytes.size());
  PyRef text = PyRef::Steal(PyUnicode_DecodeUTF8(bytes.data(), size, "strict"));
  if (text || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return text;
  ReportUndecodable(path);
  return PyRef::Steal(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), size));
}

PyRef FileSystemPath(PyObject* path) {
  if (PyUnicode_Check(path)) return PyRef::Steal(PyUnicode_EncodeFSDefault(path));
  const PyRef text = TextOfBytesPath(path);
  return text ? PyRef::Steal(PyUnicode_EncodeFSDefault(text.get())) : PyRef();
}

bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool IsHiddenPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view name = path.substr(slash + 1);
  return !name.empty() && name[0] == '.' && (name.size() == 1 || name[1] != '.');
}

}  // namespace vornbase::inodeview
