// _CEnumSupport: under Python 3 a name assigned in the body of an enum
// class is a member, an instance of the class, not the value assigned.
// Color.RED resolves to an instance of Color, and the completions of Color
// mark its members as instances. Methods, nested classes, imported names,
// and names that the enum module's own classes declare are no members.
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/special/specialcased.h"

namespace zorezive::typesolver {

namespace {

using Details = api::ClassDetailsObject;

bool IsDetails(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->class_details_class)); }
Details* AsDetails(PyObject* obj) { return vorn::As<Details>(obj); }

// The bar closes the class name within a scope name, so "Enum|" matches the class Enum but not a
// scope that starts with "EnumMeta|".
constexpr const char* kEnumBaseNames[] = {"Enum|", "IntEnum|", "Flag|", "IntFlag|"};

// Whether the location is a file of the enum module itself. 1, 0 or -1.
int IsEnumModuleLoc(nf::LocationCacheObject* cache, PyObject* loc) {
  const PyRef name = PyRef::Steal(cache->ops()->GetImportNameForLoc(cache, loc));
  if (!name) return -1;
  // The import name must be exactly "enum"; a longer name such as "enum.x" does not count. An
  // answer that is not text counts as no.
  return PyUnicode_Check(name.get()) && PyUnicode_CompareWithASCIIString(name.get(), "enum") == 0;
}

// Returns a borrowed reference, or None when the details have no primary single. A caller that
// needs it across further calls must take its own reference.
PyObject* PrimaryLoc(Details* details) {
  PyObject* const primary = Obj(details->fPrimarySingle);
  return IsSingle(primary) ? Obj(AsSingle(primary)->loc) : Py_None;
}

// Looks through the base classes for one that has a known enum class name and is also defined in
// the enum module. Both are required: a project's own class named Flag does not make its
// subclasses enums. Returns 1, 0 or -1.
int IsEnumSubClass(SingleSupport* self, PyObject* cls_details) {
  if (!IsDetails(cls_details)) return 0;
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return -1;
  const PyRef bases = PyRef::Steal(AllBaseDetails(AsDetails(cls_details)));
  if (!bases) return -1;
  if (!PyList_Check(bases.get())) return 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bases.get()); ++i) {
    PyObject* const base = PyList_GET_ITEM(bases.get(), i);
    if (!IsDetails(base)) continue;
    // The list lends its item, so this reference keeps the base alive while the location cache is
    // asked about it.
    const PyRef keep = PyRef::Borrow(base);
    PyObject* const name = Obj(AsDetails(base)->fDefinedScopeName);
    bool named = false;
    for (const char* prefix : kEnumBaseNames) named = named || StartsWith(name, prefix);
    if (!named) continue;
    const int in_enum = IsEnumModuleLoc(cache, PrimaryLoc(AsDetails(base)));
    // Passes on both a match (1) and a failure (-1). After a 0, where only the name matched, the
    // search goes on with the next base.
    if (in_enum != 0) return in_enum;
  }
  return 0;
}

// Returns the class details as a new reference if the single is an enum class, None if it is not,
// and null on failure. The details double as the yes answer, so callers need not look them up
// again.
PyObject* GetClsDetailsIfEnumSubClass(SingleSupport* self, PyObject* single_r, PyObject* ctx) {
  // Only class singles go on. An instance of an enum gets None here, so the rest of this support
  // leaves it alone.
  if (!IsSingle(single_r) || AsSingle(single_r)->kind != *nf::kClassKind) return NewNone();
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  api::TypingGenericSupportObject* const typing = cache ? TypingOf(self) : nullptr;
  if (!typing) return nullptr;
  // Only a Python 2 configuration makes them plain classes; no version
  // configured reads as Python 3.
  const int major = cache->ops()->GetPythonMajorVersion(cache);
  // A negative version is a failure only when an exception is pending. Without one it falls
  // through like version 3, and only 2 ends the check below.
  if (major < 0 && PyErr_Occurred()) return nullptr;
  if (major == 2) return NewNone();
  PyRef details = PyRef::Steal(typing->ops()->GetClassDetails(typing, single_r, Obj(ctx)));
  if (!details) return nullptr;
  const int is_enum = IsEnumSubClass(self, details.get());
  if (is_enum < 0) return nullptr;
  return is_enum ? details.release() : NewNone();
}

