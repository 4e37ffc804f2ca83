// What the secondary scanner learns from one pair of the scanned record:
// the arguments a call passes to the called scopes, attributes assigned
// through an object, global and nonlocal names, and the type variables of a
// generic class that a method call or a subscript assignment binds.
#include <Python.h>

#include "zorezive/nestsweep/secondary.h"

namespace zorezive::nestsweep::derive {

using namespace primary;
namespace ts = typesolver_api;

namespace {

// Gives a new reference, which callers must take over with PyRef::Steal, or null with the
// exception set.
PyObject* Primary(Secondary* self, const char* field) { return PyObject_GetAttrString(self->fPrimaryInfo, field); }

// Reads a field of the scanned record's key, such as for_loc or for_scope, which is a separate
// lookup from the record's own loc and for_scope read by Primary.
PyRef PrimaryKeyField(Secondary* self, const char* field) {
  const PyRef key = PyRef::Steal(Primary(self, "key"));
  return key ? GetAttr(key.get(), field) : PyRef();
}

// (derived record or None) of __DerivedInfo for a scope.
PyRef DerivedRecord(Secondary* self, PyObject* loc, PyObject* scope, PyObject* ctx) {
  // Null means an error and Py_None means that there is no record to write to, so callers test for
  // both, in that order.
  const PyRef scoped = sec::ScopedForScope(loc, scope);
  const PyRef pair = scoped ? SecOps(self).__DerivedInfo(self, scoped.get(), ctx) : PyRef();
  return pair ? PyRef::Steal(PySequence_GetItem(pair.get(), 0)) : PyRef();
}

// Iterates obj, calling each(item): 0 to go on, 1 to stop, -1.
template <typename F>
int Each(PyObject* obj, F each) {
  // The callback's first non-zero result ends the loop and becomes the result here, so a caller
  // can tell its own 1 (stopped early) from -1 (error).
  const PyRef iter = PyRef::Steal(PyObject_GetIter(obj));
  if (!iter) return -1;
  while (PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int result = each(item.get());
    if (result != 0) return result;
  }
  // PyIter_Next gives null both at the end and on an error; only the pending exception tells them
  // apart.
  return PyErr_Occurred() ? -1 : 0;
}

// Anything that is not bytes simply does not match, and no exception is set.
bool StartsWith(PyObject* bytes, const char* prefix) {
  const size_t n = strlen(prefix);
  return PyBytes_Check(bytes) && static_cast<size_t>(PyBytes_GET_SIZE(bytes)) >= n &&
         memcmp(PyBytes_AS_STRING(bytes), prefix, n) == 0;
}

// The name, as str, under which a callable's record keeps the argument at this position.
// class_name is null for a def and is then passed as None; for a named tuple it is the class's
// name.
PyRef IndexedArgName(Py_ssize_t index, PyObject* class_name) {
  const PyRef i = PyRef::Steal(PyLong_FromSsize_t(index));
  const PyRef built = i ? NF("BuildArgInfo", {i.get(), class_name ? class_name : Py_None})
                        : PyRef();
  return built ? AsStr(built.get()) : PyRef();
}

// How many parameters of a def a call's positional arguments bind: those
// before its first star parameter or bare "*" ("/" takes no position). A
// *args parameter is a tuple and a **kw one a dict whatever the call
// passes, and the parameters after them take keywords only. -1 when the
// def has no star parameter or its signature cannot be read (every
// position binds, as it did), -2 on error.
Py_ssize_t PositionalParamCount(PyObject* def_single) {
  // For a signature (a, /, b, *, c) the count goes 1 for a, stays 1 at "/", becomes 2 for b, and 2
  // is returned at "*". For (a, b) no star is met and the result is -1, meaning no limit.
  const PyRef ibytes = GetAttr(def_single, "ibytes");
  const PyRef def_info = ibytes ? NF("UnpackDefInfoStr", {ibytes.get()}) : PyRef();
  const PyRef signature = def_info ? GetAttr(def_info.get(), "signature") : PyRef();
  const PyRef split = signature ? NF("SplitDefSignature", {signature.get()}) : PyRef();
  const PyRef arg_text = split ? PyRef::Steal(PySequence_GetItem(split.get(), 0)) : PyRef();
  if (!arg_text) return -2;
  if (arg_text.get() == Py_None) return -1;
  const PyRef text = AsStr(arg_text.get());
  const Py_ssize_t len = text ? PyUnicode_GET_LENGTH(text.get()) : -1;
  // Cuts off the enclosing brackets, so "(a, b)" is parsed as "a, b"; a text too short to have
  // both is parsed as empty.
  const PyRef inner = len >= 2 ? PyRef::Steal(PyUnicode_Substring(text.get(), 1, len - 1)) : sec::Text("");
  const PyRef params = inner ? CallMethod(gState->typesolver.get(), "_ParseArgs", {inner.get(), Py_True}) : PyRef();
  if (!params) {
    // A signature that does not parse must not end the scan, so ordinary exceptions are cleared
    // and mean no limit. Those outside Exception, such as KeyboardInterrupt, are passed on.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return -2;
    PyErr_Clear();
    return -1;
  }
  if (params.get() == Py_None) return -1;
  const PyRef list = PyRef::Steal(PySequence_List(params.get()));
  if (!list) return -2;
  Py_ssize_t count = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    PyObject* const param = PyList_GET_ITEM(list.get(), i);
    const PyRef prefix = GetAttr(param, "prefix");
    const PyRef name = prefix ? GetAttr(param, "name") : PyRef();
    if (!name) return -2;
    // A parameter with a prefix is the first starred one or the bare "*", and the parameters
    // counted so far are those that positions can bind.
    if (prefix.get() != Py_None) return count;
    if (!PyUnicode_Check(name.get()) || PyUnicode_CompareWithASCIIString(name.get(), "/") != 0) ++count;
  }
  return -1;
}

}  // namespace

// ---- calls ----

// The longest type text an argument gives a call's record. A call in a
// cycle of calls can pass its parameter back nested in what it returns
// (`join(splitdrive(p))`, splitdrive's tuple holding what join passes it):
// each derived scan of the cycle nested the type one level deeper, records
// grew to hundreds of kilobytes and every reader of them slowed with them.
// Such an argument gives no type; the call's other arguments still do.
constexpr Py_ssize_t kMaxArgInfoBytes = 2048;

