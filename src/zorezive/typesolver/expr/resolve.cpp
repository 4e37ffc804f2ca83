// Resolve and the driver for names: the one cached, time-limited and
// recursion-guarded entry through which every term is resolved; unwrapping
// and prefix popping; the initial part of an expression; and the meanings
// of the records a name lookup finds (classes and defs, imports, self,
// literals, parameters, plain equivalents, hints, properties).
//
// An initial part that starts with a literal but is more than that one
// literal ('1 < 2', '(a + b) * c') is parsed and resolved as an expression,
// as a parenthesised one is, rather than typed by its first token.
//
// A result answered from the cache is recorded in the asking context's step
// log with the step log stored in the entry, as a computed one is, so step
// readers answer the same warm and cold. An instance record with a body (no
// scanner writes one) is passed over, printed once, instead of failing every
// resolution of its name.
#include <cctype>
#include <string>
#include <string_view>

#include "common/args.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typesolver.h"
#include "zorezive/typesolver/typing/typing.h"

namespace zorezive::typesolver {

namespace {

namespace qp = _quickpath_api;
namespace tk = textkit_api;

// The loops over resolved meanings below test with IsSingle before they use Single, because such a
// set can hold other objects; records handed over by a lookup walk are used as they come.
nf::FullyScopedNameObject* Term(PyObject* obj) { return vorn::As<nf::FullyScopedNameObject>(obj); }
nf::SingleResolvedInfoObject* Single(PyObject* obj) { return vorn::As<nf::SingleResolvedInfoObject>(obj); }
bool IsSingle(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }

// Gives the engine's location cache as a borrowed pointer, or nullptr with an AttributeError set.
// `what` does not change the lookup: it is the attribute the caller is about to use, put into the
// message so that it reads like Python's own error for None.
nf::LocationCacheObject* Cache(EngineObject* self, const char* what) {
  PyObject* const cache = Obj(self->_fLocCache);
  if (cache != Py_None) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", what);
  return nullptr;
}

// Compares character by character, so the prefix has to be ASCII. Anything that is not a str, or
// is shorter than the prefix, answers false without raising, which lets callers pass a name that
// may be None.
bool StartsWith(PyObject* text, const char* prefix) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(std::char_traits<char>::length(prefix));
  if (!PyUnicode_Check(text) || PyUnicode_GET_LENGTH(text) < n) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PyUnicode_READ_CHAR(text, i) != static_cast<Py_UCS4>(prefix[i])) return false;
  }
  return true;
}

bool EndsWith(PyObject* text, char c) {
  // The length counts as 0 for an object that is not a str, so neither None nor an empty text
  // leads to a read at index -1.
  const Py_ssize_t n = PyUnicode_Check(text) ? PyUnicode_GET_LENGTH(text) : 0;
  return n > 0 && PyUnicode_READ_CHAR(text, n - 1) == static_cast<Py_UCS4>(c);
}

bool Equals(PyObject* text, const char* ascii) {
  return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, ascii) == 0;
}

// Logs on the context when its logging is on: text % args.
int LogIf(PyObject* ctx, const char* text, std::initializer_list<PyObject*> args) {
  // With logging off, or with None as the context, this returns before the message or the tuple is
  // built. Callers can therefore log without testing the context first.
  if (!IsContext(ctx) || !AsContext(ctx)->fLoggingEnabled) return 0;
  const PyRef message = PyRef::Steal(PyUnicode_FromString(text));
  PyRef tuple = PyRef::Steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  if (!message || !tuple) return -1;
  Py_ssize_t i = 0;
  // PyTuple_SET_ITEM takes over the reference it is given, while the arguments are borrowed from
  // the caller, so each one needs a reference of its own.
  for (PyObject* arg : args) PyTuple_SET_ITEM(tuple.get(), i++, NewRef(arg));
  return Log(AsContext(ctx), message.get(), tuple.get());
}

// Adds every element of an iterable to a set. 0 or -1.
int AddAll(PyObject* resolved, PyObject* items) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(items));
  if (!iter) return -1;
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (PySet_Add(resolved, item.get()) < 0) return -1;
  }
  // PyIter_Next answers null both at the end and on an error; the pending exception is what tells
  // the two apart. The other iterator loops in this file need the same check after them.
  return PyErr_Occurred() ? -1 : 0;
}

// Nested terms go back through the engine's ops table to the full entry, not straight to
// _ResolveImpl, so each gets its own cache lookup, time check and recursion check. The result is a
// new reference, or null with an exception set.
PyObject* CallResolve(EngineObject* self, PyObject* term, PyObject* ctx) {
  return self->ops()->base.Resolve(&self->base, term, ctx, 1);
}

// Resolve of (loc, scope, text), its meanings added to the set.
int AddResolvedOf(EngineObject* self, PyObject* resolved, PyObject* loc, PyObject* scope, PyObject* text,
                  PyObject* ctx) {
  // The chained conditionals here are used throughout the file: a step that fails leaves an empty
  // PyRef, the steps after it are skipped, and the last line turns the empty value into the error
  // result. The exception set by the first failure is the one the caller sees.
  const PyRef term = PyRef::Steal(nf::FullyScopedName(loc, scope, text));
  const PyRef found = term ? PyRef::Steal(CallResolve(self, term.get(), ctx)) : PyRef();
  return found ? AddAll(resolved, found.get()) : -1;
}

// Walks the records of lookup results that pass the filter; each goes to
// visit (0 or -1). The iterator goes back to its pool on every path.
template <class Visit>
int WalkLookupResults(EngineObject* self, PyObject* results, PyObject* filter, PyObject* ctx, Visit visit) {
  const PyRef iter = PyRef::Steal(
      SingleResolvedIterForLookupResults(results, reinterpret_cast<PyObject*>(self), ctx, filter));
  if (!iter) return -1;
  auto* const it = vorn::As<SingleResolvedIterObject>(iter.get());
  int status = 0;
  while (status == 0) {
    // Null from GetNext means an error, while the end of the records is marked by a sentinel
    // object kept in the module state. The sentinel must be compared by identity before visit sees
    // the object, as it is not a record.
    const PyRef single = PyRef::Steal(it->ops->GetNext(it));
    if (!single) {
      status = -1;
    } else if (single.get() == gState->exhausted_iter_value.get()) {
      break;
    } else {
      status = visit(single.get());
    }
  }
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Done has to run after a failure too, but it must not run with, or replace, the exception that
  // explains the failure. The exception is set aside first and put back afterwards, and whatever
  // Done answers is then ignored.
  if (status < 0) PyErr_Fetch(&type, &value, &traceback);
  const int done = it->ops->Done(it);
  if (status < 0) {
    PyErr_Restore(type, value, traceback);
    return -1;
  }
  // After a walk without errors the status of Done is the result, so a failure to hand the
  // iterator back still reaches the caller.
  return done;
}

// Whether a part that starts with a literal's first token is that one
// literal: a number or string token spanning it, or a display whose
// closing bracket ends it. 1, 0 or -1.
int IsOneLiteral(PyObject* part, int token_type) {
  // For '1 < 2' the first token ends at 1 and the length is 5, so the answer is 0. For '(a + b) *
  // c' the matching bracket is at 6 and the last index is 10, again 0. '[1, 2]' closes at 5, its
  // last index, and gives 1.
  const Py_ssize_t length = PyUnicode_GET_LENGTH(part);
  if (token_type == 2 || token_type == 3) {
    const Py_ssize_t end = qp::GetTokenEnd(part, 0);
    if (PyErr_Occurred()) return -1;
    return end >= length;
  }
  // The search starts at index 1, behind the opening bracket, so the first closer outside nested
  // brackets is the one that matches it. If there is none, the negative answer cannot equal the
  // last index, and the part is treated as a longer expression.
  const char* const closer = token_type == 7 ? ")" : token_type == 9 ? "]" : "}";
  const PyRef close = vorn::Interned(closer);
  const Py_ssize_t at = close ? nf::NonNestedFind(part, close.get(), 1, nf::kFindToEnd, 0) : nf::kIndexFailed;
  if (at == nf::kIndexFailed) return -1;
  return at == length - 1;
}

// Shared by every walk in the process, so the line about a passed-over instance record is printed
// for the first such record and not again.
bool warned_instance_body = false;

// Bounds the trailers of one expression, since _ResolveImpl builds the text up to each part. With
// 1000 parts of 2 characters these texts already add up to 2 * (1000 * 1001 / 2) = 1,001,000
// characters.
constexpr Py_ssize_t kMaxExpressionParts = 1000;
// Python's own parser refuses brackets nested deeper than this. Each level of
// parentheses stripped scans the text once, so deeper wrapping would cost the
// square of the text.
constexpr Py_ssize_t kMaxWrappingParens = 200;

// Whether the text opens with more parentheses (white space between them
// allowed) than any program can nest; reads at most that many of them.
bool TooDeeplyWrapped(PyObject* name) {
  // Counts opening parentheses at the front without looking for their partners. 200 of them pass
  // and the 201st gives true; the first character that is neither a parenthesis nor white space
  // ends the scan with false, so ordinary names cost one read.
  if (!PyUnicode_Check(name)) return false;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(name);
  const int kind = PyUnicode_KIND(name);
  const void* const data = PyUnicode_DATA(name);
  Py_ssize_t levels = 0;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c == '(') {
      if (++levels > kMaxWrappingParens) return true;
    } else if (!Py_UNICODE_ISSPACE(c)) {
      return false;
    }
  }
  return false;
}
// The reason passed to MarkAsIncomplete when a term is given up for its size. The reference is
// borrowed from the module state, so callers must not release it.
PyObject* s_too_many_terms() { return gState->too_many_terms.get(); }

// A new set holding one object.
PyObject* SetOf(PyObject* item) {
  // If the item can't be added, the half-made set is released and null is returned with the
  // exception still set, so callers can return the result as it is.
  PyObject* set = PySet_New(nullptr);
  if (set && PySet_Add(set, item) < 0) Py_CLEAR(set);
  return set;
}

