// zorezive.clausewalk: complete statements read through a line-reading function.
#include "common/module.h"
#include "zorezive/clausewalk/clausewalk.h"

namespace zorezive::clausewalk {
namespace {

constexpr char kDoc[] =
    "Complete Python statements read one at a time through a line-reading function, and their indentation.";

int ExecClausewalk(PyObject* module) {
  if (BindLexfeed() < 0) return -1;
  if (SetUpStatementType(module) < 0) return -1;
  return SetUpReaderType(module);
}

PyMethodDef kMethods[] = {
    {"_CalcStmtIndentLevel", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CalcStmtIndentLevel)),
     METH_VARARGS | METH_KEYWORDS,
     "_CalcStmtIndentLevel(stmt, tab_size=8)\n--\n\nSets stmt.fIndentLevel from the leading spaces and tabs of "
     "stmt.fUtf8."},
    {nullptr, nullptr, 0, nullptr}};

vorn::ModuleInfo gInfo{"zorezive.clausewalk", "clausewalk", ExecClausewalk};

}  // namespace
}  // namespace zorezive::clausewalk

PyMODINIT_FUNC PyInit_clausewalk() {
  return vorn::DefineModule<zorezive::clausewalk::gInfo>(zorezive::clausewalk::kDoc, zorezive::clausewalk::kMethods);
}
