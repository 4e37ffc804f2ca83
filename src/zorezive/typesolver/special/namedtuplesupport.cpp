// _CNamedTupleSupport: named tuples carry their fields in a class body's
// annotations or in the text of a call, which the ordinary rules do not
// read. p.x and p[0] resolve to a field's type; a call of typing's
// NamedTuple or of collections' namedtuple makes a specialized class
// NamedTuple|0|[...] in the typing stub whose name carries the whole
// definition; completions list the fields.
//
// A name made inside a function or class keeps its place: the literal in
// the specialized name holds the class name's last part and the scope
// prefix the rest, which is how every reader joins them.
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/special/specialcased.h"

namespace zorezive::typesolver {

namespace {

namespace tk = textkit_api;

// The cast relies on base being the first member of NamedTupleSupportOps, as the table at the end
// lays it out. Callers go through the table instead of naming the functions, so an object with
// another table gets that table's operations.
const NamedTupleSupportOps* Ops(SingleSupport* self) {
  return reinterpret_cast<const NamedTupleSupportOps*>(self->ops());
}
NamedTupleDefn* Defn(PyObject* obj) { return vorn::As<NamedTupleDefn>(obj); }

PyRef Text(const char* s) { return PyRef::Steal(PyUnicode_FromString(s)); }

// Splits at separators outside brackets and string literals. Callers pass start 1 and end -1 to
// leave out an enclosing bracket pair. The list check matters because callers then use the
// unchecked PyList_GET_SIZE and PyList_GET_ITEM; an empty PyRef means an error is set.
PyRef Split(PyObject* text, const char* sep, Py_ssize_t start, Py_ssize_t end, int strip) {
  const PyRef separator = Text(sep);
  PyRef parts = separator ? PyRef::Steal(nf::NonNestedSplit(text, separator.get(), start, end, strip)) : PyRef();
  if (parts && !PyList_Check(parts.get())) {
    PyErr_SetString(PyExc_TypeError, "NonNestedSplit must answer a list");
    return PyRef();
  }
  return parts;
}

// Offset of `s` outside brackets and string literals, -1 for none, -2 failed.
Py_ssize_t FindOutside(PyObject* text, const char* s) {
  const PyRef what = Text(s);
  return what ? nf::NonNestedFind(text, what.get(), 0, PY_SSIZE_T_MAX, 0) : -2;
}

// The text must be a str, since the length macro does not check. Empty text answers false. Passing
// the same character twice tests for that one alone.
bool OpensWith(PyObject* text, Py_UCS4 a, Py_UCS4 b) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n == 0) return false;
  const Py_UCS4 c = PyUnicode_READ_CHAR(text, 0);
  return c == a || c == b;
}
// Together with OpensWith for the matching openers this implies at least two characters: a lone
// "(" opens but does not close, so cutting one character off each end is then in range.
bool ClosesWith(PyObject* text, Py_UCS4 a, Py_UCS4 b) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n == 0) return false;
  const Py_UCS4 c = PyUnicode_READ_CHAR(text, n - 1);
  return c == a || c == b;
}

// Answers 1 or 0, or -1 on failure; callers return any result that is not positive unchanged,
// which passes on both the no and the failure.
int IsTypingLoc(SingleSupport* self, PyObject* loc) {
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  return cache ? cache->ops()->IsTypingLoc(cache, loc) : -1;
}

// ---- recognising typing's NamedTuple ----

int IsTypingNamedTupleInstance(SingleSupport* self, PyObject* single) {
  if (!IsSingle(single)) return 0;
  Single* const s = AsSingle(single);
  // The location is tested before the name, because a class of the same name in another module
  // must not match.
  const int typing = IsTypingLoc(self, Obj(s->loc));
  if (typing <= 0) return typing;
  if (!s->ops->IsInstance(s)) return 0;
  const PyRef name = Text("NamedTuple");
  return name ? s->ops->ClassNameMatches(s, name.get()) : -1;
}

// Tells the bare name "NamedTuple|0|" from a specialized one that goes on with "[". With
// generic_ok 0 and specialized_ok 1 the bare name answers 0 and "NamedTuple|0|['P',[('x',int)]]"
// answers 1. Meanings other than classes and functions answer 0.
int IsTypingNamedTuple(SingleSupport* self, PyObject* single, int generic_ok, int specialized_ok) {
  if (!IsSingle(single)) return 0;
  Single* const s = AsSingle(single);
  const int typing = IsTypingLoc(self, Obj(s->loc));
  if (typing <= 0) return typing;
  if (s->kind != *nf::kClassKind && s->kind != *nf::kFunctionKind) return 0;
  const PyRef defined = PyRef::Steal(s->ops->GetDefinedScopeName(s));
  if (!defined) return -1;
  if (!PyUnicode_Check(defined.get())) return 0;
  if (generic_ok && PyUnicode_CompareWithASCIIString(defined.get(), "NamedTuple|0|") == 0) return 1;
  if (!specialized_ok) return 0;
  return StartsWith(defined.get(), "NamedTuple|0|[");
}

// ---- reading definitions ----

// Appends the field of one entry of a NamedTuple call's field list.
int AddFieldFromHintArg(PyObject* field_arg, PyObject* names, PyObject* hints) {
  // Reads entries such as "('x', int)", from a written call or from a specialized name.
  const PyRef text = PyRef::Steal(tk::AsStr(field_arg, 0, tk::kToEnd));
  if (!text) return -1;
  // An empty entry adds neither a name nor a hint, so the two lists stay in step.
  if (PyUnicode_GET_LENGTH(text.get()) == 0) return 0;
  PyRef name_text, hint_text = PyRef::Borrow(Py_None);
  if (OpensWith(text.get(), '(', '[')) {
    // "('x', int)" gives the parts "'x'" and "int". Parts after the second are ignored, and with
    // just one part the hint stays None.
    const PyRef parts = Split(text.get(), ",", 1, -1, 1);
    if (!parts) return -1;
    if (PyList_GET_SIZE(parts.get()) == 0) return 0;
    name_text = PyRef::Borrow(PyList_GET_ITEM(parts.get(), 0));
    if (PyList_GET_SIZE(parts.get()) >= 2) hint_text = PyRef::Borrow(PyList_GET_ITEM(parts.get(), 1));
  } else {
    // An entry without brackets is read as a name with no hint.
    name_text = text;
  }
  // An entry whose name is not a string literal is appended as None instead of being dropped. The
  // fields after it therefore keep their positions, which p[0] and p[1] depend on.
  const PyRef name = StringLiteralOrNone(name_text.get());
  if (!name) return -1;
  return PyList_Append(names, name.get()) < 0 || PyList_Append(hints, hint_text.get()) < 0 ? -1 : 0;
}

