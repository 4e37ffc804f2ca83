// Name lookup: where a name is defined by Python's rules as seen from a file
// and scope. LookupName splits a dotted text at its last top-level "." (the
// expression part is resolved and each meaning's scope searched for the
// attribute); a single name walks the scope iterator and asks each record
// whether it defines the name, handling a stub beside its source, "return"
// and "yield", the module itself, missing star sources and the typing stub's
// dummy variables.
//
// Answers are the same in every process: instance records joined with their
// class-level hints are listed in byte order, and the partial entries of a
// walk that found nothing are listed once. The empty name outside a module's
// top level is not found.
#include <algorithm>
#include <string>
#include <vector>

#include "common/args.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace qp = _quickpath_api;
namespace tk = textkit_api;

nf::FullyScopedNameObject* Term(PyObject* obj) { return vorn::As<nf::FullyScopedNameObject>(obj); }
// Callers here first check the object against nr::NestRecordClass; KeyOf depends on the same
// check.
nr::NestRecordObject* Record(PyObject* obj) { return vorn::As<nr::NestRecordObject>(obj); }
nr::NestRecordKeyObject* KeyOf(PyObject* record) {
  return vorn::As<nr::NestRecordKeyObject>(Record(record)->key);
}

// The engine's location cache, or nullptr with AttributeError.
nf::LocationCacheObject* Cache(EngineObject* self, const char* what) {
  // The text in what names the attribute the caller is about to use, so the message reads like
  // Python's own for a call on None.
  PyObject* const cache = Obj(self->_fLocCache);
  if (cache != Py_None) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", what);
  return nullptr;
}

// Answers have the form of a list of triples: definition, record key, info bytes. A failed lookup
// gives one triple with None for the first two, or an empty list for callers that accept only real
// definitions.
PyObject* NotFound(int non_none_only) {
  if (non_none_only) return PyList_New(0);
  return Py_BuildValue("[(OOy)]", Py_None, Py_None, "");
}

// Guards each reading of a term's fields; the error names the attribute that is read first.
// Python's None is rejected along with other types.
bool TermCheck(PyObject* term) {
  if (term != Py_None && PyObject_TypeCheck(term, nf::FullyScopedNameClass)) return true;
  PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute 'name'", Py_TYPE(term)->tp_name);
  return false;
}

// The name of a term as text.
PyObject* NameOf(PyObject* term) { return Obj(Term(term)->name); }

// The prefix must be ASCII, since each char is widened to a single code point. Text that is
// shorter than the prefix, or not a str, does not match and raises nothing.
bool StartsWith(PyObject* text, const char* prefix) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(std::char_traits<char>::length(prefix));
  if (!PyUnicode_Check(text) || PyUnicode_GET_LENGTH(text) < n) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PyUnicode_READ_CHAR(text, i) != static_cast<Py_UCS4>(prefix[i])) return false;
  }
  return true;
}

bool Equals(PyObject* text, const char* ascii) {
  return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, ascii) == 0;
}

// Follows str.isdigit, which accepts more characters than 0 to 9.
bool IsDecimal(Py_UCS4 c) { return Py_UNICODE_ISDIGIT(c); }

// 1 when the location the record says defines the name is loc.
bool Same(PyObject* a, PyObject* b) { return qp::LocationsEqual(a, b); }


}  // namespace

// Gives 1 when the text can be looked up as one name, 0 when not, -1 on error. Accepted are the
// empty name, ":a" followed by digits or by nothing, and one token of type 1 with an optional
// leading dot and an optional index between bars. So ".foo|12|" passes, while "foo.bar" does not.
int IsSingleNameToLookup(PyObject* name) {
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "Argument 'name' has incorrect type (expected str, got %.200s)",
                 Py_TYPE(name)->tp_name);
    return -1;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
  if (n == 0) return 1;
  if (StartsWith(name, ":a")) {
    for (Py_ssize_t i = 2; i < n; ++i) {
      if (!IsDecimal(PyUnicode_READ_CHAR(name, i))) return 0;
    }
    return 1;
  }
  const Py_ssize_t start = PyUnicode_READ_CHAR(name, 0) == '.' ? 1 : 0;
  // A lone "." has nothing after the dot and would make the token calls below read past the end.
  if (start >= n) return 0;
  const int type = qp::GetTokenType(name, start, 0);
  if (type < 0) return -1;
  if (type != 1) return 0;
  const Py_ssize_t end = qp::GetTokenEnd(name, start);
  // The end position carries no failure value that is tested here, so the error indicator is asked
  // instead.
  if (PyErr_Occurred()) return -1;
  if (end >= n) return 1;
  // An index needs at least three characters: a bar, one digit, a bar. For "foo||" the token ends
  // at 3 and n is 5, so 3 > 2 and the text is refused; for "foo|1|" n is 6 and 3 > 3 is false.
  if (end > n - 3) return 0;
  if (PyUnicode_READ_CHAR(name, end) != '|' || PyUnicode_READ_CHAR(name, n - 1) != '|') return 0;
  for (Py_ssize_t i = end + 1; i < n - 1; ++i) {
    if (!IsDecimal(PyUnicode_READ_CHAR(name, i))) return 0;
  }
  return 1;
}