// Whether a name, read where the hint record stands, means something of the
// typing or typing_extensions module. 1, 0 or -1.
int NamesTypingObject(EngineObject* self, nf::SingleResolvedInfoObject* r, PyObject* name, PyObject* ctx) {
  // The name is resolved at the record's own location and scope, not at the asker's, because that
  // is where its imports apply. One meaning from either module is enough for a 1; meanings that
  // aren't records, or that have no location, are skipped.
  const PyRef term = PyRef::Steal(nf::FullyScopedName(Obj(r->loc), Obj(r->scope_name), name));
  const PyRef found = term ? PyRef::Steal(CallResolve(self, term.get(), ctx)) : PyRef();
  const PyRef iter = found ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
  if (!iter) return -1;
  PyRef modules;
  while (const PyRef meaning = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyObject* const loc = IsSingle(meaning.get()) ? Obj(Single(meaning.get())->loc) : Py_None;
    if (loc == Py_None) continue;
    // The pair of module names is built when the first meaning with a location turns up and then
    // reused, so a name without such meanings costs no tuple.
    if (!modules && !(modules = PyRef::Steal(Py_BuildValue("(ss)", "typing", "typing_extensions")))) return -1;
    const int typing = self->ops()->IsStdlibModule(self, loc, modules.get());
    if (typing != 0) return typing;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Whether a hint record is typing's TypeAlias ("X: TypeAlias = int"): its
// text names TypeAlias and means the typing or typing_extensions module's.
// Such a hint says X is an alias and nothing of X's type. `hint` is the
// record's hint bytes. 1, 0 or -1.
int IsTypeAliasHint(EngineObject* self, nf::SingleResolvedInfoObject* r, PyObject* hint, PyObject* ctx) {
  if (!PyBytes_Check(hint)) return 0;
  constexpr std::string_view kName = "TypeAlias";
  // The spelling is tested first because it is cheap, and only a match is resolved.
  // 'typing.TypeAlias' has 16 bytes, so the name starts at 7 and the byte at 6 must be a dot.
  // 'MyTypeAlias' has 11 bytes and a 'y' at 1, so it is refused.
  const std::string_view text(PyBytes_AS_STRING(hint), static_cast<size_t>(PyBytes_GET_SIZE(hint)));
  if (text.size() < kName.size() || text.compare(text.size() - kName.size(), kName.size(), kName) != 0 ||
      (text.size() > kName.size() && text[text.size() - kName.size() - 1] != '.')) {
    return 0;
  }
  return NamesTypingObject(self, r, hint, ctx);
}

// A hint text split into the dotted name it is made of and at most one
// subscript: "typing.Final[int]" is "typing.Final" and "[int]", "Final" is
// "Final" and None. `leaf` is the name's last part. Split answers 1, 0 for
// any other text (a call, two subscripts, an attribute of a subscript), or
// -1 on error.
struct QualifiedHint {
  PyRef name;
  PyRef subscript;
  PyRef leaf;

  int Split(PyObject* hint) {
    // 'typing.Final[int]' comes apart as 'typing', '.Final' and '[int]'. The last piece becomes
    // the subscript and n drops from 3 to 2, leaving the two pieces of the dotted name.
    const PyRef parts = PyRef::Steal(nf::SplitTrailers(hint));
    if (!parts) return -1;
    if (!PyList_Check(parts.get())) return 0;
    Py_ssize_t n = PyList_GET_SIZE(parts.get());
    if (n == 0) return 0;
    PyObject* const last = PyList_GET_ITEM(parts.get(), n - 1);
    subscript = PyRef::Borrow(Py_None);
    // Asking for more than one piece keeps a text that is itself a list display from being taken
    // for a subscript with no name in front of it.
    if (n > 1 && StartsWith(last, "[")) {
      if (!EndsWith(last, ']')) return 0;
      subscript = PyRef::Borrow(last);
      --n;
    }
    // Each round overwrites `leaf`, so after the loop it holds the last name. In 'a[0].b' the
    // middle piece doesn't start with a dot, and the text is answered with 0; `leaf` may be set by
    // then, so the fields are to be read only after a 1.
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* const part = PyList_GET_ITEM(parts.get(), i);
      if (!PyUnicode_Check(part) || (i > 0 && !StartsWith(part, "."))) return 0;
      leaf = PyRef::Steal(PyUnicode_Substring(part, i > 0 ? 1 : 0, PyUnicode_GET_LENGTH(part)));
      if (!leaf) return -1;
      if (!PyUnicode_IsIdentifier(leaf.get())) return 0;
    }
    // The pieces keep their dots, so joining the first n of them with an empty separator restores
    // the dotted name exactly as written, without the subscript.
    const PyRef names = PyRef::Steal(PyList_GetSlice(parts.get(), 0, n));
    const PyRef empty = names ? PyRef::Steal(PyUnicode_FromString("")) : PyRef();
    name = empty ? PyRef::Steal(PyUnicode_Join(empty.get(), names.get())) : PyRef();
    return name ? 1 : -1;
  }
};

bool IsQualifierName(PyObject* leaf) { return Equals(leaf, "Final") || Equals(leaf, "ClassVar"); }

// The name under which a plain name was imported ("Final" for "from
// typing_extensions import Final as F"), when that is Final or ClassVar;
// else the name itself. Nullptr on error.
PyRef ImportedQualifierName(EngineObject* self, nf::SingleResolvedInfoObject* r, PyObject* name, PyObject* ctx) {
  const PyRef term = PyRef::Steal(nf::FullyScopedName(Obj(r->loc), Obj(r->scope_name), name));
  // LookupName is asked rather than Resolve because the import record itself is needed: it still
  // holds the name on the other side of 'as', which the resolved meaning would not show.
  const PyRef results = term ? PyRef::Steal(self->ops()->LookupName(self, term.get(), ctx, 0, 1, 0)) : PyRef();
  if (!results) return PyRef();
  PyRef imported = PyRef::Borrow(name);
  const int walked = WalkLookupResults(self, results.get(), gState->from_import_only.get(), ctx, [&](PyObject* single) {
    nf::SingleResolvedInfoObject* const from = Single(single);
    const PyRef dotted = PyRef::Steal(from->ops->GetImportName(from));
    if (!dotted) return -1;
    if (!PyUnicode_Check(dotted.get())) return 0;
    // Without a dot the search gives -1, so dot + 1 is 0 and the whole name is the leaf. In
    // 'typing_extensions.Final' the dot is at 17 and the leaf starts at 18. An error is -2 and
    // must not be mistaken for a missing dot.
    const Py_ssize_t dot = PyUnicode_FindChar(dotted.get(), '.', 0, PyUnicode_GET_LENGTH(dotted.get()), -1);
    if (dot == -2) return -1;
    const PyRef leaf = PyRef::Steal(PyUnicode_Substring(dotted.get(), dot + 1, PyUnicode_GET_LENGTH(dotted.get())));
    if (!leaf) return -1;
    // Records that import something else leave `imported` alone, so one import of Final or
    // ClassVar counts even when other imports bind the same name.
    if (IsQualifierName(leaf.get())) imported = leaf;
    return 0;
  });
  return walked < 0 ? PyRef() : imported;
}

// A hint record of typing's Final, or of its bare ClassVar, read as what it
// says of the name's type. "X: Final = 0" and "X: ClassVar = 0" say nothing
// of it: `read` is then None, and the name means what its value means, as
// for an assignment without a hint. "X: Final[int]" says int: `read` is
// the hint record of the first subscript, where the record stands.
// (ClassVar[int] is read as typing's special form.) 1 when the record is
// one of these, 0 when it is any other, -1 on error. `hint` is the
// record's hint bytes.
int ReadQualifierHint(EngineObject* self, nf::SingleResolvedInfoObject* r, PyObject* hint, PyObject* ctx,
                      PyRef& read) {
  // Inferred hints have another kind and are refused here, so only a hint written in the source is
  // read as a qualifier.
  if (r->kind != *nf::kTypeHintKind || !PyBytes_Check(hint)) return 0;
  const PyRef text = PyRef::Steal(tk::AsStr(hint, 0, tk::kToEnd));
  if (!text) return -1;
  QualifiedHint split;
  const int shaped = PyUnicode_Check(text.get()) ? split.Split(text.get()) : 0;
  if (shaped <= 0) return shaped;
  // A plain name other than these two may be one of them imported under
  // another name.
  if (!IsQualifierName(split.leaf.get()) && PyUnicode_Compare(split.leaf.get(), split.name.get()) == 0) {
    // Only the leaf is replaced by the imported name. The name stays as written, since that is
    // what has meaning in the record's scope: for 'F[int]' the leaf becomes 'Final' while 'F' is
    // what gets resolved below.
    split.leaf = ImportedQualifierName(self, r, split.name.get(), ctx);
    if (!split.leaf) return -1;
  }
  const bool final = Equals(split.leaf.get(), "Final");
  const bool bare = split.subscript.get() == Py_None;
  if (!(final || (bare && Equals(split.leaf.get(), "ClassVar")))) return 0;
  // The spelling alone proves nothing, as a program may define its own Final. The name must
  // resolve to something of the typing modules, or the record is answered with 0 and handled as an
  // ordinary hint.
  const int typing = NamesTypingObject(self, r, split.name.get(), ctx);
  if (typing <= 0) return typing;
  const PyRef comma = bare ? PyRef() : PyRef::Steal(PyUnicode_FromString(","));
  // The bounds 1 and -1 leave the brackets out, and commas inside nested brackets don't split.
  // 'Final[Dict[str, int]]' therefore gives 'Dict[str, int]' as its first part.
  const PyRef parts = comma ? PyRef::Steal(nf::NonNestedSplit(split.subscript.get(), comma.get(), 1, -1, 1)) : PyRef();
  if (!bare && !parts) return -1;
  // Final[] says no more than Final.
  if (bare || PyList_GET_SIZE(parts.get()) == 0 || PyUnicode_GET_LENGTH(PyList_GET_ITEM(parts.get(), 0)) == 0) {
    read = PyRef::Borrow(Py_None);
    return 1;
  }
  // A hint record is a two-byte prefix followed by the hint text, so the inner hint is made by
  // putting the same prefix in front of the first part. It keeps the location, scope and condition
  // of the original record, so its names are read in the same place.
  const PyRef record = PyRef::Steal(typing::JoinUtf8(std::string_view(PyBytes_AS_STRING(*nf::kTypeHintPrefix), 2),
                                                      {PyList_GET_ITEM(parts.get(), 0)}));
  read = record ? PyRef::Steal(typing::NewSingle(record.get(), Obj(r->loc), Obj(r->scope_name), Obj(r->conditional)))
                : PyRef();
  return read ? 1 : -1;
}

// Adds the meanings of an alias's value record read as hint text, where
// the record was found: a plain or expression equivalent ("int",
// "str | PathLike[str]") or a string literal (a forward reference). 1 when
// the record is one of those, 0 for any other record, -1 on error.
int AddAliasValue(EngineObject* self, PyObject* resolved, nf::SingleResolvedInfoObject* r, PyObject* ctx) {
  // Each branch below does no more than find the text of the value; the resolving at the end is
  // shared. A null `text` after the branches means that reading the record failed.
  PyRef text;
  if (r->kind == *nf::kPlainEquivKind) {
    text = PyRef::Steal(r->ops->GetPlainEquivBytes(r));
  } else if (r->kind == *nf::kExpressionEquivKind) {
    // An expression record holds its text behind a two-byte prefix, which is cut off here.
    text = PyRef::Steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(r->ibytes) + 2, PyBytes_GET_SIZE(r->ibytes) - 2));
  } else if (r->kind == *nf::kTypedLiteralKind) {
    const PyRef unpacked = PyRef::Steal(nf::UnpackLiteralInfo(r->ibytes));
    if (!unpacked) return -1;
    if (!PyTuple_Check(unpacked.get()) || PyTuple_GET_SIZE(unpacked.get()) != 2) return 0;
    const PyRef literal = PyRef::Steal(tk::AsStr(PyTuple_GET_ITEM(unpacked.get(), 1), 0, tk::kToEnd));
    const PyRef stripped = literal && PyUnicode_Check(literal.get())
                               ? PyRef::Steal(PyObject_CallMethod(literal.get(), "strip", nullptr))
                               : literal;
    // ReadHintText hands back the very object it was given when the text is no string literal, so
    // the test below compares identity, not content. A value that isn't a str is passed along
    // unchanged and ends in the same 0.
    const PyRef read = stripped && PyUnicode_Check(stripped.get()) ? PyRef::Steal(hints::ReadHintText(stripped.get()))
                                                                    : stripped;
    if (!read) return -1;
    // Only a string literal is a type written as text; 1 or None is a value.
    if (read.get() == stripped.get() || !PyUnicode_Check(read.get())) return 0;
    text = read;
  } else {
    return 0;
  }
  if (!text) return -1;
  // HintTerm is used in place of a plain scoped name so that the value is read by the rules for
  // hints. Location and scope are the record's, because the alias may be asked for from another
  // module.
  const PyRef term = PyRef::Steal(hints::HintTerm(Obj(r->loc), Obj(r->scope_name), text.get()));
  const PyRef found = term ? PyRef::Steal(CallResolve(self, term.get(), ctx)) : PyRef();
  return found && AddAll(resolved, found.get()) == 0 ? 1 : -1;
}

}  // namespace

// ---- Resolve ----

PyObject* ResolveUnguarded(EngineObject* self, PyObject* fully_scoped, PyObject* ctx);

PyObject* Resolve(EngineObject* self, PyObject* fully_scoped, PyObject* ctx) {
  // The guard is a local, so the nesting level it holds lasts for exactly this call, including the
  // error returns of the function it wraps.
  NestingGuard nesting;
  if (!nesting.entered()) {
    // ResolveUnguarded counts its own calls. A refused call doesn't get that far, so it is counted
    // here to keep the total equal to the number of requests.
    ++self->_fResolveCount;
    // Too deep a nesting is not an exception for the asker: Refuse is given the context, and the
    // answer is an empty set. Only a failure inside Refuse itself becomes an error.
    return nesting.Refuse(ctx) < 0 ? nullptr : PySet_New(nullptr);
  }
  return ResolveUnguarded(self, fully_scoped, ctx);
}