// Gives a list with one item per argument, in order: the info bytes of its type, or None. Position
// is what later links an item to a parameter, so an argument without a type must keep its place.
PyRef GetArgInfoBytesList(Secondary* self, PyObject* called_ibytes, PyObject* ctx) {
  const Py_ssize_t n = PyBytes_GET_SIZE(called_ibytes);
  const Py_ssize_t start = 3;  // the kind prefix and "("
  // The last byte, the closing bracket, is left out too: with 3 bytes before the arguments, "a,b"
  // and ")" make n 7, and 7 - 3 - 1 = 3 bytes are decoded.
  const PyRef text = n > start ? PyRef::Steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(called_ibytes) + start,
                                                                     n - start - 1, "replace"))
                               : sec::Text("");
  const PyRef parts = text ? sec::Split(text.get(), ",", true) : PyRef();
  const PyRef result = parts ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!result) return PyRef();
  // An empty argument text is a call without arguments.
  if (PyUnicode_GET_LENGTH(text.get()) == 0) return result;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    PyObject* const part = PyList_GET_ITEM(parts.get(), i);
    // An argument that is not an atom is not resolved at all and gives None.
    const int atom = sec::Truth(NF("IsAtomExpr", {part}));
    if (atom < 0) return PyRef();
    PyRef info = atom ? SecOps(self)._GetInfoBytesForResolvedArgText(self, part, ctx) : PyRef::Borrow(Py_None);
    // Exactly 2048 bytes still pass. A longer text becomes None rather than being cut, as part of
    // a type text would not be a type.
    if (info && PyBytes_Check(info.get()) && PyBytes_GET_SIZE(info.get()) > kMaxArgInfoBytes) {
      info = PyRef::Borrow(Py_None);
    }
    if (!info || PyList_Append(result.get(), info.get()) < 0) return PyRef();
  }
  return result;
}

// Each item of derived_list is a triple from GetDerivedListForCallables, of which the record (0)
// and the callable (1) are used here. The argument types are written into that record under their
// parameter positions. Returns 0 or -1.
int AddInfoForUsedArgs(Secondary* self, PyObject* derived_list, PyObject* arg_ibytes_list, PyObject*) {
  // A call none of whose arguments gives a type adds nothing: no callable's
  // signature is read for it.
  const Py_ssize_t n = PyList_GET_SIZE(arg_ibytes_list);
  bool any_type = false;
  for (Py_ssize_t i = 0; i < n && !any_type; ++i) any_type = PyList_GET_ITEM(arg_ibytes_list, i) != Py_None;
  if (!any_type) return 0;
  return Each(derived_list, [&](PyObject* triple) -> int {
    const PyRef derived = PyRef::Steal(PySequence_GetItem(triple, 0));
    const PyRef callable = derived ? PyRef::Steal(PySequence_GetItem(triple, 1)) : PyRef();
    if (!callable) return -1;
    const int is_def = sec::Test(callable.get(), "IsDef");
    if (is_def < 0) return -1;
    // A bound method's receiver takes parameter 0, so the call's first argument belongs to
    // parameter 1.
    int shift = 0;
    Py_ssize_t limit = -1;
    PyRef class_name;
    if (is_def) {
      const int bound = sec::Test(callable.get(), "IsBoundMethod");
      if (bound < 0) return -1;
      shift = bound;
      // The limit counts the receiver as well, and is therefore compared with i + shift. For a
      // bound def m(self, a, *rest) the limit is 2: argument 0 goes to parameter 1, and argument 1
      // would be 2, where the loop ends.
      limit = PositionalParamCount(callable.get());
      if (limit == -2) return -1;
    } else {
      // Apart from defs, only a type hint that leads to a named tuple class takes arguments by
      // position; for other callables 0 is returned and the loop goes on to the next triple.
      const int hint = sec::Test(callable.get(), "IsTypeHint");
      if (hint <= 0) return hint;
      class_name = SecOps(self)._FindNamedTupleClassName(self, callable.get());
      if (!class_name) return -1;
      if (class_name.get() == Py_None) return 0;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* const info = PyList_GET_ITEM(arg_ibytes_list, i);
      // Skipping an argument without a type leaves i running, so those after it still reach their
      // own parameters.
      if (info == Py_None) continue;
      if (limit >= 0 && i + shift >= limit) break;
      const PyRef key = IndexedArgName(i + shift, class_name.get());
      if (!key || SecOps(self)._AddDerivedInfoForName(self, derived.get(), 0, key.get(), info) < 0) return -1;
    }
    return 0;
  });
}

namespace {

// An argument whose resolution was not whole on a try that is not the
// pair's final one gives no type (the resolution leaves it to the final
// try): the pair is tried again, as one whose callables were not resolved
// is, so that its final try derives from what the arguments give then and
// says the answer was partial. Otherwise the argument would be dropped
// and the records taken as whole. 1 when the pair is tried again, 0, -1.
int ArgsDeferred(Secondary* self, PyObject* ctx) {
  // On the final try nothing is put off, otherwise the pair could ask to be tried again without
  // end.
  if (self->_fFinalTry) return 0;
  if (self->_fPairLackedDerived) return 1;
  // The second question is asked only when the resolution was incomplete: if no later try can get
  // more, what is known now is used. An error, -1, passes through.
  const int incomplete = sec::Incomplete(ctx);
  return incomplete > 0 ? sec::LaterTryMayGetMore(ctx) : incomplete;
}

// Whether the record holds no entry yet: 1, 0 or -1.
int Empty(PyObject* derived) {
  for (const char* name : {"type_equivs", "inst_type_equivs"}) {
    // An empty mapping is false and the loop goes on to the next field; the first one with entries
    // settles the answer as 0.
    const int has = sec::Truth(GetAttr(derived, name));
    if (has != 0) return has < 0 ? -1 : 0;
  }
  return 1;
}

// A called scope's record that the arguments gave nothing is kept as a
// dependant of what they read, not only of the scanned scope: an argument
// that resolves to nothing yet (a callee's return, an instance attribute
// set from one, that rests on records still to be derived) makes the
// scan again once what it read changes. The record was made before the
// arguments were resolved, so their reads are merged in now. 0 or -1.
int KeepArgReads(Secondary* self, PyObject* derived_list, PyObject* ctx) {
  // Worked out at the first empty record and then shared by the rest, so a call whose records all
  // received something does not pay for it.
  PyRef seen;
  return Each(derived_list, [&](PyObject* triple) -> int {
    const PyRef derived = PyRef::Steal(PySequence_GetItem(triple, 0));
    const int empty = derived ? Empty(derived.get()) : -1;
    // A record with entries gives 0 here, which lets the loop go on, and an error gives -1, which
    // ends it.
    if (empty <= 0) return empty;
    if (!seen && !(seen = ScopesSeenTimes(self, ctx))) return -1;
    return CallMethod(derived.get(), "MergeScopesSeen", {seen.get()}) ? 0 : -1;
  });
}

// The record of the kind (the byte after ":") that info bytes hold at
// their start or after a ";", up to the next ";", as text; None when there
// is none.
PyRef RecordOfKind(PyObject* ibytes, char kind) {
  // The argument must be bytes, since it is read without a check. For ":x1;:a2" and kind 'a', the
  // test fails at index 0, matches at 4 just after the ";", and the result is ":a2".
  const char* const text = PyBytes_AS_STRING(ibytes);
  const Py_ssize_t n = PyBytes_GET_SIZE(ibytes);
  for (Py_ssize_t i = 0; i + 1 < n; ++i) {
    if ((i == 0 || text[i - 1] == ';') && text[i] == ':' && text[i + 1] == kind) {
      Py_ssize_t end = i;
      while (end < n && text[end] != ';') ++end;
      return PyRef::Steal(PyUnicode_DecodeUTF8(text + i, end - i, "replace"));
    }
  }
  return PyRef::Borrow(Py_None);
}

// The argument key (":a" and its position) of the parameter of the
// scanned scope that the expression starts with, other than a method's
// receiver (whose type is its class's, not what callers pass); None when
// it starts with no such parameter.
PyRef LeadingParameterArgKey(Secondary* self, PyObject* expr) {
  // For cb.run the leading name is cb, which is looked up in the scanned record's type_equivs. An
  // expression that starts with a bracket or a quote has no leading name and gives None.
  if (!PyUnicode_Check(expr)) return PyRef::Borrow(Py_None);
  const Py_ssize_t n = PyUnicode_GET_LENGTH(expr);
  Py_ssize_t end = 0;
  while (end < n) {
    const Py_UCS4 ch = PyUnicode_READ_CHAR(expr, end);
    if (ch != '_' && !Py_UNICODE_ISALNUM(ch)) break;
    ++end;
  }
  if (end == 0) return PyRef::Borrow(Py_None);
  const PyRef first = PyRef::Steal(PyUnicode_Substring(expr, 0, end));
  const PyRef equivs = first ? GetAttr(self->fPrimaryInfo, "type_equivs") : PyRef();
  if (!equivs) return PyRef();
  if (!PyDict_Check(equivs.get())) return PyRef::Borrow(Py_None);
  // The reference is borrowed from the dict. A missing name gives None, while a failed lookup
  // leaves an exception and gives null.
  PyObject* const ibytes = PyDict_GetItemWithError(equivs.get(), first.get());
  if (!ibytes) return PyErr_Occurred() ? PyRef() : PyRef::Borrow(Py_None);
  if (!PyBytes_Check(ibytes)) return PyRef::Borrow(Py_None);
  // A record of kind 'l' marks the receiver and takes precedence: even if an 'a' record is there
  // too, the name is not treated as a parameter that callers fill.
  const PyRef receiver = RecordOfKind(ibytes, 'l');
  if (!receiver) return PyRef();
  return receiver.get() == Py_None ? RecordOfKind(ibytes, 'a') : PyRef::Borrow(Py_None);
}

}  // namespace