// Reads both the text of a call, "('P', [('x', int)])" or "('P', x=int)", and the subscript of a
// specialized name, "['P',[('x',int)]]", which is why either kind of bracket is accepted. Answers
// None for text that is no definition, and null only with an error.
PyObject* GetDefnFromTypingNamedTupleTrailer(SingleSupport* self, PyObject* trailer, PyObject* loc, PyObject* scope) {
  if (!PyUnicode_Check(trailer) || !OpensWith(trailer, '(', '[') || !ClosesWith(trailer, ')', ']')) return NewNone();
  const PyRef parts = Split(trailer, ",", 1, -1, 1);
  if (!parts) return nullptr;
  // A class name alone, without a second argument, makes no definition.
  if (PyList_GET_SIZE(parts.get()) < 2) return NewNone();
  const PyRef names = PyRef::Steal(PyList_New(0));
  const PyRef hints = names ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!hints) return nullptr;
  PyObject* const second = PyList_GET_ITEM(parts.get(), 1);
  // An equals sign outside brackets and strings in the second argument marks the keyword form. In
  // "('P', x=int)" the second part is "x=int" and has one; in "('P', [('x', int)])" it is a
  // bracketed list and has none.
  const Py_ssize_t eq = FindOutside(second, "=");
  // -1 means there is no equals sign; only -2 is a failure.
  if (eq < -1) return nullptr;
  if (eq == -1) {
    // The list has to be written out in place. A variable that holds the fields cannot be read
    // from the text and gives None.
    if (!OpensWith(second, '(', '[') || !ClosesWith(second, ')', ']')) return NewNone();
    const PyRef entries = Split(second, ",", 1, -1, 1);
    if (!entries) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
      if (AddFieldFromHintArg(PyList_GET_ITEM(entries.get(), i), names.get(), hints.get()) < 0) return nullptr;
    }
  } else {
    // Starts at 1 because part 0 is the class name. "x=int" adds the name "x", taken as it stands
    // since it is not quoted, and the hint "int".
    for (Py_ssize_t i = 1; i < PyList_GET_SIZE(parts.get()); ++i) {
      const PyRef pieces = Split(PyList_GET_ITEM(parts.get(), i), "=", 0, PY_SSIZE_T_MAX, 1);
      if (!pieces) return nullptr;
      // A part that does not split into exactly a name and a hint is skipped, for both lists
      // alike.
      if (PyList_GET_SIZE(pieces.get()) != 2) continue;
      if (PyList_Append(names.get(), PyList_GET_ITEM(pieces.get(), 0)) < 0 ||
          PyList_Append(hints.get(), PyList_GET_ITEM(pieces.get(), 1)) < 0) {
        return nullptr;
      }
    }
  }
  EngineObject* const e = EngineOf(self);
  // The class name's text may carry its own location and scope prefix, as GetSpecializedClassName
  // writes it. It is first placed at the given loc and scope and then unwrapped, so a prefix
  // inside the text decides where the class is defined.
  const PyRef term = e ? PyRef::Steal(nf::FullyScopedName(loc, scope, PyList_GET_ITEM(parts.get(), 0))) : PyRef();
  const PyRef unwrapped = term ? PyRef::Steal(e->ops()->_UnwrapTermAndPopPrefixes(e, term.get())) : PyRef();
  if (!unwrapped) return nullptr;
  auto* const u = vorn::As<nf::FullyScopedNameObject>(unwrapped.get());
  const PyRef literal = StringLiteralOrNone(Obj(u->name));
  if (!literal) return nullptr;
  // Without a literal class name there is nothing to join to the scope, so the call is not read as
  // a definition.
  if (literal.get() == Py_None) return NewNone();
  PyObject* const prefix_scope = PyUnicode_Check(Obj(u->scope_name)) ? u->scope_name : gState->empty_str.get();
  // Joins the scope from the prefix with the literal's last part, the reverse of the split in
  // GetSpecializedClassName.
  const PyRef cls_name = PyRef::Steal(nf::JoinTwoScopeNames(prefix_scope, literal.get()));
  if (!cls_name) return nullptr;
  return NewNamedTupleDefn(Obj(u->loc), cls_name.get(), names.get(), hints.get());
}

// Finds the trailer text in one of two places, the source of a type hint or the subscripts of a
// class name, and hands it to the trailer reader along with the meaning's own location and scope.
PyObject* GetDefnFromSpecializedClsSingle(SingleSupport* self, PyObject* single) {
  if (!IsSingle(single)) return NewNone();
  Single* const s = AsSingle(single);
  PyRef trailer;
  if (s->ops->IsTypeHint(s)) {
    const PyRef hint_bytes = PyRef::Steal(s->ops->GetTypeHintBytes(s));
    const PyRef hint = hint_bytes ? PyRef::Steal(tk::AsStr(hint_bytes.get(), 0, tk::kToEnd)) : PyRef();
    if (!hint) return nullptr;
    if (!PyUnicode_Check(hint.get())) return NewNone();
    // Drops a leading "()." of three characters before the text is split into its trailers.
    const PyRef body = StartsWith(hint.get(), "().") ? PyRef::Steal(PyUnicode_Substring(hint.get(), 3, PY_SSIZE_T_MAX))
                                                     : hint;
    const PyRef pieces = body ? PyRef::Steal(nf::SplitTrailers(body.get())) : PyRef();
    if (!pieces) return nullptr;
    const Py_ssize_t n = PyList_Check(pieces.get()) ? PyList_GET_SIZE(pieces.get()) : 0;
    // Takes the piece right after the first one that begins with NamedTuple. The bound i + 1 < n
    // makes sure that such a piece exists.
    for (Py_ssize_t i = 0; i + 1 < n && !trailer; ++i) {
      if (StartsWith(PyList_GET_ITEM(pieces.get(), i), "NamedTuple")) {
        trailer = PyRef::Borrow(PyList_GET_ITEM(pieces.get(), i + 1));
      }
    }
    // In a hint only a call counts, so round brackets are required here although the trailer
    // reader would take square ones as well.
    if (!trailer || !OpensWith(trailer.get(), '(', '(') || !ClosesWith(trailer.get(), ')', ')')) return NewNone();
  } else {
    PyRef name;
    // A class carries the specialized name itself, while an instance has to be asked for the name
    // of its class. Other meanings have no definition to read.
    if (s->kind == *nf::kClassKind) {
      name = PyRef::Steal(s->ops->GetDefinedScopeName(s));
    } else if (s->ops->IsInstance(s)) {
      name = PyRef::Steal(s->ops->GetClassNameOfInstance(s));
    } else {
      return NewNone();
    }
    if (!name) return nullptr;
    if (!PyUnicode_Check(name.get())) return NewNone();
    const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(name.get()));
    if (!split) return nullptr;
    // The third part holds the subscripts: for "NamedTuple|0|['P',[('x',int)]]" that is
    // "['P',[('x',int)]]". A name without subscripts, such as the bare NamedTuple, answers None.
    PyObject* const subscripts = PyTuple_Check(split.get()) && PyTuple_GET_SIZE(split.get()) == 3
                                     ? PyTuple_GET_ITEM(split.get(), 2)
                                     : Py_None;
    if (!PyUnicode_Check(subscripts)) return NewNone();
    trailer = PyRef::Borrow(subscripts);
  }
  return Ops(self)->_GetDefnFromTypingNamedTupleTrailer(self, trailer.get(), Obj(s->loc), Obj(s->scope_name));
}

// The logical-line index of an annotation record ":H<index>", or -1.
long long AnnotationIndex(const char* record, Py_ssize_t size) {
  // The digits start after the two leading characters, so ":H12" gives 12 and a bare ":H" gives
  // -1. The caller has already checked those two characters.
  if (size <= 2) return -1;
  long long index = 0;
  for (Py_ssize_t i = 2; i < size; ++i) {
    // The limit is tested before the multiplication. An index of at most 2^50 times ten plus nine
    // still fits in 64 bits, so a long run of digits gives -1 instead of overflowing.
    if (record[i] < '0' || record[i] > '9' || index > (1LL << 50)) return -1;
    index = index * 10 + (record[i] - '0');
  }
  return index;
}

// True for details that describe the unspecialized NamedTuple of the typing module. The name is
// compared before the location is looked up. A false answer can also mean an error, which is
// reported through *failed; the flag is never cleared here, so it must start at 0.
bool IsNamedTupleBase(SingleSupport* self, PyObject* base, int* failed) {
  if (!PyObject_TypeCheck(base, vorn::AsType(gState->class_details_class))) return false;
  auto* const d = vorn::As<api::ClassDetailsObject>(base);
  PyObject* const primary = Obj(d->fPrimarySingle);
  PyObject* const name = Obj(d->fNoSubscriptsDefinedScopeName);
  if (!IsSingle(primary) || !PyUnicode_Check(name) || PyUnicode_CompareWithASCIIString(name, "NamedTuple|0|") != 0) {
    return false;
  }
  const int typing = IsTypingLoc(self, Obj(AsSingle(primary)->loc));
  if (typing < 0) *failed = 1;
  return typing > 0;
}