// Prepares the cache, builtins and context, then picks one of two paths by the position of the
// last dot outside brackets. Both go through the engine's table, as does the retry in
// LookupSinglePartName that comes back here for typing's dummy variables.
PyObject* LookupName(EngineObject* self, PyObject* fully_scoped, PyObject* ctx, int non_none_only,
                     int check_for_dummy_variable, int pyi_file_only) {
  fully_scoped = Obj(fully_scoped);
  nf::LocationCacheObject* const cache = Cache(self, "GetBuiltinLoc");
  if (!cache) return nullptr;
  const PyRef builtins = PyRef::Steal(nf::GetBuiltinLoc(cache));
  if (!builtins) return nullptr;
  if (builtins.get() == Py_None) return NotFound(0);
  OwnContext context;
  if (!context.Take(self, ctx) || !TermCheck(fully_scoped)) return nullptr;
  PyObject* const name = NameOf(fully_scoped);
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "a name must be str, not %.200s", Py_TYPE(name)->tp_name);
    return nullptr;
  }
  // A leading dot marks an attribute and is no separator, so the search starts behind it: ".foo"
  // stays a single name, while "a.b.c" splits at 3.
  const Py_ssize_t from = PyUnicode_GET_LENGTH(name) > 0 && PyUnicode_READ_CHAR(name, 0) == '.' ? 1 : 0;
  const PyRef dot = vorn::Interned(".");
  if (!dot) return nullptr;
  const Py_ssize_t split = nf::NonNestedFind(name, dot.get(), from, nf::kFindToEnd, 1);
  // A failed search has its own value, distinct from the one for no dot found, which falls through
  // to the single-name path.
  if (split == nf::kIndexFailed) return nullptr;
  if (split > 0) {
    return self->ops()->_LookupMultiPartName(self, fully_scoped, split, context.ctx.get(), non_none_only,
                                             check_for_dummy_variable, pyi_file_only);
  }
  return self->ops()->_LookupSinglePartName(self, fully_scoped, context.ctx.get(), non_none_only,
                                            check_for_dummy_variable, pyi_file_only);
}

