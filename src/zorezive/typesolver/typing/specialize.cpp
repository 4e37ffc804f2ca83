// Specialisation through a class-details record: meanings found through a
// generic class used with subscripts (List with int) are rewritten to speak
// of the specialised class: the subscripts go after the class part of scope
// names, and the class's type variables are replaced by them in bases,
// hints and signatures. Nothing to change gives the input object back.
#include <string>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typing/classtree.h"
#include "zorezive/typesolver/typing/typing.h"

namespace zorezive::typesolver::typing {

namespace {

// Gives a borrowed location, or None when the record has no primary single, so that callers can
// compare without a test of their own.
PyObject* PrimaryLoc(Details* self) {
  PyObject* const primary = Obj(self->fPrimarySingle);
  return IsSingle(primary) ? LocOf(primary) : Py_None;
}

// Identity is tested first, so None equals None; otherwise a value that is not a str equals
// nothing. PyUnicode_Compare returns -1 both for "less" and for failure, which is why the error
// indicator decides between 0 and -1.
int SameText(PyObject* a, PyObject* b) {
  if (a == b) return 1;
  if (!PyUnicode_Check(a) || !PyUnicode_Check(b)) return 0;
  return PyUnicode_Compare(a, b) == 0 ? 1 : (PyErr_Occurred() ? -1 : 0);
}

// Whether the record is of the class whose scope name without subscripts is
// first_part, in loc.
int IsClassOf(Details* record, PyObject* loc, PyObject* first_part) {
  // The names are compared first, so the location comparison runs only for records whose class
  // name already agrees.
  const int same = SameText(first_part, Obj(record->fNoSubscriptsDefinedScopeName));
  if (same <= 0) return same;
  return ArePrimaryLocsEquivalent(record->_fLocCache, loc, PrimaryLoc(record));
}

// The pointer is borrowed from the record and is valid while the record keeps its support. On
// nullptr an AttributeError is set, so callers can simply return.
Typing* SupportOf(Details* self) {
  PyObject* const support = Obj(self->_fTypingSupport);
  if (PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))) return vorn::As<Typing>(support);
  PyErr_SetString(PyExc_AttributeError, "the class details have no typing support");
  return nullptr;
}

PyObject* Substitute(PyObject* text, PyObject* mapping) { return CallNamefacts("SubstituteTypeHints", {text, mapping}); }

// Replaces type variables in the text of a hint: with {T: int}, ":yT" is read as "T", becomes
// "int", and is written back as ":yint". Location, scope and conditional are carried over.
PyObject* SpecializeHint(PyObject* sym, PyObject* mapping) {
  if (PyDict_GET_SIZE(mapping) == 0) return NewRef(sym);
  SingleObj* const r = AsSingle(sym);
  const PyRef hint = PyRef::Steal(textkit_api::AsStr(r->ibytes, 2, PY_SSIZE_T_MAX));
  const PyRef changed = hint ? PyRef::Steal(Substitute(hint.get(), mapping)) : PyRef();
  if (!changed) return nullptr;
  // Compares the text and not the mapping, because a mapping with entries may still name no
  // variable that this hint uses.
  const int same = PyObject_RichCompareBool(changed.get(), hint.get(), Py_EQ);
  if (same != 0) return same < 0 ? nullptr : NewRef(sym);
  const PyRef ibytes = PyRef::Steal(JoinUtf8(":y", {changed.get()}));
  return ibytes ? NewSingle(ibytes.get(), Obj(r->loc), Obj(r->scope_name), Obj(r->conditional)) : nullptr;
}