// The order of the checks matters. The cache is asked before the clock, so known terms are
// answered even when time is up. Recursion and the term limit are tested before a sub-context is
// made. The early empty answers are not stored, so they say nothing about the term to a later
// asker.
PyObject* ResolveUnguarded(EngineObject* self, PyObject* fully_scoped, PyObject* ctx) {
  State& s = *gState;
  ++self->_fResolveCount;
  nf::LocationCacheObject* const cache = Cache(self, "GetBuiltinLoc");
  if (!cache) return nullptr;
  const PyRef builtins = PyRef::Steal(nf::GetBuiltinLoc(cache));
  if (!builtins) return nullptr;
  // Without a location for the builtins module the term isn't attempted: the answer is an empty
  // set, and no cache entry is made.
  if (builtins.get() == Py_None) return PySet_New(nullptr);
  ctx = Obj(ctx);
  if (ctx != Py_None && !IsContext(ctx)) {
    const PyRef repr = PyRef::Steal(PyObject_Repr(ctx));
    if (repr) PyErr_Format(PyExc_TypeError, "ctx must be a CInferContextImpl, not %U", repr.get());
    return nullptr;
  }
  ContextImpl* const parent = ctx == Py_None ? nullptr : AsContext(ctx);
  // An abandoned context gets an empty set for whatever it still asks, cached or not, so the work
  // that was under way for it runs out quickly.
  if (parent && parent->abandoned) return PySet_New(nullptr);
  PyObject* const results_cache = Obj(self->_fResolvedCache);
  if (!PyObject_TypeCheck(results_cache, vorn::AsType(s.context_cache_class))) {
    PyErr_SetString(PyExc_AttributeError, "the engine has no result cache");
    return nullptr;
  }
  auto* const rc = vorn::As<ContextCache>(results_cache);
  // fIgnoreCache affects reading alone. The result computed below is stored in either case, where
  // it can answer other contexts.
  if (!parent || !parent->fIgnoreCache) {
    PyRef steps;
    const PyRef cached = PyRef::Steal(FindCachedEntry(rc, fully_scoped, ctx, &steps, true));
    if (!cached) return nullptr;
    // For the debug output a miss is worth a line only if the term was resolved before. The first
    // request for a term has to miss and is not reported.
    if (cached.get() == Py_None && self->_fDbgLogCacheMisses &&
        PySet_Contains(Obj(self->_fDbgTermsResolved), fully_scoped) == 1) {
      const PyRef line = PyRef::Steal(PyUnicode_FromFormat("Cache miss: %R", fully_scoped));
      if (!line || PrintLine(line.get()) < 0) return nullptr;
    }
    if (cached.get() != Py_None) {
      if (LogIf(ctx, "  Resolving: %r", {fully_scoped}) < 0 ||
          LogIf(ctx, "  Returning cached resolved: %r", {cached.get()}) < 0) {
        return nullptr;
      }
      // The cache entry is shared, while callers add to and remove from the sets they get. Each
      // asker therefore receives a copy of its own.
      PyRef result = PyRef::Steal(PySet_New(cached.get()));
      if (!result) return nullptr;
      if (parent && AddResolutionStep(parent, fully_scoped, result.get(), steps ? steps.get() : Py_None) < 0) {
        return nullptr;
      }
      return result.release();
    }
  }
  PyRef sub;
  if (!parent) {
    // A caller without a context still needs one for the steps, the terms in progress and the
    // incomplete mark, so a new one is made. With no parent there is nobody to record the result
    // with, which is why the later step logging tests `parent`.
    sub = PyRef::Steal(self->ops()->base.NewContext(&self->base, -1.0, 0, nullptr, 1));
    if (!sub) return nullptr;
  } else {
    const int late = OutOfTime(parent);
    if (late < 0) return nullptr;
    if (late) return PySet_New(nullptr);
    PyObject* const terms = Obj(parent->fTermsLookedFor);
    if (PyAnySet_Check(terms)) {
      // A term that is already in the asker's set is not entered again. The context is marked as
      // incomplete for this recursion and the asker gets an empty set, which ends a chain of terms
      // that leads back to itself.
      const int seen = PySet_Contains(terms, fully_scoped);
      if (seen < 0) return nullptr;
      if (seen) {
        if (MarkIncompleteForRecursiveInference(parent, fully_scoped) < 0) return nullptr;
        return PySet_New(nullptr);
      }
      // The size is tested after the recursion check, so a repeated term is reported as recursion
      // even when the set is full. The limit marks this context and also its askers, because their
      // results lack what was cut here.
      if (PySet_GET_SIZE(terms) >= parent->fMaxTermsToLookFor) {
        if (MarkIncompleteForTooManyTerms(parent) < 0 || MarkAskersCutByTermBound(parent) < 0) return nullptr;
        return PySet_New(nullptr);
      }
    }
    sub = PyRef::Steal(AsObject(SubContext(parent, nullptr, 0)));
    if (!sub) return nullptr;
  }
  ContextImpl* const c = AsContext(sub.get());
  if (!PyAnySet_Check(Obj(c->fTermsLookedFor))) {
    PyObject* const fresh = PySet_New(nullptr);
    if (!fresh) return nullptr;
    SetRef(c->fTermsLookedFor, fresh);
  }
  // The term must be in the set before _ResolveImpl runs. Added later, a nested request for the
  // same term would not be recognised and would recurse until the nesting guard refused it.
  if (PySet_Add(c->fTermsLookedFor, fully_scoped) < 0) return nullptr;
  // _ResolveInitialPart is given nothing but text and takes its location and scope from this
  // field, and the special-form lookup reads its name. It has to be set before the term is
  // resolved.
  SetRef(c->fWholeExpr, NewRef(fully_scoped));
  if (LogIf(sub.get(), "Resolving: %r", {fully_scoped}) < 0) return nullptr;
  PyRef result = PyRef::Steal(self->ops()->_ResolveImpl(self, fully_scoped, sub.get()));
  if (!result) return nullptr;
  // The steps are copied into a tuple, so what the parent records stays as it is even if the
  // sub-context's list is changed later.
  const PyRef sub_steps = PyRef::Steal(PySequence_Tuple(Obj(c->_fResolutionStepList)));
  if (!sub_steps) return nullptr;
  if (parent && AddResolutionStep(parent, fully_scoped, result.get(), sub_steps.get()) < 0) return nullptr;
  // An incomplete result is still returned and still passed to the cache. What happens here is the
  // counting and, when debugging or logging asks for it, a line with the reason.
  const int incomplete = PyObject_IsTrue(Obj(c->base.fIncomplete));
  if (incomplete < 0) return nullptr;
  if (incomplete) {
    ++self->_fIncompleteResolveCount;
    if (self->_fDbgLogCacheMisses || c->fLoggingEnabled) {
      const PyRef line =
          PyRef::Steal(PyUnicode_FromFormat("Resolve incomplete: %R: %R", Obj(c->fReasonIncomplete), fully_scoped));
      if (!line) return nullptr;
      if (self->_fDbgLogCacheMisses && PrintLine(line.get()) < 0) return nullptr;
      if (LogIf(sub.get(), "%s", {line.get()}) < 0) return nullptr;
    }
  }
  // The stored value is a frozen copy, separate from the set that is returned, so the caller can
  // edit its result without changing what the next asker reads from the cache.
  const PyRef frozen = PyRef::Steal(PyFrozenSet_New(result.get()));
  if (!frozen) return nullptr;
  const auto* const ops = reinterpret_cast<const ContextCacheOps*>(rc->base.ops);
  // The sub-context goes along with the result because it carries the steps and the incomplete
  // mark that belong to this entry.
  if (ops->StoreCachedResult(rc, fully_scoped, frozen.get(), sub.get(), 0) < 0) return nullptr;
  if ((self->_fDbgSaveAllTermsResolved || self->_fDbgLogCacheMisses) &&
      PySet_Add(Obj(self->_fDbgTermsResolved), fully_scoped) < 0) {
    return nullptr;
  }
  if (LogIf(sub.get(), "Returning resolved: %r for %r", {result.get(), fully_scoped}) < 0) return nullptr;
  if (Done(c) < 0) return nullptr;
  return result.release();
}

// ---- the driver ----

PyObject* UnwrapTermAndPopPrefixes(EngineObject* self, PyObject* term) {
  // Returns the same object when there is nothing to unwrap, and _ResolveImpl relies on that: it
  // compares by identity to decide whether to start over with a new term. Building an equal copy
  // here would make it ask for the same term again and run into the recursion check.
  if (!PyObject_TypeCheck(term, nf::FullyScopedNameClass)) {
    PyErr_Format(PyExc_TypeError, "Argument 'term' has incorrect type (expected %.200s, got %.200s)",
                 nf::FullyScopedNameClass->tp_name, Py_TYPE(term)->tp_name);
    return nullptr;
  }
  PyRef current = PyRef::Borrow(term);
  const PyRef close = vorn::Interned(")");
  if (!close) return nullptr;
  // One pair of parentheses goes per round. The limit bounds the work, since each round scans the
  // remaining text for the closing parenthesis.
  for (Py_ssize_t level = 0; level < kMaxWrappingParens; ++level) {
    PyObject* const name = Obj(Term(current.get())->name);
    if (!StartsWith(name, "(")) break;
    const Py_ssize_t end = nf::NonNestedFind(name, close.get(), 1, nf::kFindToEnd, 0);
    if (end == nf::kIndexFailed) return nullptr;
    // The parenthesis that closes the first one must be the last character. In '(a)(b)' it is at 2
    // while the last index is 5, so this is a call on a parenthesised name and nothing is
    // stripped.
    if (end != PyUnicode_GET_LENGTH(name) - 1) break;
    const int tuple = nf::IsTupleLiteral(name);
    if (tuple < 0) return nullptr;
    // In '(a, b)' the parentheses belong to the value: without them the text would no longer be
    // read as the same tuple part.
    if (tuple) break;
    const PyRef inner = PyRef::Steal(PyUnicode_Substring(name, 1, end));
    const PyRef stripped = inner ? PyRef::Steal(PyObject_CallMethod(inner.get(), "strip", nullptr)) : PyRef();
    if (!stripped) return nullptr;
    // '()' and '( )' have nothing inside. Stripping them would leave an empty name, which in a
    // module's scope means the module itself.
    if (PyUnicode_GET_LENGTH(stripped.get()) == 0) break;
    nf::FullyScopedNameObject* const t = Term(current.get());
    current = PyRef::Steal(nf::FullyScopedName(Obj(t->loc), Obj(t->scope_name), stripped.get()));
    if (!current) return nullptr;
  }
  PyObject* const name = Obj(Term(current.get())->name);
  // A record prefix is a colon and a kind character, so three characters are the least that leave
  // any text behind it. Parameter records are left whole, because _ResolveImpl and
  // _ResolveInitialPart handle them with their prefix.
  if (PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) >= 3 && PyUnicode_READ_CHAR(name, 0) == ':' &&
      PyUnicode_READ_CHAR(name, 1) != static_cast<Py_UCS4>(*nf::kArgKind)) {
    nf::FullyScopedNameObject* const t = Term(current.get());
    // With surrogateescape, characters that stand for undecodable source bytes turn back into
    // those bytes instead of raising an error.
    const PyRef bytes = PyRef::Steal(PyUnicode_AsEncodedString(name, "utf-8", "surrogateescape"));
    const PyRef popped = bytes ? PyRef::Steal(SingleResolvedInfo(self, bytes.get(), Obj(t->loc), Obj(t->scope_name),
                                                                 Py_None, 1))
                               : PyRef();
    if (!popped) return nullptr;
    nf::SingleResolvedInfoObject* const p = Single(popped.get());
    // This acts as a Python assert does: it is skipped when the interpreter runs with -O. The
    // other Py_OptimizeFlag tests in the file work the same way.
    if (!Py_OptimizeFlag && Obj(p->conditional) != Py_None) {
      PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
    const PyRef text = PyRef::Steal(tk::AsStr(p->ibytes, 0, tk::kToEnd));
    // Location and scope are taken from the popped record and not from the term, because a prefix
    // may carry a place of its own that the remaining text must be read in.
    current = text ? PyRef::Steal(nf::FullyScopedName(Obj(p->loc), Obj(p->scope_name), text.get())) : PyRef();
    if (!current) return nullptr;
  }
  return current.release();
}

