// The general pasteboard: text plus typed byte payloads.
//
// This platform has no pasteboard shared between programs, so the module
// keeps one for the whole process. Declaring types empties it; the text type
// comes first and the payloads follow in the order they were declared. Text
// and type names are stored by their length, a NUL character included.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/args.h"
#include "common/methods.h"
#include "common/pyref.h"
#include "vornutils/hostbits/hostbits.h"

namespace vornutils::hostbits {

using vorn::PyRef;

namespace {

constexpr std::string_view kTextType = "public.utf8-plain-text";

// Types in declaration order, each with its data. Read and changed only with
// the interpreter lock held and never across a call into Python code, which
// may itself write the pasteboard.
class Pasteboard {
 public:
  void Clear() { items_.clear(); }

  // Stores data under a type: in its place when declared, else at the end.
  void Set(std::string_view type, std::string_view data) {
    for (auto& [name, value] : items_) {
      if (name == type) {
        value = data;
        return;
      }
    }
    items_.emplace_back(type, data);
  }

  const std::string* Find(std::string_view type) const {
    for (const auto& [name, value] : items_) {
      if (name == type) return &value;
    }
    return nullptr;
  }

  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

Pasteboard& General() {
  static Pasteboard board;
  return board;
}

// The UTF-8 of a str, or the bytes of a bytes object when they are UTF-8;
// any other type is a TypeError naming `what` (the text or a type).
bool Utf8Of(PyObject* obj, const char* what, std::string& out) {
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* const utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!utf8) return false;
    out.assign(utf8, static_cast<size_t>(size));
    return true;
  }
  if (PyBytes_Check(obj)) {
    const char* const data = PyBytes_AS_STRING(obj);
    const Py_ssize_t size = PyBytes_GET_SIZE(obj);
    if (!PyRef::Steal(PyUnicode_DecodeUTF8(data, size, "strict"))) return false;
    out.assign(data, static_cast<size_t>(size));
    return true;
  }
  PyErr_Format(PyExc_TypeError, "a pasteboard %s must be str or bytes, not %.200s", what, Py_TYPE(obj)->tp_name);
  return false;
}

PyObject* BytesOf(const std::string& data) {
  return PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()));
}

// The payloads to write: each entry of a dict whose value is bytes, its key
// converted. Anything but a dict means none.
bool CollectPayloads(PyObject* typed_data, std::vector<std::pair<std::string, std::string>>& payloads) {
  if (!PyDict_Check(typed_data)) return true;
  Py_ssize_t pos = 0;
  PyObject *key, *value;  // borrowed; nothing below runs Python code
  while (PyDict_Next(typed_data, &pos, &key, &value)) {
    if (!PyBytes_Check(value)) continue;
    std::string type;
    if (!Utf8Of(key, "type", type)) return false;
    payloads.emplace_back(std::move(type), std::string(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value)));
  }
  return true;
}

// The text, or None when there is none (or it is not UTF-8: a payload
// declared under the text type replaces it).
PyObject* TextOrNone() {
  const std::string* const text = General().Find(kTextType);
  if (!text) Py_RETURN_NONE;
  PyObject* const str = PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), "strict");
  if (str || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return str;
  PyErr_Clear();
  Py_RETURN_NONE;
}

// Replaces the value of each key of the dict whose type is on the pasteboard
// by its data. Replacing a value may run Python code, so each key is looked
// up afresh.
bool FillPayloads(PyObject* typed_data) {
  const PyRef keys = PyRef::Steal(PyDict_Keys(typed_data));
  if (!keys) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* const key = PyList_GET_ITEM(keys.get(), i);  // the keys list holds it
    std::string type;
    if (!Utf8Of(key, "type", type)) return false;
    const std::string* const data = General().Find(type);
    if (!data) continue;
    const PyRef bytes = PyRef::Steal(BytesOf(*data));
    if (!bytes || PyDict_SetItem(typed_data, key, bytes.get()) < 0) return false;
  }
  return true;
}

// ---- script-visible functions ----

constexpr vorn::Params kWriteParams{"WriteGeneralPasteboard", {"text", "typed_data"}};
constexpr vorn::Params kReadParams{"ReadGeneralPasteboard", {"typed_data"}};

PyObject* WriteGeneralPasteboard(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[2] = {};  // (filled by the unpacking; set here for the compiler's sake)
  if (!kWriteParams.UnpackPositional(args, nargs, arg)) return nullptr;
  PyObject* const text = arg[0];
  PyObject* const typed_data = arg[1];
  std::string utf8;
  std::vector<std::pair<std::string, std::string>> payloads;
  // Everything is converted before the pasteboard is emptied: a bad key or
  // text leaves it as it was.
  if (!Utf8Of(text, "text", utf8) || !CollectPayloads(typed_data, payloads)) return nullptr;
  Pasteboard& board = General();
  board.Clear();
  board.Set(kTextType, utf8);
  for (const auto& [type, data] : payloads) board.Set(type, data);
  Py_RETURN_TRUE;
}

PyObject* ReadGeneralPasteboard(PyObject*, PyObject* typed_data) {
  PyRef text = PyRef::Steal(TextOrNone());
  if (!text) return nullptr;
  if (PyDict_Check(typed_data) && !FillPayloads(typed_data)) return nullptr;
  return text.release();
}

PyObject* GetGeneralPasteboardTypes(PyObject*, PyObject*) {
  std::vector<std::string> names;
  for (const auto& item : General().items()) names.push_back(item.first);
  PyRef types = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!types) return nullptr;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    PyObject* const str = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "strict");
    if (!str) return nullptr;
    PyList_SET_ITEM(types.get(), static_cast<Py_ssize_t>(i), str);
  }
  return types.release();
}

}  // namespace

PyMethodDef kPasteboardRows[] = {
    vorn::Method<&WriteGeneralPasteboard>(kWriteParams,
                                          "Empty the pasteboard and store text (str or UTF-8 bytes) and each\n"
                                          "bytes value of the dict typed_data under its key's type."),
    vorn::MethodO<&ReadGeneralPasteboard>(kReadParams,
                                          "The pasteboard's text. Each key of the dict typed_data whose type is\n"
                                          "on the pasteboard gets that type's bytes as its value."),
    vorn::MethodNoArgs<&GetGeneralPasteboardTypes>("GetGeneralPasteboardTypes",
                                                   "The pasteboard's type names, in order."),
    vorn::kMethodsEnd};

}  // namespace vornutils::hostbits
