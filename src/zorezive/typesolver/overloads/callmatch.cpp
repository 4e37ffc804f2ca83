// Call matching: which callables a call's argument text selects. Classes
// pass; each overload group gives the defs whose argument count fits and
// whose arguments score best (lenient mode: at least one def per group),
// their hints specialized from the type variables the arguments bind. The
// argument text is parsed once per group into one match record.
#include <climits>

#include "zorezive/typesolver/overloads/callable.h"

namespace zorezive::typesolver {

namespace {

// The typing support's specialization of a def with bindings; with no
// bindings, the def itself.
PyRef Specialized(CallableSupport* self, PyObject* def_single, PyObject* bindings) {
  // A bindings object that is not a dict goes on to the typing support; only an empty dict takes
  // the shortcut, which also avoids looking up the typing support at all.
  if (PyDict_Check(bindings) && PyDict_GET_SIZE(bindings) == 0) return PyRef::Borrow(def_single);
  api::TypingGenericSupportObject* const typing = TypingOf(self);
  if (!typing) return PyRef();
  return PyRef::Steal(typing->ops()->SpecializeDefSingle(typing, def_single, bindings, Py_None, Py_None));
}

// 1 when every name of `names` is a key of `bindings`, else 0; -1.
int AllBound(PyObject* names, PyObject* bindings) {
  // An empty `names` gives 1, since the loop finds nothing missing. Callers that must not
  // specialize from empty bindings therefore have to test the bindings themselves.
  const PyRef it = PyRef::Steal(PyObject_GetIter(names));
  if (!it) return -1;
  while (PyRef name = PyRef::Steal(PyIter_Next(it.get()))) {
    const int in = PyDict_Contains(bindings, name.get());
    // One return serves both outcomes: 0 for a name that is not bound and -1 for a failed lookup.
    if (in <= 0) return in;
  }
  // PyIter_Next gives null both at the end and on an error, so the pending exception is what tells
  // the two apart.
  return PyErr_Occurred() ? -1 : 1;
}

// 1 when the two sets of names share one, else 0; -1.
int ShareAName(PyObject* a, PyObject* b) {
  const PyRef it = PyRef::Steal(PyObject_GetIter(a));
  if (!it) return -1;
  while (PyRef name = PyRef::Steal(PyIter_Next(it.get()))) {
    const int in = PySequence_Contains(b, name.get());
    // Stops at the first shared name (1) or the first failure (-1). With {T} and {S, T} the test
    // for T gives 1; with {T} and {S} the loop runs out and the answer is 0.
    if (in != 0) return in;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// The bindings scoring stored for the overload; else new ones made by
// matching it now (not stored).
PyRef BindingsFor(CallableSupport* self, PyObject* overload, PyObject* match_data, PyObject* ctx) {
  // The cast is unchecked, so `match_data` must already be a match record; callers pass what
  // _ParseInvokeArgs returned.
  MatchData* const md = AsMatchData(match_data);
  PyObject* const stored = Obj(md->typevar_bindings_for_overload);
  if (PyDict_Check(stored)) {
    PyObject* const known = PyDict_GetItemWithError(stored, overload);
    // The stored dict is shared with the record, not copied, so callers must treat the result as
    // read-only or they would change what later lookups see.
    if (known) return PyRef::Borrow(known);
    if (PyErr_Occurred()) return PyRef();
  }
  PyRef bindings = PyRef::Steal(PyDict_New());
  // The matcher fills `bindings` as it scores. The score itself is used only to notice a failure,
  // so an overload that matches badly still yields whatever was bound on the way.
  const PyRef score =
      bindings ? PyRef::Steal(self->ops()->_ArgListMatchOverload(self, overload, match_data, 1, bindings.get(), ctx))
               : PyRef();
  return score ? bindings : PyRef();
}

bool Unparsable(PyObject* match_data) { return AsMatchData(match_data)->invoke_args_unparsable; }

// Clamps instead of failing, so an argument limit too large for a long long still compares
// correctly: 10**30 becomes LLONG_MAX and no real count exceeds it. A value that is not an integer
// gives -1 with an exception set, so the caller must check PyErr_Occurred.
long long AsCount(PyObject* value) {
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
  return n;
}

// The classes a subscript names where it is read: (location, defined scope
// name) of each class meaning; None (no error) when one of its meanings is
// a type variable or it names no class, which decides nothing.
PyRef ClassesNamed(CallableSupport* self, PyObject* loc, PyObject* scope, PyObject* text, PyObject* ctx) {
  EngineObject* const e = EngineOf(self);
  api::TypingGenericSupportObject* const typing = e ? TypingOf(self) : nullptr;
  const PyRef term = typing ? PyRef::Steal(nf::FullyScopedName(loc, scope, text)) : PyRef();
  const int typevar = term ? typing->ops()->IsTypeVar(typing, term.get(), ctx) : -1;
  if (typevar < 0) return PyRef();
  if (typevar) return PyRef::Borrow(Py_None);
  // One name may resolve to several singles, for instance when it is defined in more than one
  // branch. Those that are not classes are skipped below, so the set holds only the class
  // meanings.
  const PyRef found = PyRef::Steal(e->ops()->base.Resolve(&e->base, term.get(), ctx, 1));
  const PyRef it = found ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
  PyRef classes = it ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!classes) return PyRef();
  while (const PyRef single = PyRef::Steal(PyIter_Next(it.get()))) {
    const int is_class = IsSingle(single.get()) ? AsSingle(single.get())->ops->IsClass(AsSingle(single.get())) : 0;
    if (is_class < 0) return PyRef();
    if (!is_class) continue;
    const PyRef name = PyRef::Steal(AsSingle(single.get())->ops->GetDefinedScopeName(AsSingle(single.get())));
    // Keying by location and defined name lets the same class reached through different singles
    // compare equal, which the set intersection in SelfRefusesReceiver depends on.
    const PyRef key = name ? PyRef::Steal(PyTuple_Pack(2, AsSingle(single.get())->loc, name.get())) : PyRef();
    if (!key || PySet_Add(classes.get(), key.get()) < 0) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  return PySet_GET_SIZE(classes.get()) ? classes : PyRef::Borrow(Py_None);
}

// The subscripts of a hint or scope name as written ("[a, b]"), split; None
// when it has none.
PyRef SubscriptParts(PyObject* subscripts) {
  // The shortest text with a subscript in it has three characters, such as "[a]"; "[]", a text not
  // starting with a bracket and a value that is not a string all count as having none.
  if (!PyUnicode_Check(subscripts) || PyUnicode_GET_LENGTH(subscripts) < 3 ||
      PyUnicode_READ_CHAR(subscripts, 0) != '[') {
    return PyRef::Borrow(Py_None);
  }
  const PyRef comma = vorn::Interned(",");
  return comma ? PyRef::Steal(nf::NonNestedSplit(subscripts, comma.get(), 1, -1, 1)) : PyRef();
}

// Whether an overload's annotated self (self: Pattern[bytes]) names other
// subscripts than those of the class the method was reached through
// (Pattern[str]): such an overload is not the receiver's. 1, 0, or -1.
int SelfRefusesReceiver(CallableSupport* self, PyObject* overload, PyObject* ctx) {
  const RecordNames& n = Names();
  const PyRef bound = Field(overload, n.bound_self_arg);
  const PyRef info = bound && bound.get() != Py_None ? Field(bound.get(), n.arg_info) : PyRef::Borrow(Py_None);
  const PyRef hint = info && info.get() != Py_None ? Field(info.get(), n.type_hint) : PyRef::Borrow(Py_None);
  const PyRef def_single = hint ? Field(overload, n.def_single) : PyRef();
  if (!def_single) return -1;
  // Without a written self hint there is nothing to compare, so the overload is kept. Every 0 from
  // here on means "not refused", not "proved to match".
  if (!PyUnicode_Check(hint.get()) || !IsSingle(def_single.get())) return 0;
  PyObject* const loc = AsSingle(def_single.get())->loc;
  // The def's scope name carries the subscripts of the class it was reached through; they become
  // the third part of the split below.
  PyObject* const receiver = AsSingle(def_single.get())->scope_name;
  const PyRef hint_split = PyRef::Steal(nf::SplitTrailers(hint.get()));
  const PyRef receiver_split = hint_split ? PyRef::Steal(nf::SplitScopeNameFromSuffixes(receiver)) : PyRef();
  if (!receiver_split) return -1;
  // Only a hint made of a name and exactly one trailer can be compared with the receiver. Any
  // other shape decides nothing and keeps the overload.
  if (!PySequence_Check(hint_split.get()) || PySequence_Size(hint_split.get()) != 2 ||
      !PyTuple_Check(receiver_split.get()) || PyTuple_GET_SIZE(receiver_split.get()) != 3) {
    return 0;
  }
  const PyRef trailer = PyRef::Steal(PySequence_GetItem(hint_split.get(), 1));
  const PyRef written = trailer ? SubscriptParts(trailer.get()) : PyRef();
  const PyRef given = written ? SubscriptParts(PyTuple_GET_ITEM(receiver_split.get(), 2)) : PyRef();
  if (!given) return -1;
  // Subscripts are compared by position, so both sides must have them and in equal number;
  // otherwise no pairing is meaningful.
  if (!PyList_Check(written.get()) || !PyList_Check(given.get()) ||
      PyList_GET_SIZE(written.get()) != PyList_GET_SIZE(given.get())) {
    return 0;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(written.get()); ++i) {
    // For a written "[bytes]" and a given "[str]", the sets hold the bytes class and the str
    // class. They share no entry, so the overload is refused. Both texts are read at the def's
    // location and in the receiver's scope, which keeps the keys comparable.
    const PyRef wanted = ClassesNamed(self, loc, receiver, PyList_GET_ITEM(written.get(), i), ctx);
    const PyRef had = wanted ? ClassesNamed(self, loc, receiver, PyList_GET_ITEM(given.get(), i), ctx) : PyRef();
    if (!had) return -1;
    // None stands for a type variable or an unknown name, which could be anything, so this
    // position cannot refuse; later ones still can.
    if (wanted.get() == Py_None || had.get() == Py_None) continue;
    // One class in common is enough for a position to agree, because each set lists alternatives.
    const PyRef shared = PyRef::Steal(PyNumber_And(wanted.get(), had.get()));
    if (!shared) return -1;
    if (PySet_GET_SIZE(shared.get()) == 0) return 1;
  }
  return 0;
}

}  // namespace

// Returns a new set, empty when `callables` is null or None. `callables` is walked here and then
// handed to FindOverloadGroups, so it must be a collection that can be iterated again, not a
// one-shot iterator.
PyObject* FindMatchingCallables(CallableSupport* self, PyObject* callables, PyObject* arg_text, int mismatch_type_ok,
                                PyObject* ctx) {
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  if (!result) return nullptr;
  if (!callables || callables == Py_None) return result.release();
  const PyRef it = PyRef::Steal(PyObject_GetIter(callables));
  if (!it) return nullptr;
  while (PyRef single = PyRef::Steal(PyIter_Next(it.get()))) {
    if (IsSingle(single.get()) && AsSingle(single.get())->ops->IsClass(AsSingle(single.get())) &&
        PySet_Add(result.get(), single.get()) < 0) {
      return nullptr;
    }
  }
  if (PyErr_Occurred()) return nullptr;
  const PyRef groups = PyRef::Steal(self->ops()->FindOverloadGroups(self, callables, ctx));
  const PyRef group_it = groups ? PyRef::Steal(PyObject_GetIter(groups.get())) : PyRef();
  if (!group_it) return nullptr;
  while (PyRef group = PyRef::Steal(PyIter_Next(group_it.get()))) {
    const PyRef defs = PyRef::Steal(
        self->ops()->_FindMatchingFromOverloadGroup(self, group.get(), arg_text, mismatch_type_ok != 0, ctx));
    // Merging into a set means a def chosen by more than one group appears once.
    if (!defs || _PySet_Update(result.get(), defs.get()) < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : result.release();
}

// Calling this again with its own result is cheap and changes nothing, which lets the loops below
// call it for each overload that needs the arguments. It returns a new reference, to the given
// record or to a fresh one when none was given.
PyObject* ParseInvokeArgs(CallableSupport*, PyObject* invoke_args, PyObject* match_data, PyObject*) {
  PyRef record = match_data && match_data != Py_None ? PyRef::Borrow(match_data) : PyRef::Steal(NewMatchData());
  if (!record) return nullptr;
  if (!IsMatchData(record.get())) {
    PyErr_Format(PyExc_TypeError, "match_data must be a _CCallableMatchData, not %.200s",
                 Py_TYPE(record.get())->tp_name);
    return nullptr;
  }
  MatchData* const md = AsMatchData(record.get());
  // A list in invoke_arg_list is the mark of a parsed record. An empty list counts too, so "()" is
  // not parsed again.
  if (md->invoke_args_unparsable || Obj(md->invoke_arg_list) != Py_None) return record.release();
  // The text without its parentheses; a text that cannot be read is marked
  // unparsable, never an error of the match.
  const Py_ssize_t len = PyObject_Length(invoke_args);
  // Cuts the first and last characters without checking what they are: "(a, b=1)" has length 8, so
  // the slice 1 to 7 gives "a, b=1". An empty text slices 1 to 0 and stays empty.
  const PyRef inside = len >= 0 ? PyRef::Steal(PySequence_GetSlice(invoke_args, 1, len > 0 ? len - 1 : 0)) : PyRef();
  const PyRef args = inside ? PyRef::Steal(ParseArgs(inside.get(), 0)) : PyRef();
  if (!args || !PyList_Check(args.get())) {
    // Ordinary errors only mark the record, but exceptions outside Exception, such as
    // KeyboardInterrupt, must still reach the caller.
    if (!args && !PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_Clear();
    md->invoke_args_unparsable = true;
    return record.release();
  }
  const PyRef positional = PyRef::Steal(PyList_New(0));
  const PyRef keywords = positional ? PyRef::Steal(PyDict_New()) : PyRef();
  if (!keywords) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args.get()); ++i) {
    PyObject* const arg = PyList_GET_ITEM(args.get(), i);
    const PyRef name = Field(arg, Names().name);
    if (!name) return nullptr;
    // Arguments without a name keep their order in the list. A repeated keyword replaces the
    // earlier one and so counts once in the argument count.
    const int stored = name.get() == Py_None ? PyList_Append(positional.get(), arg)
                                             : PyDict_SetItem(keywords.get(), name.get(), arg);
    if (stored < 0) return nullptr;
  }
  // The record is filled only after every argument was sorted, so a failure in the loop does not
  // leave it looking parsed.
  SetRef(md->invoke_arg_list, positional.NewRef());
  SetRef(md->invoke_kw_dict, keywords.NewRef());
  return record.release();
}

// Returns the pair (chosen overloads, match record), so the caller can go on with the parsed
// arguments and the bindings stored here. Overloads are first narrowed by argument count and
// receiver, then scored. With `for_return_value` set, each stage falls back to a wider choice
// instead of giving an empty list; without it, only overloads scoring 1 are returned, possibly
// none.
PyObject* FindMatchingTwoPlusOverloads(CallableSupport* self, PyObject* overload_group, PyObject* trailer,
                                       int for_return_value, PyObject* ctx) {
  const RecordNames& n = Names();
  const PyRef record = PyRef::Steal(self->ops()->_ParseInvokeArgs(self, trailer, Py_None, ctx));
  const PyRef given = record ? Field(overload_group, n.overload_list) : PyRef();
  const PyRef overloads = given ? PyRef::Steal(PySequence_List(given.get())) : PyRef();
  if (!overloads) return nullptr;
  // A null list means an exception is already set and passes through as null. The tuple takes its
  // own references, so the local ones may be dropped.
  const auto answer = [&record](PyObject* list) { return list ? PyTuple_Pack(2, list, record.get()) : nullptr; };
  MatchData* const md = AsMatchData(record.get());
  if (Unparsable(record.get())) {
    // Arguments that cannot be read select every overload, or none when
    // only exact matches count.
    if (for_return_value) return answer(overloads.get());
    const PyRef none = PyRef::Steal(PyList_New(0));
    return answer(none.get());
  }
  // Positional and keyword arguments count alike: "(a, b=1)" gives 1 + 1 = 2, which fits an
  // overload with limits 1 and 2 but not one with limits 0 and 1.
  const long long count = PyList_GET_SIZE(md->invoke_arg_list) + PyDict_GET_SIZE(md->invoke_kw_dict);
  const PyRef fits = PyRef::Steal(PyList_New(0));
  if (!fits) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(overloads.get()); ++i) {
    PyObject* const overload = PyList_GET_ITEM(overloads.get(), i);
    const PyRef min = Field(overload, n.min_arg_count);
    const PyRef max = min ? Field(overload, n.max_arg_count) : PyRef();
    if (!max) return nullptr;
    const long long lo = AsCount(min.get()), hi = AsCount(max.get());
    if (PyErr_Occurred()) return nullptr;
    if (lo > count || count > hi) continue;
    // Tested after the count because it resolves names, which is far more work than comparing two
    // numbers.
    const int refused = SelfRefusesReceiver(self, overload, ctx);
    if (refused < 0) return nullptr;
    if (!refused && PyList_Append(fits.get(), overload) < 0) return nullptr;
  }
  // The fallback is the full list, including overloads dropped for their receiver.
  if (for_return_value && PyList_GET_SIZE(fits.get()) == 0) return answer(overloads.get());
  // A single fit needs no scoring to be chosen. Its bindings are then not stored, and BindingsFor
  // works them out later if they are needed.
  if (for_return_value && PyList_GET_SIZE(fits.get()) == 1) return answer(fits.get());
  const PyRef exact = PyRef::Steal(PyList_New(0));
  const PyRef undetermined = exact ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!undetermined) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fits.get()); ++i) {
    PyObject* const overload = PyList_GET_ITEM(fits.get(), i);
    // Each overload gets its own dict, so type variables bound while scoring one do not leak into
    // the next.
    const PyRef bindings = PyRef::Steal(PyDict_New());
    const PyRef score = bindings ? PyRef::Steal(self->ops()->_ArgListMatchOverload(self, overload, record.get(), 1,
                                                                                  bindings.get(), ctx))
                                 : PyRef();
    if (!score) return nullptr;
    if (!PyDict_Check(Obj(md->typevar_bindings_for_overload))) SetRef(md->typevar_bindings_for_overload, PyDict_New());
    // Stored whatever the score, keyed by the overload, so BindingsFor can reuse the result
    // instead of matching a second time.
    if (!md->typevar_bindings_for_overload ||
        PyDict_SetItem(md->typevar_bindings_for_overload, overload, bindings.get()) < 0) {
      return nullptr;
    }
    const long value = PyLong_AsLong(score.get());
    if (value == -1 && PyErr_Occurred()) return nullptr;
    // 1 is an exact match and 0 an undecided one; an overload with any other score goes into
    // neither list.
    if (value == 1 && PyList_Append(exact.get(), overload) < 0) return nullptr;
    if (value == 0 && PyList_Append(undetermined.get(), overload) < 0) return nullptr;
  }
  // Exact matches win over undecided ones: scores 0, 1, 0 select just the second overload. If
  // neither list has an entry, the lenient mode returns all overloads, even those whose argument
  // count did not fit.
  if (!for_return_value || PyList_GET_SIZE(exact.get()) > 0) return answer(exact.get());
  if (PyList_GET_SIZE(undetermined.get()) > 0) return answer(undetermined.get());
  return answer(overloads.get());
}

