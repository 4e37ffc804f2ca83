#include "common/methods.h"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::detail {

namespace {

// Docs live as long as the process: method rows and types point into them
// until the interpreter is gone. (Rows are made while a module's file is
// loaded, under the import lock.)
std::deque<std::string>& KeptDocs() {
  static auto* const docs = new std::deque<std::string>();
  return *docs;
}

// "name" or "name=default" as the signature shows it: an optional parameter
// without a default of its own shows "=None".
void AppendParam(std::string& out, std::string_view name, bool optional) {
  out += name;
  if (optional && name.find('=') == std::string_view::npos && name.front() != '*') out += "=None";
}

}  // namespace

void RefuseBeforeInit(const RowParams& params, Py_ssize_t nargs, PyObject* keys, const char* cls) {
  if (params.names) {
    // As the row's unpacker would: too many, an unknown or repeated keyword,
    // then a required parameter missing.
    const bool star = EndsWithStarArgs(params.names, params.count);
    const auto count = static_cast<Py_ssize_t>(params.count);
    if (!star && nargs > count) {
      RaiseArgCount(params.fname, nargs, params.required, count);
      return;
    }
    std::vector<bool> given(params.count, false);
    for (Py_ssize_t i = 0; i < nargs && i < count; ++i) given[i] = true;
    const auto place = [&](PyObject* key) {
      const Py_ssize_t i = FindParam(key, params.names, params.count);
      if (i < 0) return RaiseUnexpectedKeyword(params.fname, key);
      if (given[i]) return RaiseDuplicateKeyword(params.fname, key);
      given[i] = true;
      return true;
    };
    if (keys && PyTuple_Check(keys)) {
      for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(keys); ++k) {
        if (!place(PyTuple_GET_ITEM(keys, k))) return;
      }
    } else if (keys && PyDict_Check(keys)) {
      Py_ssize_t pos = 0;
      PyObject *key, *value;
      while (PyDict_Next(keys, &pos, &key, &value)) {
        if (!place(key)) return;
      }
    }
    for (Py_ssize_t i = nargs; i < params.required && i < count; ++i) {
      if (!given[i]) {
        RaiseArgCount(params.fname, nargs, params.required, star ? PY_SSIZE_T_MAX : count);
        return;
      }
    }
  }
  PyErr_Format(PyExc_RuntimeError, "%s.__init__ was not called", cls);
}

const char* SignatureDoc(const char* name, const char* self, const char* const* names, std::size_t count,
                         Py_ssize_t required, bool positional, const char* summary) {
  std::string doc(name);
  doc += '(';
  bool first = true;
  auto separate = [&] {
    if (!first) doc += ", ";
    first = false;
  };
  if (self) {
    separate();
    doc += self;
  }
  const bool star = EndsWithStarArgs(names, count);
  const std::size_t named = star ? count - 1 : count;
  for (std::size_t i = 0; i < named; ++i) {
    separate();
    AppendParam(doc, names[i], static_cast<Py_ssize_t>(i) >= required);
  }
  if (positional && !first) {
    separate();
    doc += '/';
  }
  if (star) {
    separate();
    doc += names[count - 1];
  }
  doc += ")\n--\n\n";
  if (summary) doc += summary;
  return KeptDocs().emplace_back(std::move(doc)).c_str();
}

const char* MangledName(const char* cls, const char* name) {
  const std::string_view owner(cls);
  std::string mangled("_");
  if (const std::size_t start = owner.find_first_not_of('_'); start != std::string_view::npos) {
    mangled += owner.substr(start);
  }
  mangled += name;
  return KeptDocs().emplace_back(std::move(mangled)).c_str();
}

}  // namespace vorn::detail