// Handles one call: finds the callables, writes the argument types into their records, then binds
// type variables where a generic class's method is called. Returns 0 when done, 1 when the pair
// has to be tried again, -1 on error.
int ScanCalledName(Secondary* self, PyObject* name, PyObject* called_ibytes, PyObject* parent_ctx) {
  const SecondaryOps& ops = SecOps(self);
  // One sub-context is used for the whole call, because ArgsDeferred and KeepArgReads afterwards
  // ask it about the resolutions made with it.
  const PyRef ctx = sec::SubContext(parent_ctx);
  const PyRef loc = ctx ? PyRef::Steal(Primary(self, "loc")) : PyRef();
  const PyRef scope = loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  const PyRef scoped = scope ? sec::Scoped(loc.get(), scope.get(), name) : PyRef();
  const PyRef callables = scoped ? ops._GetCallables(self, scoped.get(), ctx.get()) : PyRef();
  if (!callables) return -1;
  // None differs from an empty result: the callables could not be resolved on this try, and 1 asks
  // for another.
  if (callables.get() == Py_None) return 1;
  // A member of a parameter that resolves to no callable yet (no caller
  // has derived a type into the parameter) may resolve once one does: the
  // scan is made again then, so that each hop of a chain of calls through
  // parameters is derived.
  if (PyObject_Length(callables.get()) == 0) {
    const PyRef arg_key = LeadingParameterArgKey(self, name);
    if (!arg_key) return -1;
    return arg_key.get() == Py_None ? 0 : NoteAwaitedArgument(self, arg_key.get());
  }
  // Resolving arguments can be costly, so the records that would receive them are fetched first,
  // and with none of them the arguments are left alone unless a generic method below needs them.
  const PyRef derived_list = ops._GetDerivedListForCallables(self, callables.get(), ctx.get());
  if (!derived_list) return -1;
  // Kept outside the block so that the generic methods further down reuse the same resolved
  // arguments.
  PyRef args;
  if (PyObject_Length(derived_list.get()) > 0) {
    args = ops._GetArgInfoBytesList(self, called_ibytes, ctx.get());
    if (!args) return -1;
    // This has to come before the first write: a call that is put off then leaves no half of its
    // arguments in the records.
    const int deferred = ArgsDeferred(self, ctx.get());
    if (deferred != 0) return deferred;
    if (PyList_GET_SIZE(args.get()) > 0 &&
        (ops._AddInfoForUsedArgs(self, derived_list.get(), args.get(), ctx.get()) < 0 ||
         KeepArgReads(self, derived_list.get(), ctx.get()) < 0)) {
      return -1;
    }
  }
  // Looks at the callables themselves, not at derived_list, so a generic method counts here even
  // if no record was made for it.
  const PyRef methods = ops._GetTypevarMethodList(self, callables.get(), ctx.get());
  if (!methods) return -1;
  if (PyObject_Length(methods.get()) > 0) {
    // Still null when there was no record to derive into; the arguments are then resolved here,
    // with the same test for putting the call off.
    if (!args) {
      args = ops._GetArgInfoBytesList(self, called_ibytes, ctx.get());
      if (!args) return -1;
      const int deferred = ArgsDeferred(self, ctx.get());
      if (deferred != 0) return deferred;
    }
    if (PyList_GET_SIZE(args.get()) > 0 &&
        ops._AddInfoForSpecializedGenerics(self, name, methods.get(), args.get(), ctx.get()) < 0) {
      return -1;
    }
  }
  // Reports the context's time at the end, so a call whose work was cut short is not taken as
  // finished.
  return sec::CtxOutOfTime(ctx.get());
}

// The per-argument step writes the argument record exactly as the argument
// derivation of a call does for that callable.
int ScanCalledNameForArgsUsed(Secondary* self, PyObject* callable_resolved, PyObject* arg_text_list, PyObject* ctx) {
  // Does the work of ScanCalledName's first half for one set of callables whose argument texts are
  // already split. Both end in _AddInfoForUsedArgs, which keeps the records in the same form.
  const Py_ssize_t n = PyList_GET_SIZE(arg_text_list);
  const PyRef infos = PyRef::Steal(PyList_New(n));
  if (!infos) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The slot is filled with None before anything can skip or fail, so the list has no null item
    // when an argument is passed over or the function returns early.
    PyList_SET_ITEM(infos.get(), i, vorn::NewNone());
    PyObject* const text = PyList_GET_ITEM(arg_text_list, i);
    if (!PyUnicode_Check(text)) continue;
    const int atom = sec::Truth(NF("IsAtomExpr", {text}));
    if (atom < 0) return -1;
    if (!atom) continue;
    PyRef info = SecOps(self)._GetInfoBytesForResolvedArgText(self, text, ctx);
    // PyList_SetItem takes over the reference from release and drops the None put there before.
    if (!info || PyList_SetItem(infos.get(), i, info.release()) < 0) return -1;
  }
  const PyRef derived_list = SecOps(self)._GetDerivedListForCallables(self, callable_resolved, ctx);
  if (!derived_list) return -1;
  return SecOps(self)._AddInfoForUsedArgs(self, derived_list.get(), infos.get(), ctx);
}

// ---- assignment targets ----