PyObject* FindMatchingFromOverloadGroup(CallableSupport* self, PyObject* overload_group, PyObject* trailer,
                                        int for_return_value, PyObject* ctx) {
  const RecordNames& n = Names();
  const PyRef given = Field(overload_group, n.overload_list);
  const PyRef overloads = given ? PyRef::Steal(PySequence_List(given.get())) : PyRef();
  PyRef result = overloads ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!result) return nullptr;
  if (PyList_GET_SIZE(overloads.get()) == 0) return result.release();
  PyRef record = PyRef::Borrow(Py_None);
  PyRef candidates;
  // A lone overload is chosen in the lenient mode whatever the arguments are, so they stay
  // unparsed unless its type variables turn out to need them.
  if (for_return_value && PyList_GET_SIZE(overloads.get()) == 1) {
    candidates = overloads;
  } else {
    const PyRef pair =
        PyRef::Steal(self->ops()->_FindMatchingTwoPlusOverloads(self, overload_group, trailer, for_return_value, ctx));
    if (!pair) return nullptr;
    // The pair comes through the ops table, so its shape is checked before the unchecked tuple
    // access below.
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
      PyErr_SetString(PyExc_TypeError, "the overloads chosen must come as a pair");
      return nullptr;
    }
    candidates = PyRef::Steal(PySequence_List(PyTuple_GET_ITEM(pair.get(), 0)));
    record = PyRef::Borrow(PyTuple_GET_ITEM(pair.get(), 1));
    if (!candidates) return nullptr;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(candidates.get()); ++i) {
    PyObject* const overload = PyList_GET_ITEM(candidates.get(), i);
    const PyRef def = Field(overload, n.def_single);
    // For a return value only the type variables in the return hint matter; an exact match must
    // account for all those in the arguments.
    const PyRef relevant = def ? Field(overload, for_return_value ? n.typevar_names_in_return_hint
                                                                 : n.all_arg_typevar_names)
                               : PyRef();
    if (!relevant) return nullptr;
    if (relevant.get() == Py_None) {
      if (PyList_Append(result.get(), def.get()) < 0) return nullptr;
      continue;
    }
    if (for_return_value) {
      const PyRef arg_names = Field(overload, n.all_arg_typevar_names);
      // When the return hint uses only T and the arguments only S, no argument can bind T, so the
      // def is kept as it is without parsing or matching.
      const int shared = !arg_names ? -1 : arg_names.get() == Py_None ? 0 : ShareAName(relevant.get(), arg_names.get());
      if (shared < 0) return nullptr;
      if (!shared) {
        if (PyList_Append(result.get(), def.get()) < 0) return nullptr;
        continue;
      }
    }
    // Parses only on the first pass that finds `record` still None; otherwise the same record
    // comes back, along with any bindings stored in it.
    record = PyRef::Steal(self->ops()->_ParseInvokeArgs(self, trailer, record.get(), ctx));
    if (!record) return nullptr;
    if (Unparsable(record.get())) {
      // Nothing can be bound from arguments that cannot be read.
      if (PyList_Append(result.get(), def.get()) < 0) return nullptr;
      continue;
    }
    const PyRef bindings = BindingsFor(self, overload, record.get(), ctx);
    const int all = bindings ? AllBound(relevant.get(), bindings.get()) : -1;
    if (all < 0) return nullptr;
    // An exact match with a type variable left unbound is dropped. The lenient mode goes on with
    // the partial bindings, or with the plain def when there are none, so each candidate still
    // yields one def.
    if (!all && !for_return_value) continue;
    const PyRef special = Specialized(self, def.get(), bindings.get());
    if (!special || PyList_Append(result.get(), special.get()) < 0) return nullptr;
  }
  return result.release();
}