// (index, name, hint) of each annotated class attribute of the record.
PyRef AnnotatedFields(PyObject* equivs) {
  // An empty PyRef means an error, whereas an empty list means that no annotated attribute was
  // found.
  PyRef fields = PyRef::Steal(PyList_New(0));
  const PyRef h_prefix = fields ? PyRef::Steal(PyBytes_FromString(":H")) : PyRef();
  const PyRef semicolon = h_prefix ? PyRef::Steal(PyBytes_FromString(";")) : PyRef();
  if (!semicolon) return PyRef();
  if (!PyDict_Check(equivs)) return fields;
  Py_ssize_t pos = 0;
  PyObject *name, *ibytes;
  // PyDict_Next lends its references, and the dictionary must not be resized while this loop runs.
  while (PyDict_Next(equivs, &pos, &name, &ibytes)) {
    if (!PyBytes_Check(ibytes)) continue;
    // Passes over attributes with no annotation record before their bytes are split.
    const Py_ssize_t at = nf::NonNestedFindBytes(ibytes, h_prefix.get(), 0, PY_SSIZE_T_MAX, 0);
    if (at < -1) return PyRef();
    if (at < 0) continue;
    const PyRef records = PyRef::Steal(nf::NonNestedSplitBytes(ibytes, semicolon.get(), 0, PY_SSIZE_T_MAX, 0));
    if (!records) return PyRef();
    PyRef hint;
    long long index = -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
      PyObject* const record = PyList_GET_ITEM(records.get(), i);
      const char* const data = PyBytes_AS_STRING(record);
      const Py_ssize_t size = PyBytes_GET_SIZE(record);
      // The hint text follows the two leading bytes. If a kind of record occurs more than once,
      // the last one read wins.
      if (size >= 2 && data[0] == ':' && data[1] == *nf::kTypeHintKind) {
        hint = PyRef::Steal(tk::AsStr(record, 2, tk::kToEnd));
        if (!hint) return PyRef();
      } else if (size >= 2 && data[0] == ':' && data[1] == *nf::kSetTypeHintKind) {
        index = AnnotationIndex(data, size);
      }
    }
    // A field needs both a hint and a line index. An attribute that has only one of them, or whose
    // index cannot be read, is left out.
    if (!hint || index < 0) continue;
    const PyRef name_text = PyRef::Steal(tk::AsStr(name, 0, tk::kToEnd));
    // For an attribute x whose records hold the hint int and ":H3", the entry is (3, "x", "int").
    // The tuple takes its own references.
    const PyRef entry = name_text ? PyRef::Steal(Py_BuildValue("(LOO)", index, name_text.get(), hint.get())) : PyRef();
    if (!entry || PyList_Append(fields.get(), entry.get()) < 0) return PyRef();
  }
  return fields;
}

// Sorts (index, name, hint) entries by index, keeping the record's order
// among equal indexes.
int SortByIndex(PyObject* fields) {
  // Each key is (index, position, entry). Positions differ, so a comparison is settled before it
  // reaches the entries. Indexes 5, 2, 5 for a, b, c give the keys (5,0,a), (2,1,b), (5,2,c) and
  // the order b, a, c.
  const PyRef keys = PyRef::Steal(PyList_New(PyList_GET_SIZE(fields)));
  if (!keys) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fields); ++i) {
    PyObject* const key = Py_BuildValue("(OnO)", PyTuple_GET_ITEM(PyList_GET_ITEM(fields, i), 0), i,
                                        PyList_GET_ITEM(fields, i));
    if (!key) return -1;
    // The list takes over the key. Slots not yet filled are null, which is fine if the list is
    // released early but not if it were sorted.
    PyList_SET_ITEM(keys.get(), i, key);
  }
  if (PyList_Sort(keys.get()) < 0) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fields); ++i) {
    PyObject* const entry = PyTuple_GET_ITEM(PyList_GET_ITEM(keys.get(), i), 2);
    // PyList_SetItem takes over one reference and releases the entry it replaces. The keys list
    // still holds every entry, so none of them dies while fields is being rewritten.
    Py_INCREF(entry);
    if (PyList_SetItem(fields, i, entry) < 0) return -1;
  }
  return 0;
}

// Reads the definition of a class written as a class statement. It finds the class name, confirms
// that a base is typing's NamedTuple, then collects the annotated attributes from the class's
// record in line order. Anything that is not such a class answers None.
PyObject* GetDefnFromSubclass(SingleSupport* self, PyObject* single, PyObject* ctx) {
  if (!IsSingle(single)) return NewNone();
  Single* const s = AsSingle(single);
  PyRef cls_name;
  if (s->ops->IsInstance(s)) {
    cls_name = PyRef::Steal(s->ops->GetClassNameOfInstance(s));
  } else if (s->ops->IsClass(s)) {
    cls_name = PyRef::Steal(s->ops->GetDefinedScopeName(s));
  } else {
    return NewNone();
  }
  if (!cls_name) return nullptr;
  if (!PyUnicode_Check(cls_name.get())) return NewNone();
  EngineObject* const e = EngineOf(self);
  api::TypingGenericSupportObject* const typing = e ? TypingOf(self) : nullptr;
  if (!typing) return nullptr;
  PyObject* const loc = Obj(s->loc);
  const PyRef details = PyRef::Steal(typing->ops()->GetClassDetailsByName(typing, loc, cls_name.get(), Obj(ctx)));
  if (!details) return nullptr;
  if (!PyObject_TypeCheck(details.get(), vorn::AsType(gState->class_details_class))) return NewNone();
  const PyRef bases = PyRef::Steal(AllBaseDetails(vorn::As<api::ClassDetailsObject>(details.get())));
  if (!bases) return nullptr;
  bool derives = false;
  int failed = 0;
  // Stops at the first matching base. The failure flag is read after each call, because false by
  // itself does not tell a mismatch from an error.
  for (Py_ssize_t i = 0; PyList_Check(bases.get()) && i < PyList_GET_SIZE(bases.get()) && !derives; ++i) {
    derives = IsNamedTupleBase(self, PyList_GET_ITEM(bases.get(), i), &failed);
    if (failed) return nullptr;
  }
  // Without this test an ordinary class with annotated attributes would be read as a named tuple.
  if (!derives) return NewNone();
  // Only the record found under this class's name is read; the bases served to establish that it
  // is a named tuple.
  const PyRef record = PyRef::Steal(e->ops()->GetNestRecord(e, loc, cls_name.get(), Obj(ctx), 0));
  if (!record) return nullptr;
  if (record.get() == Py_None) return NewNone();
  const PyRef equivs = PyRef::Steal(PyObject_GetAttrString(record.get(), "type_equivs"));
  const PyRef fields = equivs ? AnnotatedFields(equivs.get()) : PyRef();
  // The field order decides what p[0] means, so it is taken from the annotation lines and not from
  // the order of the dictionary.
  if (!fields || SortByIndex(fields.get()) < 0) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(fields.get());
  // Both lists start with n null slots, and the loop below fills each one with no step that can
  // fail in between.
  const PyRef names = PyRef::Steal(PyList_New(n));
  const PyRef hints = names ? PyRef::Steal(PyList_New(n)) : PyRef();
  if (!hints) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const entry = PyList_GET_ITEM(fields.get(), i);
    PyList_SET_ITEM(names.get(), i, NewRef(PyTuple_GET_ITEM(entry, 1)));
    PyList_SET_ITEM(hints.get(), i, NewRef(PyTuple_GET_ITEM(entry, 2)));
  }
  return NewNamedTupleDefn(loc, cls_name.get(), names.get(), hints.get());
}