// Whether any definition found is one that keeps a name from being a
// member (a def, a class, an import). 1, 0 or -1.
int HasNonMemberDefinition(EngineObject* e, PyObject* results, PyObject* ctx) {
  const PyRef iter = PyRef::Steal(
      e->ops()->SingleIterFromLookupResults(e, results, gState->filter_for_is_named_enum_value.get(), ctx, 1));
  if (!iter) return -1;
  auto* const it = vorn::As<SingleResolvedIterObject>(iter.get());
  // One result is enough: a single definition let through by the filter already answers the
  // question.
  const PyRef first = PyRef::Steal(it->ops->GetNext(it));
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  const int given_back = it->ops->Done(it);
  PyErr_Restore(type, value, tb);
  if (!first || given_back < 0) return -1;
  // If the exhausted marker comes back first, the filter let nothing through, so no definition
  // speaks against the name being a member.
  return first.get() != gState->exhausted_iter_value.get();
}

// Whether the class defining a member is an enum class. 1, 0 or -1.
int DefinedInEnumClass(SingleSupport* self, EngineObject* e, PyObject* loc, PyObject* scope, PyObject* ctx) {
  // Goes from the place of a definition back to its class: location and scope make a name, the
  // name is resolved, and the class details of the result get the usual enum test. A failure at
  // any step arrives below as empty details.
  const PyRef term = PyRef::Steal(reinterpret_cast<PyObject*>(nf::FullyScopedForScopeName(loc, scope)));
  const PyRef resolved = term ? PyRef::Steal(api::Resolve(&e->base, term.get(), Obj(ctx))) : PyRef();
  api::TypingGenericSupportObject* const typing = resolved ? TypingOf(self) : nullptr;
  const PyRef details = typing ? PyRef::Steal(typing->ops()->GetClassDetails(typing, resolved.get(), Obj(ctx)))
                               : PyRef();
  if (!details) return -1;
  return IsEnumSubClass(self, details.get());
}

