// Display names: what the environment shows for a resolved meaning, a fully
// scoped name cut down to base names (optionally with the readable types of
// its subscripts) and a kind code.
//
// Readable subscripts ask the engine what each type means and show the
// display name of the answer, which may have subscripts of its own: a type
// that refers to itself through them would recurse for ever, so nesting
// deeper than kMaxSubscriptDepth shows the parts as written. A type of
// several meanings shows them all, and deeper than kMaxUnionDepth names them
// without their subscripts, so that the work stays in proportion to the
// text shown.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

constexpr int kMaxSubscriptDepth = 8;
constexpr int kMaxUnionDepth = 3;

PyRef Attr(PyObject* obj, const char* name) { return PyRef::Steal(PyObject_GetAttrString(obj, name)); }
PyRef KindCode(signed char kind) { return PyRef::Steal(PyLong_FromLong(kind)); }

PyRef AnalysisMgr() {
  const PyRef get = Attr(gState->singleton.get(), "GetSingletons");
  const PyRef singletons = get ? PyRef::Steal(PyObject_CallNoArgs(get.get())) : PyRef();
  return singletons ? Attr(singletons.get(), "fAnalysisMgr") : PyRef();
}

// (base name, subscripts or None) of SplitScopeNameFromSuffixes.
bool Split(PyObject* name, PyRef* base, PyRef* subscripts) {
  const PyRef split = PyRef::Steal(SplitScopeNameFromSuffixes(name));
  if (!split) return false;
  *base = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 0));
  *subscripts = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 2));
  return true;
}

PyRef DisplaySubscripts(PyObject* subscripts, PyObject* loc, PyObject* scope, PyObject* loc_cache, int depth,
                        bool quoted_are_types = true);
PyRef DisplaySubscripts(PyObject* subscripts, PyObject* loc, PyObject* scope, PyObject* loc_cache, int depth,
                        bool quoted_are_types, bool keep_anything);
PyRef ReadableName(PyObject* meaning, int depth, bool with_suffix = true);

// Whether a base name ("Literal", "typing.Literal", "TypeVar|0|") is one of
// typing's forms whose subscripts hold values (Literal's values, the name a
// TypeVar or NamedTuple call was given): any other class's subscripts are
// types.
bool SubscriptsAreValues(PyObject* base) {
  static constexpr const char* kValueForms[] = {"Literal", "TypeVar", "NamedTuple", "NewType",
                                                "TypedDict", "ParamSpec", "TypeVarTuple"};
  const Py_ssize_t n = PyUnicode_GET_LENGTH(base);
  const Py_ssize_t bar = PyUnicode_FindChar(base, '|', 0, n, 1);
  const Py_ssize_t dot = bar == -2 ? -2 : PyUnicode_FindChar(base, '.', 0, bar >= 0 ? bar : n, -1);
  if (dot == -2) {
    PyErr_Clear();
    return false;
  }
  const PyRef leaf = PyRef::Steal(PyUnicode_Substring(base, dot + 1, bar >= 0 ? bar : n));
  if (!leaf) {
    PyErr_Clear();
    return false;
  }
  for (const char* form : kValueForms) {
    if (PyUnicode_CompareWithASCIIString(leaf.get(), form) == 0) return true;
  }
  return false;
}

// base, followed by the readable form of subscripts when asked for.
PyRef WithSuffix(PyObject* base, PyObject* subscripts, bool with_suffix, SingleResolvedInfoObject* self,
                 PyObject* cache, int depth) {
  if (!with_suffix || subscripts == Py_None) return PyRef::Borrow(base);
  const PyRef readable =
      DisplaySubscripts(subscripts, self->loc, self->scope_name, cache, depth, !SubscriptsAreValues(base));
  return readable ? PyRef::Steal(PyUnicode_Concat(base, readable.get())) : PyRef();
}

// (loc, parent's base name, leaf's base name) of a defined or class name.
PyRef ScopedDisplay(SingleResolvedInfoObject* self, PyObject* scope_name, bool with_suffix, PyObject* cache,
                    int depth) {
  const PyRef split = PyRef::Steal(ParentAndLeafScopeNames(scope_name));
  if (!split) return PyRef();
  PyRef names[2];
  for (int i = 0; i < 2; ++i) {
    PyRef base;
    PyRef subscripts;
    if (!Split(PyTuple_GET_ITEM(split.get(), i), &base, &subscripts)) return PyRef();
    names[i] = WithSuffix(base.get(), subscripts.get(), with_suffix, self, cache, depth);
    if (!names[i]) return PyRef();
  }
  return PyRef::Steal(FullyScopedName(self->loc, names[0].get(), names[1].get()));
}