// The single value of a node, as the value finder reads it in loc and
// scope: a new reference, or an empty PyRef with no error for anything but
// exactly one value.
PyRef OneValue(SingleSupport* self, PyObject* node, PyObject* loc, PyObject* scope, PyObject* ctx, bool* failed) {
  *failed = true;
  // The flag was set on entry and is cleared only once the value finder has succeeded, so every
  // return before that reports a failure.
  EngineObject* const e = EngineOf(self);
  if (!e) return PyRef();
  PyObject* const finder = Obj(e->fValueFinder);
  // The type is verified before the cast below, which performs no check of its own.
  if (!PyObject_TypeCheck(finder, vorn::AsType(gState->value_finder_class))) {
    PyErr_SetString(PyExc_AttributeError, "the engine has no value finder");
    return PyRef();
  }
  auto* const f = vorn::As<api::ValueFinderObject>(finder);
  const PyRef values = PyRef::Steal(PyList_New(0));
  if (!values || f->ops()->_AddValuesFromNode(f, values.get(), node, loc, scope, Obj(ctx)) < 0) return PyRef();
  *failed = false;
  // No value, or several, leaves the answer open, so it is given as empty without an error.
  if (PyList_GET_SIZE(values.get()) != 1) return PyRef();
  // Takes a reference of its own, since the list that holds the value is released on return.
  return PyRef::Borrow(PyList_GET_ITEM(values.get(), 0));
}

// Turns the field argument of collections' namedtuple into a list of names. Text such as "x, y" or
// "x y" is cut into pieces, a sequence of strings is copied into a new list, and any other value,
// or one that is not unique, answers None.
PyObject* FindNameListFromNode(SingleSupport* self, PyObject* node, PyObject* loc, PyObject* scope, PyObject* ctx) {
  bool failed = false;
  const PyRef value = OneValue(self, node, loc, scope, ctx, &failed);
  if (failed) return nullptr;
  if (!value) return NewNone();
  if (PyUnicode_Check(value.get()) || PyBytes_Check(value.get())) {
    const PyRef text = PyRef::Steal(tk::AsStr(value.get(), 0, tk::kToEnd));
    if (!text) return nullptr;
    // One comma anywhere makes the comma the separator for the whole text; otherwise it is split
    // at spaces. -1 means not found and -2 an error.
    const Py_ssize_t comma = PyUnicode_FindChar(text.get(), ',', 0, PyUnicode_GET_LENGTH(text.get()), 1);
    if (comma == -2) return nullptr;
    const PyRef sep = Text(comma >= 0 ? "," : " ");
    const PyRef pieces = sep ? PyRef::Steal(PyUnicode_Split(text.get(), sep.get(), -1)) : PyRef();
    PyRef names = pieces ? PyRef::Steal(PyList_New(0)) : PyRef();
    if (!names) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
      // "x, y" splits into "x" and " y", so the blanks around each piece have to go.
      const PyRef piece = PyRef::Steal(PyObject_CallMethod(PyList_GET_ITEM(pieces.get(), i), "strip", nullptr));
      if (!piece) return nullptr;
      // Empty pieces are dropped: "x  y" with two spaces splits into "x", "" and "y", and an empty
      // field would shift the index of y.
      if (PyUnicode_GET_LENGTH(piece.get()) > 0 && PyList_Append(names.get(), piece.get()) < 0) return nullptr;
    }
    return names.release();
  }
  if (IsSequenceOfStrings(value.get())) return PySequence_List(value.get());
  return NewNone();
}

// Unlike the reader for typing's form, this parses the arguments into nodes and asks the value
// finder for them, so a type name or field list held in a variable can be followed too.
PyObject* GetDefnFromCollectionsFunctionCall(SingleSupport* self, PyObject* trailer, PyObject* ctx) {
  // Two characters are the least that can hold the bracket pair cut off below.
  if (!PyUnicode_Check(trailer) || PyUnicode_GET_LENGTH(trailer) < 2) return NewNone();
  const PyRef inside = PyRef::Steal(tk::AsUtf8(trailer, 1, -1));
  const PyRef text = inside ? PyRef::Steal(nf::DecodeStringLiteral(inside.get())) : PyRef();
  const PyRef args = text ? PyRef::Steal(ParseArgsToNodes(text.get(), nullptr)) : PyRef();
  if (!args) return nullptr;
  // Both the type name and the field names are needed to make a definition.
  if (!PyList_Check(args.get()) || PyList_GET_SIZE(args.get()) < 2) return NewNone();
  // The trailer is bare text with no place of its own. Names in it are looked up where the whole
  // expression stands, and the new class is given the same location.
  nf::FullyScopedNameObject* const whole = WholeExprOf(ctx);
  if (!whole) return nullptr;
  PyObject* const loc = Obj(whole->loc);
  PyObject* const scope = Obj(whole->scope_name);
  // Arguments are taken by position: the first is the type name, the second the field names.
  const PyRef first = PyRef::Steal(PyObject_GetAttrString(PyList_GET_ITEM(args.get(), 0), "value"));
  const PyRef second = first ? PyRef::Steal(PyObject_GetAttrString(PyList_GET_ITEM(args.get(), 1), "value")) : PyRef();
  if (!second) return nullptr;
  bool failed = false;
  const PyRef type_name = OneValue(self, first.get(), loc, scope, ctx, &failed);
  if (failed) return nullptr;
  // A type name that has no single value, or a value that is not text, gives no definition.
  if (!type_name || (!PyUnicode_Check(type_name.get()) && !PyBytes_Check(type_name.get()))) return NewNone();
  const PyRef name_text = PyRef::Steal(tk::AsStr(type_name.get(), 0, tk::kToEnd));
  const PyRef names = name_text ? PyRef::Steal(Ops(self)->_FindNameListFromNode(self, second.get(), loc, scope, ctx))
                                : PyRef();
  if (!names) return nullptr;
  if (names.get() == Py_None) return NewNone();
  // These fields have no types, so the hint list stays empty and ResolveField falls back on the
  // field's position.
  const PyRef hints = PyRef::Steal(PyList_New(0));
  return hints ? NewNamedTupleDefn(loc, name_text.get(), names.get(), hints.get()) : nullptr;
}

// ---- writing the specialized name ----