// Splits a term into its first part and its trailers and feeds the meanings of each part to the
// next: 'a.b(c)[0]' is resolved as 'a', then '.b', '(c)' and '[0]'. `ctx` is the sub-context made
// for this term, so time, steps and limits are charged to it.
PyObject* ResolveImpl(EngineObject* self, PyObject* fully_scoped, PyObject* ctx) {
  if (!PyObject_TypeCheck(fully_scoped, nf::FullyScopedNameClass) || !IsContext(Obj(ctx))) {
    PyErr_SetString(PyExc_TypeError, "_ResolveImpl needs a CFullyScopedName and a CInferContextImpl");
    return nullptr;
  }
  nf::FullyScopedNameObject* const t = Term(fully_scoped);
  if (!Py_OptimizeFlag && (Obj(t->loc) == Py_None || Obj(t->name) == Py_None)) {
    PyErr_SetObject(PyExc_AssertionError, fully_scoped);
    return nullptr;
  }
  ContextImpl* const c = AsContext(ctx);
  ++self->_fResolveImplCount;
  if (LogIf(ctx, "_ResolveImpl(%r) called", {fully_scoped}) < 0) return nullptr;
  if (AddScopeSeen(c, Obj(t->loc), Obj(t->scope_name)) < 0) return nullptr;
  PyObject* const name = Obj(t->name);
  const int top = nf::IsTopLevelModuleScope(Obj(t->scope_name));
  if (top < 0) return nullptr;
  const bool empty = PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) == 0;
  // An empty name in a module's top scope stands for the module. This must come first, since an
  // empty name in any other scope is passed on below and ends as an empty set.
  if (top && empty) {
    const PyRef module = PyRef::Steal(reinterpret_cast<PyObject*>(
        nf::SingleResolvedInfo(*nf::kModulePrefix, Obj(t->loc), *nf::kModuleScopeName, Py_None)));
    return module ? SetOf(module.get()) : nullptr;
  }
  // Tested before the unwrapping, so hugely nested text is given up after at most 201 parentheses
  // are read. The result is empty and marked incomplete, which sets it apart from a name that
  // truly has no meaning.
  if (TooDeeplyWrapped(name)) {
    NoteTermBound(c);
    if (MarkAsIncomplete(c, s_too_many_terms(), 0) < 0) return nullptr;
    return PySet_New(nullptr);
  }
  const PyRef unwrapped = PyRef::Steal(self->ops()->_UnwrapTermAndPopPrefixes(self, fully_scoped));
  if (!unwrapped) return nullptr;
  // The stripped term goes through the full entry, so '(x)' and 'x' share the work done for 'x',
  // and the inner term has its own cache entry and recursion check.
  if (unwrapped.get() != fully_scoped) return CallResolve(self, unwrapped.get(), ctx);
  PyRef parts;
  if (empty) {
    parts = PyRef::Steal(Py_BuildValue("[s]", ""));
  } else if (PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) >= 2 && PyUnicode_READ_CHAR(name, 0) == ':' &&
             PyUnicode_READ_CHAR(name, 1) == static_cast<Py_UCS4>(*nf::kArgKind)) {
    // A parameter record is one part as it stands. Its text may contain dots or brackets that are
    // not trailers of an expression.
    parts = PyRef::Steal(Py_BuildValue("[O]", name));
  } else if (PyUnicode_Check(name) && PyUnicode_READ_CHAR(name, 0) == ':') {
    // Longer names with another prefix were popped and answered above, so what arrives here is a
    // colon alone or a prefix with no text behind it. It is printed with the context stack and
    // answered with an empty set instead of an exception.
    const PyRef line = PyRef::Steal(PyUnicode_FromFormat("Invalid CFullyScopedName passed to _ResolveImpl: %R",
                                                         fully_scoped));
    if (!line || PrintLine(line.get()) < 0 || PrintCtxStack(c) < 0) return nullptr;
    return PySet_New(nullptr);
  } else {
    parts = PyRef::Steal(nf::SplitTrailers(name));
  }
  if (!parts) return nullptr;
  const PyRef seq = PyRef::Steal(PySequence_Fast(parts.get(), "SplitTrailers must give a sequence"));
  if (!seq) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  // Each part's step names the expression up to it: past this many parts
  // the steps alone would grow with the square of the text.
  if (n > kMaxExpressionParts) {
    NoteTermBound(c);
    if (MarkAsIncomplete(c, s_too_many_terms(), 0) < 0) return nullptr;
    return PySet_New(nullptr);
  }
  PyRef current;
  PyRef so_far;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Trailers answered from the cache never look at the clock.
    if (i > 0) {
      const int late = OutOfTime(c);
      if (late < 0) return nullptr;
      if (late) {
        // The meanings gathered so far belong to a shorter expression. Returning those of 'a.b'
        // for 'a.b.c' would be a wrong answer, so running out of time replaces them with an empty
        // set.
        current = PyRef::Steal(PySet_New(nullptr));
        if (!current) return nullptr;
        break;
      }
    }
    PyObject* const part = PySequence_Fast_GET_ITEM(seq.get(), i);
    so_far = i == 0 ? PyRef::Borrow(part) : PyRef::Steal(PyUnicode_Concat(so_far.get(), part));
    if (!so_far) return nullptr;
    PyRef step;
    if (i == n - 1) {
      // The last step covers the whole term, so the term itself serves and no new object is
      // needed.
      step = PyRef::Borrow(fully_scoped);
    } else {
      // The steps before it are named in the place of the context's whole expression, with the
      // term's own place used when the context has none. The pointer is read only after the test
      // for None.
      nf::FullyScopedNameObject* const whole = Term(Obj(c->fWholeExpr));
      PyObject* const loc = Obj(c->fWholeExpr) == Py_None ? Obj(t->loc) : Obj(whole->loc);
      PyObject* const scope = Obj(c->fWholeExpr) == Py_None ? Obj(t->scope_name) : Obj(whole->scope_name);
      step = PyRef::Steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(nf::FullyScopedNameClass), loc,
                                                       scope, so_far.get(), nullptr));
      if (!step) return nullptr;
    }
    // Each BeginSubStep must be matched by an EndSubStep, or the steps of later parts would be
    // filed under this one. That is why nothing returns between the two, even when resolving the
    // part fails.
    if (BeginSubStep(c, step.get()) < 0) return nullptr;
    PyRef next;
    // `current` is empty only before the first part, so it also tells the initial part from a
    // trailer. After that the first character of the part picks the kind of trailer.
    if (!current) {
      next = PyRef::Steal(self->ops()->_ResolveInitialPart(self, part, ctx));
    } else if (StartsWith(part, ".")) {
      next = PyRef::Steal(self->ops()->_ResolveGetAttr(self, current.get(), part, ctx));
    } else if (StartsWith(part, "(")) {
      next = PyRef::Steal(self->ops()->_ResolveCall(self, current.get(), part, ctx));
    } else if (StartsWith(part, "[")) {
      next = PyRef::Steal(self->ops()->_ResolveGetItem(self, current.get(), part, ctx));
    } else {
      next = PyRef::Steal(PySet_New(nullptr));
    }
    {
      PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
      // EndSubStep has to run on failure as well, with None as the result. The exception is kept
      // aside meanwhile and is the one reported, whatever EndSubStep answers.
      if (!next) PyErr_Fetch(&type, &value, &traceback);
      const int ended = EndSubStep(c, next ? next.get() : Py_None);
      if (!next) {
        PyErr_Restore(type, value, traceback);
        return nullptr;
      }
      if (ended < 0) return nullptr;
    }
    current = next;
    const Py_ssize_t size = PyObject_Size(current.get());
    if (size < 0) return nullptr;
    // With no meanings left, no trailer can produce any, so the remaining parts are neither
    // resolved nor logged as steps.
    if (size == 0) break;
  }
  // The set is changed in place, and this happens once, after the last part, so the trailers were
  // resolved with the meanings before expansion.
  if (current && self->ops()->_ExpandAnyStrInResolved(self, current.get(), ctx) < 0) return nullptr;
  // Covers a split that gave no parts at all: the answer is an empty set and not null, which
  // callers would take for an error.
  if (!current) current = PyRef::Steal(PySet_New(nullptr));
  if (!current) return nullptr;
  if (LogIf(ctx, " Returning %r from _ResolveImpl(%r)", {current.get(), fully_scoped}) < 0) return nullptr;
  return current.release();
}