// Returns the scoped name under which the member was found, None if the name is no member, or null
// on failure. It does not check that the class is an enum, so callers settle that first with
// GetClsDetailsIfEnumSubClass.
PyObject* GetFullyScopedForEnumValue(SingleSupport* self, PyObject* cls_details, PyObject* name, PyObject* ctx) {
  if (!IsDetails(cls_details) || !PyUnicode_Check(name)) return NewNone();
  EngineObject* const e = EngineOf(self);
  nf::LocationCacheObject* const cache = e ? LocCacheOf(self) : nullptr;
  if (!cache) return nullptr;
  Details* const details = AsDetails(cls_details);
  // Scope and location are held by references of their own, because they are still compared in the
  // loop below, after lookups that may run other code.
  const PyRef scope = PyRef::Borrow(Obj(details->fDefinedScopeName));
  const PyRef loc = PyRef::Borrow(PrimaryLoc(details));
  // Accepts a name with or without its dot: "RED" and ".RED" both become ".RED".
  const PyRef attrib =
      StartsWith(name, ".") ? PyRef::Borrow(name) : PyRef::Steal(PyUnicode_FromFormat(".%U", name));
  const PyRef term = attrib ? PyRef::Steal(nf::FullyScopedName(loc.get(), scope.get(), attrib.get())) : PyRef();
  const PyRef results = term ? PyRef::Steal(e->ops()->LookupName(e, term.get(), Obj(ctx), 1, 1, 0)) : PyRef();
  if (!results) return nullptr;
  // Done before any result is examined, because one def, class or import among the definitions
  // rules the name out even if another definition is a plain assignment.
  const int not_member = HasNonMemberDefinition(e, results.get(), Obj(ctx));
  if (not_member < 0) return nullptr;
  if (not_member) return NewNone();
  const PyRef seq = PyRef::Steal(PySequence_Fast(results.get(), "lookup results must be a sequence"));
  if (!seq) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    // The first item of each result is the name that was found. It is a new reference, which is
    // handed to the caller if this result is the answer.
    PyRef found = PyRef::Steal(PySequence_GetItem(PySequence_Fast_GET_ITEM(seq.get(), i), 0));
    if (!found) return nullptr;
    if (!PyObject_TypeCheck(found.get(), nf::FullyScopedNameClass)) continue;
    auto* const f = vorn::As<nf::FullyScopedNameObject>(found.get());
    PyObject* const found_loc = Obj(f->loc);
    PyObject* const found_scope = Obj(f->scope_name);
    // What the enum module's own classes declare (_value_, _name_) is no member.
    const int in_enum = IsEnumModuleLoc(cache, found_loc);
    if (in_enum < 0) return nullptr;
    // Skips only this result; a later one may still be a real member.
    if (in_enum) continue;
    const int same_loc = PyObject_RichCompareBool(found_loc, loc.get(), Py_EQ);
    // The scopes are compared only when the locations are equal. Otherwise the 0 or -1 of the
    // first comparison carries over, so one check below handles errors from both.
    const int same_scope = same_loc > 0 ? PyObject_RichCompareBool(found_scope, scope.get(), Py_EQ) : same_loc;
    if (same_scope < 0) return nullptr;
    // Found in the very class that was asked about, as when RED is assigned in the body of Color
    // and looked up through Color.
    if (same_scope) return found.release();
    // Found in some other class, such as a base. It counts only if that class is an enum too, so
    // an attribute inherited from a plain mixin class is not taken for a member.
    const int from_enum_base = DefinedInEnumClass(self, e, found_loc, found_scope, ctx);
    if (from_enum_base < 0) return nullptr;
    if (from_enum_base) return found.release();
  }
  return NewNone();
}

// Answers for the enum classes in the set and removes those from it; the others stay for the
// caller. For {Color, Other} and ".RED", where Other is not an enum, the answer holds an instance
// of Color and the caller's set is left with Other.
PyObject* EnumResolveGetAttr(SingleSupport* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx) {
  if (!PyUnicode_Check(Obj(trailer))) return NewNone();
  const PyRef singles = SinglesOf(Obj(left_resolved));
  // Handled singles are collected and removed only after the loop, so an error inside the loop
  // leaves the caller's set unchanged.
  PyRef handled = singles ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!handled) return nullptr;
  PyRef answer;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(singles.get(), i);
    const PyRef details = PyRef::Steal(GetClsDetailsIfEnumSubClass(self, single, ctx));
    if (!details) return nullptr;
    if (details.get() == Py_None) continue;
    const PyRef found = PyRef::Steal(GetFullyScopedForEnumValue(self, details.get(), trailer, ctx));
    if (!found) return nullptr;
    if (found.get() == Py_None) continue;
    auto* const f = vorn::As<nf::FullyScopedNameObject>(found.get());
    // Built from the scope where the member was found, not from the class that was asked. A member
    // inherited from an enum base therefore becomes an instance of that base.
    const PyRef member = PyRef::Steal(nf::CreateSingleResolvedForInstance(Obj(f->loc), Obj(f->scope_name)));
    const PyRef one = member ? PyRef::Steal(PyTuple_Pack(1, member.get())) : PyRef();
    if (!one || AddToAnswer(answer, one.get()) < 0 || PyList_Append(handled.get(), single) < 0) return nullptr;
  }
  if (DiscardAll(Obj(left_resolved), handled.get()) < 0) return nullptr;
  // With no member found the answer is None rather than an empty set, and nothing was removed.
  return answer ? answer.release() : NewNone();
}