PyObject* GetSpecializedClassName(SingleSupport* self, PyObject* nt_defn, PyObject* ctx) {
  // The cast below does no check, so another kind of object is refused with a TypeError here.
  if (!IsNamedTupleDefn(nt_defn)) {
    PyErr_Format(PyExc_TypeError, "Expected CNamedTupleDefn, got %.200s", Py_TYPE(nt_defn)->tp_name);
    return nullptr;
  }
  NamedTupleDefn* const d = Defn(nt_defn);
  const PyRef cls_name = PyRef::Borrow(Obj(d->cls_name));
  // The parent scope goes into the prefix and the last part into the literal, which the trailer
  // reader joins again. A class name that is not text gets an empty parent.
  const PyRef split = PyUnicode_Check(cls_name.get()) ? PyRef::Steal(nf::ParentAndLeafScopeNames(cls_name.get()))
                                                      : PyRef::Steal(Py_BuildValue("(OO)", gState->empty_str.get(),
                                                                                   cls_name.get()));
  if (!split) return nullptr;
  PyObject* const parent = PyTuple_GET_ITEM(split.get(), 0);
  // The repr quotes and escapes the name, so a quote or bracket in it cannot upset the splitting
  // when the specialized name is read back.
  const PyRef literal = PyRef::Steal(PyObject_Repr(PyTuple_GET_ITEM(split.get(), 1)));
  const PyRef literal_bytes = literal ? PyRef::Steal(PyUnicode_AsUTF8String(literal.get())) : PyRef();
  const PyRef prefixed =
      literal_bytes ? PyRef::Steal(nf::PrefixWithLocationAndScope(literal_bytes.get(), Obj(d->loc), parent)) : PyRef();
  const PyRef head = prefixed ? PyRef::Steal(tk::AsStr(prefixed.get(), 0, tk::kToEnd)) : PyRef();
  PyRef entries = head ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!entries) return nullptr;
  PyObject* const names = Obj(d->field_name_list);
  PyObject* const hints = Obj(d->field_hint_list);
  const Py_ssize_t n = PyList_Check(names) ? PyList_GET_SIZE(names) : 0;
  const Py_ssize_t hint_count = PyList_Check(hints) ? PyList_GET_SIZE(hints) : 0;
  // Looked up at the first field that has a hint and then reused. Definitions without hints never
  // ask for it.
  PyRef typing_loc;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The hint list may be shorter than the name list; a field beyond its end counts as having no
    // hint.
    PyObject* const hint = i < hint_count ? PyList_GET_ITEM(hints, i) : Py_None;
    PyRef hint_text = PyRef::Borrow(gState->empty_str.get());
    if (hint != Py_None) {
      if (!typing_loc) {
        nf::LocationCacheObject* const cache = LocCacheOf(self);
        typing_loc = cache ? PyRef::Steal(cache->ops()->GetTypingLoc(cache)) : PyRef();
        if (!typing_loc) return nullptr;
      }
      api::TypingGenericSupportObject* const typing = TypingOf(self);
      // The specialized class is placed in the typing stub, away from where the hint was written.
      // The hint is therefore rewritten for typing's location and an empty scope. The method is
      // called by name as a Python attribute, so its result is checked for text below.
      const PyRef pinned = typing ? PyRef::Steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(typing),
                                                                     "_PrefixSingleExprForNewScope", "OOOO", hint,
                                                                     typing_loc.get(), gState->empty_str.get(),
                                                                     Obj(ctx)))
                                  : PyRef();
      hint_text = pinned ? PyRef::Steal(tk::AsStr(pinned.get(), 0, tk::kToEnd)) : PyRef();
      if (!hint_text) return nullptr;
      if (!PyUnicode_Check(hint_text.get())) {
        PyErr_SetString(PyExc_TypeError, "_PrefixSingleExprForNewScope() must answer text");
        return nullptr;
      }
    }
    const PyRef name_repr = PyRef::Steal(PyObject_Repr(PyList_GET_ITEM(names, i)));
    // A field x with the hint int becomes "('x',int)", and one without a hint becomes "('x',)".
    const PyRef entry = name_repr ? PyRef::Steal(PyUnicode_FromFormat("(%U,%U)", name_repr.get(), hint_text.get()))
                                  : PyRef();
    if (!entry || PyList_Append(entries.get(), entry.get()) < 0) return nullptr;
  }
  const PyRef comma = Text(",");
  const PyRef joined = comma ? PyRef::Steal(PyUnicode_Join(comma.get(), entries.get())) : PyRef();
  // For a class P with x: int and an unhinted y, and leaving aside any prefixes, the result is
  // NamedTuple|0|['P',[('x',int),('y',)]]. The trailer reader depends on this layout: the class
  // name first, then one bracketed list of entries.
  return joined ? PyUnicode_FromFormat("NamedTuple|0|[%U,[%U]]", head.get(), joined.get()) : nullptr;
}

// ---- the hooks ----

PyObject* ResolveField(SingleSupport* self, PyObject* nt_defn, PyObject* trailer, PyObject* ctx) {
  // Answers None whenever the trailer selects no field, which lets the caller leave the meaning to
  // the ordinary rules. A selected field is found by index first and resolved from its hint
  // afterwards.
  if (!IsNamedTupleDefn(nt_defn) || !PyUnicode_Check(trailer) || PyUnicode_GET_LENGTH(trailer) == 0) {
    return NewNone();
  }
  NamedTupleDefn* const d = Defn(nt_defn);
  PyObject* const names = Obj(d->field_name_list);
  if (!PyList_Check(names)) return NewNone();
  const Py_ssize_t count = PyList_GET_SIZE(names);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(trailer);
  Py_ssize_t index = -1;
  if (PyUnicode_READ_CHAR(trailer, 0) == '.') {
    const PyRef name = PyRef::Steal(PyUnicode_Substring(trailer, 1, length));
    if (!name) return nullptr;
    // The first matching name wins. An entry that is None, from a name that was not a literal,
    // simply compares unequal.
    for (Py_ssize_t i = 0; i < count && index < 0; ++i) {
      const int same = PyObject_RichCompareBool(PyList_GET_ITEM(names, i), name.get(), Py_EQ);
      if (same < 0) return nullptr;
      if (same) index = i;
    }
  } else if (PyUnicode_READ_CHAR(trailer, 0) == '[' && PyUnicode_READ_CHAR(trailer, length - 1) == ']' &&
             length >= 2) {
    const PyRef inside = PyRef::Steal(PyUnicode_Substring(trailer, 1, length - 1));
    // int() of the text: blanks and a sign are taken, nothing is evaluated.
    const PyRef number = inside ? PyRef::Steal(PyLong_FromUnicodeObject(inside.get(), 10)) : PyRef();
    // A subscript that is no plain integer, such as a variable or the slice 1:2, raises ValueError
    // and is answered with None. Other errors are passed on.
    if (!number) {
      if (!PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
      PyErr_Clear();
      return NewNone();
    }
    int overflow = 0;
    // A number too large for long long sets overflow and returns -1 without an exception, so it
    // selects nothing. With two fields, [0] and [1] select one, while [2] and [-1] leave index at
    // -1.
    const long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) return nullptr;
    if (overflow == 0 && value >= 0 && value < count) index = static_cast<Py_ssize_t>(value);
  }
  if (index < 0) return NewNone();
  PyObject* const hints = Obj(d->field_hint_list);
  PyObject* const hint = PyList_Check(hints) && index < PyList_GET_SIZE(hints) ? PyList_GET_ITEM(hints, index) : Py_None;
  // Without a hint, or with the hint text "None", the field's type is sought by its position
  // further down.
  if (PyUnicode_Check(hint) && PyUnicode_CompareWithASCIIString(hint, "None") != 0) {
    const PyRef hint_bytes = PyRef::Steal(PyUnicode_AsUTF8String(hint));
    // The hint is put behind ":Y", so int becomes ":Yint", and is given the definition's location
    // and class name so that names in it are read from there.
    PyRef ibytes = hint_bytes ? PyRef::Steal(PyBytes_FromStringAndSize(":Y", 2)) : PyRef();
    if (!ibytes) return nullptr;
    // PyBytes_Concat replaces the object behind the pointer, and on failure releases it and stores
    // null. Ownership is therefore given up before the call and taken back after it.
    PyObject* raw = ibytes.release();
    PyBytes_Concat(&raw, hint_bytes.get());
    ibytes = PyRef::Steal(raw);
    const PyRef meaning = ibytes ? PyRef::Steal(reinterpret_cast<PyObject*>(nf::SingleResolvedInfo(
                                       ibytes.get(), Obj(d->loc), Obj(d->cls_name), Py_None)))
                                 : PyRef();
    PyRef answer = meaning ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
    if (!answer || PySet_Add(answer.get(), meaning.get()) < 0) return nullptr;
    return answer.release();
  }
  // With no hint to read, a term is built from the field's position and the class name, and the
  // engine resolves it like any other.
  EngineObject* const e = EngineOf(self);
  const PyRef arg = e ? PyRef::Steal(nf::BuildArgInfo(index, Obj(d->cls_name))) : PyRef();
  const PyRef term = arg ? PyRef::Steal(nf::FullyScopedName(Obj(d->loc), Obj(d->cls_name), arg.get())) : PyRef();
  return term ? api::Resolve(&e->base, term.get(), Obj(ctx)) : nullptr;
}

