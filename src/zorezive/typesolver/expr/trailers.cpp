// The trailers of an expression applied to the meanings found so far: an
// attribute ".name" becomes a term read in the scope that holds the
// attributes of each meaning; a call goes to each callable the callable
// support lets through; a subscript becomes a call of ".__getitem__"; and
// iteration becomes ".__iter__", "()", then ".__next__" (".next" for
// Python 2) and "()", or ".__getitem__" with "(-1)".
//
// Every new term goes back through Resolve, so it is cached, timed and
// guarded against recursion like any other.
#include <string>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/expr/expr.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

using namespace expr;

namespace {

// The typing support's question; "no" for an engine without the support.
int IsAnyStr(EngineObject* self, PyObject* single, PyObject* ctx) {
  api::TypingGenericSupportObject* const typing = TypingSupport(self);
  if (!typing) return 0;
  return typing->ops()->IsSingleAnyStr(typing, single, 0, Obj(ctx));
}

// Callers look only at whether this failed and then read the set they passed in. It must therefore
// run before they take their snapshot, or they would work on the constructs as they were before
// the replacement.
int ReplaceTypingConstructs(EngineObject* self, PyObject* resolved, PyObject* ctx) {
  return self->ops()->_ReplaceTypingConstructs(self, resolved, Obj(ctx));
}

using SpecialHook = PyObject* (*)(api::SpecialCasedTypesSupportObject*, PyObject*, PyObject*, PyObject*);

// The special-cased types' answer, added to the result when there is one.
int AddSpecialCased(EngineObject* self, SpecialHook api::SpecialCasedTypesSupportOps::*hook, PyObject* result,
                    PyObject* base, PyObject* trailer, PyObject* ctx) {
  // The hook is a pointer to a slot in the ops table, which lets one function serve attributes,
  // calls and subscripts. An engine without this support adds nothing.
  api::SpecialCasedTypesSupportObject* const special = SpecialSupport(self);
  if (!special) return 0;
  const PyRef answer = PyRef::Steal((special->ops()->*hook)(special, base, trailer, Obj(ctx)));
  if (!answer) return -1;
  // None means that the special cases have no opinion. A set is merged into the result and does
  // not replace it: the callers go on to resolve the ordinary way as well.
  return answer.get() == Py_None ? 0 : AddAll(result, answer.get());
}

// The attribute part of an instance of the class scope name given.
int AddInstanceAttribute(EngineObject* self, PyObject* result, PyObject* loc, PyObject* class_scope, PyObject* part,
                         PyObject* ctx) {
  // A class and its instances have separate scopes, so the class name is first turned into the
  // name of the instance scope and the attribute is read there.
  const PyRef inst_scope = PyRef::Steal(nf::GetInstanceNameForClass(class_scope));
  return inst_scope ? AddResolvedOf(self, result, loc, inst_scope.get(), part, ctx) : -1;
}

// The attribute of a hint meaning: of an instance of every class the hint
// names, and of every string type when the hint is AnyStr.
int AddHintAttribute(EngineObject* self, PyObject* result, PyObject* hint_single, PyObject* part, PyObject* ctx) {
  // A hint is text, so it has to be resolved before its attributes can be found. That happens in
  // the hint's own location and scope, where its names have their meaning.
  nf::SingleResolvedInfoObject* const h = Single(hint_single);
  const PyRef text = PyRef::Steal(TextAfterPrefix(hint_single));
  const PyRef found = text ? PyRef::Steal(ResolveText(self, Obj(h->loc), Obj(h->scope_name), text.get(), ctx))
                           : PyRef();
  // Works on a copy, since looking up attributes in the loop resolves further terms and a set must
  // not change while it is walked.
  const PyRef meanings = found ? Snapshot(found.get()) : PyRef();
  if (!meanings) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(meanings.get()); ++i) {
    PyObject* const meaning = PyList_GET_ITEM(meanings.get(), i);
    if (!IsSingle(meaning)) continue;
    nf::SingleResolvedInfoObject* const m = Single(meaning);
    // A hint that names a class describes a value of that class: for the hint str, the attribute
    // is read on an instance of str, not on str itself.
    if (m->kind == *nf::kClassKind) {
      const PyRef defined = PyRef::Steal(m->ops->GetDefinedScopeName(m));
      if (!defined || AddInstanceAttribute(self, result, Obj(m->loc), defined.get(), part, ctx) < 0) return -1;
    }
    // Asked for class meanings too, after their own attribute was added, because the two tests do
    // not exclude each other.
    const int any_str = IsAnyStr(self, meaning, ctx);
    if (any_str < 0) return -1;
    if (!any_str) continue;
    nf::LocationCacheObject* const cache = LocCache(self);
    // The fetch comes before the string set is read. A plain 0, or a field that holds no set,
    // skips this meaning without an error.
    const int fetched = cache ? cache->ops()->FetchSingleResolveds(cache) : -1;
    if (fetched < 0) return -1;
    if (!fetched || !PyAnySet_Check(Obj(cache->fAllStringSingleResolveds))) continue;
    const PyRef strings = Snapshot(cache->fAllStringSingleResolveds);
    if (!strings) return -1;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(strings.get()); ++j) {
      PyObject* const string = PyList_GET_ITEM(strings.get(), j);
      // Members that are not instances are passed over, since the class name is taken from an
      // instance record.
      if (!IsSingle(string) || Single(string)->kind != *nf::kInstanceKind) continue;
      nf::SingleResolvedInfoObject* const t = Single(string);
      const PyRef cls = PyRef::Steal(t->ops->GetClassNameOfInstance(t));
      if (!cls || AddInstanceAttribute(self, result, Obj(t->loc), cls.get(), part, ctx) < 0) return -1;
    }
  }
  return 0;
}