int ScanForSetAttr(Secondary* self, PyObject* name, PyObject*, PyObject* parent_ctx) {
  // Handles obj.attr = value: the types recorded for the whole dotted name are copied to the class
  // or instance that obj resolves to. For a.b.c the object text is a.b and the attribute c.
  // Returns 0, 1 to try again, or -1.
  const SecondaryOps& ops = SecOps(self);
  const PyRef parts = sec::Split(name, ".");
  if (!parts) return -1;
  const Py_ssize_t n = PyList_GET_SIZE(parts.get());
  // A name without a dot is no attribute, so there is nothing to pass on.
  if (n < 2) return 0;
  PyObject* const attr = PyList_GET_ITEM(parts.get(), n - 1);
  const PyRef toks = sec::QP("Tokenize", {attr});
  if (!toks) return -1;
  // The part after the last dot must be a single token of the type tested; c[0] makes several and
  // is skipped. GetTokenType may also have failed, hence the look at the pending exception.
  if (PyObject_Length(toks.get()) != 1 || qp::GetTokenType(attr, 0, 0) != 1) return PyErr_Occurred() ? -1 : 0;
  const PyRef head = PyRef::Steal(PyList_GetSlice(parts.get(), 0, n - 1));
  const PyRef dot = head ? sec::Text(".") : PyRef();
  const PyRef obj_text = dot ? PyRef::Steal(PyUnicode_Join(dot.get(), head.get())) : PyRef();
  const PyRef ctx = obj_text ? sec::SubContext(parent_ctx) : PyRef();
  const PyRef resolved = ctx ? ops._ResolveInThisScope(self, obj_text.get(), 1, ctx.get()) : PyRef();
  if (!resolved) return -1;
  if (resolved.get() == Py_None) return 1;
  const PyRef targets = PyRef::Steal(PyList_New(0));
  if (!targets) return -1;
  // Keeps the instances and classes among the results whose location _AddDerivedFor accepts. They
  // are gathered first, so that with no targets the recorded types are not read at all.
  if (Each(resolved.get(), [&](PyObject* single) -> int {
        const int inst = sec::Test(single, "IsInstance");
        const int cls = inst == 0 ? sec::Test(single, "IsClass") : 0;
        if (inst < 0 || cls < 0) return -1;
        if (!inst && !cls) return 0;
        const PyRef loc = GetAttr(single, "loc");
        const int take = loc ? ops._AddDerivedFor(self, loc.get()) : -1;
        if (take < 0) return -1;
        return take ? PyList_Append(targets.get(), single) : 0;
      }) < 0) {
    return -1;
  }
  if (PyList_GET_SIZE(targets.get()) == 0) return 0;
  // The entry is filed under the full dotted name, not the attribute alone. A missing one is no
  // error: KeyError is cleared and nothing is derived, while other exceptions are passed on.
  const PyRef equivs = PyRef::Steal(Primary(self, "type_equivs"));
  const PyRef entry = equivs ? PyRef::Steal(PyObject_GetItem(equivs.get(), name)) : PyRef();
  if (!entry) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyErr_Clear();
    return 0;
  }
  if (entry.get() == Py_None) return 0;
  // An entry can hold several records joined by ";", and each is added on its own to each target.
  const PyRef records = sec::Split(entry.get(), ";");
  if (!records) return -1;
  for (Py_ssize_t t = 0; t < PyList_GET_SIZE(targets.get()); ++t) {
    PyObject* const single = PyList_GET_ITEM(targets.get(), t);
    const int inst = sec::Test(single, "IsInstance");
    if (inst < 0) return -1;
    PyRef scope;
    // An attribute set through an instance goes to the instance scope named after its class; one
    // set through a class goes to that class's own scope. None for either skips the target and not
    // the rest.
    if (inst) {
      const PyRef cls_name = CallMethod(single, "GetClassNameOfInstance", {});
      if (!cls_name) return -1;
      scope = cls_name.get() == Py_None ? cls_name : NF("GetInstanceNameForClass", {cls_name.get()});
    } else {
      scope = CallMethod(single, "GetDefinedScopeName", {});
    }
    if (!scope) return -1;
    if (scope.get() == Py_None) continue;
    const PyRef loc = GetAttr(single, "loc");
    const PyRef derived = loc ? DerivedRecord(self, loc.get(), scope.get(), ctx.get()) : PyRef();
    if (!derived) return -1;
    if (derived.get() == Py_None) continue;
    for (Py_ssize_t r = 0; r < PyList_GET_SIZE(records.get()); ++r) {
      // inst is passed along so that the receiving side can tell an instance attribute from a
      // class attribute.
      if (ops._AddDerivedInfoForName(self, derived.get(), inst, attr, PyList_GET_ITEM(records.get(), r)) < 0) {
        return -1;
      }
    }
  }
  return 0;
}

// Treats box[k] = v as a call of box.__setitem__(k, v), so that the type variables of a generic
// container can be bound from the key and the value. Returns 0, 1 to try again, or -1.
int ScanSubscriptTarget(Secondary* self, PyObject* name, PyObject* compound_ibytes, PyObject* parent_ctx) {
  const SecondaryOps& ops = SecOps(self);
  const PyRef parts = NF("SplitTrailers", {name});
  if (!parts) return -1;
  const Py_ssize_t n = PyObject_Length(parts.get());
  if (n < 0) return -1;
  if (n < 2) return 0;
  const PyRef last = PyRef::Steal(PySequence_GetItem(parts.get(), n - 1));
  if (!last) return -1;
  const Py_ssize_t len = PyUnicode_Check(last.get()) ? PyUnicode_GET_LENGTH(last.get()) : 0;
  // Three characters are the least for brackets with something between them, so "[]" is passed
  // over.
  if (len < 3 || PyUnicode_READ_CHAR(last.get(), 0) != '[' || PyUnicode_READ_CHAR(last.get(), len - 1) != ']') {
    return 0;
  }
  // Just a plain name with one subscript is handled: a.b[k] and a[i][k] have more than one trailer
  // and are left out.
  if (n != 2) return 0;
  const PyRef loc = PyRef::Steal(Primary(self, "loc"));
  const int take = loc ? ops._AddDerivedFor(self, loc.get()) : -1;
  if (take <= 0) return take;
  const PyRef colon = sec::Text(":");
  const PyRef one = colon ? PyRef::Steal(PyLong_FromLong(1)) : PyRef();
  const PyRef minus_one = one ? PyRef::Steal(PyLong_FromLong(-1)) : PyRef();
  // Searches between the brackets for a ":" that is not nested, which marks a slice. In d[f[1:2]]
  // the colon lies in the inner brackets and the assignment is still handled.
  const PyRef at = minus_one ? NF("NonNestedFind", {last.get(), colon.get(), one.get(), minus_one.get()}) : PyRef();
  const Py_ssize_t found = at ? PyLong_AsSsize_t(at.get()) : -2;
  // The value -2 is used for a failed call, as -1 already means not found; a -1 with an exception
  // pending is a failed conversion.
  if (found == -2 || (found == -1 && PyErr_Occurred())) return -1;
  if (found >= 0) return 0;
  const PyRef ctx = sec::SubContext(parent_ctx);
  const PyRef variable = ctx ? PyRef::Steal(PySequence_GetItem(parts.get(), 0)) : PyRef();
  const PyRef resolved = variable ? ops._ResolveInThisScope(self, variable.get(), 1, ctx.get()) : PyRef();
  if (!resolved) return -1;
  if (resolved.get() == Py_None) return 1;
  const PyRef details =
      CallMethod(SharedOf(self)->fTypingSupport, "GetClassDetailsForInstance", {resolved.get(), ctx.get()});
  if (!details) return -1;
  // No class details means nothing to bind, which is a full answer unless time has run out.
  if (details.get() == Py_None) return sec::CtxOutOfTime(ctx.get());
  const PyRef setitem_text = PyRef::Steal(PyUnicode_FromFormat("%U.__setitem__", variable.get()));
  const PyRef setitem = setitem_text ? ops._ResolveInThisScope(self, setitem_text.get(), 0, ctx.get()) : PyRef();
  if (!setitem) return -1;
  if (setitem.get() == Py_None) return 1;
  if (PyObject_Length(setitem.get()) == 0) return 0;
  // If no __setitem__ takes a type variable, the function ends before the index is resolved.
  const PyRef methods = ops._GetTypevarMethodList(self, setitem.get(), ctx.get());
  if (!methods) return -1;
  if (PyObject_Length(methods.get()) == 0) return 0;
  // Drops the brackets, so "[k]" is resolved as k.
  const PyRef index = PyRef::Steal(PyUnicode_Substring(last.get(), 1, len - 1));
  const PyRef index_info = index ? ops._GetInfoBytesForResolvedArgText(self, index.get(), ctx.get()) : PyRef();
  if (!index_info) return -1;
  if (index_info.get() == Py_None) return 1;
  // The order, key then value, is that of the parameters of __setitem__ after the receiver. Both
  // references are new because PyList_SET_ITEM takes them over.
  const PyRef args = PyRef::Steal(PyList_New(2));
  if (!args) return -1;
  PyList_SET_ITEM(args.get(), 0, vorn::NewRef(index_info.get()));
  PyList_SET_ITEM(args.get(), 1, vorn::NewRef(compound_ibytes));
  // Results above zero are turned into 0, so one method that stops early does not keep the others
  // from being processed.
  return Each(setitem.get(), [&](PyObject* method) -> int {
    return ops._ProcessSingleCalledTypevarMethod(self, variable.get(), details.get(), method, args.get(), ctx.get()) <
                   0
               ? -1
               : 0;
  });
}

