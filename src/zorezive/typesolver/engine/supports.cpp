// The engine's supports, made in the order the engine builds them: the
// typing support (typing.cpp), the special-cased types dispatcher with its
// supports (specialcased.cpp), and the callable support with its match
// record (matchdata.cpp, callablesupport.cpp).
#include "zorezive/typesolver/special/specialcased.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

int AddSupportClasses(PyObject* module) {
  if (AddTypingSupportClass(module) < 0) return -1;
  if (AddSpecialCasedClasses(module) < 0) return -1;
  if (AddMatchDataClass(module) < 0) return -1;
  return AddCallableSupportClass(module);
}

}  // namespace zorezive::typesolver