// Rewrites a class single in two independent places, the subscripts after its name and the type
// variables in its bases, and rebuilds the bytes from both. With "[int]", the name "List|0|"
// becomes "List|0|[int]".
PyObject* SpecializeClass(Details* self, PyObject* sym, PyObject* mapping, PyObject* subscripts) {
  SingleObj* const r = AsSingle(sym);
  const PyRef unpacked = PyRef::Steal(nf::UnpackClassInfo(r->ibytes));
  if (!unpacked) return nullptr;
  PyObject *name, *index, *own_subscripts, *bases;
  // The four pointers are borrowed from the tuple, so unpacked must outlive their last use.
  if (!PyArg_ParseTuple(unpacked.get(), "OOOO", &name, &index, &own_subscripts, &bases)) return nullptr;
  // The name is put together without its own subscripts because SpecializeScopeName returns a name
  // that already has some unchanged.
  const PyRef cls_name = PyRef::Steal(nf::AppendScopeSuffixes(name, index, Py_None));
  const PyRef specialized =
      cls_name ? PyRef::Steal(SpecializeScopeName(self, Obj(r->loc), cls_name.get(), subscripts)) : PyRef();
  if (!specialized) return nullptr;
  PyRef new_bases = PyRef::Borrow(bases);
  if (bases != Py_None && PyObject_Length(bases) > 0 && PyDict_GET_SIZE(mapping) > 0) {
    new_bases = PyRef::Steal(Substitute(bases, mapping));
    if (!new_bases) return nullptr;
  }
  const int same_name = SameText(specialized.get(), cls_name.get());
  const int same_bases = same_name < 0 ? -1 : PyObject_RichCompareBool(new_bases.get(), bases, Py_EQ);
  if (same_bases < 0) return nullptr;
  if (same_name && same_bases) return NewRef(sym);
  SplitName split;
  if (!split.Of(specialized.get())) return nullptr;
  const PyRef ibytes = PyRef::Steal(CallNamefacts(
      "BuildClassInfo", {split.name.get(), split.index.get(), split.subscripts.get(), new_bases.get()}));
  if (!ibytes) return nullptr;
  // A class already written with these subscripts comes out as it went in.
  const int same = PyObject_RichCompareBool(ibytes.get(), r->ibytes, Py_EQ);
  if (same != 0) return same < 0 ? nullptr : NewRef(sym);
  return NewSingle(ibytes.get(), Obj(r->loc), Obj(r->scope_name), Obj(r->conditional));
}

}  // namespace

// The flag chooses which name of the record is compared. For a record of "List|0|[int]", the name
// "List|0|" matches when no_subscript_match is set and fails when it is not. Answers 1, 0 or -1
// with an error set.
int NameMatches(Details* self, PyObject* loc, PyObject* cls_name, int no_subscript_match) {
  const int same_loc = ArePrimaryLocsEquivalent(self->_fLocCache, loc, PrimaryLoc(self));
  if (same_loc <= 0) return same_loc;
  return SameText(cls_name, Obj(no_subscript_match ? self->fNoSubscriptsDefinedScopeName : self->fDefinedScopeName));
}

// Tries the record itself before its bases, and then the bases in the order of their list, so the
// first match wins. Gives a new reference to a record, or None when nothing matches.
PyObject* FindMatchingDetails(Details* self, PyObject* loc, PyObject* cls_name, int no_subscript_match) {
  const int own = self->ops->_NameMatches(self, loc, cls_name, no_subscript_match);
  if (own != 0) return own < 0 ? nullptr : NewRef(reinterpret_cast<PyObject*>(self));
  const PyRef bases = PyRef::Steal(AllBaseDetails(self));
  if (!bases) return nullptr;
  for (Py_ssize_t i = 0; PyList_Check(bases.get()) && i < PyList_GET_SIZE(bases.get()); ++i) {
    PyObject* const base = PyList_GET_ITEM(bases.get(), i);
    if (!IsDetails(base)) continue;
    const int match = AsDetails(base)->ops->_NameMatches(AsDetails(base), loc, cls_name, no_subscript_match);
    if (match != 0) return match < 0 ? nullptr : NewRef(base);
  }
  return NewNone();
}