// For a name declared global in a def or class, writes into the module scope's derived record what
// this scope adds to it. At module level there is no outer record to tell, and the result is 0.
int AddInfoForGlobal(Secondary* self, PyObject* name, PyObject* ctx) {
  const PyRef scope = PrimaryKeyField(self, "for_scope");
  if (!scope) return -1;
  const int top = sec::Truth(NF("IsTopLevelModuleScope", {scope.get()}));
  if (top != 0) return top < 0 ? -1 : 0;
  const PyRef loc = PrimaryKeyField(self, "for_loc");
  const PyRef module_scope = loc ? sec::Text("") : PyRef();
  const PyRef derived = module_scope ? DerivedRecord(self, loc.get(), module_scope.get(), ctx) : PyRef();
  if (!derived) return -1;
  if (derived.get() == Py_None) return 0;
  const PyRef utf8 = AsUtf8(name);
  const PyRef spec = utf8 ? sec::Bytes(":!") : PyRef();
  // For the name count this is ":!count", added whether or not the scope holds any type for the
  // name.
  const PyRef equiv = spec ? Concat(spec.get(), utf8.get()) : PyRef();
  if (!equiv || SecOps(self)._AddDerivedInfoForName(self, derived.get(), 0, name, equiv.get()) < 0) return -1;
  const PyRef entry = CallMethod(self->fPrimaryInfo, "GetInfoBytes", {name});
  if (!entry) return -1;
  if (entry.get() == Py_None) return 0;
  const PyRef records = sec::Split(entry.get(), ";");
  if (!records) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
    PyObject* const record = PyList_GET_ITEM(records.get(), i);
    // Of the name's own records, those starting with ":n" or ":H" are carried over to the module;
    // the other kinds stay with the scanned scope.
    if (!StartsWith(record, ":n") && !StartsWith(record, ":H")) continue;
    if (SecOps(self)._AddDerivedInfoForName(self, derived.get(), 0, name, record) < 0) return -1;
  }
  return 0;
}

// Looks outward for the enclosing scope that holds a ":n" record of the name and adds ":!" with
// the name to that scope's derived record. For h inside g inside f it tries g, then f.
int AddInfoForNonlocal(Secondary* self, PyObject* name, PyObject* ctx) {
  PyRef scope = PrimaryKeyField(self, "for_scope");
  if (!scope) return -1;
  const int top = sec::Truth(NF("IsTopLevelModuleScope", {scope.get()}));
  if (top != 0) return top < 0 ? -1 : 0;
  const PyRef loc = PrimaryKeyField(self, "for_loc");
  const PyRef set_prefix = loc ? sec::Bytes(":n") : PyRef();
  if (!set_prefix) return -1;
  // Scope names only shorten on the way out; the count bounds a broken name.
  for (int steps = 0; steps < 1000; ++steps) {
    scope = NF("ParentScopeName", {scope.get()});
    if (!scope) return -1;
    if (scope.get() == Py_None) return 0;
    // Python's nonlocal does not reach module names, so the search ends there with nothing added.
    const int at_top = sec::Truth(NF("IsTopLevelModuleScope", {scope.get()}));
    if (at_top != 0) return at_top < 0 ? -1 : 0;
    const PyRef record = CallMethod(SharedOf(self)->fInfoCache, "GetNestRecord", {loc.get(), scope.get()});
    if (!record) return -1;
    // A scope without a record, or whose record lacks the name, is passed over and the search goes
    // on outward.
    if (record.get() == Py_None) continue;
    const PyRef entry = CallMethod(record.get(), "GetInfoBytes", {name});
    if (!entry) return -1;
    if (entry.get() == Py_None) continue;
    const PyRef at = NF("NonNestedFindBytes", {entry.get(), set_prefix.get()});
    const Py_ssize_t found = at ? PyLong_AsSsize_t(at.get()) : -2;
    if (found == -2 || (found == -1 && PyErr_Occurred())) return -1;
    // The scope knows the name but has no ":n" record for it, so it is not taken as the owner. The
    // search ignores nested matches.
    if (found < 0) continue;
    const PyRef derived = DerivedRecord(self, loc.get(), scope.get(), ctx);
    if (!derived) return -1;
    if (derived.get() == Py_None) return 0;
    const PyRef utf8 = AsUtf8(name);
    const PyRef spec = utf8 ? sec::Bytes(":!") : PyRef();
    const PyRef equiv = spec ? Concat(spec.get(), utf8.get()) : PyRef();
    return equiv ? SecOps(self)._AddDerivedInfoForName(self, derived.get(), 0, name, equiv.get()) : -1;
  }
  return 0;
}

// ---- type variables ----