// The attribute of one meaning, by its kind.
int AddAttributeOf(EngineObject* self, PyObject* result, PyObject* single, PyObject* part, PyObject* ctx) {
  // The kind decides which scope holds the attributes. Each branch adds to result and returns a
  // negative number only on an error; finding nothing is a success.
  nf::SingleResolvedInfoObject* const m = Single(single);
  const signed char kind = m->kind;
  if (kind == *nf::kTypeHintKind || kind == *nf::kInferredTypeHintKind) {
    return AddHintAttribute(self, result, single, part, ctx);
  }
  if (kind == *nf::kModuleKind) return AddResolvedOf(self, result, Obj(m->loc), Obj(m->scope_name), part, ctx);
  // The attribute of a class or function itself is read in the scope it defines, so C.x looks in
  // C's own scope while an instance of C goes through the instance branch below.
  if (kind == *nf::kClassKind || nf::IsDefKind(kind)) {
    const PyRef defined = PyRef::Steal(m->ops->GetDefinedScopeName(m));
    return defined ? AddResolvedOf(self, result, Obj(m->loc), defined.get(), part, ctx) : -1;
  }
  if (kind == *nf::kInstanceKind) {
    const PyRef cls = PyRef::Steal(m->ops->GetClassNameOfInstance(m));
    return cls ? AddInstanceAttribute(self, result, Obj(m->loc), cls.get(), part, ctx) : -1;
  }
  if (kind == *nf::kTypedLiteralKind) {
    // A literal's attributes are those of an instance of its builtin type.
    nf::LocationCacheObject* const cache = LocCache(self);
    const PyRef builtins = cache ? PyRef::Steal(cache->ops()->GetBuiltinLoc(cache)) : PyRef();
    if (!builtins) return -1;
    // Without a location for the builtins there is no scope to read a literal's attributes in, so
    // the literal adds nothing.
    if (builtins.get() == Py_None) return 0;
    const PyRef cls = PyRef::Steal(m->ops->GetClassNameOfInstance(m));
    return cls ? AddInstanceAttribute(self, result, builtins.get(), cls.get(), part, ctx) : -1;
  }
  // A kind that none of the branches handles is reported in a printed line, then treated like a
  // module, with its own scope name as the place to look.
  const PyRef line = PyRef::Steal(PyUnicode_FromFormat("_ResolveGetAttr(): why? %S", single));
  if (!line || PrintLine(line.get()) < 0) return -1;
  return AddResolvedOf(self, result, Obj(m->loc), Obj(m->scope_name), part, ctx);
}

