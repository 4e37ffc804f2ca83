// What a class statement says about its bases: the base expressions as
// text, and the class's type variables in the order that subscripts of the
// class bind them (first appearance among the subscripts of its bases).
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typing/classtree.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver::classtree {

namespace {

// The bases text of a class record, stripped ("" when it has none).
PyRef BasesText(PyObject* single) {
  const PyRef unpacked = PyRef::Steal(nf::UnpackClassInfo(AsSingle(single)->ibytes));
  if (!unpacked) return PyRef();
  const Py_ssize_t n = PySequence_Size(unpacked.get());
  if (n < 0) return PyRef();
  // The bases are read from the last item of the unpacked record. An empty record gives None here,
  // which ends as "" below, so a null result from this function always means a failure.
  const PyRef text = n > 0 ? PyRef::Steal(PySequence_GetItem(unpacked.get(), n - 1)) : PyRef::Borrow(Py_None);
  if (!text) return PyRef();
  if (PyBytes_Check(text.get())) {
    // With surrogateescape, bytes that are not valid UTF-8 become lone surrogates and don't make
    // the decoding fail.
    const PyRef decoded = PyRef::Steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(text.get()), PyBytes_GET_SIZE(text.get()),
                                                            "surrogateescape"));
    return decoded ? PyRef::Steal(PyObject_CallMethod(decoded.get(), "strip", nullptr)) : PyRef();
  }
  if (!PyUnicode_Check(text.get())) return vorn::Interned("");
  return PyRef::Steal(PyObject_CallMethod(text.get(), "strip", nullptr));
}

}  // namespace

// Gives a new list of the base expressions in source order. A record that is not a class and a
// class without bases both give an empty list; null means an error.
PyObject* GetBaseNameList(Typing* self, PyObject* leaf_cls, PyObject* ctx) {
  if (!CheckArg(leaf_cls, nf::SingleResolvedInfoClass, "leaf_cls")) return nullptr;
  PyRef names = PyRef::Steal(PyList_New(0));
  if (!names) return nullptr;
  Single* const r = AsSingle(leaf_cls);
  const int is_class = r->ops->IsClass(r);
  if (is_class <= 0) return is_class < 0 ? nullptr : names.release();
  PyRef text = BasesText(leaf_cls);
  if (!text) return nullptr;
  if (PyUnicode_GET_LENGTH(text.get()) == 0) {
    // A record without a base list borrows the primary definition's.
    const PyRef defined = DefinedName(leaf_cls);
    // Each step here runs only if the one before it succeeded, so the single test of all below
    // catches a failure in any of them.
    const PyRef kind =
        defined ? PyRef::Steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(nf::kClassKind), 1)) : PyRef();
    const PyRef all = kind ? PyRef::Steal(self->ops()->_FindAllClsOrDefSingles(self, Obj(r->loc), defined.get(),
                                                                                kind.get(), ctx))
                           : PyRef();
    if (!all) return nullptr;
    // Only the first definition found is consulted. When there is none, text stays empty and the
    // class counts as having no bases.
    if (PyList_Check(all.get()) && PyList_GET_SIZE(all.get()) > 0 && IsSingle(PyList_GET_ITEM(all.get(), 0))) {
      text = BasesText(PyList_GET_ITEM(all.get(), 0));
      if (!text) return nullptr;
    }
  }
  Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
  // Drops the outer parentheses: "(A, B[T])" has length 9, so the substring from 1 to 8 is "A,
  // B[T]". A bare "()" becomes empty and gives the empty list.
  if (n >= 2 && PyUnicode_READ_CHAR(text.get(), 0) == '(' && PyUnicode_READ_CHAR(text.get(), n - 1) == ')') {
    const PyRef inner = PyRef::Steal(PyUnicode_Substring(text.get(), 1, n - 1));
    text = inner ? PyRef::Steal(PyObject_CallMethod(inner.get(), "strip", nullptr)) : PyRef();
    if (!text) return nullptr;
    // The length must be read again, since n is the end bound of the split below and the text has
    // become shorter.
    n = PyUnicode_GET_LENGTH(text.get());
  }
  if (n == 0) return names.release();
  const PyRef comma = vorn::Interned(",");
  // A non-nested split is needed because a comma inside a subscript, as in Dict[K, V], does not
  // separate two bases.
  const PyRef pieces = comma ? PyRef::Steal(nf::NonNestedSplit(text.get(), comma.get(), 0, n, 1)) : PyRef();
  if (!pieces) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
    PyObject* const piece = PyList_GET_ITEM(pieces.get(), i);
    // Empty pieces, such as one after a trailing comma, are dropped and don't count as bases.
    if (PyUnicode_Check(piece) && PyUnicode_GET_LENGTH(piece) > 0 && PyList_Append(names.get(), piece) < 0) {
      return nullptr;
    }
  }
  return names.release();
}