// Entry point for a meaning found through this record. Methods are first traced to the record of
// the class that defines them, since an inherited method speaks of the base's type variables and
// not of this class's. Other kinds are specialised with this record directly.
PyObject* SpecializeSingle(Details* self, PyObject* single) {
  if (!IsSingle(single)) return NewRef(single);
  SingleObj* const r = AsSingle(single);
  const signed char kind = r->kind;
  if (kind != *nf::kClassKind && kind != *nf::kInstanceKind && kind != *nf::kTypeHintKind && !nf::IsDefKind(kind)) {
    return NewRef(single);
  }
  // A record without subscripts returns the single here, before any base is searched.
  if (Obj(self->fSubscripts) == Py_None) return NewRef(single);
  if (kind == *nf::kMethodKind || kind == *nf::kUnboundMethodKind) {
    const PyRef defined = PyRef::Steal(r->ops->GetDefinedScopeName(r));
    if (!defined) return nullptr;
    if (defined.get() == Py_None) return NewRef(single);
    // The class is the parent of the method's defined scope name: "List|0|.append|0|" gives
    // "List|0|".
    const PyRef cls = PyRef::Steal(nf::ParentScopeName(defined.get()));
    if (!cls) return nullptr;
    if (!PyUnicode_Check(cls.get())) return NewRef(single);
    // Matches without subscripts, because the method's scope name usually carries the plain class
    // name while the record's full name has subscripts.
    const PyRef match = PyRef::Steal(self->ops->_FindMatchingDetails(self, Obj(r->loc), cls.get(), 1));
    if (!match) return nullptr;
    if (match.get() == Py_None) return NewRef(single);
    // The base record repeats the search, but it now matches itself first and goes on to the call
    // below, so the delegation ends after one step.
    if (match.get() != reinterpret_cast<PyObject*>(self)) {
      return AsDetails(match.get())->ops->SpecializeSingle(AsDetails(match.get()), single);
    }
  }
  // None stands for the record's own subscripts, both in the scope name and in the substitution.
  return self->ops->_SpecializeWithGivenSubscripts(self, single, Py_None);
}

// Applies new subscripts to the record's primary single; None when the class is not generic. A
// record that already has subscripts prints a line and still goes on, so the message is no
// failure.
PyObject* Specialize(Details* self, PyObject* subscripts) {
  if (!self->fIsGenericSubClass) return NewNone();
  if (Obj(self->fSubscripts) != Py_None) {
    const PyRef line = PyRef::Steal(PyUnicode_FromString("Problem?: trying to specialize an already specialized class"));
    if (!line || PrintLine(line.get()) < 0) return nullptr;
  }
  return self->ops->_SpecializeWithGivenSubscripts(self, Obj(self->fPrimarySingle), subscripts);
}

// Works in two steps: the scope in which the single stands is specialised first, then, depending
// on its kind, its own bytes. Hints, classes and methods have bytes that can mention type
// variables of the class; other kinds are finished after the first step.
PyObject* SpecializeWithGivenSubscripts(Details* self, PyObject* single, PyObject* subscripts) {
  if (!IsSingle(single)) return NewRef(single);
  SingleObj* r = AsSingle(single);
  const PyRef scope =
      PyRef::Steal(self->ops->_SpecializeScopeName(self, Obj(r->loc), Obj(r->scope_name), subscripts));
  if (!scope) return nullptr;
  PyRef sym = PyRef::Borrow(single);
  const int same_scope = SameText(scope.get(), Obj(r->scope_name));
  if (same_scope < 0) return nullptr;
  if (!same_scope) {
    sym = PyRef::Steal(NewSingle(r->ibytes, Obj(r->loc), scope.get(), Obj(r->conditional)));
    if (!sym) return nullptr;
    // r must follow the new single, since everything below reads the scope through it.
    r = AsSingle(sym.get());
  }
  const signed char kind = r->kind;
  if (kind != *nf::kTypeHintKind && kind != *nf::kMethodKind && kind != *nf::kUnboundMethodKind &&
      kind != *nf::kClassKind) {
    return sym.release();
  }
  // The stub and the source can declare different type variables for the same class, so the file
  // the single comes from decides which list is substituted.
  const int from_pyi = IsPyiLoc(self->_fLocCache, Obj(r->loc));
  if (from_pyi < 0) return nullptr;
  const PyRef mapping = PyRef::Steal(self->ops->_GetTypeVarSubstitionDict(self, from_pyi, subscripts));
  if (!mapping) return nullptr;
  // SpecializeHint and SpecializeClass use PyDict_GET_SIZE, which does no type check, so anything
  // but a dict has to stop here.
  if (!PyDict_Check(mapping.get())) {
    PyErr_SetString(PyExc_TypeError, "a substitution dictionary must be a dict");
    return nullptr;
  }
  if (kind == *nf::kTypeHintKind) return SpecializeHint(sym.get(), mapping.get());
  if (kind == *nf::kClassKind) return SpecializeClass(self, sym.get(), mapping.get(), subscripts);
  const PyRef unpacked =
      PyRef::Steal(reinterpret_cast<PyObject*>(nf::UnpackDefInfoStr(r->ibytes, nullptr, nullptr, nullptr)));
  if (!unpacked) return nullptr;
  // A method's bytes hold a scope name of their own, apart from the scope the single stands in, so
  // it is specialised separately and handed to the support.
  const PyRef name = PyRef::Steal(self->ops->_SpecializeScopeName(
      self, Obj(r->loc), Obj(vorn::As<nf::DefInfoObject>(unpacked.get())->scope_name), subscripts));
  // SupportOf is skipped when the name failed, so the single test below covers both failures with
  // the right error set.
  Typing* const support = name ? SupportOf(self) : nullptr;
  if (!support) return nullptr;
  return support->ops()->SpecializeDefSingle(support, sym.get(), mapping.get(), unpacked.get(), name.get());
}