namespace {

// The parameters of a method record after the instance parameter, or None
// when it is no method or its signature does not parse (catching the
// parse's errors when asked).
PyRef MethodParams(PyObject* single_method, bool catch_errors, PyRef* def_info) {
  // For anything but a method, None is returned with def_info still null; callers may use def_info
  // only when they got a list.
  const int is_method = sec::Test(single_method, "IsMethod");
  if (is_method <= 0) return is_method < 0 ? PyRef() : PyRef::Borrow(Py_None);
  const PyRef ibytes = GetAttr(single_method, "ibytes");
  *def_info = ibytes ? NF("UnpackDefInfoStr", {ibytes.get()}) : PyRef();
  const PyRef signature = *def_info ? GetAttr(def_info->get(), "signature") : PyRef();
  const PyRef split = signature ? NF("SplitDefSignature", {signature.get()}) : PyRef();
  const PyRef arg_text = split ? PyRef::Steal(PySequence_GetItem(split.get(), 0)) : PyRef();
  if (!arg_text) return PyRef();
  if (arg_text.get() == Py_None) return arg_text;
  const PyRef text = AsStr(arg_text.get());
  const Py_ssize_t len = text ? PyUnicode_GET_LENGTH(text.get()) : -1;
  const PyRef inner = len >= 2 ? PyRef::Steal(PyUnicode_Substring(text.get(), 1, len - 1)) : sec::Text("");
  PyRef params = inner ? CallMethod(gState->typesolver.get(), "_ParseArgs", {inner.get(), Py_True}) : PyRef();
  if (!params) {
    // With catch_errors a signature that does not parse is treated like no method; without it the
    // error reaches the caller. Exceptions outside Exception are passed on in both cases.
    if (catch_errors && PyErr_ExceptionMatches(PyExc_Exception)) {
      PyErr_Clear();
      return PyRef::Borrow(Py_None);
    }
    return PyRef();
  }
  if (params.get() == Py_None) return params;
  PyRef list = PyRef::Steal(PySequence_List(params.get()));
  if (!list) return PyRef();
  if (PyList_GET_SIZE(list.get()) == 0) return PyRef::Borrow(Py_None);
  // Deletes the first item, the receiver, so that index 0 lines up with a call's first argument:
  // (self, item) leaves item alone. A method with no parameters at all has already given None.
  if (PyList_SetSlice(list.get(), 0, 1, nullptr) < 0) return PyRef();
  return list;
}

// The scope that encloses a method's own scope is its class.
PyRef ClassOfDef(PyObject* def_info) {
  const PyRef scope = GetAttr(def_info, "scope_name");
  return scope ? NF("ParentScopeName", {scope.get()}) : PyRef();
}

// A class without type variables can have None in place of the sequence, which then contains
// nothing.
int Contains(PyObject* seq, PyObject* value) {
  if (seq == Py_None) return 0;
  return PySequence_Contains(seq, value);
}

}  // namespace

// Answers 1 when a parameter's hint is one of the class's type variables. In a class Box over T,
// put(self, item: T) gives 1, while resize(self, n: int) gives 0.
int MethodWithTypeVariable(Secondary* self, PyObject* single_method, PyObject* ctx) {
  PyRef def_info;
  const PyRef params = MethodParams(single_method, false, &def_info);
  if (!params) return -1;
  if (params.get() == Py_None || PyList_GET_SIZE(params.get()) == 0) return 0;
  const PyRef hints = PyRef::Steal(PyList_New(0));
  if (!hints) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params.get()); ++i) {
    const PyRef hint = GetAttr(PyList_GET_ITEM(params.get(), i), "type_hint");
    if (!hint) return -1;
    if (hint.get() != Py_None && PyList_Append(hints.get(), hint.get()) < 0) return -1;
  }
  // Resolving the class is the larger part of the work, so a method without hints is settled
  // before it.
  if (PyList_GET_SIZE(hints.get()) == 0) return 0;
  const PyRef cls_scope = ClassOfDef(def_info.get());
  const PyRef loc = cls_scope ? GetAttr(single_method, "loc") : PyRef();
  const PyRef scoped = loc ? sec::ScopedForScope(loc.get(), cls_scope.get()) : PyRef();
  const PyRef resolved = scoped ? sec::Resolve(self, scoped.get(), ctx) : PyRef();
  if (!resolved) return -1;
  if (PyObject_Length(resolved.get()) == 0) return 0;
  const PyRef details = CallMethod(SharedOf(self)->fTypingSupport, "GetClassDetails", {resolved.get(), ctx});
  if (!details) return -1;
  if (details.get() == Py_None) return 0;
  const PyRef vars = GetAttr(details.get(), "fOrderedTypeVars");
  if (!vars) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hints.get()); ++i) {
    // Hints are compared whole: a parameter hinted List[T] is not counted as T. The first match,
    // or an error, is returned at once.
    const int found = Contains(vars.get(), PyList_GET_ITEM(hints.get(), i));
    if (found != 0) return found;
  }
  return 0;
}

// Keeps the callables for which _MethodWithTypeVariable says 1. An error on one of them gives null
// in place of a partial list.
PyRef GetTypevarMethodList(Secondary* self, PyObject* resolved, PyObject* ctx) {
  const PyRef list = PyRef::Steal(PyList_New(0));
  if (!list) return PyRef();
  const int done = Each(resolved, [&](PyObject* single) -> int {
    const int yes = SecOps(self)._MethodWithTypeVariable(self, single, ctx);
    return yes <= 0 ? yes : PyList_Append(list.get(), single);
  });
  return done < 0 ? PyRef() : list;
}

// For box.put(x), learns what the type variables of box's class stand for from the argument types.
// Returns 0, 1 to try again or when time ran out, -1 on error.
int AddInfoForSpecializedGenerics(Secondary* self, PyObject* name, PyObject* callable_resolved,
                                  PyObject* arg_ibytes_list, PyObject* ctx) {
  const PyRef parts = NF("SplitTrailers", {name});
  if (!parts) return -1;
  const Py_ssize_t n = PyObject_Length(parts.get());
  if (n < 0) return -1;
  if (n < 2) return 0;
  const PyRef last = PyRef::Steal(PySequence_GetItem(parts.get(), n - 1));
  if (!last) return -1;
  // The last trailer must be an attribute access, for otherwise there is no object whose method is
  // called.
  if (!PyUnicode_Check(last.get()) || PyUnicode_GET_LENGTH(last.get()) == 0 ||
      PyUnicode_READ_CHAR(last.get(), 0) != '.') {
    return 0;
  }
  const PyRef loc = PyRef::Steal(Primary(self, "loc"));
  const int take = loc ? SecOps(self)._AddDerivedFor(self, loc.get()) : -1;
  if (take <= 0) return take;
  const Py_ssize_t count = PyObject_Length(callable_resolved);
  if (count <= 0) return count < 0 ? -1 : 0;
  // Checked before the object is resolved, so that an expired context starts no further work.
  const int late = sec::CtxOutOfTime(ctx);
  if (late != 0) return late;
  // Trailers keep their own punctuation, so the parts are joined with nothing between: "a", ".b",
  // ".put" give the object text a.b.
  const PyRef head = PyRef::Steal(PySequence_GetSlice(parts.get(), 0, n - 1));
  const PyRef empty = head ? sec::Text("") : PyRef();
  const PyRef obj_text = empty ? PyRef::Steal(PyUnicode_Join(empty.get(), head.get())) : PyRef();
  const PyRef resolved = obj_text ? SecOps(self)._ResolveInThisScope(self, obj_text.get(), 1, ctx) : PyRef();
  if (!resolved) return -1;
  if (resolved.get() == Py_None) return 1;
  const PyRef details =
      CallMethod(SharedOf(self)->fTypingSupport, "GetClassDetailsForInstance", {resolved.get(), ctx});
  if (!details) return -1;
  if (details.get() == Py_None) return sec::CtxOutOfTime(ctx);
  // Unlike in ScanSubscriptTarget, a result of 1 for a method stops the loop and is returned, so
  // the caller learns that time ran out.
  return Each(callable_resolved, [&](PyObject* method) -> int {
    return SecOps(self)._ProcessSingleCalledTypevarMethod(self, obj_text.get(), details.get(), method,
                                                          arg_ibytes_list, ctx);
  });
}