// Attributes and subscripts: a meaning with a definition is taken only
// when the trailer selects a field, so that its methods (those of the
// class body, _replace, count) and its other subscripts resolve as usual.
PyObject* ResolveFieldHook(SingleSupport* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx) {
  // left_resolved is changed only after the loop. An error part way through returns with the set
  // still as the caller passed it.
  const PyRef singles = SinglesOf(Obj(left_resolved));
  PyRef handled = singles ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!handled) return nullptr;
  PyRef answer;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(singles.get(), i);
    // An instance of typing's NamedTuple has its fields in its class name, and any other instance
    // may have them in a class body. Classes are passed over, since a field is read from an
    // instance.
    const int typing = Ops(self)->_IsTypingNamedTupleInstance(self, single);
    if (typing < 0) return nullptr;
    PyRef defn;
    if (typing) {
      defn = PyRef::Steal(Ops(self)->_GetDefnFromSpecializedClsSingle(self, single));
    } else if (AsSingle(single)->ops->IsInstance(AsSingle(single))) {
      defn = PyRef::Steal(Ops(self)->_GetDefnFromSubclass(self, single, ctx));
    } else {
      continue;
    }
    if (!defn) return nullptr;
    if (defn.get() == Py_None) continue;
    const PyRef field = PyRef::Steal(Ops(self)->_ResolveField(self, defn.get(), Obj(trailer), ctx));
    if (!field) return nullptr;
    if (field.get() == Py_None) continue;
    // The meaning is noted as handled together with its answer, so it is not resolved a second
    // time by the ordinary rules.
    if (PyList_Append(handled.get(), single) < 0 || AddToAnswer(answer, field.get()) < 0) return nullptr;
  }
  if (DiscardAll(Obj(left_resolved), handled.get()) < 0) return nullptr;
  // None, as opposed to a set, tells the caller that no field was selected.
  return answer ? answer.release() : NewNone();
}

// Two kinds of empty result differ here. None means the callee is not collections' namedtuple, so
// its meaning stays in place; an empty set means it is, but the definition could not be read, and
// the caller still counts it as handled.
PyObject* ResolveCollectionsFunctionCall(SingleSupport* self, PyObject* call_info, PyObject* trailer, PyObject* ctx) {
  if (!IsSingle(call_info)) return NewNone();
  Single* const s = AsSingle(call_info);
  const PyRef defined = PyRef::Steal(s->ops->GetDefinedScopeName(s));
  if (!defined) return nullptr;
  if (!StartsWith(defined.get(), "namedtuple|")) return NewNone();
  PyObject* const scope = Obj(s->scope_name);
  // A scope name that is not empty means the function is nested in something else, such as a
  // class, and is not the module's own namedtuple.
  if (!PyUnicode_Check(scope) || PyUnicode_GET_LENGTH(scope) != 0) return NewNone();
  EngineObject* const e = EngineOf(self);
  // The module may be known by the package's name or by the name of its __init__ file.
  const PyRef modules = e ? PyRef::Steal(Py_BuildValue("(ss)", "collections", "collections.__init__")) : PyRef();
  if (!modules) return nullptr;
  const int in_collections = e->ops()->IsStdlibModule(e, Obj(s->loc), modules.get());
  if (in_collections < 0) return nullptr;
  if (!in_collections) return NewNone();
  PyRef answer = PyRef::Steal(PySet_New(nullptr));
  const PyRef defn = answer ? PyRef::Steal(Ops(self)->_GetDefnFromCollectionsFunctionCall(self, Obj(trailer), ctx))
                            : PyRef();
  if (!defn) return nullptr;
  if (defn.get() == Py_None) return answer.release();
  const PyRef name = PyRef::Steal(Ops(self)->_GetSpecializedClassName(self, defn.get(), ctx));
  nf::LocationCacheObject* const cache = name ? LocCacheOf(self) : nullptr;
  const PyRef stub = cache ? PyRef::Steal(cache->ops()->GetTypingPyiLoc(cache)) : PyRef();
  // The new class is placed in the typing stub, where IsTypingNamedTuple can later recognise it by
  // location and name.
  const PyRef cls = stub ? PyRef::Steal(nf::CreateSingleResolvedForClass(stub.get(), name.get())) : PyRef();
  if (!cls || PySet_Add(answer.get(), cls.get()) < 0) return nullptr;
  return answer.release();
}

// The function named namedtuple, as its record begins.
bool IsNamedTupleFunction(Single* s) {
  // A cheap test on the raw record that spares other functions the full check in
  // ResolveCollectionsFunctionCall, which also verifies the module.
  if (s->kind != *nf::kFunctionKind || !PyBytes_Check(s->ibytes)) return false;
  constexpr char kName[] = "namedtuple|";
  const Py_ssize_t n = sizeof(kName) - 1;
  // The name starts after two leading bytes. "namedtuple|" has 11 characters, so the record needs
  // at least 13 bytes before memcmp may read them.
  return PyBytes_GET_SIZE(s->ibytes) >= 2 + n && memcmp(PyBytes_AS_STRING(s->ibytes) + 2, kName, n) == 0;
}

// Sorts the callees into three cases. Calling the bare NamedTuple makes a new class, calling a
// specialized class makes an instance of it, and calling collections' namedtuple makes a class
// through its own reader. Other meanings are left in left_resolved.
PyObject* NamedTupleResolveCall(SingleSupport* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx) {
  const PyRef singles = SinglesOf(Obj(left_resolved));
  PyRef handled = singles ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef empty = handled ? PyRef::Steal(PyTuple_New(0)) : PyRef();
  if (!empty) return nullptr;
  PyRef answer;
  bool functional = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(singles.get(), i);
    Single* const s = AsSingle(single);
    const int typing = Ops(self)->_IsTypingNamedTuple(self, single, 1, 1);
    if (typing < 0) return nullptr;
    if (typing) {
      if (PyList_Append(handled.get(), single) < 0) return nullptr;
      const PyRef defined = PyRef::Steal(s->ops->GetDefinedScopeName(s));
      if (!defined) return nullptr;
      // The bare name is only noted here. The stub may offer it as more than one meaning, and the
      // call should still make a single class, which is built once after the loop.
      if (PyUnicode_CompareWithASCIIString(defined.get(), "NamedTuple|0|") == 0) {
        functional = true;
      } else if (s->ops->IsClass(s)) {
        // The instance keeps the full specialized name, so a later p.x can read the fields back
        // out of it.
        const PyRef instance = PyRef::Steal(nf::CreateSingleResolvedForInstance(Obj(s->loc), defined.get()));
        const PyRef one = instance ? PyRef::Steal(PyTuple_Pack(1, instance.get())) : PyRef();
        if (!one || AddToAnswer(answer, one.get()) < 0) return nullptr;
      }
      continue;
    }
    if (!IsNamedTupleFunction(s)) continue;
    const PyRef found = PyRef::Steal(Ops(self)->_ResolveCollectionsFunctionCall(self, single, Obj(trailer), ctx));
    if (!found) return nullptr;
    // None means a function of that name from elsewhere, which stays with the ordinary rules.
    if (found.get() == Py_None) continue;
    if (PyList_Append(handled.get(), single) < 0 || AddToAnswer(answer, found.get()) < 0) return nullptr;
  }
  if (functional && PyUnicode_Check(Obj(trailer))) {
    // The class name and hints in the trailer are read at the place of the whole expression.
    nf::FullyScopedNameObject* const whole = WholeExprOf(ctx);
    const PyRef defn = whole ? PyRef::Steal(Ops(self)->_GetDefnFromTypingNamedTupleTrailer(
                                   self, trailer, Obj(whole->loc), Obj(whole->scope_name)))
                             : PyRef();
    if (!defn) return nullptr;
    // A call that cannot be read adds no answer, but the bare NamedTuple has already been noted as
    // handled and is still removed below.
    if (defn.get() != Py_None) {
      const PyRef name = PyRef::Steal(Ops(self)->_GetSpecializedClassName(self, defn.get(), ctx));
      nf::LocationCacheObject* const cache = name ? LocCacheOf(self) : nullptr;
      const PyRef stub = cache ? PyRef::Steal(cache->ops()->GetTypingPyiLoc(cache)) : PyRef();
      const PyRef cls = stub ? PyRef::Steal(nf::CreateSingleResolvedForClass(stub.get(), name.get())) : PyRef();
      const PyRef one = cls ? PyRef::Steal(PyTuple_Pack(1, cls.get())) : PyRef();
      if (!one || AddToAnswer(answer, one.get()) < 0) return nullptr;
    }
  }
  if (DiscardAll(Obj(left_resolved), handled.get()) < 0) return nullptr;
  return answer ? answer.release() : NewNone();
}

