// What treeprobe binds of the other analysis modules when it is imported,
// and the script-level modules its code reads as module attributes.
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

// Classes of namefacts that treeprobe binds by name with the layout check
// come with namefacts_api::Bind(): CSingleResolvedInfo, CLocationCache and
// CInfoBytesBuilder (each with its table), CFullyScopedName, CDefInfo and
// CArgTextInfo.

int BindOtherModules() {
  // zorezive.sprout is bound earlier, before the analyzer class derives from
  // its NodeConverter. The constants and functions come with each Bind().
  const bool bound = textkit_api::Bind() == 0 && _quickpath_api::Bind() == 0 && stanza_api::Bind() == 0 &&
                     vornbase::destroyable_api::Bind() == 0 && namefacts_api::Bind() == 0;
  return bound ? 0 : -1;
}

int ImportScriptModules(PyObject* module) {
  // (module to import, attribute it is bound to), in the module's order.
  static const char* const kImports[][2] = {
      {"keyword", "keyword"},
      {"re", "re"},
      {"sys", "sys"},
      {"token", "token"},
      {"os.path", nullptr},  // "import os.path" binds os
      {"os", "os"},
      {"time", "time"},
      {"lib2to3.pgen2.pgen", "pgen"},
      {"zorezive._quickpath", "_quickpath"},
      {"zorezive.textkit", "textkit"},
      {"config", "config"},
      {"zorezive.stanza", "stanza"},
      {"zorezive.namefacts", "namefacts"},
      {"zorezive.logicalinspect", "logicalinspect"},
      {"vornutils.reflect", "reflect"},
      {"zorezive.sprout", "sprout"},
      {"zorezive.utils", "utils"},
  };
  for (const auto& [name, attribute] : kImports) {
    PyRef imported = vorn::Import(name);
    if (!imported) return -1;
    if (attribute && vorn::AddObject(module, attribute, imported.release()) < 0) return -1;
  }
  return 0;
}

}  // namespace zorezive::treeprobe
