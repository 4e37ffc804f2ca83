#include "debug/tracer/xpy_rows.h"

#include <deque>
#include <string>
#include <vector>

namespace xpy_rows {

namespace {

// Docs live as long as the process: the module's rows point into them.
// (Rows are made while the module's file is loaded.)
std::deque<std::string>& KeptDocs() {
  static auto* const docs = new std::deque<std::string>();
  return *docs;
}

}  // namespace

const char* SignatureDoc(const char* name, const char* const* names, std::size_t count, bool positional,
                         const char* summary) {
  std::string doc(name);
  doc += "($module";
  bool slash_written = !positional;
  for (std::size_t i = 0; i < count; ++i) {
    if (!slash_written && names[i][0] == '*') {
      doc += ", /";
      slash_written = true;
    }
    doc += ", ";
    doc += names[i];
  }
  if (!slash_written) doc += ", /";
  doc += ")\n--\n\n";
  if (summary != nullptr) doc += summary;
  return KeptDocs().emplace_back(std::move(doc)).c_str();
}

}  // namespace xpy_rows

XPyMethodDef* XJoinRows(std::initializer_list<const XPyMethodDef*> areas) {
  auto* const rows = new std::vector<XPyMethodDef>();  // read by the interpreter until the process ends
  for (const XPyMethodDef* area : areas) {
    for (const XPyMethodDef* row = area; row->ml_name != nullptr; ++row) rows->push_back(*row);
  }
  rows->push_back(kXMethodsEnd);
  return rows->data();
}