// Stricter than the group matching above: an overload whose return hint has type variables is left
// out unless the arguments bind all of them. The result can therefore be shorter than
// `overload_list`, or empty.
PyObject* SpecializeDefsIfNeeded(CallableSupport* self, PyObject* overload_list, PyObject* trailer,
                                 PyObject* match_data, PyObject* ctx) {
  const RecordNames& n = Names();
  PyRef result = PyRef::Steal(PyList_New(0));
  const PyRef it = result ? PyRef::Steal(PyObject_GetIter(overload_list)) : PyRef();
  if (!it) return nullptr;
  PyRef record = PyRef::Borrow(Obj(match_data));
  while (PyRef overload = PyRef::Steal(PyIter_Next(it.get()))) {
    const PyRef def = Field(overload.get(), n.def_single);
    const PyRef names = def ? Field(overload.get(), n.typevar_names_in_return_hint) : PyRef();
    if (!names) return nullptr;
    if (names.get() == Py_None) {
      if (PyList_Append(result.get(), def.get()) < 0) return nullptr;
      continue;
    }
    record = PyRef::Steal(self->ops()->_ParseInvokeArgs(self, trailer, record.get(), ctx));
    if (!record) return nullptr;
    // Arguments that cannot be read bind nothing, so the overload is dropped here, whereas
    // FindMatchingFromOverloadGroup keeps its plain def.
    if (Unparsable(record.get())) continue;
    const PyRef bindings = BindingsFor(self, overload.get(), record.get(), ctx);
    if (!bindings) return nullptr;
    const Py_ssize_t size = PyObject_Length(bindings.get());
    if (size < 0) return nullptr;
    // Needed besides AllBound, which gives 1 for an empty set of names; Specialized would then
    // hand back the unspecialized def.
    if (size == 0) continue;
    const int all = AllBound(names.get(), bindings.get());
    if (all < 0) return nullptr;
    // With T and S in the return hint and only T bound, the overload is dropped rather than half
    // specialized.
    if (!all) continue;
    const PyRef special = Specialized(self, def.get(), bindings.get());
    if (!special || PyList_Append(result.get(), special.get()) < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : result.release();
}

}  // namespace zorezive::typesolver
