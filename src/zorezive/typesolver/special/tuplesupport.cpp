// _CSpecializedTupleSupport: indexes and slices of instances of tuple or
// Tuple with element types, Tuple[int, str]. An index gives the hint of each
// element it can select, a slice an instance of the tuple specialized with
// the elements it selects. Index and bound values come from the value
// finder, so a name bound to a number works as a number does.
//
// A variadic tuple, Tuple[int, ...], has the element int at every index and
// is itself whatever it is sliced to; the empty tuple's "()" is no element.
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/special/specialcased.h"

namespace zorezive::typesolver {

namespace {

// The cast is valid because SingleSupportOps is the first member of the table and objects of this
// class point at kSpecializedTupleSupportOps. The helpers call each other through this table and
// not directly, so a replaced entry takes effect everywhere.
const SpecializedTupleSupportOps* Ops(SingleSupport* self) {
  return reinterpret_cast<const SpecializedTupleSupportOps*>(self->ops());
}

PyRef Text(const char* s) { return PyRef::Steal(PyUnicode_FromString(s)); }

// The pieces of a text between two offsets, cut at `sep` outside brackets
// and string literals, each stripped.
PyRef Split(PyObject* text, const char* sep, Py_ssize_t start, Py_ssize_t end) {
  // If the separator cannot be made, the error is already set and the split is skipped, so an
  // empty PyRef here means an error is pending.
  const PyRef separator = Text(sep);
  PyRef parts = separator ? PyRef::Steal(nf::NonNestedSplit(text, separator.get(), start, end, 1)) : PyRef();
  // Callers read the result with the unchecked PyList_GET_SIZE and PyList_GET_ITEM macros, so
  // anything but a list has to be stopped here.
  if (parts && !PyList_Check(parts.get())) {
    PyErr_SetString(PyExc_TypeError, "NonNestedSplit must answer a list");
    return PyRef();
  }
  return parts;
}

// What the class name of a tuple single is made of.
struct TupleParts {
  // For Tuple[int, str] the elements are "int" and "str", and the subscripts are cut off the base.
  PyRef cls_name;  // the whole class name, subscripts included
  PyRef base;      // its name without index and subscripts
  PyRef index;     // its index
  PyRef elements;  // list of the element texts
  // When this is set, elements still holds "..." at position 1, so the list size is not the
  // tuple's length. Both resolvers test this flag before they use the size.
  bool variadic = false;  // one element type and "..."
};

// Fills parts from the single's class name. Returns false with an error set, and parts may then be
// half filled and must not be used.
bool ReadParts(PyObject* single, TupleParts& parts) {
  Single* const s = AsSingle(single);
  parts.cls_name = PyRef::Steal(s->ops->GetClassNameOfInstance(s));
  const PyRef split = parts.cls_name ? PyRef::Steal(nf::SplitScopeNameFromSuffixes(parts.cls_name.get())) : PyRef();
  if (!split) return false;
  if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 3) {
    PyErr_SetString(PyExc_TypeError, "SplitScopeNameFromSuffixes must answer a triple");
    return false;
  }
  // The parts need references of their own, since the triple that holds these items is released
  // when this function returns.
  parts.base = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 0));
  parts.index = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 1));
  PyObject* const subscripts = PyTuple_GET_ITEM(split.get(), 2);
  // A class name without subscripts gives an empty element list and is not variadic, so later code
  // treats it like a tuple of length 0.
  if (subscripts == Py_None) {
    parts.elements = PyRef::Steal(PyList_New(0));
    return static_cast<bool>(parts.elements);
  }
  // The offsets 1 and -1 leave out the enclosing brackets. "[int, Dict[str, int]]" gives "int" and
  // "Dict[str, int]", since the inner comma is nested.
  parts.elements = Split(subscripts, ",", 1, -1);
  if (!parts.elements) return false;
  PyObject* const list = parts.elements.get();
  const Py_ssize_t n = PyList_GET_SIZE(list);
  // Removing the lone "()" makes the length 0, so no index can select it as if it were an element
  // type.
  if (n == 1 && PyUnicode_CompareWithASCIIString(PyList_GET_ITEM(list, 0), "()") == 0) {
    return PyList_SetSlice(list, 0, 1, nullptr) == 0;
  }
  // Exactly two pieces with "..." last: "[int, ...]" is variadic, while "[int, str]" is a plain
  // pair. The one element type is then at position 0.
  parts.variadic = n == 2 && PyUnicode_CompareWithASCIIString(PyList_GET_ITEM(list, 1), "...") == 0;
  return true;
}