// The names the builder lists for one class meaning.
int ListClassNames(PyObject* builder, PyObject* single, PyObject* ctx) {
  const PyRef iter = PyRef::Steal(PyObject_CallMethod(builder, "_GetScopeIter", "OO", single, Obj(ctx)));
  if (!iter) return -1;
  // None means there is no scope to list, which is not an error.
  if (iter.get() == Py_None) return 0;
  const PyRef added = PyRef::Steal(PyObject_CallMethod(builder, "_AddToCompletionNames", "OO", iter.get(), Obj(ctx)));
  PyObject *type, *value, *tb;
  // Done has to be called even when adding the names failed. The pending exception is put aside so
  // that Done runs without one, and is restored afterwards so that the first failure is the one
  // reported.
  PyErr_Fetch(&type, &value, &tb);
  const PyRef done = PyRef::Steal(PyObject_CallMethod(iter.get(), "Done", nullptr));
  if (!added) {
    PyErr_Restore(type, value, tb);
    return -1;
  }
  return done ? 0 : -1;
}

// Marks the members among the builder's names as instances.
int MarkMembers(SingleSupport* self, PyObject* builder, PyObject* details, PyObject* ctx) {
  const PyRef dict = PyRef::Steal(PyObject_GetAttrString(builder, "_fCompletionsDict"));
  const PyRef resolved_dict = dict ? PyRef::Steal(PyObject_GetAttrString(builder, "_fResolvedDict")) : PyRef();
  // A separate list of the keys, because the loop writes to the dictionary.
  const PyRef names = resolved_dict ? PyRef::Steal(PySequence_List(dict.get())) : PyRef();
  const PyRef domains = names ? PyRef::Steal(Py_BuildValue("(s)", "instance")) : PyRef();
  if (!domains) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* const name = PyList_GET_ITEM(names.get(), i);
    // Skips special names such as __init__ without a lookup. Names with a single leading
    // underscore are still looked up.
    if (StartsWith(name, "__")) continue;
    const PyRef found = PyRef::Steal(GetFullyScopedForEnumValue(self, details, name, ctx));
    if (!found) return -1;
    if (found.get() == Py_None) continue;
    // Replaces whatever the builder had recorded for this name. All members share the one tuple.
    if (PyObject_SetItem(dict.get(), name, domains.get()) < 0) return -1;
    // Without a dictionary of resolved meanings, the mark set above is all there is to record.
    if (resolved_dict.get() == Py_None) continue;
    auto* const f = vorn::As<nf::FullyScopedNameObject>(found.get());
    const PyRef member = PyRef::Steal(nf::CreateSingleResolvedForInstance(Obj(f->loc), Obj(f->scope_name)));
    const PyRef one = member ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
    // The recorded meaning is replaced by a set holding just the instance, in line with what
    // ResolveGetAttr answers for the same name.
    if (!one || PySet_Add(one.get(), member.get()) < 0 || PyObject_SetItem(resolved_dict.get(), name, one.get()) < 0) {
      return -1;
    }
  }
  return 0;
}

int EnumAddCompletions(SingleSupport* self, PyObject* resolved, PyObject* builder, PyObject* ctx) {
  // With no builder there is nowhere to put names, and the resolved set is left untouched.
  if (Obj(builder) == Py_None) return 0;
  const PyRef singles = SinglesOf(Obj(resolved));
  PyRef handled = singles ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!handled) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(singles.get(), i);
    const PyRef details = PyRef::Steal(GetClsDetailsIfEnumSubClass(self, single, ctx));
    if (!details) return -1;
    if (details.get() == Py_None) continue;
    // The names must be listed before they are marked, since MarkMembers only goes through names
    // already in the builder's dictionary.
    if (PyList_Append(handled.get(), single) < 0 || ListClassNames(builder, single, ctx) < 0 ||
        MarkMembers(self, builder, details.get(), ctx) < 0) {
      return -1;
    }
  }
  // Removes the enum classes just listed from the caller's set, once all of them have succeeded.
  return DiscardAll(Obj(resolved), handled.get());
}

// ---- script faces ----