// Walks the bases from left to right, and the subscript pieces within each, adding a type variable
// when it is first met. With the bases Mapping[K, V] and Generic[V, T], all three being type
// variables, the result is K, V, T.
PyObject* FindOrderedTypeVars(Typing* self, PyObject* generic_best_info, PyObject* ctx) {
  if (!CheckArg(generic_best_info, nf::SingleResolvedInfoClass, "generic_best_info")) return nullptr;
  PyRef result = PyRef::Steal(PyList_New(0));
  const PyRef defined = result ? DefinedName(generic_best_info) : PyRef();
  if (!defined) return nullptr;
  if (!PyUnicode_Check(defined.get())) return result.release();
  // Base expressions are evaluated in the scope around the class statement, not in the class body,
  // so their names are looked up from the parent scope.
  const PyRef parent = PyRef::Steal(nf::ParentScopeName(defined.get()));
  const PyRef names = parent ? PyRef::Steal(self->ops()->_GetBaseNameList(self, generic_best_info, ctx)) : PyRef();
  if (!names) return nullptr;
  const PyRef comma = vorn::Interned(",");
  const PyRef dot = vorn::Interned(".");
  // Two cases share this exit: a failed interning returns null with its error, while a names
  // object that is no list gives the empty result.
  if (!comma || !dot || !PyList_Check(names.get())) return comma && dot ? result.release() : nullptr;
  PyObject* const loc = Obj(AsSingle(generic_best_info)->loc);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* const name = PyList_GET_ITEM(names.get(), i);
    if (!PyUnicode_Check(name)) continue;
    const Py_ssize_t open = PyUnicode_FindChar(name, '[', 0, PyUnicode_GET_LENGTH(name), 1);
    if (open < 0) continue;
    // Keeps the text from the bracket on: in "Generic[K, V]" the bracket is at 7, which leaves
    // "[K, V]".
    const PyRef subscript = PyRef::Steal(PyUnicode_Substring(name, open, PyUnicode_GET_LENGTH(name)));
    const PyRef pieces = subscript ? TrailerPieces(subscript.get(), 0) : PyRef();
    if (!pieces) return nullptr;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(pieces.get()); ++j) {
      PyObject* const piece = PyList_GET_ITEM(pieces.get(), j);
      const PyRef term = PyRef::Steal(nf::FullyScopedName(loc, parent.get(), piece));
      // A failed term also becomes -1, so one test covers both failures.
      const int typevar = term ? self->ops()->IsTypeVar(self, term.get(), ctx) : -1;
      if (typevar < 0) return nullptr;
      if (!typevar) continue;
      const PyRef parts = PyRef::Steal(nf::NonNestedSplit(piece, dot.get(), 0, PyUnicode_GET_LENGTH(piece), 1));
      if (!parts || PyList_GET_SIZE(parts.get()) == 0) {
        if (!parts) return nullptr;
        continue;
      }
      // Only the last dotted part is recorded, so T and mod.T count as the same variable T.
      PyObject* const last = PyList_GET_ITEM(parts.get(), PyList_GET_SIZE(parts.get()) - 1);
      // The search keeps a variable at the place of its first appearance; a later mention must not
      // move or repeat it.
      const int known = PySequence_Contains(result.get(), last);
      if (known < 0 || (!known && PyList_Append(result.get(), last) < 0)) return nullptr;
    }
  }
  return result.release();
}

namespace {

Typing* Me(PyObject* self) { return vorn::As<Typing>(self); }
bool CheckContext(PyObject* ctx) { return CheckArg(ctx, vorn::AsType(gState->context_class), "ctx"); }

constexpr vorn::Params kBaseNamesParams{"_GetBaseNameList", {"leaf_cls", "ctx"}};
constexpr vorn::Params kTypeVarsParams{"_FindOrderedTypeVars", {"generic_best_info", "ctx"}};

PyObject* PyGetBaseNameList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kBaseNamesParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[1])) return nullptr;
  // FindOrderedTypeVars calls the table entry directly and does not pass through this wrapper,
  // which is why GetBaseNameList makes the same check itself.
  if (!CheckArg(arg[0], nf::SingleResolvedInfoClass, "leaf_cls")) return nullptr;
  return Me(self)->ops()->_GetBaseNameList(Me(self), arg[0], arg[1]);
}

PyObject* PyFindOrderedTypeVars(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kTypeVarsParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[1])) return nullptr;
  if (!CheckArg(arg[0], nf::SingleResolvedInfoClass, "generic_best_info")) return nullptr;
  return Me(self)->ops()->_FindOrderedTypeVars(Me(self), arg[0], arg[1]);
}

}  // namespace

// TypingSupportRows merges these rows with those of the other areas. The closing kMethodsEnd is
// required, because the merge walks each table until it meets a row without a name.
PyMethodDef kTypeVarRows[] = {
    vorn::Method<&PyGetBaseNameList>(kBaseNamesParams, "The base expressions of a class statement, as written."),
    vorn::Method<&PyFindOrderedTypeVars>(kTypeVarsParams, "The class's type variables in the order subscripts bind them."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver::classtree