// Resolves the expression before the dot, reduces the result to its meanings, and searches the
// scope of each for the attribute. The answers are strung together in the order of the meanings.
// For "a.b.c" with last_dot_pos 3 the expression is "a.b" and the attribute ".c".
PyObject* LookupMultiPartName(EngineObject* self, PyObject* term, Py_ssize_t last_dot_pos, PyObject* ctx,
                              int non_none_only, int check_for_dummy_variable, int pyi_file_only) {
  term = Obj(term);
  if (!TermCheck(term)) return nullptr;
  nf::FullyScopedNameObject* const t = Term(term);
  PyObject* const name = NameOf(term);
  // The position must leave at least one character in front of the dot, and the dot itself must
  // lie in the text.
  if (!PyUnicode_Check(name) || last_dot_pos <= 0 || last_dot_pos >= PyUnicode_GET_LENGTH(name)) {
    PyErr_SetString(PyExc_ValueError, "last_dot_pos must fall inside the name");
    return nullptr;
  }
  const PyRef head = PyRef::Steal(PyUnicode_Substring(name, 0, last_dot_pos));
  // The dot stays on the attribute on purpose: LookupSinglePartName sees it and walks the scopes
  // as for an attribute rather than a plain name.
  const PyRef attribute = head ? PyRef::Steal(PyUnicode_Substring(name, last_dot_pos, PY_SSIZE_T_MAX)) : PyRef();
  const PyRef expr = attribute ? PyRef::Steal(nf::FullyScopedName(Obj(t->loc), Obj(t->scope_name), head.get()))
                               : PyRef();
  if (!expr) return nullptr;
  const PyRef resolved = PyRef::Steal(self->ops()->base.Resolve(&self->base, expr.get(), Obj(ctx), 1));
  if (!resolved) return nullptr;
  const Py_ssize_t count = PyObject_Size(resolved.get());
  if (count < 0) return nullptr;
  if (count == 0) return NotFound(non_none_only);
  const PyRef reduced = PyRef::Steal(self->ops()->ReduceResolved(self, resolved.get(), 1, 0, Obj(ctx)));
  if (!reduced) return nullptr;
  PyRef results = PyRef::Steal(PyList_New(0));
  const PyRef iter = results ? PyRef::Steal(PyObject_GetIter(reduced.get())) : PyRef();
  if (!iter) return nullptr;
  while (const PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    // Members of the reduced result that are not resolved infos have no scope to search and are
    // passed over.
    if (!PyObject_TypeCheck(single.get(), nf::SingleResolvedInfoClass)) continue;
    auto* const s = vorn::As<nf::SingleResolvedInfoObject>(single.get());
    PyRef scope;
    const signed char kind = s->kind;
    if (kind == *nf::kClassKind || kind == *nf::kFunctionKind) {
      // A class or function is searched in the scope it defines itself.
      scope = PyRef::Steal(s->ops->GetDefinedScopeName(s));
    } else if (kind == *nf::kInstanceKind || kind == *nf::kTypedLiteralKind) {
      PyRef cls;
      if (kind == *nf::kInstanceKind) {
        // Instances and typed literals both come down to a class name, the literal's being the
        // first item of its unpacked info. That name is then turned into the class's instance
        // scope, so instance attributes can be found and not just those of the class.
        cls = PyRef::Steal(s->ops->GetClassNameOfInstance(s));
      } else {
        const PyRef literal = PyRef::Steal(nf::UnpackLiteralInfo(s->ibytes));
        const PyRef type = literal ? PyRef::Steal(PySequence_GetItem(literal.get(), 0)) : PyRef();
        cls = type ? PyRef::Steal(tk::AsStr(type.get(), 0, tk::kToEnd)) : PyRef();
      }
      if (!cls) return nullptr;
      const int empty = cls.get() == Py_None ? 1 : !PyObject_IsTrue(cls.get());
      // Without a class name there is no scope to look in, so this meaning adds nothing while the
      // others still count.
      if (empty) continue;
      scope = PyRef::Steal(nf::GetInstanceNameForClass(cls.get()));
    } else if (kind == *nf::kModuleKind) {
      // A module's attributes are its top-level names, looked up in the module's own file through
      // s->loc.
      scope = PyRef::Borrow(*nf::kModuleScopeName);
    } else {
      continue;
    }
    if (!scope) return nullptr;
    const PyRef attr_term = PyRef::Steal(nf::FullyScopedName(Obj(s->loc), scope.get(), attribute.get()));
    const PyRef found = attr_term ? PyRef::Steal(self->ops()->_LookupSinglePartName(
                                        self, attr_term.get(), Obj(ctx), non_none_only, check_for_dummy_variable,
                                        pyi_file_only))
                                  : PyRef();
    const Py_ssize_t end = results ? PyList_GET_SIZE(results.get()) : 0;
    // Assigning to the empty slice at the end extends the list in place with all the triples found
    // for this meaning.
    if (!found || PyList_SetSlice(results.get(), end, end, found.get()) < 0) return nullptr;
  }
  // PyIter_Next gives null both at the end and on an error, so the error indicator must be asked
  // before the list is returned. If each meaning was skipped, that list is empty.
  if (PyErr_Occurred()) return nullptr;
  return results.release();
}

namespace {

// The state of one single-part walk.
struct Walk {
  // The key is that of the record that ended the walk, and compound holds the info bytes of the
  // scope looked at last. LookupSinglePartName turns the two into the second and third items of
  // the answer.
  PyRef found, key, compound = PyRef::Borrow(Py_None);
  PyRef first_secondary;  // (secondary match, key, compound) or empty
  std::vector<std::pair<PyRef, PyRef>> partial;  // (record key, compound)
  bool ran_out = false;   // the iterator was exhausted without a match
};

// The walk over the scope iterator, gathering what each scope binds to the
// name; 0 or -1.
int WalkScopes(EngineObject* self, PyObject* iter, PyObject* name_term, int instance, PyObject* primary,
               PyObject* secondary, int pyi_file_only, PyObject* ctx, Walk& walk) {
  NestRecordIter* const it = vorn::As<NestRecordIter>(iter);
  PyObject* const name = NameOf(name_term);
  // These two belong to the scope they stand in, so the walk must not go on to enclosing scopes.
  const bool innermost_only = Equals(name, "return") || Equals(name, "yield");
  while (true) {
    const PyRef record = PyRef::Steal(it->ops->GetNext(it));
    if (!record) return -1;
    if (record.get() == gState->exhausted_iter_value.get()) {
      walk.ran_out = true;
      return 0;
    }
    // None is a gap in the walk, not its end, which has its own sentinel above.
    if (record.get() == Py_None) continue;
    if (!PyObject_TypeCheck(record.get(), nr::NestRecordClass)) {
      PyErr_SetString(PyExc_TypeError, "the scope iterator gave something that is not a CNestRecord");
      return -1;
    }
    PyObject* const record_key = Record(record.get())->key;
    // The secondary file stands beside the primary one, so it is offered as a match only for
    // records of the primary file. Records of other files, such as a base class elsewhere, are
    // searched without it.
    PyObject* const match_loc =
        secondary != Py_None && Same(KeyOf(record.get())->for_loc, primary) ? secondary : Py_None;
    const PyRef answer = PyRef::Steal(self->ops()->__LookupInSingleScope(self, name_term, record.get(), instance,
                                                                          match_loc, pyi_file_only, ctx));
    if (!answer) return -1;
    if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 3) {
      PyErr_SetString(PyExc_TypeError, "__LookupInSingleScope must give a 3-tuple");
      return -1;
    }
    PyObject* const found = PyTuple_GET_ITEM(answer.get(), 0);
    PyObject* const secondary_match = PyTuple_GET_ITEM(answer.get(), 1);
    PyObject* const compound = PyTuple_GET_ITEM(answer.get(), 2);
    // Replaced on each turn, so after a walk that ran out it still holds the last scope's bytes,
    // which LookupSinglePartName has to discard.
    walk.compound = PyRef::Borrow(compound);
    if (found != Py_None) {
      walk.found = PyRef::Borrow(found);
      walk.key = PyRef::Borrow(record_key);
      return 0;
    }
    if (innermost_only) {
      // The key is kept even though nothing was found, so the answer can still name the scope that
      // was searched.
      walk.key = PyRef::Borrow(record_key);
      return 0;
    }
    // Only the innermost secondary match is remembered, and the walk goes on: a definition found
    // in an outer scope's primary file takes precedence over it.
    if (!walk.first_secondary && secondary_match != Py_None) {
      walk.first_secondary = PyRef::Steal(PyTuple_Pack(3, secondary_match, record_key, compound));
      if (!walk.first_secondary) return -1;
    }
    // Records that touch the name without defining it are collected from inner to outer scopes and
    // added to the final answer. A scope with a secondary match is collected here as well.
    if (compound != Py_None && PyBytes_Check(compound) && PyBytes_GET_SIZE(compound) > 0) {
      walk.partial.emplace_back(PyRef::Borrow(record_key), PyRef::Borrow(compound));
    }
  }
}

}  // namespace