// Applies an attribute, then calls what it found with the trailer given;
// an empty set when the attribute gives nothing.
PyObject* CallAttribute(EngineObject* self, PyObject* base, const char* attribute, const char* trailer,
                        PyObject* ctx) {
  // The attribute and the call both go through the ops table, so they take the same path as
  // trailers written in source.
  const PyRef name = vorn::Interned(attribute);
  PyRef found = name ? PyRef::Steal(self->ops()->_ResolveGetAttr(self, base, name.get(), ctx)) : PyRef();
  if (!found) return nullptr;
  // Nothing to call: the empty set just found is handed on as the answer, and no call is resolved.
  if (PySet_GET_SIZE(found.get()) == 0) return found.release();
  const PyRef call = PyRef::Steal(PyUnicode_FromString(trailer));
  return call ? self->ops()->_ResolveCall(self, found.get(), call.get(), ctx) : nullptr;
}

// The ends alone are not enough: "[0][1]" also begins and ends with brackets but splits into two
// trailers, so it is refused. Text such as "s[" fails on its first character.
bool IsSubscriptForm(PyObject* part) {
  if (!TextStartsWith(part, '[') || !TextEndsWith(part, ']')) return false;
  const PyRef parts = PyRef::Steal(nf::SplitTrailers(part));
  const Py_ssize_t n = parts ? PyObject_Size(parts.get()) : -1;
  // Text that cannot be split is simply not a subscript. The error is cleared here because the
  // function answers only yes or no, and its caller returns an empty set without looking for one.
  if (n < 0) PyErr_Clear();
  return n == 1;
}

}  // namespace

// Returns a new set holding the attribute's meanings over all base meanings, empty when there are
// none; null is kept for errors.
PyObject* ResolveGetAttr(EngineObject* self, PyObject* base_found, PyObject* part, PyObject* ctx) {
  if (LogIf(ctx, "ResolveGetAttr %r of %r", {part, base_found}) < 0) return nullptr;
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  if (!result) return nullptr;
  // Text without a leading dot, or a dot with no name after it, names no attribute and gives the
  // empty set, not an error.
  if (!TextStartsWith(part, '.') || PyUnicode_GET_LENGTH(part) == 1) return result.release();
  if (ReplaceTypingConstructs(self, base_found, ctx) < 0) return nullptr;
  if (AddSpecialCased(self, &api::SpecialCasedTypesSupportOps::ResolveGetAttr, result.get(), base_found, part, ctx) <
      0) {
    return nullptr;
  }
  // Taken after the replacement above so that the copy holds the replaced meanings, and before the
  // loop because each lookup resolves more terms.
  const PyRef meanings = Snapshot(base_found);
  if (!meanings) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(meanings.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(meanings.get(), i);
    if (IsSingle(single) && AddAttributeOf(self, result.get(), single, part, ctx) < 0) return nullptr;
  }
  return result.release();
}