PyObject* ResolveInitialPart(EngineObject* self, PyObject* part, PyObject* ctx) {
  State& s = *gState;
  if (!PyUnicode_Check(part) || !IsContext(Obj(ctx))) {
    PyErr_SetString(PyExc_TypeError, "_ResolveInitialPart needs a str and a CInferContextImpl");
    return nullptr;
  }
  ContextImpl* const c = AsContext(ctx);
  // The whole expression must have been set by the resolving entry. Called with a context that
  // lacks it, this fails with an AttributeError, because there would be no place to read the part
  // in.
  PyObject* const whole = Obj(c->fWholeExpr);
  if (whole == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
    return nullptr;
  }
  nf::FullyScopedNameObject* const w = Term(whole);
  PyObject* const loc = Obj(w->loc);
  PyObject* const scope = Obj(w->scope_name);
  if (LogIf(ctx, "_ResolveInitialPart %r in %r:%r", {part, loc, scope}) < 0) return nullptr;
  const auto module_of = [](PyObject* module_loc) -> PyObject* {
    const PyRef module = PyRef::Steal(reinterpret_cast<PyObject*>(
        nf::SingleResolvedInfo(*nf::kModulePrefix, module_loc, *nf::kModuleScopeName, Py_None)));
    return module ? SetOf(module.get()) : nullptr;
  };
  // '()' with trailers behind it stands for the typing module. '()' as the complete expression is
  // not caught here and goes on to the branch for parentheses.
  if (Equals(part, "()") && !Equals(Obj(w->name), "()")) {
    nf::LocationCacheObject* const cache = Cache(self, "GetTypingLoc");
    const PyRef typing = cache ? PyRef::Steal(cache->ops()->GetTypingLoc(cache)) : PyRef();
    return typing ? module_of(typing.get()) : nullptr;
  }
  // Text such as '(a) + (b)' gets in here too, though its outer parentheses don't match each
  // other. Unless it is found to be a tuple it is parsed as an expression, which suits both cases.
  if (StartsWith(part, "(") && EndsWith(part, ')')) {
    PyRef resolved = PyRef::Steal(PySet_New(nullptr));
    const int tuple = resolved ? nf::IsTupleLiteral(part) : -1;
    if (tuple < 0) return nullptr;
    const int added = tuple ? self->ops()->_AddResolvedsForLiteral(self, resolved.get(), s.text_tuple.get(), part,
                                                                   loc, scope, ctx)
                            : AddResolvedsForParsedText(self, resolved.get(), part, loc, scope, ctx);
    return added < 0 ? nullptr : resolved.release();
  }
  const Py_ssize_t length = PyUnicode_GET_LENGTH(part);
  if (length > 0) {
    const int type = qp::GetTokenType(part, 0, 0);
    if (type < 0) return nullptr;
    // These are the token types that _AddResolvedsForLiteral can type: 2 for numbers, 3 for
    // strings, and 7, 9 and 26 for the brackets that open tuple, list and dict or set displays.
    if (type == 2 || type == 3 || type == 7 || type == 9 || type == 26) {
      // One literal is typed by its first token; a longer expression that
      // only starts with one ('1 < 2', '(a + b) * c') is parsed.
      const int whole = IsOneLiteral(part, type);
      PyRef resolved = whole < 0 ? PyRef() : PyRef::Steal(PySet_New(nullptr));
      if (!resolved) return nullptr;
      // None as the class name makes _AddResolvedsForLiteral work out the class from the first
      // token.
      const int added = whole ? self->ops()->_AddResolvedsForLiteral(self, resolved.get(), Py_None, part, loc, scope,
                                                                     ctx)
                              : AddResolvedsForParsedText(self, resolved.get(), part, loc, scope, ctx);
      return added < 0 ? nullptr : resolved.release();
    }
  }
  const int top = nf::IsTopLevelModuleScope(scope);
  if (top < 0) return nullptr;
  // An empty part means the module when the scope is a module's top level, and nothing in any
  // other scope. Handling it here also lets the code below read the first character without a
  // length test.
  if (length == 0) return top ? module_of(loc) : PySet_New(nullptr);
  int is_name = 0;
  if (PyUnicode_READ_CHAR(part, 0) == '.') {
    // A leading dot marks an attribute lookup and is not part of the name, so the check for a
    // valid name starts behind it.
    is_name = nf::IsSingleNameWithSuffixes(part, 1);
  } else if (PyUnicode_READ_CHAR(part, 0) == ':') {
    is_name = length >= 2 && PyUnicode_READ_CHAR(part, 1) == static_cast<Py_UCS4>(*nf::kArgKind);
  } else {
    is_name = nf::IsSingleNameWithSuffixes(part, 0);
  }
  if (is_name < 0) return nullptr;
  // Text that is neither a literal nor a name has no meaning here; it gives an empty set, not an
  // error.
  if (!is_name) return PySet_New(nullptr);
  const PyRef term = PyRef::Steal(nf::FullyScopedName(loc, scope, part));
  if (!term) return nullptr;
  const int instance = nf::IsInstanceScope(part);
  if (instance < 0) return nullptr;
  if (instance) return self->ops()->_ResolveInstanceName(self, term.get(), ctx);
  // A part shorter than the expression is resolved as a term of its own and so is cached for other
  // expressions that start with it. When the part is the whole expression this must not be done:
  // that term is already in the set of terms in progress and would be refused as recursion.
  if (PyUnicode_Check(Obj(w->name)) && length < PyUnicode_GET_LENGTH(w->name)) return CallResolve(self, term.get(), ctx);
  const PyRef leaf_name = PyRef::Steal(nf::LeafScopeName(part));
  if (!leaf_name) return nullptr;
  // A bar in the last name marks an index, as in 'Foo|1|', which picks one of several definitions
  // of the same name. Names without an index take the ordinary lookup.
  const bool indexed = PyUnicode_Check(leaf_name.get()) &&
                       PyUnicode_FindChar(leaf_name.get(), '|', 0, PY_SSIZE_T_MAX, 1) >= 0;
  if (!indexed) return self->ops()->_ResolveUsingLookupName(self, term.get(), ctx);
  const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(part));
  const PyRef bare = split ? PyRef::Steal(PySequence_GetItem(split.get(), 0)) : PyRef();
  const PyRef leaf = bare ? PyRef::Steal(PyUnicode_Substring(part, PyUnicode_READ_CHAR(part, 0) == '.' ? 1 : 0,
                                                             PY_SSIZE_T_MAX))
                          : PyRef();
  // The lookup is made with the name without its index, so it finds all definitions called 'Foo'.
  // The walk below then keeps those whose own last name equals the indexed one, 'Foo|1|'. A
  // leading dot is cut from `leaf` because defined names don't have it.
  const PyRef lookup_term = leaf ? PyRef::Steal(nf::FullyScopedName(loc, scope, bare.get())) : PyRef();
  const PyRef results =
      lookup_term ? PyRef::Steal(self->ops()->LookupName(self, lookup_term.get(), ctx, 0, 1, 0)) : PyRef();
  PyRef kept = results ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!kept) return nullptr;
  const int walked = WalkLookupResults(self, results.get(), s.class_or_def_info_only.get(), ctx, [&](PyObject* single) {
    nf::SingleResolvedInfoObject* const r = Single(single);
    const PyRef defined = PyRef::Steal(r->ops->GetDefinedScopeName(r));
    const PyRef its_leaf = defined ? PyRef::Steal(nf::LeafScopeName(defined.get())) : PyRef();
    if (!its_leaf) return -1;
    const int same = PyObject_RichCompareBool(its_leaf.get(), leaf.get(), Py_EQ);
    if (same < 0) return -1;
    return same ? PySet_Add(kept.get(), single) : 0;
  });
  if (walked < 0) return nullptr;
  PyObject* const support = Obj(self->_fTypingGenericSupport);
  if (PyObject_TypeCheck(support, vorn::AsType(s.typing_support_class))) {
    auto* const typing = vorn::As<api::TypingGenericSupportObject>(support);
    // Edits `kept` in place. Without typing support on the engine the set is returned with
    // whatever duplicates it has.
    if (typing->ops()->RemoveRedundantSingles(typing, kept.get()) < 0) return nullptr;
  }
  return kept.release();
}

// ---- the meanings of looked-up records ----