// Screens out names that cannot be looked up, moves the search to the primary file, walks the
// scopes inside an isolated stretch of the context, and merges what the walk left into one triple.
// Once StartIsolating has succeeded, errors are held in status so that control reaches the code
// that closes the iterator and the isolation.
PyObject* LookupSinglePartName(EngineObject* self, PyObject* fully_scoped, PyObject* ctx, int non_none_only,
                               int check_for_dummy_variable, int pyi_file_only) {
  State& s = *gState;
  fully_scoped = Obj(fully_scoped);
  if (!TermCheck(fully_scoped)) return nullptr;
  PyObject* const name = NameOf(fully_scoped);
  nf::LocationCacheObject* const cache = Cache(self, "GetPythonMajorVersion");
  if (!cache) return nullptr;
  if (Equals(name, "print")) {
    const int major = cache->ops()->GetPythonMajorVersion(cache);
    if (major < 0 && PyErr_Occurred()) return nullptr;
    // No configured version (0) reads as Python 3, where print is a function.
    if (major == 1 || major == 2) return NotFound(non_none_only);
  }
  nf::FullyScopedNameObject* const t = Term(fully_scoped);
  const int top = nf::IsTopLevelModuleScope(Obj(t->scope_name));
  if (top < 0) return nullptr;
  const bool empty_name = PyUnicode_Check(name) && PyUnicode_GET_LENGTH(name) == 0;
  if (top && empty_name) {
    // The module itself needs no walk: its answer is built directly, with a record key for its
    // top-level scope and the module prefix as info.
    const PyRef key = PyRef::Steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(nr::NestRecordKeyClass),
                                                                Obj(t->loc), *nf::kModuleScopeName, Py_None, Py_None,
                                                                Py_None, nullptr));
    if (!key) return nullptr;
    return Py_BuildValue("[(OOO)]", fully_scoped, key.get(), *nf::kModulePrefix);
  }
  if (empty_name) return NotFound(non_none_only);  // nothing to look up outside a module's top level
  const int single = PyUnicode_Check(name) ? IsSingleNameToLookup(name) : 0;
  if (single < 0) return nullptr;
  if (!single) return NotFound(non_none_only);
  PyRef term = PyRef::Borrow(fully_scoped);
  // If the cache gives foo.py as primary for a term in foo.pyi, the walk starts in foo.py and
  // foo.pyi becomes the secondary location. With pyi_file_only the term stays in its own file and
  // there is no secondary.
  PyRef primary = PyRef::Steal(cache->ops()->GetPrimaryLocation(cache, Obj(t->loc)));
  if (!primary) return nullptr;
  // A file the factory does not know as a module is its own primary
  // location: walking from no location would find nothing anywhere.
  if (primary.get() == Py_None) primary = PyRef::Borrow(Obj(t->loc));
  PyRef secondary = PyRef::Borrow(Py_None);
  if (!pyi_file_only && !Same(Obj(t->loc), primary.get())) {
    secondary = PyRef::Borrow(Obj(t->loc));
    term = PyRef::Steal(nf::FullyScopedName(primary.get(), Obj(t->scope_name), name));
    if (!term) return nullptr;
  }
  nf::FullyScopedNameObject* const u = Term(term.get());
  // Records are searched without the leading dot, so name_term drops it. The name in term keeps
  // it, because the typing retry below looks up the name as it was written.
  PyRef name_term = term;
  if (PyUnicode_READ_CHAR(name, 0) == '.') {
    const PyRef bare = PyRef::Steal(PyUnicode_Substring(name, 1, PY_SSIZE_T_MAX));
    name_term = bare ? PyRef::Steal(nf::FullyScopedName(Obj(u->loc), Obj(u->scope_name), bare.get())) : PyRef();
    if (!name_term) return nullptr;
  }
  // Tested on the name without its dot, so "._x" counts as private just like "_x".
  const bool is_private = StartsWith(NameOf(name_term.get()), "_");
  const int instance = nf::IsInstanceScope(Obj(u->scope_name));
  if (instance < 0) return nullptr;
  // An instance scope makes even an undotted name an attribute. The iterator receives this flag
  // and its opposite, so exactly one of the two is set.
  const bool attribute = instance || PyUnicode_READ_CHAR(name, 0) == '.';
  PyObject* const context = Obj(ctx);
  // Must come before AsContext, whose result is used at once to start the isolation.
  if (!IsContext(context)) {
    PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute 'StartIsolating'",
                 Py_TYPE(context)->tp_name);
    return nullptr;
  }
  ContextImpl* const c = AsContext(context);
  if (StartIsolating(c, s.missing_import_star.get()) < 0) return nullptr;
  Walk walk;
  int status = 0;
  PyRef iter = PyRef::Steal(NestRecordIterFor(Obj(u->loc), Obj(u->scope_name), reinterpret_cast<PyObject*>(self),
                                              context, !attribute, attribute, 0, is_private));
  if (!iter) {
    // No return here: the isolation is already open and has to be closed below.
    status = -1;
  } else {
    status = WalkScopes(self, iter.get(), name_term.get(), instance, primary.get(), secondary.get(), pyi_file_only,
                        context, walk);
  }
  // A missing star import may have marked the context incomplete on the way. Once the name is
  // found with records of its own, that gap no longer affects the answer and the mark is removed.
  // Other reasons for being incomplete are left alone, as is a match without info bytes.
  if (status == 0 && walk.found && c->base.fIncomplete && PyObject_IsTrue(c->base.fIncomplete) == 1 &&
      walk.compound.get() != Py_None && PyBytes_GET_SIZE(walk.compound.get()) > 0 &&
      PyObject_RichCompareBool(Obj(c->fReasonIncomplete), s.missing_import_star.get(), Py_EQ) == 1) {
    status = ClearIncomplete(c);
  }
  {
    // Ended on every path: the iterator back in its pool, the isolation closed.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Done and EndIsolating both run even after a failure. The walk's error is set aside first,
    // and restoring it discards whatever the two calls raised; without such an error, a failure in
    // either of them fails the lookup.
    if (status < 0) PyErr_Fetch(&type, &value, &traceback);
    int ended = 0;
    if (iter) ended = vorn::As<NestRecordIter>(iter.get())->ops->Done(
        vorn::As<NestRecordIter>(iter.get()));
    if (EndIsolating(c, s.missing_import_star.get(), 1) < 0) ended = -1;
    if (status < 0) {
      PyErr_Restore(type, value, traceback);
      return nullptr;
    }
    if (ended < 0) return nullptr;
  }
  // The last scope's bytes are already among the partial entries. With partial entries a and b the
  // compound is still b, and joining it would give "b;a;b" instead of "a;b".
  if (walk.ran_out) {
    // A walk that ran out lists its partial entries once, after nothing.
    walk.compound = PyRef::Borrow(Py_None);
  }
  // No primary definition turned up in any scope, so the innermost secondary one answers with the
  // key and bytes saved alongside it.
  if (!walk.found && walk.first_secondary) {
    walk.found = PyRef::Borrow(PyTuple_GET_ITEM(walk.first_secondary.get(), 0));
    walk.key = PyRef::Borrow(PyTuple_GET_ITEM(walk.first_secondary.get(), 1));
    walk.compound = PyRef::Borrow(PyTuple_GET_ITEM(walk.first_secondary.get(), 2));
    // Partial entries from the matched scope outward are dropped, since the walk would have
    // stopped there had the match been primary. With keys f, m and b and a match at m, only f's
    // entry stays; m's own bytes are already in compound.
    for (std::size_t i = 0; i < walk.partial.size(); ++i) {
      const int same = PyObject_RichCompareBool(walk.partial[i].first.get(), walk.key.get(), Py_EQ);
      if (same < 0) return nullptr;
      if (same) {
        walk.partial.resize(i);
        break;
      }
    }
  }
  if (!walk.partial.empty()) {
    std::string joined;
    for (const auto& [key, compound] : walk.partial) {
      if (!joined.empty()) joined += ';';
      joined.append(PyBytes_AS_STRING(compound.get()), PyBytes_GET_SIZE(compound.get()));
    }
    PyObject* const current = walk.compound.get();
    // The matching scope's bytes go in front and the partial ones follow from inner to outer: c
    // found after a and b gives "c;a;b".
    if (current != Py_None && PyBytes_Check(current) && PyBytes_GET_SIZE(current) > 0) {
      joined = std::string(PyBytes_AS_STRING(current), PyBytes_GET_SIZE(current)) + ";" + joined;
    }
    walk.compound = PyRef::Steal(PyBytes_FromStringAndSize(joined.data(), static_cast<Py_ssize_t>(joined.size())));
    if (!walk.compound) return nullptr;
  }
  if (check_for_dummy_variable && walk.found) {
    PyObject* const support = Obj(self->_fTypingGenericSupport);
    // The engine may hold no typing support, and then the definition stands as found.
    if (PyObject_TypeCheck(support, vorn::AsType(s.typing_support_class))) {
      auto* const typing = vorn::As<api::TypingGenericSupportObject>(support);
      const int dummy = typing->ops()->IsTypingPyiDummyVariable(typing, walk.found.get(),
                                                                Obj(walk.compound.get()), context);
      if (dummy < 0) return nullptr;
      if (dummy) {
        const PyRef typing_loc = PyRef::Steal(cache->ops()->GetTypingLoc(cache));
        const PyRef again = typing_loc ? PyRef::Steal(nf::FullyScopedName(typing_loc.get(), *nf::kModuleScopeName,
                                                                          NameOf(term.get())))
                                       : PyRef();
        if (!again) return nullptr;
        // The retry asks for the same name at the top level of the typing module. Its
        // check_for_dummy_variable is 0, so it cannot come back to this branch and loop.
        return self->ops()->LookupName(self, again.get(), context, non_none_only, 0, 0);
      }
    }
  }
  if (non_none_only && !walk.found) return PyList_New(0);
  // Callers expect bytes in the third place, so None is replaced. A name that was not found can
  // still carry the partial entries gathered on the walk.
  PyObject* const compound = walk.compound.get() == Py_None ? s.empty_bytes.get() : walk.compound.get();
  return Py_BuildValue("[(OOO)]", walk.found ? walk.found.get() : Py_None, walk.key ? walk.key.get() : Py_None,
                       compound);
}

