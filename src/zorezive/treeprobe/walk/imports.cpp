// The node walker's visits of import statements. For every name a plain or
// from-import binds they record that it is defined, what module or module
// member it is bound to and, under "as", that it is an alias. Nothing of the
// statement is visited, so an import line carries exactly these pairs.
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/treeprobe/walk/statements.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
using namespace statements;
namespace nf = namefacts_api;

namespace {

// Whether obj is a CAsName (a record, not a node class).
bool IsAsName(PyObject* obj) {
  PyObject* const cls = PyDict_GetItemString(gState->module_dict.get(), "CAsName");  // borrowed
  return cls && PyType_Check(cls) && PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(cls));
}

// One CAsName of an import list: the imported name and the alias, as UTF-8
// bytes (the alias None when there is none).
struct ImportedName {
  PyRef module_name;
  PyRef as_name;

  bool Read(PyObject* item) {
    if (!IsAsName(item)) {
      PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to CAsName", Py_TYPE(item)->tp_name);
      return false;
    }
    const CAsName* const record = vorn::As<const CAsName>(item);
    module_name = PyRef::Steal(Utf8Bytes(record->module_name, "module_name"));
    as_name = record->as_name == Py_None ? PyRef::Borrow(Py_None) : PyRef::Steal(Utf8Bytes(record->as_name, "as_name"));
    return module_name && as_name;
  }
  bool HasAlias() const { return as_name.get() != Py_None; }
  // The name the statement binds: the alias, else the imported name.
  PyObject* Bound() const { return HasAlias() ? as_name.get() : module_name.get(); }
};

// The CAsName records of an import statement, as a sequence.
PyRef AsNameList(PyObject* node) {
  const PyRef names = PyRef::Steal(PyObject_CallMethod(node, "GetAsNameList", nullptr));
  return names ? PyRef::Steal(PySequence_Fast(names.get(), "GetAsNameList must give a sequence")) : PyRef();
}

int AddImportAsName(CNodeWalker* self, PyObject* bound) {
  const PyRef info = PyRef::Steal(ConcatBytes({*nf::kImportAsNamePrefix, bound}));
  return info ? self->ops->_AddTypeEquiv(self, bound, info.get()) : -1;
}

// The pairs of one name: defined, bound to `info`, and an alias when it is.
int AddImportedName(CNodeWalker* self, const ImportedName& name, PyObject* bound, PyObject* info) {
  if (self->ops->_AddNameDefined(self, bound) < 0 || self->ops->_AddTypeEquiv(self, bound, info) < 0) return -1;
  return name.HasAlias() ? AddImportAsName(self, bound) : 0;
}

}  // namespace

int VisitImportNames(CNodeWalker* self, PyObject* node) {
  const PyRef names = AsNameList(node);
  if (!names) return -1;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(names.get()); ++i) {
    ImportedName name;
    if (!name.Read(PySequence_Fast_GET_ITEM(names.get(), i))) return -1;
    // "import a.b.c" binds only the package a; "import a.b.c as d" binds d
    // to the whole dotted module.
    const std::string_view bound_text = BytesView(name.Bound());
    const size_t dot = bound_text.find('.');
    const bool dotted = dot != std::string_view::npos;
    const PyRef bound =
        dotted ? PyRef::Steal(PyBytes_FromStringAndSize(bound_text.data(), dot)) : PyRef::Borrow(name.Bound());
    if (!bound) return -1;
    PyObject* const module = dotted ? bound.get() : name.module_name.get();
    const PyRef info = PyRef::Steal(ConcatBytes({*nf::kImportPrefix, module}));
    if (!info || AddImportedName(self, name, bound.get(), info.get()) < 0) return -1;
  }
  return 0;
}

int VisitFromImport(CNodeWalker* self, PyObject* node) {
  const PyRef from_text = PyRef::Steal(PyObject_CallMethod(node, "GetFromString", nullptr));
  const PyRef module = from_text ? PyRef::Steal(Utf8Bytes(from_text.get(), "GetFromString()")) : PyRef();
  const PyRef star = module ? PyRef::Steal(PyObject_CallMethod(node, "GetImportStar", nullptr)) : PyRef();
  const int is_star = star ? PyObject_IsTrue(star.get()) : -1;
  if (is_star < 0) return -1;
  PyObject* const prefix = *nf::kFromImportPrefix;
  if (is_star) {
    // Every public name of the module; no name is defined by itself.
    PyObject* const all = BytesOf("*");
    const PyRef info = all ? PyRef::Steal(ConcatBytes({prefix, module.get(), BytesOf(" *")})) : PyRef();
    return info ? self->ops->_AddTypeEquiv(self, all, info.get()) : -1;
  }
  const PyRef names = AsNameList(node);
  if (!names) return -1;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(names.get()); ++i) {
    ImportedName name;
    if (!name.Read(PySequence_Fast_GET_ITEM(names.get(), i))) return -1;
    // The member's own name, also when it is bound under an alias.
    const PyRef info = PyRef::Steal(ConcatBytes({prefix, module.get(), BytesOf(" "), name.module_name.get()}));
    if (!info || AddImportedName(self, name, name.Bound(), info.get()) < 0) return -1;
  }
  return 0;
}

}  // namespace zorezive::treeprobe