PyRef Pair(PyRef scoped, PyRef kind) {
  return scoped && kind ? PyRef::Steal(PyTuple_Pack(2, scoped.get(), kind.get())) : PyRef();
}

PyRef DisplayName(SingleResolvedInfoObject* self, bool with_suffix, PyObject* loc_cache, int depth) {
  PyRef cache = PyRef::Borrow(loc_cache);
  if (!cache || cache.get() == Py_None) {
    const PyRef mgr = AnalysisMgr();
    cache = mgr ? Attr(mgr.get(), "fLocCache") : PyRef();
    if (!cache) return PyRef();
  }
  if (cache.get() != Py_None && !IsLocationCache(cache.get())) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "loc_cache",
                 "zorezive.namefacts.CLocationCache", Py_TYPE(cache.get())->tp_name);
    return PyRef();
  }
  PyRef named_tuple = PyRef::Steal(GetNamedTupleName(self, cache.get()));
  if (!named_tuple) return PyRef();
  const bool is_hint = IsTypeHintRecord(self);
  if (named_tuple.get() != Py_None) {
    signed char kind = self->kind;
    if (is_hint) {
      const PyRef cls_hint = PyRef::Steal(GetInstanceHintFromClassHint(self));
      if (!cls_hint) return PyRef();
      kind = cls_hint.get() != Py_None && PyBytes_GET_SIZE(cls_hint.get()) > 0 ? kClassKind : kInstanceKind;
    }
    return Pair(named_tuple, KindCode(kind));
  }
  if (is_hint) {
    PyRef hint = PyRef::Steal(GetInstanceHintFromClassHint(self));
    if (!hint) return PyRef();
    signed char kind = kClassKind;
    if (hint.get() == Py_None) {
      hint = PyRef::Steal(GetTypeHintBytes(self));
      kind = kInstanceKind;
    }
    PyRef base;
    PyRef subscripts;
    if (!hint || !Split(hint.get(), &base, &subscripts)) return PyRef();
    const PyRef name = WithSuffix(base.get(), subscripts.get(), with_suffix, self, cache.get(), depth);
    if (!name) return PyRef();
    return Pair(PyRef::Steal(FullyScopedName(self->loc, self->scope_name, name.get())), KindCode(kind));
  }
  const int shape = RecordShape(self);
  if (shape == kShapeDefOrClass || shape == kShapeInstanceOrLiteral) {
    const PyRef scope_name =
        PyRef::Steal(shape == kShapeDefOrClass ? GetDefinedScopeName(self) : GetClassNameOfInstance(self));
    if (!scope_name) return PyRef();
    return Pair(ScopedDisplay(self, scope_name.get(), with_suffix, cache.get(), depth), KindCode(self->kind));
  }
  if (shape == kShapeModule) {
    return Pair(PyRef::Steal(FullyScopedName(self->loc, gState->empty.get(), gState->empty.get())),
                KindCode(self->kind));
  }
  if (vorn::AssertionsEnabled()) {
    PyErr_SetNone(PyExc_AssertionError);
    return PyRef();
  }
  PyObject* const cls = PyDict_GetItemString(gState->module_dict.get(), "CFullyScopedName");
  if (!cls) {
    PyErr_SetString(PyExc_AttributeError, "CFullyScopedName");
    return PyRef();
  }
  return Pair(PyRef::Steal(PyObject_CallFunction(cls, "OOs", self->loc, self->scope_name, "??")),
              KindCode(kInstanceKind));
}

// The display name's name of a meaning the engine gave: natively for ours,
// through its method for any other.
PyRef ReadableName(PyObject* meaning, int depth, bool with_suffix) {
  PyRef pair;
  if (IsSingleResolvedInfo(meaning)) {
    pair = DisplayName(vorn::As<SingleResolvedInfoObject>(meaning), with_suffix, nullptr, depth);
  } else {
    pair = PyRef::Steal(
        PyObject_CallMethod(meaning, "disable_GetDisplayName", "O", with_suffix ? Py_True : Py_False));
  }
  const PyRef scoped = pair ? PyRef::Steal(PySequence_GetItem(pair.get(), 0)) : PyRef();
  return scoped ? Attr(scoped.get(), "name") : PyRef();
}