// The hint single of one element, read where the tuple's class is.
PyObject* ElementHint(SingleSupport* self, PyObject* single, const TupleParts& parts, Py_ssize_t position,
                      PyObject* ctx) {
  EngineObject* const e = EngineOf(self);
  if (!e) return nullptr;
  // The position is not checked here, so the caller must pass one within the element list. The
  // hint is built as bytes, hence the UTF-8 form of the element text.
  const PyRef text = PyRef::Steal(PyUnicode_AsUTF8String(PyList_GET_ITEM(parts.elements.get(), position)));
  PyObject* raw = text ? NewRef(*nf::kTypeHintPrefix) : nullptr;
  if (raw) {
    // PyBytes_Concat may grow its first argument in place when nothing else refers to it, so it is
    // given a copy and the shared prefix stays as it is.
    PyObject* const copy = PyBytes_FromStringAndSize(PyBytes_AS_STRING(raw), PyBytes_GET_SIZE(raw));
    Py_DECREF(raw);
    raw = copy;
  }
  // On failure PyBytes_Concat releases raw and sets it to null. The steal below then holds
  // nothing, and the chain ends with the error still set.
  if (raw) PyBytes_Concat(&raw, text.get());
  const PyRef ibytes = PyRef::Steal(raw);
  // The hint takes the tuple's location and has the whole class name as its scope, which is what
  // ties the element text to the place where the tuple's class was read.
  const PyRef hint = ibytes ? PyRef::Steal(reinterpret_cast<PyObject*>(nf::SingleResolvedInfo(
                                  ibytes.get(), Obj(AsSingle(single)->loc), parts.cls_name.get(), Py_None)))
                            : PyRef();
  if (!hint) return nullptr;
  return e->ops()->_PopPrefixesFromWithinTypeHint(e, hint.get(), Obj(ctx));
}

int AddElementHint(SingleSupport* self, PyObject* result, PyObject* single, const TupleParts& parts,
                   Py_ssize_t position, PyObject* ctx) {
  const PyRef hint = PyRef::Steal(ElementHint(self, single, parts, position, ctx));
  return hint ? PySet_Add(result, hint.get()) : -1;
}

// An instance of the tuple's class specialized with the elements [start, end).
PyObject* SlicedTuple(PyObject* single, const TupleParts& parts, Py_ssize_t start, Py_ssize_t end) {
  // For the elements int, str, bool and the range [1, 3) the subscripts become "[str,bool]", put
  // back after the same base and index. The caller passes only ranges with start < end, so "[]" is
  // not built.
  const PyRef selected = PyRef::Steal(PyList_GetSlice(parts.elements.get(), start, end));
  const PyRef comma = selected ? Text(",") : PyRef();
  const PyRef joined = comma ? PyRef::Steal(PyUnicode_Join(comma.get(), selected.get())) : PyRef();
  const PyRef subscripts = joined ? PyRef::Steal(PyUnicode_FromFormat("[%U]", joined.get())) : PyRef();
  const PyRef cls_name =
      subscripts ? PyRef::Steal(nf::AppendScopeSuffixes(parts.base.get(), parts.index.get(), subscripts.get()))
                 : PyRef();
  return cls_name ? nf::CreateSingleResolvedForInstance(Obj(AsSingle(single)->loc), cls_name.get()) : nullptr;
}