// Asks one scope record about the name and gives a triple: definition in the record's file,
// definition in the secondary file, info bytes. At most one of the first two is set, and both are
// None when the scope does not define the name. Instance records are tried first, then all records
// joined.
PyObject* LookupInSingleScope(EngineObject* self, PyObject* fully_scoped, PyObject* info, int look_in_inst,
                              PyObject* secondary_find_loc, int pyi_only, PyObject* ctx) {
  fully_scoped = Obj(fully_scoped);
  if (!TermCheck(fully_scoped) || !PyObject_TypeCheck(info, nr::NestRecordClass)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "info must be a CNestRecord");
    return nullptr;
  }
  secondary_find_loc = Obj(secondary_find_loc);
  nr::NestRecordObject* const r = Record(info);
  nr::NestRecordKeyObject* const key = KeyOf(info);
  PyRef name = PyRef::Borrow(NameOf(fully_scoped));
  const PyRef leaf = PyRef::Steal(nf::LeafScopeName(name.get()));
  if (!leaf) return nullptr;
  // A bar in the leaf means the name carries an index, which the records do not use. Only the
  // local name is cut; the definition built at the end still takes the full name from
  // fully_scoped.
  if (PyUnicode_Check(leaf.get()) && PyUnicode_FindChar(leaf.get(), '|', 0, PY_SSIZE_T_MAX, 1) >= 0) {
    const PyRef line = vorn::Interned("__LookupInSingleScope called with name w/ index");
    if (!line || PrintLine(line.get()) < 0) return nullptr;
    const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(name.get()));
    if (!split) return nullptr;
    name = PyRef::Steal(PySequence_GetItem(split.get(), 0));
    if (!name) return nullptr;
  }
  const int filtered = r->ops->IsNameFilteredOut(r, name.get());
  if (filtered < 0) return nullptr;
  // A filtered name gives no bytes either, so WalkScopes collects nothing from this scope.
  if (filtered) return PyTuple_Pack(3, Py_None, Py_None, Py_None);
  PyRef inst = PyRef::Borrow(Py_None);
  if (look_in_inst) {
    inst = PyRef::Steal(r->ops->GetInfoBytes(r, name.get(), Py_None, 1));
    if (!inst) return nullptr;
    if (inst.get() != Py_None) {
      const PyRef where = PyRef::Steal(
          self->ops()->_IsDefinedInBytes(self, fully_scoped, inst.get(), info, 0, 0, pyi_only, ctx));
      if (!where) return nullptr;
      // An instance definition counts when it lies in the record's own file or the secondary one.
      // Otherwise its bytes are kept and joined with the rest below.
      if (where.get() != Py_None &&
          (Same(where.get(), key->for_loc) || (secondary_find_loc != Py_None && Same(where.get(), secondary_find_loc)))) {
        return self->ops()->__LookupResultsFromInstInfoBytes(self, info, name.get(), inst.get(), where.get(),
                                                             secondary_find_loc, ctx);
      }
    }
  }
  PyRef compound = PyRef::Steal(r->ops->GetInfoBytes(r, name.get(), Py_None, 0));
  if (!compound) return nullptr;
  if (inst.get() != Py_None) {
    // With no other records the instance bytes are used alone; JoinInfoBytes is for the case where
    // both exist.
    compound = compound.get() == Py_None ? inst : PyRef::Steal(nf::JoinInfoBytes(compound.get(), inst.get()));
    if (!compound) return nullptr;
  }
  PyRef where = PyRef::Borrow(Py_None);
  if (compound.get() != Py_None) {
    const int top = nf::IsTopLevelModuleScope(Obj(Term(fully_scoped)->scope_name));
    if (top < 0) return nullptr;
    // For these names the presence of records is proof enough, so the definedness check is skipped
    // and the record's file answers. At module level "yield" goes through the ordinary check.
    if (Equals(name.get(), "return") || StartsWith(name.get(), ":a") || (Equals(name.get(), "yield") && !top)) {
      where = PyRef::Borrow(key->for_loc);
    } else {
      // A record with a non-empty scope is checked with local_only, so in a function that declares
      // "global x" and then assigns x, the answer is None and the walk moves on to the outer
      // scopes.
      const int scoped = PyObject_IsTrue(key->for_scope);
      if (scoped < 0) return nullptr;
      where = PyRef::Steal(
          self->ops()->_IsDefinedInBytes(self, fully_scoped, compound.get(), info, 0, scoped, pyi_only, ctx));
      if (!where) return nullptr;
    }
  }
  const bool in_secondary = secondary_find_loc != Py_None && Same(where.get(), secondary_find_loc);
  // Not defined here, but the bytes are still handed back so that WalkScopes can keep them as a
  // partial entry.
  if (where.get() == Py_None || (!Same(where.get(), key->for_loc) && !in_secondary)) {
    return PyTuple_Pack(3, Py_None, Py_None, compound.get());
  }
  PyRef scope = PyRef::Borrow(nr::RecordForScope(r));
  // Held: the allocations below can run script code that replaces the field.
  const PyRef specialized = PyRef::Borrow(Obj(nr::RecordRareField(r, &nr::NestRecordRare::specialized_cls_name)));
  // A record specialized for a class must name the specialized scope in its definition, or the
  // definition would point at the general one.
  if (specialized.get() != Py_None) {
    scope = PyRef::Steal(nf::SpecializeScopeName(scope.get(), specialized.get()));
    if (!scope) return nullptr;
  }
  nf::FullyScopedNameObject* const t = Term(fully_scoped);
  PyRef definition;
  // When the term already names the defining file and scope, it is returned itself and no equal
  // copy is built.
  const int same_scope = Same(where.get(), Obj(t->loc)) ? PyObject_RichCompareBool(Obj(t->scope_name), scope.get(), Py_EQ)
                                                        : 0;
  if (same_scope < 0) return nullptr;
  definition = same_scope ? PyRef::Borrow(fully_scoped)
                          : PyRef::Steal(nf::FullyScopedName(where.get(), scope.get(), NameOf(fully_scoped)));
  if (!definition) return nullptr;
  if (in_secondary) return PyTuple_Pack(3, Py_None, definition.get(), compound.get());
  return PyTuple_Pack(3, definition.get(), Py_None, compound.get());
}