// Adds each field as a name under the instance scope of the class. The definition must come from a
// reader here, as the cast does not check it.
int AddFieldCompletions(PyObject* builder, PyObject* defn) {
  NamedTupleDefn* const d = Defn(defn);
  const PyRef inst = PyRef::Steal(nf::GetInstanceNameForClass(Obj(d->cls_name)));
  const PyRef no_domains = inst ? PyRef::Steal(PyTuple_New(0)) : PyRef();
  if (!no_domains) return -1;
  PyObject* const names = Obj(d->field_name_list);
  for (Py_ssize_t i = 0; PyList_Check(names) && i < PyList_GET_SIZE(names); ++i) {
    PyObject* const name = PyList_GET_ITEM(names, i);
    // Skips entries that are None because the field's name was not a literal.
    if (!PyUnicode_Check(name)) continue;
    const PyRef term = PyRef::Steal(nf::FullyScopedName(Obj(d->loc), inst.get(), name));
    const PyRef added = term ? PyRef::Steal(PyObject_CallMethod(builder, "_AddFullyScopedToDicts", "OOO", term.get(),
                                                                no_domains.get(), Py_None))
                             : PyRef();
    if (!added) return -1;
  }
  return 0;
}

int NamedTupleAddCompletions(SingleSupport* self, PyObject* resolved, PyObject* builder, PyObject* ctx) {
  // With no builder there is nothing to add to, and the resolved set is left as it is.
  if (Obj(builder) == Py_None) return 0;
  const PyRef singles = SinglesOf(Obj(resolved));
  PyRef handled = singles ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!handled) return -1;
  PyRef named_tuple;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(singles.get(), i);
    Single* const s = AsSingle(single);
    int specialized = Ops(self)->_IsTypingNamedTupleInstance(self, single);
    // generic_ok is 0, so the bare NamedTuple class is not taken here. The test runs only after a
    // plain no, so a failure of the first one is kept.
    if (specialized == 0) specialized = Ops(self)->_IsTypingNamedTuple(self, single, 0, 1);
    if (specialized < 0) return -1;
    PyRef defn;
    if (specialized) {
      defn = PyRef::Steal(Ops(self)->_GetDefnFromSpecializedClsSingle(self, single));
    } else if (s->ops->IsClass(s)) {
      // A class written as a class statement is looked into only when the builder's _fForAttrib is
      // true; otherwise it stays in the resolved set for the ordinary rules.
      const PyRef for_attrib = PyRef::Steal(PyObject_GetAttrString(builder, "_fForAttrib"));
      const int attrib = for_attrib ? PyObject_IsTrue(for_attrib.get()) : -1;
      if (attrib < 0) return -1;
      if (!attrib) continue;
      defn = PyRef::Steal(Ops(self)->_GetDefnFromSubclass(self, single, ctx));
    } else {
      continue;
    }
    if (!defn) return -1;
    if (defn.get() == Py_None) continue;
    if (PyList_Append(handled.get(), single) < 0) return -1;
    // The fields are offered for instances only. A class gets just the names that NamedTuple
    // itself supplies, added below.
    if (s->ops->IsInstance(s) && AddFieldCompletions(builder, defn.get()) < 0) return -1;
    // Built for the first handled meaning and reused for the later ones.
    if (!named_tuple) {
      nf::LocationCacheObject* const cache = LocCacheOf(self);
      const PyRef typing_loc = cache ? PyRef::Steal(cache->ops()->GetTypingLoc(cache)) : PyRef();
      const PyRef cls_name = typing_loc ? Text("NamedTuple|0|") : PyRef();
      // An instance of the bare NamedTuple stands in for the specialized class, so that the names
      // typing defines for it are listed as well.
      named_tuple = cls_name ? PyRef::Steal(nf::CreateSingleResolvedForInstance(typing_loc.get(), cls_name.get()))
                             : PyRef();
      if (!named_tuple) return -1;
    }
    const PyRef one = PyRef::Steal(PySet_New(nullptr));
    if (!one || PySet_Add(one.get(), named_tuple.get()) < 0) return -1;
    const PyRef added = PyRef::Steal(PyObject_CallMethod(builder, "_AddAllNamesFromResolved", "OiO", one.get(), 1,
                                                         Obj(ctx)));
    if (!added) return -1;
  }
  // The handled meanings leave the set after everything was added, so the ordinary completions do
  // not list them again.
  return DiscardAll(Obj(resolved), handled.get());
}

// ---- script faces ----

SingleSupport* S(PyObject* self) { return vorn::As<SingleSupport>(self); }

bool CheckSingle(PyObject* value, const char* name) {
  return vorn::CheckInstanceArg(value, nf::SingleResolvedInfoClass, name);
}
bool CheckContext(PyObject* value) { return vorn::CheckInstanceArg(value, vorn::AsType(gState->context_class), "ctx"); }

// A definition record where the native operation reads one.
bool CheckDefn(PyObject* value) {
  // Native _ResolveField answers None for another type, whereas a script gets a TypeError that
  // names the argument.
  if (IsNamedTupleDefn(value)) return true;
  PyErr_Format(PyExc_TypeError, "Argument 'nt_defn' has incorrect type (expected CNamedTupleDefn, got %.200s)",
               Py_TYPE(value)->tp_name);
  return false;
}

// In each of these the order of names has to match the arg[] indexes of the function that unpacks
// it, and their number the size of that array.
constexpr vorn::Params kResolveFieldParams{"_ResolveField", {"nt_defn", "trailer", "ctx"}};
constexpr vorn::Params kSubclassParams{"_GetDefnFromSubclass", {"single", "ctx"}};
constexpr vorn::Params kClassNameParams{"_GetSpecializedClassName", {"nt_defn", "ctx"}};
constexpr vorn::Params kCollectionsCallParams{"_ResolveCollectionsFunctionCall", {"call_info", "trailer", "ctx"}};
constexpr vorn::Params kCollectionsDefnParams{"_GetDefnFromCollectionsFunctionCall", {"trailer", "ctx"}};
constexpr vorn::Params kNameListParams{"_FindNameListFromNode", {"node", "loc", "scope", "ctx"}};
constexpr vorn::Params kTrailerParams{"_GetDefnFromTypingNamedTupleTrailer", {"trailer", "loc", "scope"}};
constexpr vorn::Params kSpecializedParams{"_GetDefnFromSpecializedClsSingle", {"single"}};
constexpr vorn::Params kAddFieldParams{"_AddFieldFromHintArg", {"field_arg", "field_name_list", "field_hint_list"}};
constexpr vorn::Params kAddCompletionsParams{"AddCompletions", {"resolved", "builder", "ctx"}};
constexpr vorn::Params kIsInstanceParams{"_IsTypingNamedTupleInstance", {"single"}};
constexpr vorn::Params kIsNamedTupleParams{"_IsTypingNamedTuple", {"single", "generic_ok", "specialized_ok"}};
constexpr vorn::Params kResolveGetAttrParams{"ResolveGetAttr", {"left_resolved", "trailer", "ctx"}};
constexpr vorn::Params kResolveGetItemParams{"ResolveGetItem", {"left_resolved", "trailer", "ctx"}};
constexpr vorn::Params kResolveCallParams{"ResolveCall", {"left_resolved", "trailer", "ctx"}};