// Only the first dotted part is rewritten: with "[int]" on the record of "List|0|", the name
// "List|0|.append|0|" becomes "List|0|[int].append|0|". The first part may be this class or one of
// its bases. An empty scope, the module level, comes back as it is.
PyObject* SpecializeScopeName(Details* self, PyObject* loc, PyObject* scope_name, PyObject* subscripts) {
  subscripts = Obj(subscripts);
  if (subscripts == Py_None) subscripts = Obj(self->fSubscripts);
  if (subscripts == Py_None || !PyUnicode_Check(scope_name) || PyUnicode_GET_LENGTH(scope_name) == 0) {
    return NewRef(scope_name);
  }
  // Subscripts that are not one bracketed group (a string left open, a
  // bracket too many or too few) would make a name that no reader can split
  // again: such a name is not specialised.
  const int whole = classtree::IsWholeSubscripts(subscripts);
  if (whole <= 0) return whole < 0 ? nullptr : NewRef(scope_name);
  const PyRef dot = vorn::Interned(".");
  // The split leaves dots inside brackets alone, so subscripts such as "[a.B]" stay in one part.
  const PyRef parts = dot ? PyRef::Steal(nf::NonNestedSplit(scope_name, dot.get(), 0, nf::kSplitToEnd, 0)) : PyRef();
  if (!parts) return nullptr;
  if (!PyList_Check(parts.get()) || PyList_GET_SIZE(parts.get()) == 0) return NewRef(scope_name);
  PyObject* const first = PyList_GET_ITEM(parts.get(), 0);
  SplitName split;
  if (!split.Of(first)) return nullptr;
  // A first part that already has subscripts is kept, so specialising a name a second time does
  // not add another group.
  if (split.subscripts.get() != Py_None) return NewRef(scope_name);
  const int own = IsClassOf(self, loc, first);
  if (own < 0) return nullptr;
  if (own) {
    // With the record's own subscripts the stored full name is reused; other subscripts are
    // appended to the plain name.
    const int same = PyObject_RichCompareBool(subscripts, Obj(self->fSubscripts), Py_EQ);
    if (same < 0) return nullptr;
    const PyRef new_first = same ? PyRef::Borrow(Obj(self->fDefinedScopeName))
                                 : PyRef::Steal(PyUnicode_Concat(Obj(self->fNoSubscriptsDefinedScopeName), subscripts));
    return new_first ? JoinParts(new_first.get(), parts.get(), 1) : nullptr;
  }
  const PyRef bases = PyRef::Steal(AllBaseDetails(self));
  if (!bases) return nullptr;
  for (Py_ssize_t i = 0; PyList_Check(bases.get()) && i < PyList_GET_SIZE(bases.get()); ++i) {
    PyObject* const base = PyList_GET_ITEM(bases.get(), i);
    if (!IsDetails(base)) continue;
    const int match = IsClassOf(AsDetails(base), loc, first);
    if (match < 0) return nullptr;
    // The given subscripts belong to this class's variables and may differ in number or order from
    // the base's, so the base contributes its own stored name. The subscripts argument plays no
    // part in this case.
    if (match) return JoinParts(Obj(AsDetails(base)->fDefinedScopeName), parts.get(), 1);
  }
  return NewRef(scope_name);
}