// Builds the answer for a name defined through instance records: a definition in the instance
// scope, with the instance's info joined to the type hints the class gives for the same name.
// LookupInSingleScope calls it once the location has been found to be the record's file or the
// secondary one.
PyObject* LookupResultsFromInstInfoBytes(EngineObject* self, PyObject* info, PyObject* name, PyObject* inst_equivs,
                                         PyObject* match_loc, PyObject* secondary_file_loc, PyObject* ctx) {
  State& s = *gState;
  if (!PyObject_TypeCheck(info, nr::NestRecordClass) || !PyBytes_Check(inst_equivs)) {
    PyErr_SetString(PyExc_TypeError, "info must be a CNestRecord and inst_equivs bytes");
    return nullptr;
  }
  nr::NestRecordObject* const r = Record(info);
  nr::NestRecordKeyObject* const key = KeyOf(info);
  PyObject* const for_scope = nr::RecordForScope(r);
  const int is_instance = nf::IsInstanceScope(for_scope);
  if (is_instance < 0) return nullptr;
  // A class record may hold the instance records, so its scope name is converted to the instance
  // form; one already in that form is used as it stands.
  PyRef scope = is_instance ? PyRef::Borrow(for_scope) : PyRef::Steal(nf::GetInstanceNameForClass(for_scope));
  if (!scope) return nullptr;
  // Held: the allocations below can run script code that replaces the field.
  const PyRef specialized = PyRef::Borrow(Obj(nr::RecordRareField(r, &nr::NestRecordRare::specialized_cls_name)));
  if (specialized.get() != Py_None) {
    const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(scope.get()));
    const PyRef subscripts = split ? PyRef::Steal(PySequence_GetItem(split.get(), 2)) : PyRef();
    if (!subscripts) return nullptr;
    // The name is specialized only if it has no subscripts yet, so they are not added twice.
    if (subscripts.get() == Py_None) {
      scope = PyRef::Steal(nf::SpecializeScopeName(scope.get(), specialized.get()));
      if (!scope) return nullptr;
    }
  }
  const PyRef result = PyRef::Steal(nf::FullyScopedName(match_loc, scope.get(), name));
  if (!result) return nullptr;
  PyRef equivs = PyRef::Borrow(inst_equivs);
  const PyRef hints = PyRef::Steal(r->ops->GetInfoBytes(r, name, Py_None, 0));
  if (!hints) return nullptr;
  // Without class-level records the instance bytes pass through unchanged, neither split nor
  // sorted.
  if (hints.get() != Py_None) {
    const PyRef cls_scope = PyRef::Steal(nf::GetClassForInstanceName(scope.get()));
    const PyRef semi = cls_scope ? PyRef::Steal(PyBytes_FromString(";")) : PyRef();
    const PyRef parts = semi ? PyRef::Steal(nf::NonNestedSplitBytes(inst_equivs, semi.get(), 0, nf::kSplitToEnd, 0))
                             : PyRef();
    // The set removes duplicates, so a hint that repeats an instance entry byte for byte appears
    // once.
    const PyRef members = parts ? PyRef::Steal(PySet_New(parts.get())) : PyRef();
    if (!members) return nullptr;
    PyRef iter = PyRef::Steal(SingleResolvedIterFor(hints.get(), key->for_loc, key->for_scope,
                                                    reinterpret_cast<PyObject*>(self), Obj(ctx),
                                                    s.type_hint_only.get()));
    if (!iter) return nullptr;
    auto* const it = vorn::As<SingleResolvedIterObject>(iter.get());
    int status = 0;
    while (status == 0) {
      const PyRef single = PyRef::Steal(it->ops->GetNext(it));
      if (!single) {
        status = -1;
        break;
      }
      if (single.get() == s.exhausted_iter_value.get()) break;
      PyObject* const ibytes = vorn::As<nf::SingleResolvedInfoObject>(single.get())->ibytes;
      const std::string_view text(PyBytes_AS_STRING(ibytes), PyBytes_GET_SIZE(ibytes));
      // A ClassVar hint describes the class attribute and not what instances hold, so it is left
      // out of the instance's info.
      if (text.size() >= 2 && text.find("ClassVar[", 2) != std::string_view::npos) continue;
      // A hint of the class's stub is read in the stub, whose names (Final)
      // the source's class scope may not have.
      PyObject* const where = Obj(vorn::As<nf::SingleResolvedInfoObject>(single.get())->loc);
      // A hint from another file is pinned to that file, while one from the record's own file gets
      // None. The class scope is added in both cases, because the result is filed under the
      // instance scope and the hint's names belong to the class.
      PyObject* const pin = where != Py_None && !Same(where, key->for_loc) ? where : Py_None;
      const PyRef prefixed = PyRef::Steal(nf::PrefixWithLocationAndScope(ibytes, pin, cls_scope.get()));
      if (!prefixed || PySet_Add(members.get(), prefixed.get()) < 0) status = -1;
    }
    {
      // The hint iterator is finished on success and failure alike, and an error from the loop
      // outranks one from Done.
      PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
      if (status < 0) PyErr_Fetch(&type, &value, &traceback);
      const int done = it->ops->Done(it);
      if (status < 0) {
        PyErr_Restore(type, value, traceback);
        return nullptr;
      }
      if (done < 0) return nullptr;
    }
    // Joined in byte order: the same answer in every process.
    PyRef sorted = PyRef::Steal(PySequence_List(members.get()));
    // Set order follows the hash of the bytes, which Python seeds anew for each process by
    // default, so the members are sorted before joining: b and a give "a;b".
    if (!sorted || PyList_Sort(sorted.get()) < 0) return nullptr;
    equivs = PyRef::Steal(_PyBytes_Join(semi.get(), sorted.get()));
    if (!equivs) return nullptr;
  }
  // A match in the secondary file goes into the second place, as in LookupInSingleScope, so
  // WalkScopes remembers it and keeps looking for a primary one.
  if (secondary_file_loc != Py_None && Same(match_loc, secondary_file_loc)) {
    return PyTuple_Pack(3, Py_None, result.get(), equivs.get());
  }
  return PyTuple_Pack(3, result.get(), Py_None, equivs.get());
}

}  // namespace zorezive::typesolver