// The term a string literal among a class's subscripts names: its
// content, written where the literal was; any other term as it is.
PyRef TypeNamedByQuote(const PyRef& term) {
  const PyRef name = Attr(term.get(), "name");
  if (!name || !PyUnicode_Check(name.get())) return name ? term : PyRef();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(name.get());
  const Py_UCS4 last = n > 1 ? PyUnicode_READ_CHAR(name.get(), n - 1) : 0;
  if (last != '"' && last != '\'') return term;
  const PyRef value = PyRef::Steal(ObjectForStringLiteral(name.get()));
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_SyntaxError) && !PyErr_ExceptionMatches(PyExc_ValueError)) return PyRef();
    PyErr_Clear();
    return term;
  }
  if (!PyUnicode_Check(value.get())) return term;
  const PyRef content = PyRef::Steal(PyObject_CallMethod(value.get(), "strip", nullptr));
  const PyRef loc = content ? Attr(term.get(), "loc") : PyRef();
  const PyRef scope = loc ? Attr(term.get(), "scope_name") : PyRef();
  return scope ? PyRef::Steal(FullyScopedName(loc.get(), scope.get(), content.get())) : PyRef();
}

// The typing module's marker ("()." of "().Any") is no part of what a user
// reads: the name after it is typing's.
PyRef WithoutTypingMarker(PyObject* name) {
  if (!PyUnicode_Check(name) || PyUnicode_GET_LENGTH(name) < 3) return PyRef::Borrow(name);
  const PyRef head = PyRef::Steal(PyUnicode_Substring(name, 0, 3));
  if (!head) return PyRef();
  if (PyUnicode_CompareWithASCIIString(head.get(), "().") != 0) return PyRef::Borrow(name);
  return PyRef::Steal(PyUnicode_Substring(name, 3, PyUnicode_GET_LENGTH(name)));
}

bool IsBracketed(PyObject* name) {
  const Py_ssize_t n = PyUnicode_Check(name) ? PyUnicode_GET_LENGTH(name) : 0;
  return n >= 2 && PyUnicode_READ_CHAR(name, 0) == '[' && PyUnicode_READ_CHAR(name, n - 1) == ']';
}

// The readable text of what a type resolves to: the display name of each
// meaning, once; several (the members of a union) in sorted order, so that
// the text depends neither on the set's order nor on which one came first.
// Below kMaxUnionDepth the members of a union are named without their own
// subscripts, so that unions within unions cost no more than their size.
PyRef ReadableOfAll(PyObject* resolved, int depth) {
  const PyRef meanings = PyRef::Steal(PySequence_List(resolved));
  const PyRef texts = meanings ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!texts) return PyRef();
  const Py_ssize_t count = PyList_GET_SIZE(meanings.get());
  const bool with_suffix = count == 1 || depth < kMaxUnionDepth;
  for (Py_ssize_t i = 0; i < count; ++i) {
    const PyRef readable = ReadableName(PyList_GET_ITEM(meanings.get(), i), depth + 1, with_suffix);
    if (!readable || PySet_Add(texts.get(), readable.get()) < 0) return PyRef();
  }
  const PyRef sorted = PyRef::Steal(PySequence_List(texts.get()));
  if (!sorted || PyList_Sort(sorted.get()) < 0) return PyRef();
  const Py_ssize_t n = PyList_GET_SIZE(sorted.get());
  if (n == 0) return PyRef::Borrow(Py_None);
  if (n == 1) return PyRef::Borrow(PyList_GET_ITEM(sorted.get(), 0));
  const PyRef separator = PyRef::Steal(PyUnicode_FromString(", "));
  const PyRef joined = separator ? PyRef::Steal(PyUnicode_Join(separator.get(), sorted.get())) : PyRef();
  return joined ? PyRef::Steal(PyUnicode_FromFormat("Union[%U]", joined.get())) : PyRef();
}

PyRef DisplaySubscripts(PyObject* subscripts, PyObject* loc, PyObject* scope, PyObject* loc_cache, int depth,
                        bool quoted_are_types) {
  return DisplaySubscripts(subscripts, loc, scope, loc_cache, depth, quoted_are_types, false);
}