// Pairs each callable that may be written to with its derived record. Callables that are no def or
// named tuple hint, or have no scope or record, are left out, so the list may be shorter than its
// input.
PyRef GetDerivedListForCallables(Secondary* self, PyObject* resolved, PyObject* ctx) {
  const PyRef list = PyRef::Steal(PyList_New(0));
  if (!list) return PyRef();
  const int done = Each(resolved, [&](PyObject* single) -> int {
    const PyRef loc = GetAttr(single, "loc");
    const int take = loc ? SecOps(self)._AddDerivedFor(self, loc.get()) : -1;
    if (take <= 0) return take;
    const int is_def = sec::Test(single, "IsDef");
    if (is_def < 0) return -1;
    PyRef scope;
    if (is_def) {
      scope = CallMethod(single, "GetDefinedScopeName", {});
    } else {
      const int hint = sec::Test(single, "IsTypeHint");
      if (hint <= 0) return hint;
      // The class name serves here just as a test that the hint is a named tuple; the record is
      // made for the hint's own scope.
      const PyRef cls_name = SecOps(self)._FindNamedTupleClassName(self, single);
      if (!cls_name) return -1;
      if (cls_name.get() == Py_None) return 0;
      scope = GetAttr(single, "scope_name");
    }
    if (!scope) return -1;
    if (scope.get() == Py_None) return 0;
    const PyRef scoped = sec::ScopedForScope(loc.get(), scope.get());
    const PyRef pair = scoped ? SecOps(self).__DerivedInfo(self, scoped.get(), ctx) : PyRef();
    if (!pair) return -1;
    // Borrowed from pair, which has to stay alive until PyTuple_Pack has taken its own references.
    // The pair is read as a tuple without a check.
    PyObject* const derived = PyTuple_GET_ITEM(pair.get(), 0);
    if (derived == Py_None) return 0;
    const PyRef triple = PyRef::Steal(PyTuple_Pack(3, derived, single, PyTuple_GET_ITEM(pair.get(), 1)));
    return triple ? PyList_Append(list.get(), triple.get()) : -1;
  });
  return done < 0 ? PyRef() : list;
}

// Binds type variables from one call and records the object's specialised type. With box of class
// Box over T and box.put(1), the parameter item: T and an argument that gives int bind T to int,
// and the scanned scope's record gets ":YBox[int]" under box.
int ProcessSingleCalledTypevarMethod(Secondary* self, PyObject* obj_name, PyObject* obj_cls_details,
                                     PyObject* single_method, PyObject* arg_ibytes_list, PyObject* ctx) {
  const int is_method = sec::Test(single_method, "IsMethod");
  if (is_method <= 0) return is_method;
  const PyRef ibytes = GetAttr(single_method, "ibytes");
  const PyRef def_info = ibytes ? NF("UnpackDefInfoStr", {ibytes.get()}) : PyRef();
  const PyRef cls_scope = def_info ? ClassOfDef(def_info.get()) : PyRef();
  const PyRef loc = cls_scope ? GetAttr(single_method, "loc") : PyRef();
  const PyRef cls = loc ? NF("CreateSingleResolvedForClass", {loc.get(), cls_scope.get()}) : PyRef();
  // GetClassDetails takes a resolved set, so the method's class is wrapped in a set of one.
  const PyRef cls_set = cls ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!cls_set || PySet_Add(cls_set.get(), cls.get()) < 0) return -1;
  const PyRef details = CallMethod(SharedOf(self)->fTypingSupport, "GetClassDetails", {cls_set.get(), ctx});
  if (!details) return -1;
  // A class without details is passed over, as the method test does.
  if (details.get() == Py_None) return 0;
  const PyRef vars = GetAttr(details.get(), "fOrderedTypeVars");
  if (!vars) return -1;
  const int any_vars = vars.get() == Py_None ? 0 : PyObject_IsTrue(vars.get());
  if (any_vars <= 0) return any_vars;
  const int late = sec::CtxOutOfTime(ctx);
  if (late != 0) return late;
  PyRef unused;
  // def_info was already unpacked above, so the second copy is not used. Parse errors are caught
  // here and lead to nothing being learnt.
  const PyRef params = MethodParams(single_method, true, &unused);
  if (!params) return -1;
  if (params.get() == Py_None) return 0;
  const Py_ssize_t n = PyList_GET_SIZE(params.get());
  // Arguments are matched by position alone, so a call that relies on defaults, with fewer
  // arguments than parameters, binds nothing.
  if (n != PyList_GET_SIZE(arg_ibytes_list)) return 0;
  const PyRef bindings = PyRef::Steal(PyDict_New());
  const PyRef for_loc = bindings ? PrimaryKeyField(self, "for_loc") : PyRef();
  const PyRef for_scope = for_loc ? PyRef::Steal(Primary(self, "for_scope")) : PyRef();
  if (!for_scope) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const info = PyList_GET_ITEM(arg_ibytes_list, i);
    PyObject* const param = PyList_GET_ITEM(params.get(), i);
    const PyRef hint = GetAttr(param, "type_hint");
    if (!hint) return -1;
    // A parameter without a hint, or an argument without a type, neither binds anything nor rules
    // the method out.
    if (info == Py_None || hint.get() == Py_None) continue;
    const PyRef iter = CallMethod(SharedOf(self)->fTypeSolver, "SingleResolvedIter", {info, for_loc.get(),
                                                                                     for_scope.get()});
    // Gathered into a set because an iterator could be read just once, and the values are needed
    // after the kind of hint is known.
    const PyRef values = iter ? PyRef::Steal(PySet_New(iter.get())) : PyRef();
    if (!values) return -1;
    const int is_var = Contains(vars.get(), hint.get());
    if (is_var < 0) return -1;
    if (!is_var) {
      // An ordinary parameter has to accept its argument. One mismatch drops the whole method,
      // bindings included, which keeps an overload that was not the one called from binding
      // anything.
      const int ok = SecOps(self)._OneArgMatches(self, single_method, param, values.get(), ctx);
      if (ok <= 0) return ok < 0 ? -1 : 0;
      continue;
    }
    const PyRef bound = SecOps(self)._GetHintFromResolved(self, values.get());
    // If two parameters share a type variable, the later argument's type replaces the earlier one.
    if (!bound || PyDict_SetItem(bindings.get(), hint.get(), bound.get()) < 0) return -1;
  }
  if (PyDict_GET_SIZE(bindings.get()) == 0) return 0;
  const PyRef any_text = NFConst("kTypingModuleSymbolDotAny");
  const PyRef any = any_text ? AsUtf8(any_text.get()) : PyRef();
  const PyRef subs = any ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef obj_vars = subs ? GetAttr(obj_cls_details, "fOrderedTypeVars") : PyRef();
  if (!obj_vars) return -1;
  bool learnt = false;
  // The object's class names the subscripts; the method's class binds them.
  if (Each(vars.get(), [&](PyObject* var) -> int {
        // Subscripts follow the order of the class's variables, not that of the parameters. For
        // variables K and V with just V bound to int, the list holds Any and then int.
        PyObject* const bound = PyDict_GetItemWithError(bindings.get(), var);
        if (!bound && PyErr_Occurred()) return -1;
        if (!bound || bound == Py_None) return PyList_Append(subs.get(), any.get());
        const PyRef utf8 = AsUtf8(bound);
        if (!utf8) return -1;
        const int same = PyObject_RichCompareBool(utf8.get(), any.get(), Py_EQ);
        if (same < 0) return -1;
        if (!same) learnt = true;
        return PyList_Append(subs.get(), utf8.get());
      }) < 0) {
    return -1;
  }
  // If no variable got more than Any, the record would say no more than the bare class, so none is
  // written.
  if (!learnt) return 0;
  const PyRef comma = sec::Bytes(",");
  const PyRef joined = comma ? PyRef::Steal(_PyBytes_Join(comma.get(), subs.get())) : PyRef();
  const PyRef primary_single = joined ? GetAttr(obj_cls_details, "fPrimarySingle") : PyRef();
  const PyRef cls_loc = primary_single ? GetAttr(primary_single.get(), "loc") : PyRef();
  // Decides the form of the name below: a class at a typing location gets "()." in front of it.
  const int typing = cls_loc ? sec::Truth(CallMethod(SharedOf(self)->fLocCache, "IsTypingLoc", {cls_loc.get()})) : -1;
  if (typing < 0) return -1;
  const PyRef defined = GetAttr(obj_cls_details, "fDefinedScopeName");
  const PyRef defined_utf8 = defined ? AsUtf8(defined.get()) : PyRef();
  if (!defined_utf8) return -1;
  const PyRef record = PyRef::Steal(PyBytes_FromFormat(":Y%s%s[%s]", typing ? "()." : "",
                                                       PyBytes_AS_STRING(defined_utf8.get()),
                                                       PyBytes_AS_STRING(joined.get())));
  const PyRef scan_loc = record ? PyRef::Steal(Primary(self, "loc")) : PyRef();
  // The record belongs to the scanned scope, where the object's name lives, and not to the class
  // or the method.
  const PyRef derived = scan_loc ? DerivedRecord(self, scan_loc.get(), for_scope.get(), ctx) : PyRef();
  if (!derived) return -1;
  if (derived.get() == Py_None) return 0;
  // Set directly in the mapping, so a later call on the same object replaces the earlier entry and
  // does not add to it.
  const PyRef equivs = GetAttr(derived.get(), "type_equivs");
  return equivs && PyObject_SetItem(equivs.get(), obj_name, record.get()) == 0 ? 0 : -1;
}

