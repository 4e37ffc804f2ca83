// _CTypeVarSupport: a call of the typing module's TypeVar class makes an
// instance of a pseudo class that carries the variable's quoted name and its
// sorted constraints, TypeVar|0|['T',bytes,str]; inside the typing module,
// AnyStr is the location cache's shared meaning.
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typing/classtree.h"
#include "zorezive/typesolver/special/specialcased.h"

namespace zorezive::typesolver {

namespace {

// The TypeVar classes of the typing module's files among the singles.
PyRef TypeVarClasses(SingleSupport* self, PyObject* singles, PyObject* name) {
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  PyRef found = cache ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!found) return PyRef();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles); ++i) {
    PyObject* const item = PyList_GET_ITEM(singles, i);
    Single* const single = AsSingle(item);
    if (!single->ops->IsClass(single)) continue;
    const int typing = cache->ops()->IsTypingLoc(cache, Obj(single->loc));
    if (typing < 0) return PyRef();
    if (!typing) continue;
    const int matches = single->ops->ClassNameMatches(single, name);
    if (matches < 0) return PyRef();
    if (matches && PyList_Append(found.get(), item) < 0) return PyRef();
  }
  return found;
}

// "'T'", or "''" for no name or a name holding an apostrophe.
PyRef QuotedName(PyObject* name) {
  if (name == Py_None) return PyRef::Steal(PyUnicode_FromString("''"));
  const Py_ssize_t at = PyUnicode_FindChar(name, '\'', 0, PyUnicode_GET_LENGTH(name), 1);
  if (at == -2) return PyRef();
  if (at >= 0) return PyRef::Steal(PyUnicode_FromString("''"));
  return PyRef::Steal(PyUnicode_FromFormat("'%U'", name));
}

// The positional arguments after the name, sorted as text.
PyRef Constraints(PyObject* texts) {
  PyRef kept = PyRef::Steal(PyList_New(0));
  if (!kept) return PyRef();
  for (Py_ssize_t i = 1; i < PyList_GET_SIZE(texts); ++i) {
    PyObject* const text = PyList_GET_ITEM(texts, i);
    const Py_ssize_t eq = PyUnicode_FindChar(text, '=', 0, PyUnicode_GET_LENGTH(text), 1);
    if (eq == -2) return PyRef();
    if (eq < 0 && PyList_Append(kept.get(), text) < 0) return PyRef();
  }
  return PyList_Sort(kept.get()) < 0 ? PyRef() : kept;
}

// Whether the expression being resolved stands in the typing module.
int WholeExprInTyping(nf::LocationCacheObject* cache, PyObject* ctx) {
  ctx = Obj(ctx);
  if (!IsContext(ctx)) return 0;
  PyObject* const whole = Obj(AsContext(ctx)->fWholeExpr);
  if (!PyObject_TypeCheck(whole, nf::FullyScopedNameClass)) return 0;
  return cache->ops()->IsTypingLoc(cache, Obj(vorn::As<nf::FullyScopedNameObject>(whole)->loc));
}

}  // namespace

PyObject* TypeVarResolveCall(SingleSupport* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx) {
  const PyRef singles = SinglesOf(Obj(left_resolved));
  const PyRef name_typevar = singles ? PyRef::Steal(PyUnicode_FromString("TypeVar")) : PyRef();
  const PyRef handled = name_typevar ? TypeVarClasses(self, singles.get(), name_typevar.get()) : PyRef();
  if (!handled) return nullptr;
  if (PyList_GET_SIZE(handled.get()) == 0) return NewNone();
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  const PyRef comma = PyRef::Steal(PyUnicode_FromString(","));
  // Arguments are read only from a call that closes: a string left open
  // would carry the rest of the text into the pseudo class's name, which
  // then no longer splits into name and subscripts.
  const int whole = comma ? classtree::IsOneBracketedGroup(Obj(trailer), '(', ')') : -1;
  if (whole < 0) return nullptr;
  const PyRef texts = !whole ? PyRef::Steal(PyList_New(0))
                             : PyRef::Steal(nf::NonNestedSplit(Obj(trailer), comma.get(), 1, -1, 1));
  if (!texts) return nullptr;
  if (!PyList_Check(texts.get())) {
    PyErr_SetString(PyExc_TypeError, "NonNestedSplit must answer a list");
    return nullptr;
  }
  const PyRef name = PyList_GET_SIZE(texts.get()) > 0 ? StringLiteralOrNone(PyList_GET_ITEM(texts.get(), 0))
                                                       : PyRef::Borrow(Py_None);
  const PyRef quoted = name ? QuotedName(name.get()) : PyRef();
  const PyRef constraints = quoted ? Constraints(texts.get()) : PyRef();
  const PyRef joined = constraints ? PyRef::Steal(PyUnicode_Join(comma.get(), constraints.get())) : PyRef();
  if (!joined) return nullptr;
  PyRef meaning;
  const int in_typing = WholeExprInTyping(cache, ctx);
  if (in_typing < 0) return nullptr;
  if (in_typing && name.get() != Py_None && PyUnicode_CompareWithASCIIString(name.get(), "AnyStr") == 0) {
    const int fetched = cache->ops()->FetchSingleResolveds(cache);
    if (fetched < 0) return nullptr;
    if (fetched && cache->fAnyStrSingleResolved && cache->fAnyStrSingleResolved != Py_None) {
      meaning = PyRef::Borrow(cache->fAnyStrSingleResolved);
    }
  }
  if (!meaning) {
    const PyRef typing_loc = PyRef::Steal(cache->ops()->GetTypingLoc(cache));
    const PyRef cls_name =
        typing_loc ? PyRef::Steal(PyUnicode_FromFormat("TypeVar|0|[%U,%U]", quoted.get(), joined.get())) : PyRef();
    meaning = cls_name ? PyRef::Steal(nf::CreateSingleResolvedForInstance(typing_loc.get(), cls_name.get())) : PyRef();
    if (!meaning) return nullptr;
  }
  PyRef answer = PyRef::Steal(PySet_New(nullptr));
  if (!answer || PySet_Add(answer.get(), meaning.get()) < 0) return nullptr;
  return DiscardAll(Obj(left_resolved), handled.get()) < 0 ? nullptr : answer.release();
}

const SingleSupportOps kTypeVarSupportOps{{SupportDestroy}, NoAnswer, NoAnswer, TypeVarResolveCall, NoCompletionsAdded};

}  // namespace zorezive::typesolver