PyObject* PyResolveField(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kResolveFieldParams.Unpack(args, nargs, kwnames, arg) || !CheckDefn(arg[0])) return nullptr;
  return Ops(S(self))->_ResolveField(S(self), arg[0], arg[1], arg[2]);
}

// Both arguments are checked here because the native operation reads them without complaint only
// as the expected types.
PyObject* PySubclass(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSubclassParams.Unpack(args, nargs, kwnames, arg) || !CheckSingle(arg[0], "single") || !CheckContext(arg[1])) {
    return nullptr;
  }
  return Ops(S(self))->_GetDefnFromSubclass(S(self), arg[0], arg[1]);
}

PyObject* PyClassName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kClassNameParams.Unpack(args, nargs, kwnames, arg) || !CheckDefn(arg[0])) return nullptr;
  return Ops(S(self))->_GetSpecializedClassName(S(self), arg[0], arg[1]);
}

// Only call_info is checked; a trailer that is not text makes the native reader answer None.
PyObject* PyCollectionsCall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kCollectionsCallParams.Unpack(args, nargs, kwnames, arg) || !CheckSingle(arg[0], "call_info")) return nullptr;
  return Ops(S(self))->_ResolveCollectionsFunctionCall(S(self), arg[0], arg[1], arg[2]);
}

PyObject* PyCollectionsDefn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kCollectionsDefnParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Ops(S(self))->_GetDefnFromCollectionsFunctionCall(S(self), arg[0], arg[1]);
}

PyObject* PyNameList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kNameListParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Ops(S(self))->_FindNameListFromNode(S(self), arg[0], arg[1], arg[2], arg[3]);
}

PyObject* PyTrailerDefn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kTrailerParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Ops(S(self))->_GetDefnFromTypingNamedTupleTrailer(S(self), arg[0], arg[1], arg[2]);
}

// Takes its one argument directly, so there is nothing to unpack. An object that is not a resolved
// meaning answers None.
PyObject* PySpecializedDefn(PyObject* self, PyObject* single) {
  return Ops(S(self))->_GetDefnFromSpecializedClsSingle(S(self), single);
}

// Calls the helper directly, since it has no entry in the operations table and needs nothing from
// self.
PyObject* PyAddField(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kAddFieldParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // Both lists are checked before either is changed; otherwise a wrong hint list would be noticed
  // only after the name had been appended.
  if (!PyList_Check(arg[1]) || !PyList_Check(arg[2])) {
    PyErr_SetString(PyExc_TypeError, "the field name and hint lists must be lists");
    return nullptr;
  }
  return AddFieldFromHintArg(arg[0], arg[1], arg[2]) < 0 ? nullptr : NewNone();
}

PyObject* PyNamedTupleCompletions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  // resolved must be a set because handled meanings are removed from it in place, which the
  // calling script sees.
  if (!kAddCompletionsParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "resolved") ||
      !CheckBuilderArg(arg[1])) {
    return nullptr;
  }
  return Ops(S(self))->base.AddCompletions(S(self), arg[0], arg[1], arg[2]) < 0 ? nullptr : NewNone();
}

// Maps -1 to an exception and 1 or 0 to True or False.
PyObject* PyIsInstance(PyObject* self, PyObject* single) {
  const int answer = Ops(S(self))->_IsTypingNamedTupleInstance(S(self), single);
  return answer < 0 ? nullptr : PyBool_FromLong(answer);
}

PyObject* PyIsNamedTuple(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kIsNamedTupleParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int generic_ok = PyObject_IsTrue(arg[1]);
  // The second truth test is skipped when the first one failed, so no further Python code runs
  // with an exception already set.
  const int specialized_ok = generic_ok < 0 ? -1 : PyObject_IsTrue(arg[2]);
  if (specialized_ok < 0) return nullptr;
  const int answer = Ops(S(self))->_IsTypingNamedTuple(S(self), arg[0], generic_ok, specialized_ok);
  return answer < 0 ? nullptr : PyBool_FromLong(answer);
}

// One body serves the three hooks: kParams supplies the names for the argument errors, and kSlot
// picks the operation, 0 for attributes, 1 for subscripts and any other value for calls.
template <const auto& kParams, std::size_t kSlot>
PyObject* PyHook(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "left_resolved") ||
      !CheckTextArg(arg[1], "trailer")) {
    return nullptr;
  }
  const SingleSupportOps& base = Ops(S(self))->base;
  const auto hook = kSlot == 0 ? base.ResolveGetAttr : kSlot == 1 ? base.ResolveGetItem : base.ResolveCall;
  return hook(S(self), arg[0], arg[1], arg[2]);
}

}  // namespace

// The entries are positional and must follow the member order of NamedTupleSupportOps.
// ResolveFieldHook fills both the attribute and the subscript slot, because ResolveField tells the
// two apart by the trailer's first character.
const NamedTupleSupportOps kNamedTupleSupportOps{
    {{SupportDestroy}, ResolveFieldHook, ResolveFieldHook, NamedTupleResolveCall, NamedTupleAddCompletions},
    ResolveField,
    GetDefnFromSubclass,
    GetSpecializedClassName,
    ResolveCollectionsFunctionCall,
    GetDefnFromCollectionsFunctionCall,
    FindNameListFromNode,
    GetDefnFromTypingNamedTupleTrailer,
    GetDefnFromSpecializedClsSingle,
    IsTypingNamedTupleInstance,
    IsTypingNamedTuple,
};

// Each row pairs a function with the same parameter description it unpacks with, so the names
// shown to scripts and those accepted agree. The closing entry ends the table and has to stay
// last.
PyMethodDef kNamedTupleSupportRows[] = {
    vorn::Method<&PyResolveField>(kResolveFieldParams,
                                  "Return sequence of CSingleResolvedInfo instances for a field which\n"
                                  "    can be specified via .name or [<index>]"),
    vorn::Method<&PySubclass>(kSubclassParams,
                              "If given class is a subclass of typing.NamedTuple, add type hint\n"
                              "    to the resolved set.  single can either be a class or an instance"),
    vorn::Method<&PyClassName>(kClassNameParams,
                               "Return the specialized NamedTuple class name for a named tuple with\n"
                               "    given name and fields"),
    vorn::Method<&PyCollectionsCall>(kCollectionsCallParams,
                                     "Returns resolved set for a collections.namedtuple( ... ) call with given\n"
                                     "    trailer.  Returns None if call_info is not collections.namedtuple"),
    vorn::Method<&PyCollectionsDefn>(kCollectionsDefnParams,
                                     "Return the specialized class name for named tuple type created with\n"
                                     "    the call to collections.namedtuple"),
    vorn::Method<&PyNameList>(kNameListParams,
                              "Return the list of names specified in an argument to\n"
                              "    collections.namedtuple( ... ) which can be a list, tuple, or a\n"
                              "    single delimited string"),
    vorn::Method<&PyTrailerDefn>(kTrailerParams, nullptr),
    vorn::MethodO<&PySpecializedDefn>(kSpecializedParams, nullptr),
    vorn::Method<&PyAddField>(kAddFieldParams, nullptr),
    vorn::Method<&PyNamedTupleCompletions>(kAddCompletionsParams, nullptr),
    vorn::MethodO<&PyIsInstance>(kIsInstanceParams, nullptr),
    vorn::Method<&PyIsNamedTuple>(kIsNamedTupleParams, nullptr),
    vorn::Method<&PyHook<kResolveGetAttrParams, 0>>(
        kResolveGetAttrParams, "Resolve .attr -- called from _CSpecialCasedTypesSupport's ResolveGetAttr"),
    vorn::Method<&PyHook<kResolveGetItemParams, 1>>(
        kResolveGetItemParams, "Resolve [ ] -- called from _CSpecialCasedTypesSupport's ResolveGetItem"),
    vorn::Method<&PyHook<kResolveCallParams, 2>>(kResolveCallParams,
                                                 "Resolve call -- called from _CSpecialCasedTypesSupport's ResolveCall"),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