// With length 3, index -1 gives 2, while 3 and -4 give -1 for outside. As slice bounds, -5 becomes
// -2 and then 0, and 7 becomes 3. A valid position is not negative, so -1 cannot be mistaken for
// one.
Py_ssize_t NormalizeIndexVal(SingleSupport*, Py_ssize_t index, Py_ssize_t length, int for_slice) {
  if (index < 0) index += length;
  if (!for_slice) return index >= 0 && index < length ? index : -1;
  if (index < 0) return 0;
  return index > length ? length : index;
}

// Evaluates the text as a name in the location and scope of the context's whole expression and
// keeps the integers found. An empty list is no error: it means that no integer value is known,
// and the index and slice resolvers treat that differently.
PyObject* FindIntVals(SingleSupport* self, PyObject* s, PyObject* ctx) {
  nf::FullyScopedNameObject* const whole = WholeExprOf(ctx);
  EngineObject* const e = whole ? EngineOf(self) : nullptr;
  if (!e) return nullptr;
  PyObject* const finder = Obj(e->fValueFinder);
  // The field is cast to a value finder below and called through its table, so its type has to be
  // proved first.
  if (!PyObject_TypeCheck(finder, vorn::AsType(gState->value_finder_class))) {
    PyErr_SetString(PyExc_AttributeError, "the engine has no value finder");
    return nullptr;
  }
  const PyRef term = PyRef::Steal(nf::FullyScopedName(Obj(whole->loc), Obj(whole->scope_name), s));
  auto* const f = vorn::As<api::ValueFinderObject>(finder);
  const PyRef values = term ? PyRef::Steal(f->ops()->FindValues(f, term.get(), Obj(ctx))) : PyRef();
  const PyRef seq = values ? PyRef::Steal(PySequence_Fast(values.get(), "values must be a sequence")) : PyRef();
  PyRef ints = seq ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!ints) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    PyObject* const value = PySequence_Fast_GET_ITEM(seq.get(), i);
    // Values of other types are passed over. If nothing but such values is found, the caller gets
    // the same empty list as for an unknown name.
    if (!PyLong_Check(value)) continue;
    const PyRef number = PyRef::Steal(PyNumber_Index(value));  // True as 1, False as 0
    if (!number || PyList_Append(ints.get(), number.get()) < 0) return nullptr;
  }
  return ints.release();
}

// A value as a position: huge values are clamped, which keeps them outside.
Py_ssize_t AsPosition(PyObject* value) { return PyNumber_AsSsize_t(value, nullptr); }

