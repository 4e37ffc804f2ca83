// Importers that declare the exporter's entries with their own lists, as a
// module built against an older or newer header would: `ok` matches the
// exporter, `extra` names one entry more, `othertype` gives Add another type.
#include <string_view>

#include "common/binding.h"
#include "common/module.h"
#include "exporter_api.h"

namespace ok_api {
#define VORNTEST_OK_ENTRIES(X)                                   \
  X(Function, Add, "Add", long(long, long), "long (long, long)") \
  X(Function, Negate, "Negate", long(long), "long (long)")
VORN_DECLARE_ENTRIES(VORNTEST_OK_ENTRIES)
inline bool Bind(vorn::binding::Importer& importer) { return VORN_BIND_ENTRIES(importer, VORNTEST_OK_ENTRIES); }
}  // namespace ok_api

namespace extra_api {
#define VORNTEST_EXTRA_ENTRIES(X)                                \
  X(Function, Add, "Add", long(long, long), "long (long, long)") \
  X(Function, Subtract, "Subtract", long(long, long), "long (long, long)")
VORN_DECLARE_ENTRIES(VORNTEST_EXTRA_ENTRIES)
inline bool Bind(vorn::binding::Importer& importer) { return VORN_BIND_ENTRIES(importer, VORNTEST_EXTRA_ENTRIES); }
}  // namespace extra_api

namespace othertype_api {
#define VORNTEST_OTHERTYPE_ENTRIES(X) X(Function, Add, "Add", int(int, int), "int (int, int)")
VORN_DECLARE_ENTRIES(VORNTEST_OTHERTYPE_ENTRIES)
inline bool Bind(vorn::binding::Importer& importer) { return VORN_BIND_ENTRIES(importer, VORNTEST_OTHERTYPE_ENTRIES); }
}  // namespace othertype_api

namespace {

// Which list this build of the importer binds: its module name says it.
constexpr std::string_view kWhich = VORNTEST_LIST;

// Binds the list at import, as a module's set-up does; keeps Add(20, 22).
long gAnswer = 0;

int ExecListImporter(PyObject*) {
  vorn::binding::Importer importer(exporter_api::kModuleName);
  if constexpr (kWhich == "ok") {
    if (!ok_api::Bind(importer)) return -1;
    gAnswer = ok_api::Add(20, 22) + ok_api::Negate(0);
  } else if constexpr (kWhich == "extra") {
    if (!extra_api::Bind(importer)) return -1;
    gAnswer = extra_api::Add(20, 22);
  } else {
    if (!othertype_api::Bind(importer)) return -1;
    gAnswer = othertype_api::Add(20, 22);
  }
  return 0;
}

PyObject* Answer(PyObject*, PyObject*) { return PyLong_FromLong(gAnswer); }

PyMethodDef kMethods[] = {{"answer", Answer, METH_NOARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.import_" VORNTEST_LIST, .short_name = "import_" VORNTEST_LIST,
                       .exec = ExecListImporter};

}  // namespace

PyMODINIT_FUNC VORNTEST_INIT() {
  return vorn::DefineModule<gInfo>("Entry-list importer.", kMethods);
}