PyObject* ResolveUsingLookupName(EngineObject* self, PyObject* term, PyObject* ctx) {
  State& s = *gState;
  if (!PyObject_TypeCheck(term, nf::FullyScopedNameClass)) {
    PyErr_SetString(PyExc_TypeError, "term must be a CFullyScopedName");
    return nullptr;
  }
  nf::FullyScopedNameObject* const t = Term(term);
  const int instance_scope = nf::IsInstanceScope(Obj(t->scope_name));
  if (instance_scope < 0) return nullptr;
  // True when the name is read off an object, either by a leading dot or because the scope is an
  // instance. It decides whether properties stand for their getter's result and whether functions
  // become methods.
  const int as_attrib = StartsWith(Obj(t->name), ".") || instance_scope;
  const PyRef results = PyRef::Steal(self->ops()->LookupName(self, term, ctx, 0, 1, 0));
  PyRef resolved = results ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!resolved) return nullptr;
  // A name declared "X: TypeAlias = V" means what V means as a hint.
  bool alias = false;
  // Hints are walked first and, if they give a meaning, settle the name: the values assigned to it
  // are then not looked at. Qualifiers without a type and TypeAlias markers add nothing, so such
  // names go on to the second walk.
  if (WalkLookupResults(self, results.get(), s.type_hint_only.get(), ctx, [&](PyObject* single) {
        nf::SingleResolvedInfoObject* const r = Single(single);
        const PyRef hint = PyRef::Steal(r->ops->GetTypeHintBytes(r));
        if (!hint) return -1;
        const int marker = IsTypeAliasHint(self, r, hint.get(), ctx);
        if (marker != 0) {
          alias = alias || marker > 0;
          return marker < 0 ? -1 : 0;
        }
        PyRef read;
        const int qualifier = ReadQualifierHint(self, r, hint.get(), ctx, read);
        if (qualifier < 0) return -1;
        if (qualifier > 0 && read.get() == Py_None) return 0;
        return self->ops()->_AddResolvedsForTypeHint(self, resolved.get(), qualifier > 0 ? read.get() : single, ctx);
      }) < 0) {
    return nullptr;
  }
  if (PySet_GET_SIZE(resolved.get()) > 0) return resolved.release();
  PyRef class_or_def;
  const int walked = WalkLookupResults(self, results.get(), s.filter_for_resolve_info_bytes.get(), ctx,
                                       [&](PyObject* single) -> int {
    nf::SingleResolvedInfoObject* const r = Single(single);
    const signed char kind = r->kind;
    PyObject* const out = resolved.get();
    if (alias) {
      const int read = AddAliasValue(self, out, r, ctx);
      // A 0 means that the record is not a value that can be read as hint text, such as a class or
      // an import; it is then handled like that of any other name.
      if (read != 0) return read < 0 ? -1 : 0;
    }
    if (kind == *nf::kClassKind || nf::IsDefKind(kind)) {
      // Classes and functions are collected instead of added at once, because redundant
      // definitions can be dropped only when all of them are known.
      if (!class_or_def && !(class_or_def = PyRef::Steal(PySet_New(nullptr)))) return -1;
      return PySet_Add(class_or_def.get(), single);
    }
    if (kind == *nf::kImportKind || kind == *nf::kFromImportKind) {
      const PyRef dotted = PyRef::Steal(r->ops->GetImportName(r));
      const PyRef found = dotted ? PyRef::Steal(self->ops()->ResolveInImportNamespace(
                                       self, Obj(r->loc), dotted.get(), kind == *nf::kFromImportKind, ctx))
                                 : PyRef();
      return found ? AddAll(out, found.get()) : -1;
    }
    if (kind == *nf::kSelfKind) {
      const PyRef parts = PyRef::Steal(nf::SplitScopeNames(Obj(r->scope_name)));
      const Py_ssize_t count = parts ? PyObject_Size(parts.get()) : -1;
      if (count < 0) return -1;
      // The scope must be a function inside something: 'C.f' has two names, and its parent 'C' is
      // the class whose instance is meant. A function at module level has one name, and its first
      // parameter says nothing about a class.
      if (count < 2) return 0;
      const PyRef cls = PyRef::Steal(nf::ParentScopeName(Obj(r->scope_name)));
      if (!cls) return -1;
      if (!Py_OptimizeFlag) {
        const int inst = nf::IsInstanceScope(cls.get());
        if (inst != 0) {
          if (inst > 0) PyErr_SetNone(PyExc_AssertionError);
          return -1;
        }
      }
      // The parameter means an instance of the class that encloses the method, described by a
      // record made for that class.
      const PyRef made = PyRef::Steal(nf::CreateSingleResolvedForInstance(Obj(r->loc), cls.get()));
      return made ? PySet_Add(out, made.get()) : -1;
    }
    if (kind == *nf::kBuiltinClassKind) {
      // The record becomes a typed-literal record by exchanging its two-byte prefix while the text
      // behind it stays. The result has no location and an empty scope.
      const PyRef body = PyRef::Steal(
          PyBytes_FromStringAndSize(PyBytes_AS_STRING(r->ibytes) + 2, PyBytes_GET_SIZE(r->ibytes) - 2));
      PyRef bytes = body ? PyRef::Steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(*nf::kTypedLiteralPrefix), 2))
                         : PyRef();
      if (!bytes) return -1;
      PyObject* joined = bytes.release();
      // PyBytes_Concat consumes the reference it is given and leaves null in its place on failure.
      // The bytes are therefore released from their owner before the call and taken back after it.
      PyBytes_Concat(&joined, body.get());
      bytes = PyRef::Steal(joined);
      const PyRef made = bytes ? PyRef::Steal(reinterpret_cast<PyObject*>(
                                     nf::SingleResolvedInfo(bytes.get(), Py_None, s.empty_bytes.get(), Py_None)))
                               : PyRef();
      return made ? PySet_Add(out, made.get()) : -1;
    }
    if (kind == *nf::kTypedLiteralKind) {
      const PyRef unpacked = PyRef::Steal(nf::UnpackLiteralInfo(r->ibytes));
      if (!unpacked) return -1;
      PyObject *type_text, *literal;
      // The "O" format lends out references, so both texts stay valid only as long as `unpacked`
      // lives.
      if (!PyArg_ParseTuple(unpacked.get(), "OO", &type_text, &literal)) return -1;
      // The builders write the class with its index ("None|0|"): compared
      // without it, or a None literal would never be recognised.
      const PyRef type_str = PyRef::Steal(tk::AsStr(type_text, 0, tk::kToEnd));
      const PyRef split = type_str && type_str.get() != Py_None
                              ? PyRef::Steal(nf::SplitScopeNameFromSuffixes(type_str.get()))
                              : PyRef::Borrow(Py_None);
      if (!split) return -1;
      if (split.get() != Py_None) {
        const PyRef bare = PyRef::Steal(PySequence_GetItem(split.get(), 0));
        if (!bare) return -1;
        // A name set to None contributes no meaning from that record, so 'x = None' beside 'x =
        // Foo()' leaves x with the meanings of Foo().
        if (Equals(bare.get(), "None")) return 0;
      }
      nf::LocationCacheObject* const cache = Cache(self, "GetBuiltinLoc");
      const PyRef builtins = cache ? PyRef::Steal(nf::GetBuiltinLoc(cache)) : PyRef();
      if (!builtins) return -1;
      if (builtins.get() == Py_None) return 0;
      // The literal itself is recorded as a meaning, placed in the builtins module, before the
      // instance of its class is added. The original location and scope are still passed on, since
      // names inside a display must be read where it was written.
      const PyRef placed = PyRef::Steal(reinterpret_cast<PyObject*>(
          nf::SingleResolvedInfo(r->ibytes, builtins.get(), *nf::kModuleScopeName, Py_None)));
      if (!placed || PySet_Add(out, placed.get()) < 0) return -1;
      return self->ops()->_AddResolvedsForLiteral(self, out, type_text, literal, Obj(r->loc), Obj(r->scope_name), ctx);
    }
    if (kind == *nf::kModuleKind) return PySet_Add(out, single);
    if (kind == *nf::kArgKind) {
      // The record's full text, prefix included, becomes the name of a new term. _ResolveImpl
      // recognises the parameter prefix and keeps that text as a single part.
      const PyRef text = PyRef::Steal(tk::AsStr(r->ibytes, 0, tk::kToEnd));
      const PyRef arg_term = text ? PyRef::Steal(PyObject_CallFunctionObjArgs(
                                        reinterpret_cast<PyObject*>(nf::FullyScopedNameClass), Obj(r->loc),
                                        Obj(r->scope_name), text.get(), nullptr))
                                  : PyRef();
      const PyRef found = arg_term ? PyRef::Steal(CallResolve(self, arg_term.get(), ctx)) : PyRef();
      return found ? AddAll(out, found.get()) : -1;
    }
    if (kind == *nf::kInstanceKind) {
      if (PyBytes_GET_SIZE(r->ibytes) != 2) {
        // No scanner writes an instance record with a body: passed over.
        if (!warned_instance_body) {
          warned_instance_body = true;
          const PyRef line = PyRef::Steal(PyUnicode_FromFormat("Instance record with a body passed over: %R", single));
          if (!line || PrintLine(line.get()) < 0) return -1;
        }
        return 0;
      }
      // The record says that its scope is an instance, so the scope is taken apart: the last name
      // is the class, whose instance name is then resolved in the parent scope.
      const PyRef pair = PyRef::Steal(nf::ParentAndLeafScopeNames(Obj(r->scope_name)));
      if (!pair) return -1;
      PyObject *parent, *leaf;
      if (!PyArg_ParseTuple(pair.get(), "OO", &parent, &leaf)) return -1;
      const PyRef inst = PyRef::Steal(nf::GetInstanceNameForClass(leaf));
      const PyRef inst_term = inst ? PyRef::Steal(PyObject_CallFunctionObjArgs(
                                         reinterpret_cast<PyObject*>(nf::FullyScopedNameClass), Obj(r->loc), parent,
                                         inst.get(), nullptr))
                                   : PyRef();
      const PyRef found = inst_term ? PyRef::Steal(self->ops()->_ResolveInstanceName(self, inst_term.get(), ctx))
                                    : PyRef();
      return found ? AddAll(out, found.get()) : -1;
    }
    if (kind == *nf::kPlainEquivKind) return self->ops()->_AddResolvedsForPlainEquiv(self, out, single, as_attrib, ctx);
    if (kind == *nf::kExpressionEquivKind) return self->ops()->_AddResolvedsForExpressionEquiv(self, out, single, ctx);
    // Kinds not named above add nothing and don't stop the walk, so one unfamiliar record doesn't
    // cost the name its other meanings.
    return 0;
  });
  if (walked < 0) return nullptr;
  if (class_or_def) {
    // A single definition can't be redundant, so the typing support is asked from two on.
    if (PySet_GET_SIZE(class_or_def.get()) >= 2) {
      PyObject* const support = Obj(self->_fTypingGenericSupport);
      if (PyObject_TypeCheck(support, vorn::AsType(s.typing_support_class))) {
        auto* const typing = vorn::As<api::TypingGenericSupportObject>(support);
        if (typing->ops()->RemoveRedundantSingles(typing, class_or_def.get()) < 0) return nullptr;
      }
    }
    const PyRef iter = PyRef::Steal(PyObject_GetIter(class_or_def.get()));
    if (!iter) return nullptr;
    while (const PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
      nf::SingleResolvedInfoObject* const r = Single(single.get());
      const int added = r->kind == *nf::kClassKind
                            ? self->ops()->_AddResolvedsForClassInfoBytes(self, resolved.get(), single.get(), ctx)
                            : self->ops()->_AddResolvedsForDefInfoBytes(self, resolved.get(), single.get(), as_attrib,
                                                                       Obj(t->scope_name), ctx);
      if (added < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
  }
  return resolved.release();
}

int AddResolvedsForPlainEquiv(EngineObject* self, PyObject* resolved, PyObject* single, int as_attrib,
                              PyObject* ctx) {
  if (!IsSingle(single)) return 0;
  // For 'x = property(get_x)' an attribute read means what the getter returns. Any answer but 0
  // ends here, so the property object's own text is not resolved as well; a 0 falls through to the
  // plain reading.
  if (as_attrib) {
    const int property = self->ops()->_AddResolvedsForProperty(self, resolved, single, ctx);
    if (property != 0) return property < 0 ? -1 : 0;
  }
  nf::SingleResolvedInfoObject* const r = Single(single);
  const PyRef bytes = PyRef::Steal(r->ops->GetPlainEquivBytes(r));
  if (!bytes) return -1;
  const Py_ssize_t size = PyObject_Size(bytes.get());
  // A record with no text adds no meaning. Going on would resolve an empty name, which at module
  // level stands for the module.
  if (size <= 0) return size < 0 ? -1 : 0;
  const PyRef term = PyRef::Steal(nf::FullyScopedName(Obj(r->loc), Obj(r->scope_name), bytes.get()));
  if (!term) return -1;
  const int instance = nf::IsInstanceScope(Obj(Term(term.get())->name));
  if (instance < 0) return -1;
  // Instance names have a resolver of their own; other text takes the usual way with cache and
  // recursion check. Both give a new set whose content is added to the caller's.
  const PyRef found = PyRef::Steal(instance ? self->ops()->_ResolveInstanceName(self, term.get(), ctx)
                                            : CallResolve(self, term.get(), ctx));
  return found ? AddAll(resolved, found.get()) : -1;
}

int AddResolvedsForDefInfoBytes(EngineObject* self, PyObject* resolved, PyObject* single, int as_attrib,
                                PyObject* scope_name, PyObject* ctx) {
  // Reached by its plain name, a function is itself, even if decorated as a property. The rest of
  // this function applies to attribute reads alone.
  if (!as_attrib) return PySet_Add(resolved, single);
  const int property = self->ops()->_AddResolvedsForProperty(self, resolved, single, ctx);
  if (property != 0) return property < 0 ? -1 : 0;
  nf::SingleResolvedInfoObject* const r = Single(single);
  PyRef meaning = PyRef::Borrow(single);
  if (r->kind == *nf::kUnboundMethodKind) {
    // Each test runs only if the one before it didn't fail, and a failure travels on as -1, so the
    // single check of `top` covers all three.
    const int own_instance = nf::IsInstanceScope(Obj(r->scope_name));
    const int term_instance = own_instance < 0 ? -1 : nf::IsInstanceScope(Obj(scope_name));
    const int top = term_instance < 0 ? -1 : nf::IsTopLevelModuleScope(Obj(r->scope_name));
    if (top < 0) return -1;
    // The method counts as bound if its own scope is an instance, or if it was asked for on an
    // instance and isn't a module-level function. A function found in a module isn't turned into a
    // method by the first of these, and the second excludes it by name.
    if (own_instance || (term_instance && !top)) {
      // The bound form is the same record with the method prefix in place of the first two bytes.
      // Location, scope and condition are kept, so it still points at the same definition.
      std::string bytes(PyBytes_AS_STRING(*nf::kMethodPrefix), 2);
      bytes.append(PyBytes_AS_STRING(r->ibytes) + 2, PyBytes_GET_SIZE(r->ibytes) - 2);
      const PyRef ibytes = PyRef::Steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
      meaning = ibytes ? PyRef::Steal(reinterpret_cast<PyObject*>(
                             nf::SingleResolvedInfo(ibytes.get(), Obj(r->loc), Obj(r->scope_name), Obj(r->conditional))))
                       : PyRef();
      if (!meaning) return -1;
    }
  }
  return PySet_Add(resolved, meaning.get());
}

int AddResolvedsForClassInfoBytes(EngineObject*, PyObject* resolved, PyObject* single, PyObject*) {
  return PySet_Add(resolved, single);
}

// The pseudo class of the special form the context's whole expression
// names (without a leading "."), when it names one as read in loc: 1 when
// added, 0 when the expression names no special form, -1 on error.
static int AddSpecialFormClass(api::TypingGenericSupportObject* typing, PyObject* resolved, PyObject* loc,
                               PyObject* ctx) {
  // The name comes from the context because the hint record says no more than that some special
  // form is declared. '.Literal' is read as 'Literal', so attribute reads and plain names find the
  // same class.
  ctx = Obj(ctx);
  PyObject* const whole = IsContext(ctx) ? Obj(AsContext(ctx)->fWholeExpr) : Py_None;
  if (!PyObject_TypeCheck(whole, nf::FullyScopedNameClass)) return 0;
  PyObject* const name = Obj(Term(whole)->name);
  if (!PyUnicode_Check(name)) return 0;
  const bool dotted = PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '.';
  const PyRef bare = dotted ? PyRef::Steal(PyUnicode_Substring(name, 1, PyUnicode_GET_LENGTH(name)))
                            : PyRef::Borrow(name);
  if (!bare) return -1;
  const int special = typing->ops()->IsSpecialFormName(typing, loc, bare.get());
  if (special <= 0) return special;
  const PyRef cls = PyRef::Steal(typing->ops()->GetSingleForSpecialFormName(typing, bare.get(), loc));
  return cls && PySet_Add(resolved, cls.get()) == 0 ? 1 : -1;
}

// Whether a hint record is a "_SpecialForm" declaration of the
// typing_extensions stub ("Literal: _SpecialForm"). That module hands out
// typing's own forms, so such a name means what typing's does. 1, 0 or -1.
static int IsExtensionsSpecialFormHint(EngineObject* self, nf::SingleResolvedInfoObject* r) {
  if (r->kind != *nf::kTypeHintKind || !PyBytes_Check(r->ibytes) || Obj(r->loc) == Py_None) return 0;
  const std::string_view bytes(PyBytes_AS_STRING(r->ibytes), PyBytes_GET_SIZE(r->ibytes));
  constexpr std::string_view kForm = "_SpecialForm";
  // The record must be exactly the two-byte prefix and the 12 bytes of the name, 14 in all, so
  // longer hints that merely contain the word are refused. The bytes are compared before the
  // module is asked for, as that costs a call into Python.
  if (bytes.size() != 2 + kForm.size() || bytes.compare(2, kForm.size(), kForm) != 0) return 0;
  const PyRef module = vorn::Interned("typing_extensions");
  return module ? self->ops()->IsStdlibModule(self, Obj(r->loc), module.get()) : -1;
}

// The typing_extensions stub's special form named by the context's whole
// expression, as typing's pseudo class: 1 when added, 0 when the name is
// no form typing knows (the record then keeps its plain meaning), -1.
static int AddExtensionsSpecialFormClass(EngineObject* self, api::TypingGenericSupportObject* typing,
                                         PyObject* resolved, nf::SingleResolvedInfoObject* r, PyObject* ctx) {
  const int form = IsExtensionsSpecialFormHint(self, r);
  if (form <= 0) return form;
  nf::LocationCacheObject* const cache = Cache(self, "GetTypingLoc");
  const PyRef typing_loc = cache ? PyRef::Steal(cache->ops()->GetTypingLoc(cache)) : PyRef();
  if (!typing_loc) return -1;
  if (typing_loc.get() == Py_None) return 0;
  // The location of typing is passed, not the record's, because the form is to be recognised and
  // described as typing's own.
  return AddSpecialFormClass(typing, resolved, typing_loc.get(), ctx);
}

int AddResolvedsForTypeHint(EngineObject* self, PyObject* resolved, PyObject* single, PyObject* ctx) {
  if (!IsSingle(single)) {
    PyErr_SetString(PyExc_TypeError, "single must be a CSingleResolvedInfo");
    return -1;
  }
  nf::SingleResolvedInfoObject* const r = Single(single);
  if (!Py_OptimizeFlag && r->kind != *nf::kTypeHintKind && r->kind != *nf::kInferredTypeHintKind) {
    PyErr_SetNone(PyExc_AssertionError);
    return -1;
  }
  PyObject* const support = Obj(self->_fTypingGenericSupport);
  auto* const typing = PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))
                           ? vorn::As<api::TypingGenericSupportObject>(support)
                           : nullptr;
  if (typing) {
    // The stub declares a special form as a "_SpecialForm" name: it stands
    // for the pseudo class of that name, never for the hint itself.
    const int form_hint = typing->ops()->IsSpecialFormHintSingle(typing, single);
    if (form_hint < 0) return -1;
    // A 0 from the helper also ends here with nothing added: a special-form declaration whose name
    // isn't known must not leave '_SpecialForm' behind as the type.
    if (form_hint) return AddSpecialFormClass(typing, resolved, Obj(r->loc), ctx) < 0 ? -1 : 0;
    const int extension = AddExtensionsSpecialFormClass(self, typing, resolved, r, ctx);
    if (extension != 0) return extension < 0 ? -1 : 0;
  }
  // From here on the hint itself is a meaning, and what follows can add to it but doesn't take it
  // away.
  if (PySet_Add(resolved, single) < 0) return -1;
  const std::string_view text(PyBytes_AS_STRING(r->ibytes), PyBytes_GET_SIZE(r->ibytes));
  // The text starts at offset 2, behind the prefix. For a hint 'type(x)' the instances that x
  // means are added beside the hint, so what is known of x isn't lost.
  if (text.size() > 2 && text.compare(2, 5, "type(") == 0 && text.back() == ')') {
    const PyRef hint = PyRef::Steal(r->ops->GetTypeHintBytes(r));
    const PyRef parts = hint ? PyRef::Steal(nf::SplitTrailers(hint.get())) : PyRef();
    const Py_ssize_t count = parts ? PyObject_Size(parts.get()) : -1;
    if (count < 0) return -1;
    // Exactly two pieces, 'type' and '(x)', are accepted. 'type(x).y(z)' also starts and ends in
    // the right way but has more pieces, and keeps just its hint.
    if (count == 2) {
      const PyRef second = PyRef::Steal(PySequence_GetItem(parts.get(), 1));
      const Py_ssize_t n = second ? PyObject_Size(second.get()) : -1;
      const PyRef inner = n >= 2 ? PyRef::Steal(PySequence_GetSlice(second.get(), 1, n - 1)) : PyRef();
      // `inner` is empty for two reasons: the piece was too short to hold a pair of parentheses,
      // which is no error, or a call failed. The length tells which.
      if (!inner) {
        if (n >= 0 && n < 2) return 0;
        return -1;
      }
      const PyRef term = PyRef::Steal(nf::FullyScopedName(Obj(r->loc), Obj(r->scope_name), inner.get()));
      const PyRef found = term ? PyRef::Steal(CallResolve(self, term.get(), ctx)) : PyRef();
      const PyRef iter = found ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
      if (!iter) return -1;
      while (const PyRef meaning = PyRef::Steal(PyIter_Next(iter.get()))) {
        if (IsSingle(meaning.get()) && Single(meaning.get())->kind == *nf::kInstanceKind &&
            PySet_Add(resolved, meaning.get()) < 0) {
          return -1;
        }
      }
      if (PyErr_Occurred()) return -1;
    }
  }
  if (!typing) return 0;
  // A hint that stands for AnyStr also means the AnyStr type variable.
  const int any_str = typing->ops()->IsSingleAnyStr(typing, single, 1, ctx);
  if (any_str <= 0) return any_str;
  auto* const cache = vorn::As<nf::LocationCacheObject>(Obj(self->_fLocCache));
  if (Obj(self->_fLocCache) == Py_None) return 0;
  // The type variable is filled in by this fetch, so the field must be read after it. If the fetch
  // finds nothing, the hint stands alone and the call still succeeds.
  const int fetched = cache->ops()->FetchSingleResolveds(cache);
  if (fetched == nf::kTruthFailed) return -1;
  PyObject* const variable = Obj(cache->fAnyStrSingleResolved);
  return fetched && variable != Py_None ? PySet_Add(resolved, variable) : 0;
}