// Answers a set with one tuple instance for each distinct selection. An empty set stands for a
// slice that cannot be worked out, and nullptr is kept for errors.
PyObject* ResolveGetItemSingleSliceArg(SingleSupport* self, PyObject* single, PyObject* arg0, PyObject* ctx) {
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  TupleParts parts;
  if (!result || !ReadParts(single, parts)) return nullptr;
  // This comes before the bounds are read, so a variadic tuple answers itself even when a bound is
  // unknown or the slice has a step.
  if (parts.variadic) return PySet_Add(result.get(), single) < 0 ? nullptr : result.release();
  const Py_ssize_t n = PyList_GET_SIZE(parts.elements.get());
  // The two halves around the one ":" outside brackets and strings (an
  // empty half stays a half); a step makes three.
  const PyRef colon = Text(":");
  // NonNestedFind gives -1 for "not found" and a lower number for an error, so -2 lets a failed
  // separator take the same error path.
  const Py_ssize_t first = colon ? nf::NonNestedFind(arg0, colon.get(), 0, PY_SSIZE_T_MAX, 0) : -2;
  if (first < -1) return nullptr;
  // ResolveGetItemSingleArg comes here only with a colon in the text, but the script face can pass
  // text without one.
  if (first < 0) return result.release();
  const Py_ssize_t second = nf::NonNestedFind(arg0, colon.get(), first + 1, PY_SSIZE_T_MAX, 0);
  if (second < -1) return nullptr;
  if (second >= 0) return result.release();
  const PyRef before = PyRef::Steal(PyUnicode_Substring(arg0, 0, first));
  const PyRef after = before ? PyRef::Steal(PyUnicode_Substring(arg0, first + 1, PY_SSIZE_T_MAX)) : PyRef();
  // The N format hands both strip results over to the list, and a null from a failed strip makes
  // the whole build fail, so one check of halves is enough.
  const PyRef halves = after ? PyRef::Steal(Py_BuildValue("[NN]", PyObject_CallMethod(before.get(), "strip", nullptr),
                                                          PyObject_CallMethod(after.get(), "strip", nullptr)))
                             : PyRef();
  if (!halves) return nullptr;
  PyRef bounds[2];
  for (int i = 0; i < 2; ++i) {
    PyObject* const half = PyList_GET_ITEM(halves.get(), i);
    if (PyUnicode_GET_LENGTH(half) == 0) {
      // A missing start means 0 and a missing end means n. The n format reads a Py_ssize_t from
      // the variable arguments, so the zero must have that type and not int.
      bounds[i] = PyRef::Steal(Py_BuildValue("[n]", i == 0 ? Py_ssize_t{0} : n));
    } else {
      bounds[i] = PyRef::Steal(Ops(self)->_FindIntVals(self, half, ctx));
    }
    if (!bounds[i]) return nullptr;
    // An unknown bound ends with an empty set, unlike an unknown index, which selects every
    // element.
    if (PyList_GET_SIZE(bounds[i].get()) == 0) return result.release();
  }
  // Each start is paired with each end, and more than four pairs are given up with an empty set.
  // Two starts and two ends still go on, but two starts and three ends do not.
  if (PyList_GET_SIZE(bounds[0].get()) * PyList_GET_SIZE(bounds[1].get()) > 4) return result.release();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bounds[0].get()); ++i) {
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(bounds[1].get()); ++j) {
      const Py_ssize_t start_value = AsPosition(PyList_GET_ITEM(bounds[0].get(), i));
      const Py_ssize_t end_value = AsPosition(PyList_GET_ITEM(bounds[1].get(), j));
      // -1 is also an ordinary bound, as in t[:-1], so it counts as a failure only with an error
      // pending.
      if ((start_value == -1 || end_value == -1) && PyErr_Occurred()) return nullptr;
      // For t[-2:] on three elements, start goes from -2 to 1 and end is 3, which selects the last
      // two.
      const Py_ssize_t start = Ops(self)->_NormalizeIndexVal(self, start_value, n, 1);
      const Py_ssize_t end = Ops(self)->_NormalizeIndexVal(self, end_value, n, 1);
      PyRef add;
      // The full range reuses the given single and builds no new one. It also covers a tuple of
      // length 0, where start and end are both 0. Other ranges with start >= end add nothing.
      if (start == 0 && end == n) {
        add = PyRef::Borrow(single);
      } else if (start < end) {
        add = PyRef::Steal(SlicedTuple(single, parts, start, end));
        if (!add) return nullptr;
      }
      if (add && PySet_Add(result.get(), add.get()) < 0) return nullptr;
    }
  }
  return result.release();
}