PyRef DisplaySubscripts(PyObject* subscripts, PyObject* loc, PyObject* scope, PyObject* loc_cache, int depth,
                        bool quoted_are_types, bool keep_anything) {
  const PyRef mgr = AnalysisMgr();
  const PyRef engine = mgr ? Attr(mgr.get(), "fTypeSolver") : PyRef();
  const PyRef typing = engine ? Attr(engine.get(), "_fTypingGenericSupport") : PyRef();
  const PyRef ctx = typing ? PyRef::Steal(PyObject_CallMethod(engine.get(), "NewContext", nullptr)) : PyRef();
  if (!ctx) return PyRef();
  PyRef cache = PyRef::Borrow(loc_cache);
  if (!cache || cache.get() == Py_None) {
    cache = Attr(mgr.get(), "fLocCache");
    if (!cache) return PyRef();
  }
  const PyRef parts = PyRef::Steal(NonNestedSplit(subscripts, gState->comma.get(), 1, -1, 1));
  if (!parts) return PyRef();
  bool all_anything = !keep_anything;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    const PyRef written = PyRef::Steal(FullyScopedName(loc, scope, PyList_GET_ITEM(parts.get(), i)));
    PyRef term = written ? PyRef::Steal(UnwrapTermAndPopPrefixes(written.get(), cache.get())) : PyRef();
    if (!term) return PyRef();
    if (quoted_are_types) {
      // A quoted type (a forward reference) is shown as the type it names.
      term = TypeNamedByQuote(term);
      if (!term) return PyRef();
    }
    const PyRef name = Attr(term.get(), "name");
    if (!name) return PyRef();
    PyRef readable;
    if (quoted_are_types && IsBracketed(name.get())) {
      // A list of types (a Callable's parameters) is shown as that list.
      if (depth < kMaxSubscriptDepth) {
        const PyRef loc_of = Attr(term.get(), "loc");
        const PyRef scope_of = loc_of ? Attr(term.get(), "scope_name") : PyRef();
        if (!scope_of) return PyRef();
        readable = DisplaySubscripts(name.get(), loc_of.get(), scope_of.get(), cache.get(), depth + 1, true, true);
        if (!readable) return PyRef();
      }
    } else {
      const PyRef anything =
          PyRef::Steal(PyObject_CallMethod(typing.get(), "IsAnything", "OO", term.get(), ctx.get()));
      const int is_anything = anything ? PyObject_IsTrue(anything.get()) : -1;
      if (is_anything < 0) return PyRef();
      if (is_anything) {
        // Shown as written, without the location and scope a subscript
        // carried from another file is pinned with.
        PyRef plain = WithoutTypingMarker(name.get());
        if (!plain || PyList_SetItem(parts.get(), i, plain.release()) < 0) return PyRef();
        continue;
      }
      if (depth < kMaxSubscriptDepth) {
        const PyRef resolved =
            PyRef::Steal(PyObject_CallMethod(engine.get(), "Resolve", "OO", term.get(), ctx.get()));
        readable = resolved ? ReadableOfAll(resolved.get(), depth) : PyRef();
        if (!readable) return PyRef();
        if (readable.get() == Py_None) readable = PyRef();
      }
    }
    if (!readable) readable = WithoutTypingMarker(name.get());  // nothing found, or nested too deep
    if (!readable || PyList_SetItem(parts.get(), i, readable.release()) < 0) return PyRef();
    all_anything = false;
  }
  if (all_anything) return gState->empty;
  const PyRef separator = PyRef::Steal(PyUnicode_FromString(", "));
  const PyRef joined = separator ? PyRef::Steal(PyUnicode_Join(separator.get(), parts.get())) : PyRef();
  return joined ? PyRef::Steal(PyUnicode_FromFormat("[%U]", joined.get())) : PyRef();
}

PyRef CallMethod(PyObject* obj, const char* name, PyObject* arg = nullptr) {
  return PyRef::Steal(arg ? PyObject_CallMethod(obj, name, "O", arg) : PyObject_CallMethod(obj, name, nullptr));
}

int TruthOf(const PyRef& answer) { return answer ? PyObject_IsTrue(answer.get()) : -1; }

// ---- script-visible forms ----

constexpr vorn::Params kDisplayNameParams{"disable_GetDisplayName", {"with_suffix=False", "loc_cache"}, 0};