int IsSingleResolvedProperty(EngineObject* self, PyObject* single, PyObject* ctx) {
  if (!IsSingle(single)) return 0;
  OwnContext context;
  // The check resolves names and so needs a context; Take supplies one in `context`, and the calls
  // below use that and not the argument.
  if (!context.Take(self, ctx)) return -1;
  nf::SingleResolvedInfoObject* const r = Single(single);
  const PyRef property = vorn::Interned("property");
  if (!property) return -1;
  if (nf::IsDefKind(r->kind)) {
    const PyRef info = PyRef::Steal(reinterpret_cast<PyObject*>(nf::UnpackDefInfoStr(r->ibytes, Py_False, Py_False,
                                                                                       Py_False)));
    const PyRef decorators = info ? PyRef::Steal(PyObject_GetAttrString(info.get(), "decorators")) : PyRef();
    const PyRef defined = decorators ? PyRef::Steal(r->ops->GetDefinedScopeName(r)) : PyRef();
    // Decorators are evaluated in the scope around the function, not inside it, so their names are
    // resolved in the parent of the defined scope.
    const PyRef cls_scope = defined ? PyRef::Steal(nf::ParentScopeName(defined.get())) : PyRef();
    const PyRef iter = cls_scope ? PyRef::Steal(PyObject_GetIter(decorators.get())) : PyRef();
    if (!iter) return -1;
    while (const PyRef decorator = PyRef::Steal(PyIter_Next(iter.get()))) {
      const PyRef text = PyRef::Steal(tk::AsStr(decorator.get(), 0, tk::kToEnd));
      if (!text) return -1;
      if (Equals(text.get(), "property") || Equals(text.get(), "property.getter")) {
        const int builtin = self->ops()->_IsNameBuiltin(self, property.get(), Obj(r->loc), cls_scope.get(),
                                                        context.ctx.get());
        // An error or a yes is final. A no means that the program has given the name 'property'
        // another meaning here, and the remaining decorators are still tried.
        if (builtin != 0) return builtin;
        continue;
      }
      const std::string t = PyUnicode_Check(text.get()) ? PyUnicode_AsUTF8(text.get()) : "";
      const std::string dca = "DynamicClassAttribute", getter = "DynamicClassAttribute.getter";
      const bool ends_getter = t.size() >= getter.size() && t.compare(t.size() - getter.size(), getter.size(), getter) == 0;
      const bool ends_plain = t.size() >= dca.size() && t.compare(t.size() - dca.size(), dca.size(), dca) == 0;
      if (!ends_getter && !ends_plain) continue;
      // The suffix '.getter' has 7 characters, so 'types.DynamicClassAttribute.getter' is cut to
      // 'types.DynamicClassAttribute', the name of the class to resolve.
      const std::string name = ends_getter ? t.substr(0, t.size() - 7) : t;
      const PyRef name_text = PyRef::Steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
      const PyRef term = name_text ? PyRef::Steal(nf::FullyScopedName(Obj(r->loc), cls_scope.get(), name_text.get()))
                                   : PyRef();
      const PyRef found = term ? PyRef::Steal(CallResolve(self, term.get(), context.ctx.get())) : PyRef();
      const PyRef meanings = found ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
      if (!meanings) return -1;
      nf::LocationCacheObject* const cache = Cache(self, "GetImportNameForLoc");
      if (!cache) return -1;
      while (const PyRef meaning = PyRef::Steal(PyIter_Next(meanings.get()))) {
        // The ending of the text is just a hint, as any class could be called that. What counts is
        // that the name resolves to a class whose module imports as 'types'.
        if (!IsSingle(meaning.get()) || Single(meaning.get())->kind != *nf::kClassKind) continue;
        const PyRef import_name =
            PyRef::Steal(cache->ops()->GetImportNameForLoc(cache, Obj(Single(meaning.get())->loc)));
        if (!import_name) return -1;
        if (Equals(import_name.get(), "types")) return 1;
      }
      if (PyErr_Occurred()) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
  }
  if (r->kind == *nf::kPlainEquivKind || r->ops->IsPlainEquiv(r) == 1) {
    const std::string_view text(PyBytes_AS_STRING(r->ibytes), PyBytes_GET_SIZE(r->ibytes));
    // The text must open with the 9 bytes of 'property(', and the name must still mean the builtin
    // in the record's scope. _AddResolvedsForProperty cuts the arguments out by the same count.
    if (text.compare(0, 9, "property(") != 0) return 0;
    return self->ops()->_IsNameBuiltin(self, property.get(), Obj(r->loc), Obj(r->scope_name), context.ctx.get());
  }
  return 0;
}

int AddResolvedsForProperty(EngineObject* self, PyObject* resolved, PyObject* single, PyObject* ctx) {
  // The answer is passed on when it is 0 or -1, so callers know whether to treat the record in the
  // ordinary way. A 1 means handled, even if no meaning was added.
  const int property = self->ops()->IsSingleResolvedProperty(self, single, ctx);
  if (property <= 0) return property;
  nf::SingleResolvedInfoObject* const r = Single(single);
  if (nf::IsDefKind(r->kind)) {
    // The type of a property is what its function returns, found by resolving 'return' in the
    // function's own scope.
    const PyRef defined = PyRef::Steal(r->ops->GetDefinedScopeName(r));
    const PyRef ret = defined ? vorn::Interned("return") : PyRef();
    if (!ret || AddResolvedOf(self, resolved, Obj(r->loc), defined.get(), ret.get(), ctx) < 0) return -1;
  }
  if (r->kind == *nf::kPlainEquivKind || r->ops->IsPlainEquiv(r) == 1) {
    const Py_ssize_t n = PyBytes_GET_SIZE(r->ibytes);
    if (n < 10) return 1;
    // Nine bytes go from the front and the closing parenthesis from the end. 'property(get_x)' has
    // 15 bytes, so 15 - 10 = 5 bytes from offset 9 give 'get_x'. The test for 10 bytes above keeps
    // this length from being negative.
    const PyRef inner = PyRef::Steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(r->ibytes) + 9, n - 10));
    const PyRef args = inner ? PyRef::Steal(ParseArgs(inner.get(), 0)) : PyRef();
    if (!args) return -1;
    // 'property()' has no getter, so its value is unknown; it still counts as handled, and the
    // text isn't resolved as a plain value.
    if (PyList_GET_SIZE(args.get()) == 0) return 1;
    const PyRef getter_text = PyRef::Steal(PyObject_GetAttrString(PyList_GET_ITEM(args.get(), 0), "value"));
    if (!getter_text) return -1;
    if (getter_text.get() == Py_None) return 1;
    const PyRef term = PyRef::Steal(nf::FullyScopedName(Obj(r->loc), Obj(r->scope_name), getter_text.get()));
    const PyRef getters = term ? PyRef::Steal(CallResolve(self, term.get(), ctx)) : PyRef();
    const PyRef iter = getters ? PyRef::Steal(PyObject_GetIter(getters.get())) : PyRef();
    const PyRef ret = iter ? vorn::Interned("return") : PyRef();
    if (!ret) return -1;
    while (const PyRef getter = PyRef::Steal(PyIter_Next(iter.get()))) {
      // The getter can resolve to several things. Only functions have a 'return' to ask for, and
      // the results of all of them are added.
      if (!IsSingle(getter.get()) || !nf::IsDefKind(Single(getter.get())->kind)) continue;
      nf::SingleResolvedInfoObject* const g = Single(getter.get());
      const PyRef defined = PyRef::Steal(g->ops->GetDefinedScopeName(g));
      if (!defined || AddResolvedOf(self, resolved, Obj(g->loc), defined.get(), ret.get(), ctx) < 0) return -1;
    }
    if (PyErr_Occurred()) return -1;
  }
  return 1;
}