// Resolves the one argument between the brackets for one tuple single. A colon outside brackets
// and strings makes it a slice; otherwise it is an index.
PyObject* ResolveGetItemSingleArg(SingleSupport* self, PyObject* single, PyObject* arg0, PyObject* ctx) {
  const PyRef colon = Text(":");
  const Py_ssize_t at = colon ? nf::NonNestedFind(arg0, colon.get(), 0, PY_SSIZE_T_MAX, 0) : -2;
  if (at < -1) return nullptr;
  if (at >= 0) return Ops(self)->_ResolveGetItemSingleSliceArg(self, single, arg0, ctx);
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  TupleParts parts;
  if (!result || !ReadParts(single, parts)) return nullptr;
  // Position 0 holds the only element type, so the index value is not looked up at all.
  if (parts.variadic) {
    return AddElementHint(self, result.get(), single, parts, 0, ctx) < 0 ? nullptr : result.release();
  }
  const Py_ssize_t n = PyList_GET_SIZE(parts.elements.get());
  PyRef values = PyRef::Steal(Ops(self)->_FindIntVals(self, arg0, ctx));
  if (!values) return nullptr;
  if (PyList_GET_SIZE(values.get()) == 0) {
    // A value not known selects every element.
    for (Py_ssize_t p = 0; p < n; ++p) {
      if (AddElementHint(self, result.get(), single, parts, p, ctx) < 0) return nullptr;
    }
    return result.release();
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
    const Py_ssize_t value = AsPosition(PyList_GET_ITEM(values.get(), i));
    if (value == -1 && PyErr_Occurred()) return nullptr;
    const Py_ssize_t position = Ops(self)->_NormalizeIndexVal(self, value, n, 0);
    // An index outside is skipped without an error. For two elements and the values -1 and 5, only
    // position 1 is added; if no value fits, the set stays empty.
    if (position < 0) continue;
    if (AddElementHint(self, result.get(), single, parts, position, ctx) < 0) return nullptr;
  }
  return result.release();
}

// Answers the union of what the tuple instances in the set give, and takes those instances out of
// left_resolved. Singles of other kinds stay in the set.
PyObject* TupleResolveGetItem(SingleSupport* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx) {
  // The loop runs over a separate list, and the handled singles are removed only after it, so the
  // set is not changed while being read and an error inside the loop leaves it whole.
  const PyRef singles = SinglesOf(Obj(left_resolved));
  PyRef handled = singles ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!handled) return nullptr;
  PyRef answer;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(singles.get(), i);
    // Only instances can be (the typing support is not asked for the rest).
    if (!AsSingle(single)->ops->IsInstance(AsSingle(single))) continue;
    api::TypingGenericSupportObject* const typing = TypingOf(self);
    if (!typing) return nullptr;
    const int is_tuple = typing->ops()->IsSpecializedTupleInstanceSingle(typing, single);
    if (is_tuple < 0) return nullptr;
    if (!is_tuple) continue;
    // The single counts as handled before the trailer is looked at. With t[0, 1], or a trailer of
    // None, the tuple leaves the set although it adds nothing to the answer.
    if (PyList_Append(handled.get(), single) < 0) return nullptr;
    if (!PyUnicode_Check(Obj(trailer))) continue;
    const PyRef args = Split(trailer, ",", 1, -1);
    if (!args) return nullptr;
    if (PyList_GET_SIZE(args.get()) != 1) continue;
    const PyRef found =
        PyRef::Steal(Ops(self)->_ResolveGetItemSingleArg(self, single, PyList_GET_ITEM(args.get(), 0), ctx));
    // AddToAnswer makes the set even when found is empty, so an index outside the tuple answers an
    // empty set and not None.
    if (!found || AddToAnswer(answer, found.get()) < 0) return nullptr;
  }
  if (DiscardAll(Obj(left_resolved), handled.get()) < 0) return nullptr;
  // None means that no tuple instance with exactly one argument was met.
  return answer ? answer.release() : NewNone();
}

// ---- script faces ----

constexpr vorn::Params kResolveGetItemParams{"ResolveGetItem", {"left_resolved", "trailer", "ctx"}};
// These objects are passed to PySingleArg as template arguments by reference, which needs the
// static storage they have at namespace scope.
constexpr vorn::Params kSingleArgParams{"_ResolveGetItemSingleArg", {"single", "arg0", "ctx"}};
constexpr vorn::Params kFindIntValsParams{"_FindIntVals", {"s", "ctx"}};
constexpr vorn::Params kNormalizeParams{"_NormalizeIndexVal", {"index", "length", "for_slice"}};
constexpr vorn::Params kSliceArgParams{"_ResolveGetItemSingleSliceArg", {"single", "arg0", "ctx"}};