PyObject* ResolveCall(EngineObject* self, PyObject* base_resolved, PyObject* trailer, PyObject* ctx) {
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  if (!result) return nullptr;
  // The str check stands first because PyUnicode_GET_LENGTH must not be used on another type. Two
  // is the length of "()", the shortest call.
  if (!PyUnicode_Check(trailer) || PyUnicode_GET_LENGTH(trailer) < 2 || !TextStartsWith(trailer, '(') ||
      !TextEndsWith(trailer, ')')) {
    return result.release();
  }
  if (ReplaceTypingConstructs(self, base_resolved, ctx) < 0) return nullptr;
  if (AddSpecialCased(self, &api::SpecialCasedTypesSupportOps::ResolveCall, result.get(), base_resolved, trailer,
                      ctx) < 0) {
    return nullptr;
  }
  // Without callable support the special-cased answers already in result are all there is.
  api::CallableSupportObject* const callables = CallableSupport(self);
  if (!callables) return result.release();
  // The matching is done once for the whole base; each callable it lets through is then resolved
  // on its own with the same trailer, and the returned meanings are joined into one set.
  const PyRef matching =
      PyRef::Steal(callables->ops()->FindMatchingCallables(callables, base_resolved, trailer, 1, Obj(ctx)));
  const PyRef each = matching ? Snapshot(matching.get()) : PyRef();
  if (!each) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(each.get()); ++i) {
    const PyRef returned =
        PyRef::Steal(self->ops()->_ResolveSingleCallable(self, PyList_GET_ITEM(each.get(), i), trailer, ctx));
    if (!returned || AddAll(result.get(), returned.get()) < 0) return nullptr;
  }
  return result.release();
}

PyObject* ResolveGetItem(EngineObject* self, PyObject* base_resolved, PyObject* part, PyObject* ctx) {
  // Text such as 's[' reaches here from user input: not one subscript
  // trailer, it subscripts nothing.
  if (!IsSubscriptForm(part)) return PySet_New(nullptr);
  // "[]" is no valid subscript in Python source, so it is free to stand for one element produced
  // by iteration. The typing support is not asked about it.
  const bool iteration = TextEquals(part, "[]");
  if (!iteration) {
    api::TypingGenericSupportObject* const typing = TypingSupport(self);
    if (typing) {
      PyRef typed = PyRef::Steal(typing->ops()->ResolveTypingGetItem(typing, base_resolved, part, Obj(ctx)));
      if (!typed) return nullptr;
      // A set from the typing support ends the matter even when it is empty, as it is for typing's
      // Type. Only None lets the subscript go on to __getitem__.
      if (typed.get() != Py_None) return typed.release();
    }
  }
  // Leaves before the replacement step, which the attribute and call steps of the iteration run
  // for themselves.
  if (iteration) return self->ops()->_ResolveIterItem(self, base_resolved, ctx);
  if (ReplaceTypingConstructs(self, base_resolved, ctx) < 0) return nullptr;
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  if (!result || AddSpecialCased(self, &api::SpecialCasedTypesSupportOps::ResolveGetItem, result.get(),
                                 base_resolved, part, ctx) < 0) {
    return nullptr;
  }
  const PyRef getitem = vorn::Interned(".__getitem__");
  const PyRef methods =
      getitem ? PyRef::Steal(self->ops()->_ResolveGetAttr(self, base_resolved, getitem.get(), ctx)) : PyRef();
  if (!methods) return nullptr;
  // No __getitem__ was found, but the special cases may have answered, so result is returned and
  // not the empty set of methods.
  if (PySet_GET_SIZE(methods.get()) == 0) return result.release();
  // A slice in any form passes a slice; any other subscript passes its text.
  const bool slice = PyUnicode_Check(part) && PyUnicode_FindChar(part, ':', 0, PY_SSIZE_T_MAX, 1) >= 0;
  PyRef call;
  if (slice) {
    call = vorn::Interned("(slice())");
  } else {
    // The brackets become the parentheses of a call: "[0]" has length 3, the text from 1 to 2 is
    // "0", and the call is "(0)".
    const PyRef inner = PyRef::Steal(PyUnicode_Substring(part, 1, PyUnicode_GET_LENGTH(part) - 1));
    call = inner ? PyRef::Steal(PyUnicode_FromFormat("(%U)", inner.get())) : PyRef();
  }
  const PyRef returned = call ? PyRef::Steal(self->ops()->_ResolveCall(self, methods.get(), call.get(), ctx)) : PyRef();
  if (!returned || AddAll(result.get(), returned.get()) < 0) return nullptr;
  return result.release();
}