PyObject* PyDisableGetDisplayName(SingleResolvedInfoObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  PyObject* arg[2];
  if (!kDisplayNameParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int with_suffix = arg[0] ? PyObject_IsTrue(arg[0]) : 0;
  if (with_suffix < 0) return nullptr;
  return DisplayName(self, with_suffix, arg[1], 0).release();
}

constexpr vorn::Params kDisplaySubscriptsParams{
    "_GetDisplaySubscripts", {"subscripts", "loc", "scope", "loc_cache"}, 3};

PyObject* PyGetDisplaySubscripts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kDisplaySubscriptsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return DisplaySubscripts(arg[0], arg[1], arg[2], arg[3], 0).release();
}

constexpr vorn::Params kNamedTupleDisplayParams{"_GetNamedTupleDisplayName", {"single", "loc_cache"}};

PyObject* PyGetNamedTupleDisplayName(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kNamedTupleDisplayParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  PyObject* const single = arg[0];
  const PyRef loc = Attr(single, "loc");
  const int in_typing = loc ? TruthOf(CallMethod(arg[1], "IsTypingLoc", loc.get())) : -1;
  if (in_typing < 0) return nullptr;
  if (!in_typing) return Py_BuildValue("(OO)", Py_None, Py_None);
  PyRef name;
  PyRef kind;
  int is = TruthOf(CallMethod(single, "IsTypeHint"));
  if (is < 0) return nullptr;
  if (is) {
    const PyRef hint = CallMethod(single, "GetTypeHintBytes");
    name = hint ? AsText(hint.get()) : PyRef();
    kind = KindCode(kInstanceKind);
  } else if ((is = TruthOf(CallMethod(single, "IsClass"))) != 0) {
    if (is < 0) return nullptr;
    name = CallMethod(single, "GetDefinedScopeName");
    kind = KindCode(kClassKind);
  } else if ((is = TruthOf(CallMethod(single, "IsInstance"))) != 0) {
    if (is < 0) return nullptr;
    name = CallMethod(single, "GetClassNameOfInstance");
    kind = KindCode(kInstanceKind);
  } else {
    return Py_BuildValue("(OO)", Py_None, Py_None);
  }
  if (!name || !kind) return nullptr;
  PyRef base;
  PyRef subscripts;
  if (name.get() == Py_None) return PyTuple_Pack(2, Py_None, kind.get());
  if (!Split(name.get(), &base, &subscripts)) return nullptr;
  if (PyUnicode_CompareWithASCIIString(base.get(), "NamedTuple") != 0 || subscripts.get() == Py_None) {
    return PyTuple_Pack(2, Py_None, kind.get());
  }
  const PyRef parts = PyRef::Steal(NonNestedSplit(subscripts.get(), gState->comma.get(), 1, -1, 1));
  if (!parts) return nullptr;
  if (PyList_GET_SIZE(parts.get()) == 0) return PyTuple_Pack(2, Py_None, kind.get());
  const PyRef scope = Attr(single, "scope_name");
  const PyRef written =
      scope ? PyRef::Steal(FullyScopedName(loc.get(), scope.get(), PyList_GET_ITEM(parts.get(), 0))) : PyRef();
  const PyRef term = written ? PyRef::Steal(UnwrapTermAndPopPrefixes(written.get(), nullptr)) : PyRef();
  const PyRef literal = term ? Attr(term.get(), "name") : PyRef();
  const PyRef value = literal ? PyRef::Steal(ObjectForStringLiteral(literal.get())) : PyRef();
  const PyRef term_loc = value ? Attr(term.get(), "loc") : PyRef();
  const PyRef term_scope = term_loc ? Attr(term.get(), "scope_name") : PyRef();
  const PyRef scoped =
      term_scope ? PyRef::Steal(FullyScopedName(term_loc.get(), term_scope.get(), value.get())) : PyRef();
  return scoped ? PyTuple_Pack(2, scoped.get(), kind.get()) : nullptr;
}

}  // namespace

const PyMethodDef kDisplayNameRows[] = {
    vorn::Method<&PyGetNamedTupleDisplayName>(
        kNamedTupleDisplayParams,
        "(CFullyScopedName or None, kind or None): the display name of a named-tuple class,\ninstance or hint of the "
        "typing module."),
    vorn::Method<&PyGetDisplaySubscripts>(
        kDisplaySubscriptsParams,
        "The subscripts (str) with each type shown by the display name of what it resolves to."),
    vorn::kMethodsEnd};

const PyMethodDef kDisplayNameMethodRows[] = {
    vorn::Method<&PyDisableGetDisplayName>(kDisplayNameParams,
                                           "(CFullyScopedName, kind code): the name the environment shows for the "
                                           "meaning."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