// Returns the stored dict when the subscripts are None or equal to the record's own, building it
// on first use. Any other subscripts get a new dict on each call, which is not stored.
PyObject* GetTypeVarSubstitutionDict(Details* self, int from_pyi, PyObject* subscripts) {
  subscripts = Obj(subscripts);
  PyObject* const own = Obj(self->fSubscripts);
  const int mine = subscripts == Py_None ? 1 : PyObject_RichCompareBool(subscripts, own, Py_EQ);
  if (mine < 0) return nullptr;
  if (!mine) return self->ops->_BuildTypeVarSubstitionDict(self, from_pyi, subscripts);
  // A record without subscripts has nothing to substitute.
  if (own == Py_None) return PyDict_New();
  // Stub and source have separate slots because their type variables can differ. The reference
  // makes the assignment below write to the chosen field.
  PyObject*& memo = from_pyi ? self->_fPyiTypeVarSubstitutionDict : self->_fTypeVarSubstitutionDict;
  if (Obj(memo) == Py_None) {
    PyObject* const built = self->ops->_BuildTypeVarSubstitionDict(self, from_pyi, own);
    if (!built) return nullptr;
    SetRef(memo, built);
  }
  // This is the stored dict and not a copy, so callers must treat it as read-only; a change would
  // show up in later substitutions.
  return NewRef(memo);
}

// Pairs the type variables with the subscripts by position: variables K and V with "[str, int]"
// give {K: str, V: int}. Bytes are accepted as well as str, but None is not, since the fallback to
// the record's own subscripts lies in the getter.
PyObject* BuildTypeVarSubstitutionDict(Details* self, int from_pyi, PyObject* subscripts) {
  PyObject* const type_vars = Obj(from_pyi ? self->fPyiOrderedTypeVars : self->fOrderedTypeVars);
  PyRef mapping = PyRef::Steal(PyDict_New());
  if (!mapping) return nullptr;
  if (!PyUnicode_Check(subscripts) && !PyBytes_Check(subscripts)) {
    PyErr_Format(PyExc_TypeError, "subscripts must be text, not %.200s", Py_TYPE(subscripts)->tp_name);
    return nullptr;
  }
  // Subscripts that are not one bracketed group have no pieces to pair.
  const int whole = classtree::IsWholeSubscripts(subscripts);
  if (whole <= 0) return whole < 0 ? nullptr : mapping.release();
  // The separator must be of the same type as the text it splits.
  const PyRef comma = PyUnicode_Check(subscripts) ? vorn::Interned(",") : PyRef::Steal(PyBytes_FromString(","));
  const PyRef parts = comma ? PyRef::Steal(nf::NonNestedSplit(subscripts, comma.get(), 1, -1, 1)) : PyRef();
  const PyRef vars = parts ? PyRef::Steal(PySequence_List(type_vars)) : PyRef();
  if (!vars) return nullptr;
  const Py_ssize_t n = PyObject_Length(parts.get());
  if (n < 0) return nullptr;
  // With unequal counts the pairs cannot be known, so the mapping stays empty and nothing is
  // substituted: "[int]" for K and V gives {}.
  if (n != PyList_GET_SIZE(vars.get())) return mapping.release();
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const var = PyList_GET_ITEM(vars.get(), i);
    PyRef part = PyRef::Steal(PySequence_GetItem(parts.get(), i));
    if (!part) return nullptr;
    // Pieces of a bytes text are decoded, so the values in the dict are str whichever type came
    // in.
    if (PyBytes_Check(part.get())) {
      part = PyRef::Steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(part.get()), PyBytes_GET_SIZE(part.get()), nullptr));
      if (!part) return nullptr;
    }
    if (PyObject_Length(part.get()) == 0) continue;  // an empty subscript leaves its variable as it is
    // A variable that maps to itself is left out. "[T]" for the variable T therefore gives an
    // empty dict, which lets SpecializeHint return at once.
    const int same = PyObject_RichCompareBool(var, part.get(), Py_EQ);
    if (same < 0 || (!same && PyDict_SetItem(mapping.get(), var, part.get()) < 0)) return nullptr;
  }
  return mapping.release();
}

// ---- script faces ----

namespace {

Details* Self(PyObject* self) { return AsDetails(self); }

constexpr vorn::Params kSpecializeSingleParams{"SpecializeSingle", {"single"}};

PyObject* PySpecializeSingle(PyObject* self, PyObject* single) {
  if (!CheckSingleArg(single, "single")) return nullptr;
  return Self(self)->ops->SpecializeSingle(Self(self), single);
}

// none_ok is set for arguments where None means the record's own subscripts. Other types raise
// TypeError here, before the native code sees them.
bool CheckText(PyObject* value, const char* name, bool none_ok) {
  if (PyUnicode_Check(value) || (none_ok && value == Py_None)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected str, got %.200s)", name,
               Py_TYPE(value)->tp_name);
  return false;
}