// Says whether an argument's values fit a parameter's hint: 1 for yes or not known, 0 for a clear
// mismatch, -1 on error. Doubt counts as a match, since a 0 makes the caller drop the method.
int OneArgMatches(Secondary* self, PyObject* callable_single, PyObject* arg_def, PyObject* value_resolved,
                  PyObject* ctx) {
  const PyRef hint = GetAttr(arg_def, "type_hint");
  if (!hint) return -1;
  if (hint.get() == Py_None) return 1;
  const PyRef loc = GetAttr(callable_single, "loc");
  const PyRef own_scope = loc ? GetAttr(callable_single, "scope_name") : PyRef();
  const PyRef scope = own_scope ? NF("ParentScopeName", {own_scope.get()}) : PyRef();
  if (!scope) return -1;
  // The hint is looked up where the def stands, in the scope around the callable's own; a callable
  // without a parent scope uses its own.
  const PyRef scoped = sec::Scoped(loc.get(), scope.get() == Py_None ? own_scope.get() : scope.get(), hint.get());
  const PyRef found = scoped ? sec::Resolve(self, scoped.get(), ctx) : PyRef();
  if (!found) return -1;
  const Py_ssize_t found_count = PyObject_Length(found.get());
  // A hint that resolves to nothing cannot rule the argument out.
  if (found_count <= 0) return found_count < 0 ? -1 : 1;
  // Holds pairs of primary location and class name. Both sides are reduced to that form, so the
  // comparison does not depend on the objects that carry them.
  const PyRef allowed = PyRef::Steal(PySet_New(nullptr));
  if (!allowed) return -1;
  PyObject* const loc_cache = SharedOf(self)->fLocCache;
  if (Each(found.get(), [&](PyObject* single) -> int {
        const int is_hint = sec::Test(single, "IsTypeHint");
        const int is_class = is_hint == 0 ? sec::Test(single, "IsClass") : 0;
        if (is_hint < 0 || is_class < 0) return -1;
        if (!is_hint && !is_class) return 0;
        const PyRef single_loc = GetAttr(single, "loc");
        // Locations are mapped to their primary one here and for the values below, so that two
        // locations of the same module compare equal.
        const PyRef primary = single_loc ? CallMethod(loc_cache, "GetPrimaryLocation", {single_loc.get()}) : PyRef();
        const PyRef name = primary ? CallMethod(single, is_hint ? "GetTypeHintBytes" : "GetDefinedScopeName", {})
                                   : PyRef();
        const PyRef text = name ? AsStr(name.get()) : PyRef();
        const PyRef pair = text ? PyRef::Steal(PyTuple_Pack(2, primary.get(), text.get())) : PyRef();
        return pair ? PySet_Add(allowed.get(), pair.get()) : -1;
      }) < 0) {
    return -1;
  }
  bool instance_seen = false;
  const int matched = Each(value_resolved, [&](PyObject* value) -> int {
    const int inst = sec::Test(value, "IsInstance");
    // Values that are not instances are skipped without counting against the match.
    if (inst <= 0) return inst;
    instance_seen = true;
    const PyRef value_loc = GetAttr(value, "loc");
    const PyRef primary = value_loc ? CallMethod(loc_cache, "GetPrimaryLocation", {value_loc.get()}) : PyRef();
    const PyRef cls_name = primary ? CallMethod(value, "GetClassNameOfInstance", {}) : PyRef();
    const PyRef pair = cls_name ? PyRef::Steal(PyTuple_Pack(2, primary.get(), cls_name.get())) : PyRef();
    if (!pair) return -1;
    // One value found in the set is enough: the 1 ends the loop and becomes the answer. The pair
    // has to be equal, and base classes of the value are not looked at here.
    const int in = PySet_Contains(allowed.get(), pair.get());
    return in < 0 ? -1 : in;
  });
  if (matched < 0) return -1;
  if (matched > 0) return 1;
  // No value matched. With at least one instance seen that is a mismatch; with none there was
  // nothing to judge by, and the argument passes.
  return instance_seen ? 0 : 1;
}

}  // namespace zorezive::nestsweep::derive