int AddResolvedsForLiteral(EngineObject* self, PyObject* resolved, PyObject* cls_name, PyObject* literal,
                           PyObject* loc, PyObject* scope, PyObject* ctx) {
  PyRef cls = PyRef::Steal(tk::AsStr(Obj(cls_name), 0, tk::kToEnd));
  const PyRef text = cls ? PyRef::Steal(tk::AsStr(Obj(literal), 0, tk::kToEnd)) : PyRef();
  if (!text) return -1;
  nf::LocationCacheObject* const cache = Cache(self, "GetBuiltinLoc");
  const PyRef builtins = cache ? PyRef::Steal(nf::GetBuiltinLoc(cache)) : PyRef();
  if (!builtins) return -1;
  if (builtins.get() == Py_None) return 0;
  // Two kinds of callers meet here: literal records bring the name of their class, while
  // _ResolveInitialPart may pass None and have it read from the text.
  if (cls.get() == Py_None) {
    if (text.get() == Py_None || PyUnicode_GET_LENGTH(text.get()) == 0) return 0;
    const int type = qp::GetTokenType(text.get(), 0, 0);
    if (type < 0) return -1;
    const char* name = nullptr;
    const std::string t = PyUnicode_AsUTF8(text.get());
    if (type == 2) {
      const PyRef is_float = PyRef::Steal(PyObject_CallMethod(PyDict_GetItemString(gState->module_dict.get(),
                                                                                   "namefacts"),
                                                              "IsFloat", "O", text.get()));
      const int f = is_float ? PyObject_IsTrue(is_float.get()) : -1;
      if (f < 0) return -1;
      name = f ? "float" : "int";
    } else if (type == 3) {
      // Python 3 (or no configured version): a bytes literal is of class
      // "bytes", every other string literal "str"; Python 2: a u-prefixed
      // literal "unicode", every other "str".
      std::size_t i = 0;
      bool is_bytes = false, is_unicode = false;
      // Collects the letters in front of the quote: in rb'x' the loop reads 'r' and 'b', stops at
      // the quote and has noted bytes.
      while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) {
        if (t[i] == 'b' || t[i] == 'B') is_bytes = true;
        if (t[i] == 'u' || t[i] == 'U') is_unicode = true;
        ++i;
      }
      const int major = cache->ops()->GetPythonMajorVersion(cache);
      if (major < 0 && PyErr_Occurred()) return -1;
      if (major == 1 || major == 2) {
        name = is_unicode ? "unicode" : "str";
      } else {
        name = is_bytes ? "bytes" : "str";
      }
    } else if (type == 7) {
      name = "tuple";
    } else if (type == 9) {
      name = "list";
    } else if (type == 26) {
      // A display that isn't closed at the end of the text is left without a class, and the
      // literal adds nothing.
      if (t.empty() || t.back() != '}') return 0;
      const std::string inner = t.substr(1, t.size() - 2);
      // Empty braces, with or without white space inside, are a dict in Python, so this is settled
      // before the search for a colon, which would call them a set.
      if (inner.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
        name = "dict";
      } else {
        const PyRef colon = vorn::Interned(":");
        const Py_ssize_t at = colon ? nf::NonNestedFind(text.get(), colon.get(), 1, nf::kFindToEnd, 0) : nf::kIndexFailed;
        if (at == nf::kIndexFailed) return -1;
        // Only a colon outside nested brackets makes a dict: '{1, 2}' has none and is a set, as is
        // '{x[1:2]}', whose colon is inside a subscript.
        name = at < 0 ? "set" : "dict";
      }
    } else {
      return 0;
    }
    cls = PyRef::Steal(PyUnicode_FromString(name));
    if (!cls) return -1;
  }
  const PyRef cls_bytes = PyRef::Steal(PyUnicode_AsUTF8String(cls.get()));
  PyObject* inst = cls_bytes ? PyBytes_FromStringAndSize(PyBytes_AS_STRING(*nf::kInstancePrefix), 2) : nullptr;
  if (!inst) return -1;
  // The instance name is the two-byte instance prefix followed by the class name. Resolving it in
  // the builtins module finds the class there, whatever the program itself calls by that name.
  PyBytes_Concat(&inst, cls_bytes.get());
  const PyRef inst_name = PyRef::Steal(inst);
  const PyRef term = inst_name ? PyRef::Steal(nf::FullyScopedName(builtins.get(), *nf::kModuleScopeName,
                                                                  inst_name.get()))
                               : PyRef();
  const PyRef found = term ? PyRef::Steal(self->ops()->_ResolveInstanceName(self, term.get(), ctx)) : PyRef();
  if (!found || AddAll(resolved, found.get()) < 0) return -1;
  // Typed-literal records name their class with its index: only those of a
  // tuple or dict display carry the element types as a hint.
  if (text.get() == Py_None || !(Equals(cls.get(), "dict|0|") || Equals(cls.get(), "tuple|0|"))) return 0;
  const PyRef hint = PyRef::Steal(self->ops()->_TypeHintInfoForLiteral(self, text.get(), loc, scope, ctx));
  if (!hint) return -1;
  return hint.get() == Py_None ? 0 : PySet_Add(resolved, hint.get());
}

PyObject* ResolveInstanceName(EngineObject* self, PyObject* fully_scoped, PyObject* ctx) {
  if (!PyObject_TypeCheck(fully_scoped, nf::FullyScopedNameClass)) {
    PyErr_SetString(PyExc_TypeError, "fully_scoped must be a CFullyScopedName");
    return nullptr;
  }
  nf::FullyScopedNameObject* const t = Term(fully_scoped);
  PyRef resolved = PyRef::Steal(PySet_New(nullptr));
  if (!resolved) return nullptr;
  const int instance = nf::IsInstanceScope(Obj(t->name));
  // A name that isn't an instance name gives an empty set, not an error.
  // _AddResolvedsForPlainEquiv and _ResolveInitialPart test for this themselves before they call.
  if (instance <= 0) return instance < 0 ? nullptr : resolved.release();
  const PyRef cls = PyRef::Steal(nf::GetClassForInstanceName(Obj(t->name)));
  if (!cls) return nullptr;
  // None has no class to look up, so the set stays empty, in line with how a None literal is
  // treated.
  if (Equals(cls.get(), "None")) return resolved.release();
  const PyRef term = PyRef::Steal(nf::FullyScopedName(Obj(t->loc), Obj(t->scope_name), cls.get()));
  // Works by resolving the class and turning each meaning into an instance: a class becomes an
  // instance record at its own location, and a hint that stands for a class becomes the hint for
  // its instance. Other meanings are dropped.
  const PyRef found = term ? PyRef::Steal(CallResolve(self, term.get(), ctx)) : PyRef();
  const PyRef iter = found ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
  if (!iter) return nullptr;
  while (const PyRef meaning = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsSingle(meaning.get())) continue;
    nf::SingleResolvedInfoObject* const m = Single(meaning.get());
    if (m->kind == *nf::kClassKind) {
      const PyRef defined = PyRef::Steal(m->ops->GetDefinedScopeName(m));
      const PyRef made = defined ? PyRef::Steal(nf::CreateSingleResolvedForInstance(Obj(m->loc), defined.get()))
                                 : PyRef();
      if (!made || PySet_Add(resolved.get(), made.get()) < 0) return nullptr;
      continue;
    }
    const int class_hint = m->ops->IsClassHint(m);
    if (class_hint < 0) return nullptr;
    if (!class_hint) continue;
    const PyRef hint = PyRef::Steal(m->ops->GetInstanceHintFromClassHint(m));
    if (!hint) return nullptr;
    if (hint.get() == Py_None) continue;
    // Popping a nested prefix may change location and scope, so the new record takes both from the
    // popped one. The prefix of the original hint is then put back in front of the text that is
    // left.
    const PyRef popped = PyRef::Steal(SingleResolvedInfo(self, hint.get(), Obj(m->loc), Obj(m->scope_name),
                                                         Obj(m->conditional), 1));
    const PyRef prefix = popped ? PyRef::Steal(m->ops->Prefix(m)) : PyRef();
    if (!prefix) return nullptr;
    nf::SingleResolvedInfoObject* const p = Single(popped.get());
    // PyBytes_Concat consumes the reference it is given, and `prefix` must keep its own, hence the
    // extra one.
    PyObject* joined = NewRef(prefix.get());
    PyBytes_Concat(&joined, p->ibytes);
    const PyRef bytes = PyRef::Steal(joined);
    const PyRef made = bytes ? PyRef::Steal(reinterpret_cast<PyObject*>(nf::SingleResolvedInfo(
                                   bytes.get(), Obj(p->loc), Obj(p->scope_name), Obj(p->conditional))))
                             : PyRef();
    if (!made || PySet_Add(resolved.get(), made.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  return resolved.release();
}

int IsStdlibModule(EngineObject* self, PyObject* loc, PyObject* name) {
  const PyRef full = PyRef::Steal(PyObject_CallMethod(Obj(self->_fAnalysisFactory), "_GetFullModuleName", "O", loc));
  if (!full) return -1;
  // A single name is compared for equality. It can't go through the containment test below,
  // because for two strings that looks for a substring, and 'typing' is contained in
  // 'typing_extensions'. A tuple of names is what that test is for.
  if (PyUnicode_Check(name) || PyBytes_Check(name)) return PyObject_RichCompareBool(full.get(), name, Py_EQ);
  return PySequence_Contains(name, full.get());
}

int IsNameBuiltin(EngineObject* self, PyObject* builtin_name, PyObject* loc, PyObject* scope_name, PyObject* ctx) {
  const PyRef term = PyRef::Steal(nf::FullyScopedName(loc, scope_name, builtin_name));
  const PyRef found = term ? PyRef::Steal(CallResolve(self, term.get(), Obj(ctx))) : PyRef();
  if (!found) return -1;
  const Py_ssize_t size = PyObject_Size(found.get());
  // A name without meanings is not a builtin. This has to be said before the loop, which would
  // answer 1 for an empty set.
  if (size <= 0) return size < 0 ? -1 : 0;
  nf::LocationCacheObject* const cache = Cache(self, "IsBuiltinLoc");
  const PyRef iter = cache ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
  if (!iter) return -1;
  while (const PyRef meaning = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef loc_of = PyRef::Steal(PyObject_GetAttrString(meaning.get(), "loc"));
    const int builtin = loc_of ? cache->ops()->IsBuiltinLoc(cache, loc_of.get()) : -1;
    // One meaning from outside the builtins module settles the answer as 0, since a name that may
    // be redefined can't be relied on as the builtin.
    if (builtin <= 0) return builtin;
  }
  return PyErr_Occurred() ? -1 : 1;
}

PyObject* ReduceResolved(EngineObject* self, PyObject* resolved, int keep_any, int keep_hints, PyObject* ctx) {
  OwnContext context;
  if (!context.Take(self, ctx)) return nullptr;
  // The two flags are passed on in the opposite order to this function's parameters: keep_hints
  // comes first here.
  return ReduceWithNewReducer(reinterpret_cast<PyObject*>(self), Obj(resolved), keep_hints, keep_any,
                              context.ctx.get());
}

PyObject* GetClassNameOfClassOrInstance(EngineObject*, PyObject* single) {
  // Anything but a class or instance record is answered with None and no exception, so callers can
  // pass each meaning of a set without sorting them first.
  if (!IsSingle(single)) return NewNone();
  nf::SingleResolvedInfoObject* const r = Single(single);
  if (r->kind == *nf::kClassKind) {
    const PyRef defined = PyRef::Steal(r->ops->GetDefinedScopeName(r));
    return defined ? nf::JoinTwoScopeNames(Obj(r->scope_name), defined.get()) : nullptr;
  }
  if (r->kind == *nf::kInstanceKind) return r->ops->GetClassNameOfInstance(r);
  return NewNone();
}

}  // namespace zorezive::typesolver