constexpr vorn::Params kSpecializeParams{"Specialize", {"subscripts"}};

PyObject* PySpecialize(PyObject* self, PyObject* subscripts) {
  if (!CheckText(subscripts, "subscripts", false)) return nullptr;
  return Self(self)->ops->Specialize(Self(self), subscripts);
}

constexpr vorn::Params kGivenParams{"_SpecializeWithGivenSubscripts", {"single", "subscripts=None"}, 1};

PyObject* PySpecializeWithGivenSubscripts(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                          PyObject* kwnames) {
  PyObject* arg[2];
  // The order matters: Unpack fills the array, then the checks read it. Obj is applied to the
  // optional argument so that leaving it out counts as None.
  if (!kGivenParams.Unpack(args, nargs, kwnames, arg) || !CheckSingleArg(arg[0], "single") ||
      !CheckText(Obj(arg[1]), "subscripts", true)) {
    return nullptr;
  }
  return Self(self)->ops->_SpecializeWithGivenSubscripts(Self(self), arg[0], Obj(arg[1]));
}

constexpr vorn::Params kScopeNameParams{"_SpecializeScopeName", {"loc", "scope_name", "subscripts=None"}, 2};

PyObject* PySpecializeScopeName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kScopeNameParams.Unpack(args, nargs, kwnames, arg) || !CheckText(arg[1], "scope_name", false) ||
      !CheckText(Obj(arg[2]), "subscripts", true)) {
    return nullptr;
  }
  return Self(self)->ops->_SpecializeScopeName(Self(self), arg[0], arg[1], Obj(arg[2]));
}

constexpr vorn::Params kGetDictParams{"_GetTypeVarSubstitionDict", {"from_pyi", "subscripts"}};
constexpr vorn::Params kBuildDictParams{"_BuildTypeVarSubstitionDict", {"from_pyi", "subscripts"}};

// Shared argument reading for the two dictionary methods. The parameter table is a template
// argument by reference, so it must have static storage, as the namespace-level constants above
// do. kNoneOk is true for the getter, which falls back to the record's own subscripts, and false
// for the builder.
template <const auto& kParams, bool kNoneOk>
bool UnpackDictArgs(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject* (&arg)[2], int& from_pyi) {
  if (!kParams.Unpack(args, nargs, kwnames, arg) || !CheckText(arg[1], "subscripts", kNoneOk)) return false;
  // Any object is accepted for its truth value; -1 means that asking for it raised, and the error
  // is passed on.
  from_pyi = PyObject_IsTrue(arg[0]);
  return from_pyi >= 0;
}

PyObject* PyGetDict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  int from_pyi = 0;
  if (!UnpackDictArgs<kGetDictParams, true>(args, nargs, kwnames, arg, from_pyi)) return nullptr;
  return Self(self)->ops->_GetTypeVarSubstitionDict(Self(self), from_pyi, arg[1]);
}

PyObject* PyBuildDict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  int from_pyi = 0;
  if (!UnpackDictArgs<kBuildDictParams, false>(args, nargs, kwnames, arg, from_pyi)) return nullptr;
  return Self(self)->ops->_BuildTypeVarSubstitionDict(Self(self), from_pyi, arg[1]);
}

}  // namespace

// The rows for the two dictionary methods differ in what they hand out: the getter may return the
// stored dict, the builder a new one. New rows go before kMethodsEnd.
PyMethodDef kSpecializeRows[] = {
    vorn::MethodO<&PySpecializeSingle>(kSpecializeSingleParams, "The definition as specialised for this class."),
    vorn::MethodO<&PySpecialize>(kSpecializeParams, "The class specialised with the subscripts, or None."),
    vorn::Method<&PySpecializeWithGivenSubscripts>(kGivenParams, "The meaning specialised with the subscripts."),
    vorn::Method<&PySpecializeScopeName>(kScopeNameParams, "The scope name with the class part specialised."),
    vorn::Method<&PyGetDict>(kGetDictParams, "The substitution of the type variables (memoized for own subscripts)."),
    vorn::Method<&PyBuildDict>(kBuildDictParams, "A new substitution of the type variables."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver::typing