// Follows Python's own iteration in steps, each working on what the one before returned. A step
// that finds nothing leads to an empty set; a failed one returns null.
PyObject* ResolveIterItem(EngineObject* self, PyObject* base_resolved, PyObject* ctx) {
  const PyRef iter_name = vorn::Interned(".__iter__");
  const PyRef iter = iter_name ? PyRef::Steal(self->ops()->_ResolveGetAttr(self, base_resolved, iter_name.get(), ctx))
                               : PyRef();
  if (!iter) return nullptr;
  // Python can iterate over an object that has only __getitem__, so that is tried when there is no
  // __iter__. If it is missing too, CallAttribute returns the empty set.
  if (PySet_GET_SIZE(iter.get()) == 0) return CallAttribute(self, base_resolved, ".__getitem__", "(-1)", ctx);
  const PyRef empty_call = vorn::Interned("()");
  const PyRef iterator = empty_call ? PyRef::Steal(self->ops()->_ResolveCall(self, iter.get(), empty_call.get(), ctx))
                                    : PyRef();
  if (!iterator) return nullptr;
  nf::LocationCacheObject* const cache = LocCache(self);
  if (!cache) return nullptr;
  const int major = cache->ops()->GetPythonMajorVersion(cache);
  if (major < 0) return nullptr;
  // The method is looked up on the iterator that __iter__ returned, not on the base. Its name
  // depends on the Python version being analysed, as told by the location cache: next for 2,
  // __next__ otherwise.
  return CallAttribute(self, iterator.get(), major == 2 ? ".next" : ".__next__", "()", ctx);
}

// ---- script faces ----

namespace {

constexpr vorn::Params kGetItemParams{"_ResolveGetItem", {"base_resolved", "part", "ctx"}};
constexpr vorn::Params kIterItemParams{"_ResolveIterItem", {"base_resolved", "ctx"}};
constexpr vorn::Params kGetAttrParams{"_ResolveGetAttr", {"base_found", "part", "ctx"}};
constexpr vorn::Params kCallParams{"_ResolveCall", {"base_resolved", "trailer", "ctx"}};

// One body for the wrappers with three arguments. kParams supplies the names for unpacking and for
// the messages of the argument checks, and kSlot picks the slot in the ops table.
template <const auto& kParams, PyObject* (*api::NativeTypeSolverOps::*kSlot)(api::NativeTypeSolverObject*, PyObject*,
                                                                             PyObject*, PyObject*)>
PyObject* PyTrailer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], kParams.names[0]) ||
      !CheckStrArg(arg[1], kParams.names[1]) || !CheckCtxArg(arg[2])) {
    return nullptr;
  }
  EngineObject* const e = vorn::As<EngineObject>(self);
  // The slot is read from the object's own table at each call, so a script call ends in the same
  // function as the native calls above.
  return (e->ops()->*kSlot)(e, arg[0], arg[1], Obj(arg[2]));
}

// Written out by hand because iteration takes no trailer text: there are two arguments, not three,
// and its slot has another signature than the template expects.
PyObject* PyResolveIterItem(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kIterItemParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "base_resolved") ||
      !CheckCtxArg(arg[1])) {
    return nullptr;
  }
  EngineObject* const e = vorn::As<EngineObject>(self);
  return e->ops()->_ResolveIterItem(e, arg[0], Obj(arg[1]));
}

}  // namespace

// Each template instance must be given the Params and the slot that belong together, and the same
// Params again for the row, or the method would be known by one name and unpack under another.
PyMethodDef kTrailerRows[] = {
    vorn::Method<&PyTrailer<kGetItemParams, &api::NativeTypeSolverOps::_ResolveGetItem>>(
        kGetItemParams, "Resolves a subscript trailer."),
    vorn::Method<&PyResolveIterItem>(kIterItemParams, "Resolves one element produced by iteration."),
    vorn::Method<&PyTrailer<kGetAttrParams, &api::NativeTypeSolverOps::_ResolveGetAttr>>(
        kGetAttrParams, "Resolves an attribute trailer."),
    vorn::Method<&PyTrailer<kCallParams, &api::NativeTypeSolverOps::_ResolveCall>>(kCallParams,
                                                                                   "Resolves a call trailer."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