constexpr vorn::Params kIsEnumSubClassParams{"_IsEnumSubClass", {"cls_details"}};
constexpr vorn::Params kGetClsDetailsParams{"_GetClsDetailsIfEnumSubClass", {"single_r", "ctx"}};
constexpr vorn::Params kResolveGetAttrParams{"ResolveGetAttr", {"left_resolved", "trailer", "ctx"}};
constexpr vorn::Params kEnumValueParams{"_GetFullyScopedForEnumValue", {"cls_details", "name", "ctx"}};
constexpr vorn::Params kAddCompletionsParams{"AddCompletions", {"resolved", "builder", "ctx"}};

SingleSupport* S(PyObject* self) { return vorn::As<SingleSupport>(self); }
// The cast relies on the shared operations being the first part of EnumSupportOps, and on the
// object having been made with kEnumSupportOps.
const EnumSupportOps* Ops(PyObject* self) { return reinterpret_cast<const EnumSupportOps*>(S(self)->ops()); }

bool CheckDetails(PyObject* value) {
  return vorn::CheckInstanceArg(value, vorn::AsType(gState->class_details_class), "cls_details");
}

PyObject* PyIsEnumSubClass(PyObject* self, PyObject* cls_details) {
  if (!CheckDetails(cls_details)) return nullptr;
  // Goes through the table rather than calling the function above directly, as the other script
  // methods here do too.
  const int answer = Ops(self)->_IsEnumSubClass(S(self), cls_details);
  return answer < 0 ? nullptr : PyBool_FromLong(answer);
}

PyObject* PyGetClsDetails(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kGetClsDetailsParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckInstanceArg(arg[0], nf::SingleResolvedInfoClass, "single_r")) {
    return nullptr;
  }
  return Ops(self)->_GetClsDetailsIfEnumSubClass(S(self), arg[0], arg[1]);
}

PyObject* PyEnumGetAttr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kResolveGetAttrParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "left_resolved") ||
      !CheckTextArg(arg[1], "trailer")) {
    return nullptr;
  }
  // The set a script passes in is changed: enum classes that gave an answer are gone from it
  // afterwards.
  return Ops(self)->base.ResolveGetAttr(S(self), arg[0], arg[1], arg[2]);
}

PyObject* PyEnumValue(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  // The name is not checked here, because the operation itself answers None for anything that is
  // not text.
  if (!kEnumValueParams.Unpack(args, nargs, kwnames, arg) || !CheckDetails(arg[0])) return nullptr;
  return Ops(self)->_GetFullyScopedForEnumValue(S(self), arg[0], arg[1], arg[2]);
}

PyObject* PyEnumCompletions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kAddCompletionsParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "resolved") ||
      !CheckBuilderArg(arg[1])) {
    return nullptr;
  }
  return Ops(self)->base.AddCompletions(S(self), arg[0], arg[1], arg[2]) < 0 ? nullptr : NewNone();
}

}  // namespace

// Filled by position, with the shared operations first and the enum ones after them. NoAnswer
// fills the two shared operations for which enums have no handling of their own.
const EnumSupportOps kEnumSupportOps{
    {{SupportDestroy}, EnumResolveGetAttr, NoAnswer, NoAnswer, EnumAddCompletions},
    IsEnumSubClass,
    GetClsDetailsIfEnumSubClass,
    GetFullyScopedForEnumValue,
};

PyMethodDef kEnumSupportRows[] = {
    vorn::MethodO<&PyIsEnumSubClass>(kIsEnumSubClassParams,
                                     "Returns whether class is a subclass of enum.Enum or related\n"
                                     "    class such as enum.Flags"),
    vorn::Method<&PyGetClsDetails>(kGetClsDetailsParams, nullptr),
    vorn::Method<&PyEnumGetAttr>(kResolveGetAttrParams, "Resolve getattr for single base resolved info"),
    vorn::Method<&PyEnumValue>(kEnumValueParams,
                               "Returns fully scoped if name is an enum value; None is returned if it's\n"
                               "    not an enum value (even if it is defined in the class).  The value could come\n"
                               "    from a base class.  The class is assumed to be an enum subclass."),
    vorn::Method<&PyEnumCompletions>(kAddCompletionsParams, nullptr),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
