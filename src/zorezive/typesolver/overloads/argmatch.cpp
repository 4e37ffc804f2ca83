// Argument matching and type-variable binding: one overload judged against
// a call's parsed arguments (1 matches, 0 cannot tell, -1 does not), one
// argument against one parameter, the classes of an argument against those
// of a hint, and the per-call caches of each argument's values and
// meanings.
#include "zorezive/typesolver/overloads/callable.h"

namespace zorezive::typesolver {

namespace {

using ClassDetailsObject = api::ClassDetailsObject;

PyObject* Score(long value) { return PyLong_FromLong(value); }

// The score of a score object: -1, 0 or 1 (anything else counts as 0),
// or -2 with an error set.
int ScoreOf(PyObject* score) {
  // PyLong_AsLong returns -1 both for a real -1 and for a failure, so only a set error tells them
  // apart. That is also why failure is reported as -2: -1 is a valid score here.
  const long value = PyLong_AsLong(score);
  if (value == -1 && PyErr_Occurred()) return -2;
  // The value is cut down to its sign, so 5 gives 1 and -3 gives -1.
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Runs before a record's fields are read through the MatchData struct, since match_data comes in
// as a plain object from scripts as well as from the other operations.
bool CheckMatchData(PyObject* match_data) {
  if (IsMatchData(match_data)) return true;
  PyErr_Format(PyExc_TypeError, "match_data must be a _CCallableMatchData, not %.200s",
               Py_TYPE(match_data)->tp_name);
  return false;
}

// Whether the context places its whole expression in a file: argument
// texts are read there, and without one they mean nothing.
bool HasWholeLoc(PyObject* ctx) {
  // The tests go from outside in: fWholeExpr is read only once ctx is known to be a context, and
  // loc only once the expression is known to be a FullyScopedName.
  if (!IsContext(Obj(ctx))) return false;
  PyObject* const whole = Obj(AsContext(ctx)->fWholeExpr);
  return PyObject_TypeCheck(whole, nf::FullyScopedNameClass) &&
         Obj(vorn::As<nf::FullyScopedNameObject>(whole)->loc) != Py_None;
}

// The term an argument's text is read as: the whole expression's location
// and scope.
PyRef ArgTerm(PyObject* invoke_arg, PyObject* ctx) {
  // Without a usable whole expression the term still gets made, with None as its location and the
  // empty string as its scope. GetInvokeArgValueList and ResolveInvokeArg avoid that case by
  // asking HasWholeLoc first.
  const PyRef value = Field(invoke_arg, Names().value);
  if (!value) return PyRef();
  PyObject* loc = Py_None;
  PyObject* scope = gState->empty_str.get();
  if (IsContext(Obj(ctx))) {
    PyObject* const whole = Obj(AsContext(ctx)->fWholeExpr);
    if (PyObject_TypeCheck(whole, nf::FullyScopedNameClass)) {
      auto* const w = vorn::As<nf::FullyScopedNameObject>(whole);
      loc = Obj(w->loc);
      if (w->scope_name && w->scope_name != Py_None) scope = w->scope_name;
    }
  }
  return PyRef::Steal(nf::FullyScopedName(loc, scope, value.get()));
}

// The flag picks how the set is read: true takes the entries as instances, as for an argument's
// value, and false takes them as the classes themselves, as for a hint. Empty with an error set
// when the support has no typing support.
PyRef ClassDetailsSet(CallableSupport* self, PyObject* resolved, bool instances, PyObject* ctx) {
  api::TypingGenericSupportObject* const typing = TypingOf(self);
  if (!typing) return PyRef();
  return PyRef::Steal(instances ? typing->ops()->GetClassDetailsSetForInstances(typing, resolved, ctx)
                                 : typing->ops()->GetClassDetailsSet(typing, resolved, ctx));
}

ClassDetailsObject* AsDetails(PyObject* obj) { return vorn::As<ClassDetailsObject>(obj); }

bool IsDetails(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->class_details_class)); }

// Text of a str or UTF-8 bytes value (a new reference), or nullptr.
PyRef AsText(PyObject* value) {
  if (PyUnicode_Check(value)) return PyRef::Borrow(value);
  if (PyBytes_Check(value)) return PyRef::Steal(PyUnicode_FromEncodedObject(value, "utf-8", "strict"));
  PyErr_Format(PyExc_ValueError, "Not bytes or unicode: %R", value);
  return PyRef();
}

// The type variables of a generic hint bound from the subscripts
// of the first matching class that has as many.
PyObject* BindFromSubscripts(CallableSupport* self, PyObject* resolved, PyObject* hint_resolved, PyObject* names,
                             PyObject* bindings, PyObject* ctx) {
  // The names are paired by position with the subscripts of a class found by
  // _FindIsInstanceMatches. With names ("K", "V") and a class whose subscripts split into "str"
  // and "int", K is bound to "str" and V to "int". The result is 1 once a class has bound them and
  // -1 when none has the right number.
  const PyRef matches = PyRef::Steal(self->ops()->_FindIsInstanceMatches(self, resolved, hint_resolved, ctx));
  const PyRef it = matches ? PyRef::Steal(PyObject_GetIter(matches.get())) : PyRef();
  const PyRef comma = it ? vorn::Interned(",") : PyRef();
  // Each step above yields an empty reference if the one before it failed, so this one test for a
  // negative count catches a failure in any of them.
  const Py_ssize_t count = comma ? PyObject_Length(names) : -1;
  if (count < 0) return nullptr;
  while (PyRef details = PyRef::Steal(PyIter_Next(it.get()))) {
    if (!IsDetails(details.get())) continue;
    PyObject* const subscripts = Obj(AsDetails(details.get())->fSubscripts);
    // A length of -1 means the call failed, and it lands in the same branch as an empty value, so
    // the error test inside must come before the skip.
    if (subscripts == Py_None || PyObject_Length(subscripts) <= 0) {
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    const PyRef parts = PyRef::Steal(nf::NonNestedSplit(subscripts, comma.get(), 1, -1, 1));
    if (!parts) return nullptr;
    // Counts must agree exactly before anything is written: one name against two subscripts moves
    // on to the next class and leaves the bindings untouched.
    if (PyList_GET_SIZE(parts.get()) != count) continue;
    for (Py_ssize_t i = 0; i < count; ++i) {
      const PyRef name = PyRef::Steal(PySequence_GetItem(names, i));
      const PyRef text = name ? AsText(PyList_GET_ITEM(parts.get(), i)) : PyRef();
      if (!text || PyDict_SetItem(bindings, name.get(), text.get()) < 0) return nullptr;
    }
    return Score(1);
  }
  // PyIter_Next returns null at the end and on failure alike, so the error state decides between a
  // plain -1 score and nullptr.
  return PyErr_Occurred() ? nullptr : Score(-1);
}

// Whether a parameter's hint, read (its quotes dropped, "A | B" as Union),
// is the type variable `name` alone or a union with it among its members
// (int | T, Optional[T]). 1, 0, or -1 on an error.
int SaysTypeVarOrUnionWithIt(PyObject* name, PyObject* hint) {
  // With the name "T", the hints "T" and "int | T" give 1, while "List[T]" gives 0: HintSubscripts
  // is asked for unions only and answers None for it.
  if (!PyUnicode_Check(hint)) return 0;
  const PyRef read = PyRef::Steal(hints::ReadHintText(hint));
  if (!read) return -1;
  const int alone = PyObject_RichCompareBool(name, read.get(), Py_EQ);
  // Returns both the 1 of a match and the -1 of a failed comparison; only a clear 0 goes on to
  // look for union members.
  if (alone != 0) return alone;
  const PyRef members = PyRef::Steal(HintSubscripts(read.get(), true));
  if (!members) return -1;
  return members.get() == Py_None ? 0 : PySequence_Contains(members.get(), name);
}

}  // namespace

PyObject* ArgListMatchOverload(CallableSupport* self, PyObject* overload, PyObject* match_data, int mismatch_type_ok,
                               PyObject* new_typevar_bindings, PyObject* ctx) {
  if (!CheckMatchData(match_data)) return nullptr;
  MatchData* const md = AsMatchData(match_data);
  // Arguments that failed to parse judge nothing and bind nothing.
  if (md->invoke_args_unparsable || !PyList_Check(Obj(md->invoke_arg_list)) || !PyDict_Check(Obj(md->invoke_kw_dict))) {
    return Score(0);
  }
  const RecordNames& n = Names();
  PyObject* const positional = md->invoke_arg_list;
  const Py_ssize_t npos = PyList_GET_SIZE(positional);
  // A false max_arg_count settles the score from the number of positional arguments alone, before
  // any parameter is walked: two of them give -1, none gives 1.
  const PyRef max = Field(overload, n.max_arg_count);
  if (!max) return nullptr;
  const int none_taken = PyObject_Not(max.get());
  if (none_taken < 0) return nullptr;
  if (none_taken) return Score(npos > 0 ? -1 : 1);
  const PyRef all = Field(overload, n.all_arg_list);
  const PyRef it = all ? PyRef::Steal(PyObject_GetIter(all.get())) : PyRef();
  if (!it) return nullptr;
  bool mismatch = false, undetermined = false;
  while (PyRef param = PyRef::Steal(PyIter_Next(it.get()))) {
    const PyRef info = Field(param.get(), n.arg_info);
    // The reads are chained so that a failure at one skips the later ones and ends in an empty
    // index_obj, which is the only place that has to test for it.
    const int kw_only = info ? FieldTruth(info.get(), n.kw_only) : -1;
    const int pos_only = kw_only >= 0 ? FieldTruth(info.get(), n.pos_only) : -1;
    const PyRef index_obj = pos_only >= 0 ? Field(info.get(), n.pos_index) : PyRef();
    if (!index_obj) return nullptr;
    // A pos_index that is not an int becomes -1 with no error set, which means the parameter has
    // no position and can be filled by keyword only.
    const Py_ssize_t index = PyLong_Check(index_obj.get()) ? PyLong_AsSsize_t(index_obj.get()) : -1;
    if (index == -1 && PyErr_Occurred()) return nullptr;
    PyObject* arg = nullptr;
    // Position is tried first and the keyword second, each barred by the opposite flag. For
    // parameters a and b called with one positional argument and b=2, a has index 0 and takes the
    // positional one; b has index 1, which is not below npos, so it is looked up by name.
    if (!kw_only && index >= 0 && index < npos) {
      arg = PyList_GET_ITEM(positional, index);
    } else if (!pos_only) {
      const PyRef name = Field(info.get(), n.name);
      if (!name) return nullptr;
      arg = PyDict_GetItemWithError(md->invoke_kw_dict, name.get());
      if (!arg && PyErr_Occurred()) return nullptr;
    }
    // A parameter that got no argument is never a mismatch here. It makes the outcome undetermined
    // if its own value is None, and has no effect on the score otherwise.
    if (!arg) {
      const PyRef value = Field(info.get(), n.value);
      if (!value) return nullptr;
      if (value.get() == Py_None) undetermined = true;
      continue;
    }
    const PyRef hold = PyRef::Borrow(arg);  // the dict may change under the scoring
    const PyRef score = PyRef::Steal(self->ops()->_MatchSingleArg(self, arg, overload, param.get(), match_data,
                                                                 mismatch_type_ok, new_typevar_bindings, ctx));
    const int value = score ? ScoreOf(score.get()) : -2;
    if (value == -2) return nullptr;
    // The walk goes on after a mismatch, so later arguments are still scored and may still bind
    // type variables. A caller can therefore find entries in new_typevar_bindings even when the
    // score is -1.
    if (value < 0) mismatch = true;
    if (value == 0) undetermined = true;
  }
  if (PyErr_Occurred()) return nullptr;
  // One mismatch outweighs everything, and one undetermined parameter outweighs the matches:
  // scores 1, 0, -1 give -1, and 1, 0 give 0. If no parameter raised either flag, the score is 1.
  return Score(mismatch ? -1 : (undetermined ? 0 : 1));
}

// Works from the cheapest evidence to the dearest: no hint, then literal values, then classes,
// then type variables. Only the type-variable branches write to new_typevar_bindings, and the
// argument is resolved only when its classes are really needed.
PyObject* MatchSingleArg(CallableSupport* self, PyObject* invoke_arg, PyObject*, PyObject* overload_arg,
                         PyObject* match_data, int mismatch_type_ok, PyObject* new_typevar_bindings, PyObject* ctx) {
  const RecordNames& n = Names();
  const PyRef info = Field(overload_arg, n.arg_info);
  const PyRef hint = info ? Field(info.get(), n.type_hint) : PyRef();
  if (!hint) return nullptr;
  if (hint.get() == Py_None) return Score(0);
  const PyRef literals = Field(overload_arg, n.literal_values);
  if (!literals) return nullptr;
  // One shared value is enough. With literals "r" and "w", an argument that may be "r" or "x"
  // scores 1, one that can only be "x" scores -1, and one with no known values scores 0.
  if (literals.get() != Py_None) {
    const PyRef values = PyRef::Steal(self->ops()->_GetInvokeArgValueList(self, invoke_arg, match_data, ctx));
    const PyRef it = values ? PyRef::Steal(PyObject_GetIter(values.get())) : PyRef();
    if (!it) return nullptr;
    bool any = false;
    while (PyRef value = PyRef::Steal(PyIter_Next(it.get()))) {
      any = true;
      const int in = PySequence_Contains(literals.get(), value.get());
      if (in < 0) {
        // An unhashable value is in no set of constants.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;
        PyErr_Clear();
      } else if (in) {
        return Score(1);
      }
    }
    if (PyErr_Occurred()) return nullptr;
    return Score(any ? -1 : 0);
  }
  const PyRef hint_resolved = Field(overload_arg, n.hint_resolved);
  const PyRef names = hint_resolved ? Field(overload_arg, n.typevar_names) : PyRef();
  if (!names) return nullptr;
  const Py_ssize_t hint_count = hint_resolved.get() == Py_None ? 0 : PyObject_Length(hint_resolved.get());
  if (hint_count < 0) return nullptr;
  // A hint that resolved to nothing and names no type variable gives nothing to compare with, so
  // the argument is not resolved at all.
  if (hint_count == 0 && names.get() == Py_None) return Score(0);
  const int is_slice = FieldTruth(overload_arg, n.is_slice);
  if (is_slice < 0) return nullptr;
  const PyRef resolved = PyRef::Steal(self->ops()->_ResolveInvokeArg(self, invoke_arg, match_data, ctx));
  if (!resolved) return nullptr;
  const Py_ssize_t count = PyObject_Length(resolved.get());
  if (count < 0) return nullptr;
  // An argument whose meaning is unknown normally cannot be judged, but a slice parameter turns it
  // down.
  if (count == 0) return Score(is_slice ? -1 : 0);
  if (names.get() == Py_None) {
    const PyRef matches =
        PyRef::Steal(self->ops()->_FindIsInstanceMatches(self, resolved.get(), hint_resolved.get(), ctx));
    const Py_ssize_t found = matches ? PyObject_Length(matches.get()) : -1;
    if (found < 0) return nullptr;
    if (found > 0) return Score(1);
    // Without mismatch_type_ok a missing class match is final. With it, the mismatch is softened
    // to 0, provided that argument and parameter agree on being a slice: an int for a str
    // parameter scores 0, but a slice for an int parameter still scores -1.
    if (!mismatch_type_ok) return Score(-1);
    const int holds_slice = self->ops()->_AnyBuiltinSliceInResolved(self, resolved.get(), 0, 1);
    if (holds_slice < 0) return nullptr;
    return Score((holds_slice != 0) == (is_slice != 0) ? 0 : -1);
  }
  const Py_ssize_t name_count = PyObject_Length(names.get());
  if (name_count < 0) return nullptr;
  // None only stands in here when there are several names; both comparisons below are made only if
  // there is exactly one.
  const PyRef first = name_count == 1 ? PyRef::Steal(PySequence_GetItem(names.get(), 0)) : PyRef::Borrow(Py_None);
  if (!first) return nullptr;
  int bare = name_count == 1 ? PyObject_RichCompareBool(first.get(), hint.get(), Py_EQ) : 0;
  // A union with the type variable among its members (int | T, Optional[T])
  // takes any argument, as T alone does, and binds T to it; so does either
  // written in quotes.
  if (bare == 0 && name_count == 1) bare = SaysTypeVarOrUnionWithIt(first.get(), hint.get());
  if (bare < 0) return nullptr;
  if (bare) {
    EngineObject* const e = EngineOf(self);
    if (!e) return nullptr;
    // The binding is the hint text made from the argument's resolved set. Setting the key replaces
    // an earlier entry, so when two parameters are both hinted T, the one scored later decides
    // what T is bound to.
    const PyRef text =
        PyRef::Steal(e->ops()->_TypeHintForResolved(e, resolved.get(), Py_None, Py_None, Obj(ctx)));
    if (!text) return nullptr;
    const PyRef as_str = AsText(text.get());
    if (!as_str || PyDict_SetItem(new_typevar_bindings, first.get(), as_str.get()) < 0) return nullptr;
    return Score(1);
  }
  // What remains are hints that hold type variables inside a subscript, or several of them, so the
  // values must come from the subscripts of the argument's class.
  return BindFromSubscripts(self, resolved.get(), hint_resolved.get(), names.get(), new_typevar_bindings, ctx);
}

// Each class of the value is tried itself first, and its bases only if it matched no target. The
// set receives the details that matched, which may be those of a base: for a class derived from
// Base[int] and the hint Base, it holds Base[int], whose subscripts BindFromSubscripts can then
// read.
PyObject* FindIsInstanceMatches(CallableSupport* self, PyObject* value_resolved, PyObject* hint_resolved,
                                PyObject* ctx) {
  const PyRef targets = ClassDetailsSet(self, hint_resolved, false, ctx);
  const PyRef classes = targets ? ClassDetailsSet(self, value_resolved, true, ctx) : PyRef();
  PyRef result = classes ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  const PyRef it = result ? PyRef::Steal(PyObject_GetIter(classes.get())) : PyRef();
  if (!it) return nullptr;
  while (PyRef details = PyRef::Steal(PyIter_Next(it.get()))) {
    const Py_ssize_t own = self->ops()->__AddMatchingDetails(self, details.get(), targets.get(), result.get());
    if (own < 0) return nullptr;
    if (own > 0 || !IsDetails(details.get())) continue;
    const PyRef bases = PyRef::Steal(AllBaseDetails(AsDetails(details.get())));
    if (!bases) return nullptr;
    if (bases.get() == Py_None) continue;
    const PyRef base_it = PyRef::Steal(PyObject_GetIter(bases.get()));
    if (!base_it) return nullptr;
    while (PyRef base = PyRef::Steal(PyIter_Next(base_it.get()))) {
      const Py_ssize_t matched = self->ops()->__AddMatchingDetails(self, base.get(), targets.get(), result.get());
      if (matched < 0) return nullptr;
      // Stops at the first base that matches, so a class adds at most one of its bases to the
      // result.
      if (matched > 0) break;
    }
    // The inner loop ends on exhaustion, on a match or on an error; the error must be caught here,
    // before the outer iterator is advanced again.
    if (PyErr_Occurred()) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : result.release();
}

// Two details match when their primary locations and their names without subscripts are equal.
// Subscripts count only if the target has some: list[int] matches the target list, but list does
// not match the target list[int].
Py_ssize_t AddMatchingDetails(CallableSupport*, PyObject* cls_details, PyObject* to_match_with_set,
                              PyObject* matching_set) {
  if (!IsDetails(cls_details)) return 0;
  ClassDetailsObject* const c = AsDetails(cls_details);
  PyObject* const c_primary = Obj(c->fPrimarySingle);
  // A primary that is not a single counts as having the location None, so two of these are told
  // apart by their names.
  PyObject* const c_loc = IsSingle(c_primary) ? Obj(AsSingle(c_primary)->loc) : Py_None;
  const PyRef it = PyRef::Steal(PyObject_GetIter(to_match_with_set));
  if (!it) return -1;
  Py_ssize_t count = 0;
  while (PyRef target = PyRef::Steal(PyIter_Next(it.get()))) {
    if (!IsDetails(target.get())) continue;
    ClassDetailsObject* const t = AsDetails(target.get());
    PyObject* const t_primary = Obj(t->fPrimarySingle);
    PyObject* const t_loc = IsSingle(t_primary) ? Obj(AsSingle(t_primary)->loc) : Py_None;
    int same = PyObject_RichCompareBool(c_loc, t_loc, Py_EQ);
    if (same > 0) {
      same = PyObject_RichCompareBool(Obj(c->fNoSubscriptsDefinedScopeName), Obj(t->fNoSubscriptsDefinedScopeName),
                                      Py_EQ);
    }
    if (same > 0 && Obj(t->fSubscripts) != Py_None) {
      same = PyObject_RichCompareBool(Obj(t->fSubscripts), Obj(c->fSubscripts), Py_EQ);
    }
    if (same < 0) return -1;
    if (!same) continue;
    // The same details are added for every matching target. Two matching targets give a count of 2
    // although the set grows by one entry at most.
    if (PySet_Add(matching_set, cls_details) < 0) return -1;
    ++count;
  }
  return PyErr_Occurred() ? -1 : count;
}

PyObject* GetInvokeArgValueList(CallableSupport* self, PyObject* invoke_arg, PyObject* match_data, PyObject* ctx) {
  if (!CheckMatchData(match_data)) return nullptr;
  MatchData* const md = AsMatchData(match_data);
  // The cache is made on first use. PyDict_New may fail, which the null test on cache below picks
  // up.
  if (!PyDict_Check(Obj(md->value_list_for_invoke_arg))) SetRef(md->value_list_for_invoke_arg, PyDict_New());
  PyObject* const cache = md->value_list_for_invoke_arg;
  if (!cache) return nullptr;
  // The key is the argument record alone, without the context, so the entries hold only for the
  // call and context the match record was filled under. A null result without an error is a plain
  // miss.
  PyObject* const known = PyDict_GetItemWithError(cache, invoke_arg);
  if (known) return NewRef(known);
  if (PyErr_Occurred()) return nullptr;
  const PyRef value = Field(invoke_arg, Names().value);
  const PyRef prefix = value ? Field(invoke_arg, Names().prefix) : PyRef();
  if (!prefix) return nullptr;
  PyRef values;
  // An unpacked argument ("*xs", "**kw"; the parsed record keeps the stars
  // in its prefix) has no values of its own.
  if (prefix.get() != Py_None || (PyUnicode_Check(value.get()) && PyUnicode_GET_LENGTH(value.get()) > 0 &&
                                  PyUnicode_READ_CHAR(value.get(), 0) == '*')) {
    values = PyRef::Steal(PyList_New(0));
  } else if (!HasWholeLoc(ctx)) {
    values = PyRef::Steal(PyList_New(0));
  } else {
    EngineObject* const e = EngineOf(self);
    PyObject* const finder = e ? Obj(e->fValueFinder) : nullptr;
    if (!finder) return nullptr;
    if (!PyObject_TypeCheck(finder, vorn::AsType(gState->value_finder_class))) {
      PyErr_SetString(PyExc_AttributeError, "the engine has no value finder");
      return nullptr;
    }
    auto* const f = vorn::As<api::ValueFinderObject>(finder);
    const PyRef term = ArgTerm(invoke_arg, ctx);
    values = term ? PyRef::Steal(f->ops()->FindValues(f, term.get(), Obj(ctx))) : PyRef();
  }
  if (!values || PyDict_SetItem(cache, invoke_arg, values.get()) < 0) return nullptr;
  // The caller gets the very list that sits in the cache, so changing it would change what later
  // lookups see.
  return values.release();
}

PyObject* ResolveInvokeArg(CallableSupport* self, PyObject* invoke_arg, PyObject* match_data, PyObject* ctx) {
  if (!CheckMatchData(match_data)) return nullptr;
  MatchData* const md = AsMatchData(match_data);
  if (!PyDict_Check(Obj(md->resolved_for_invoke_arg))) SetRef(md->resolved_for_invoke_arg, PyDict_New());
  PyObject* const cache = md->resolved_for_invoke_arg;
  if (!cache) return nullptr;
  PyObject* const known = PyDict_GetItemWithError(cache, invoke_arg);
  if (known) return NewRef(known);
  if (PyErr_Occurred()) return nullptr;
  EngineObject* const e = EngineOf(self);
  if (!e) return nullptr;
  PyRef resolved;
  // With no place to read the argument in, its meanings are the empty set, which is cached too and
  // leads MatchSingleArg to its unknown-argument score.
  if (!HasWholeLoc(ctx)) {
    resolved = PyRef::Steal(PySet_New(nullptr));
    if (!resolved) return nullptr;
  } else {
    const PyRef term = ArgTerm(invoke_arg, ctx);
    resolved = term ? PyRef::Steal(e->ops()->base.Resolve(&e->base, term.get(), Obj(ctx), 1)) : PyRef();
    if (!resolved) return nullptr;
    // Alters the resolved set in place, and has to run before the set is cached so that later
    // lookups get the replaced entries as well. On failure nothing is cached.
    if (e->ops()->_ReplaceTypingConstructs(e, resolved.get(), Obj(ctx)) < 0) return nullptr;
  }
  if (PyDict_SetItem(cache, invoke_arg, resolved.get()) < 0) return nullptr;
  return resolved.NewRef();
}

}  // namespace zorezive::typesolver