SingleSupport* S(PyObject* self) { return vorn::As<SingleSupport>(self); }

PyObject* PyTupleGetItem(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kResolveGetItemParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "left_resolved") ||
      !CheckTextArg(arg[1], "trailer")) {
    return nullptr;
  }
  return Ops(S(self))->base.ResolveGetItem(S(self), arg[0], arg[1], arg[2]);
}

// The single and the argument text that the native operations take.
bool CheckSingleAndText(PyObject* single, PyObject* text) {
  // A None may pass the two checks and then fail the comparison with no error set, so the caller
  // has to raise one itself in that case.
  return vorn::CheckInstanceArg(single, nf::SingleResolvedInfoClass, "single") && single != Py_None &&
         CheckTextArg(text, "arg0") && text != Py_None;
}

// One body serves two script faces with the same arguments: slot 0 calls the index operation, any
// other slot the slice operation. The parameter names must be paired with the matching slot in the
// method rows.
template <const auto& kParams, std::size_t kSlot>
PyObject* PySingleArg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!CheckSingleAndText(arg[0], arg[1])) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "a single and an argument text are needed");
    return nullptr;
  }
  const auto* const ops = Ops(S(self));
  return (kSlot == 0 ? ops->_ResolveGetItemSingleArg : ops->_ResolveGetItemSingleSliceArg)(S(self), arg[0], arg[1],
                                                                                            arg[2]);
}

PyObject* PyFindIntVals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kFindIntValsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Ops(S(self))->_FindIntVals(S(self), arg[0], arg[1]);
}

PyObject* PyNormalize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kNormalizeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const Py_ssize_t index = AsPosition(arg[0]);
  // Each conversion runs only if the one before it succeeded. As -1 is also a legal index, it is
  // taken as a failure only together with a pending error.
  const Py_ssize_t length = index == -1 && PyErr_Occurred() ? -1 : AsPosition(arg[1]);
  const int for_slice = length == -1 && PyErr_Occurred() ? -1 : PyObject_IsTrue(arg[2]);
  if (for_slice < 0) return nullptr;
  const Py_ssize_t position = Ops(S(self))->_NormalizeIndexVal(S(self), index, length, for_slice);
  // Scripts see None for an index outside, where native callers see -1.
  return position < 0 ? NewNone() : PyLong_FromSsize_t(position);
}

}  // namespace

// The entries are matched by position, so their order must follow the struct. The two
// single-argument operations have the same signature, and swapping them would still compile. Of
// the four hooks only ResolveGetItem does work here.
const SpecializedTupleSupportOps kSpecializedTupleSupportOps{
    {{SupportDestroy}, NoAnswer, TupleResolveGetItem, NoAnswer, NoCompletionsAdded},
    ResolveGetItemSingleArg,
    FindIntVals,
    NormalizeIndexVal,
    ResolveGetItemSingleSliceArg,
};

PyMethodDef kSpecializedTupleSupportRows[] = {
    vorn::Method<&PyTupleGetItem>(kResolveGetItemParams,
                                    "Resolve [ ] -- called from _CSpecialCasedTypesSupport's ResolveGetItem"),
    vorn::Method<&PySingleArg<kSingleArgParams, 0>>(kSingleArgParams, nullptr),
    vorn::Method<&PyFindIntVals>(kFindIntValsParams, nullptr),
    vorn::Method<&PyNormalize>(kNormalizeParams, nullptr),
    vorn::Method<&PySingleArg<kSliceArgParams, 1>>(kSliceArgParams, nullptr),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
