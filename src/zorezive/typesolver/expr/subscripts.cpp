// Subscripts read as types: a generic class subscripted becomes the class
// specialised with the subscripts; Optional, Union and Literal expand;
// typing's NamedTuple subscripted becomes a named-tuple class. The
// subscripts of a specialised class are read where the class is defined, so
// every piece written elsewhere is pinned to the file and scope it was
// written in, unless it means the same everywhere.
//
// Also the values a Literal hint admits.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typing/classtree.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver::classtree {

namespace {

namespace qp = _quickpath_api;
namespace tk = textkit_api;

// Whether the expression is already pinned: "(" then ":u" ... ")".
bool IsPinned(PyObject* expr) {
  // The length test comes first so that the reads at 1, 2 and n - 1 stay inside the text; the
  // shortest one that passes is "(:u)". Only the ends are compared, the inside is not parsed.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(expr);
  return n >= 4 && PyUnicode_READ_CHAR(expr, 0) == '(' && PyUnicode_READ_CHAR(expr, n - 1) == ')' &&
         PyUnicode_READ_CHAR(expr, 1) == ':' && PyUnicode_READ_CHAR(expr, 2) == 'u';
}

// Looks at the last character alone, so a literal with a prefix letter counts as well as a plain
// one. An empty expression reads as 0, which is no quote.
bool EndsWithQuote(PyObject* expr) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(expr);
  const Py_UCS4 last = n > 0 ? PyUnicode_READ_CHAR(expr, n - 1) : 0;
  return last == '"' || last == '\'';
}

// The expression as it reads from the new default location and scope:
// itself when it needs no pinning, else pinned to the whole expression's
// file and scope.
PyRef PinForNewScope(Typing* self, PyObject* expr, PyObject* new_loc, PyObject* ctx) {
  // Both come from the context and name the place where the whole expression was written. An empty
  // ref from this function is a failure; text that needs no pin comes back as a new reference to
  // itself.
  PyObject *loc, *scope;
  if (!WholeExprOf(ctx, &loc, &scope)) return PyRef();
  // A pin already says where the piece was written. Adding another would put a second place in
  // front of the first, so pinned text passes through unchanged, and pinning twice gives the same
  // text as pinning once.
  if (IsPinned(expr)) return PyRef::Borrow(expr);
  // The strict codec raises on a lone surrogate, which a Python str may hold; surrogatepass lets
  // it through here, and the decode at the end uses the same handler so that the text comes back
  // as it was.
  const PyRef utf8 = PyRef::Steal(PyUnicode_AsEncodedString(expr, "utf-8", "surrogatepass"));
  if (!utf8) return PyRef();
  const Py_ssize_t size = PyBytes_GET_SIZE(utf8.get());
  // True when the token that starts at 0 also ends the text, so the expression is a single token
  // such as int. A longer one such as List[int] skips the builtin test and is pinned as a whole.
  if (size > 0 && qp::GetTokenEnd(utf8.get(), 0) == size) {
    nf::LocationCacheObject* const cache = LocCacheOf(self);
    if (!cache) return PyRef();
    // These questions answer 1, 0 or negative for an error. The typing module is asked about only
    // after a plain 0, so an error from the first question is kept and caught by the test after
    // both.
    int standard = cache->ops()->IsBuiltinLoc(cache, new_loc);
    if (standard == 0) standard = cache->ops()->IsTypingLoc(cache, new_loc);
    if (standard < 0) return PyRef();
    // A string literal among subscripts is a type written as text (a
    // forward reference): it names something where it was written, so it
    // is pinned there like any name.
    if (standard && !EndsWithQuote(expr)) {
      // Without an engine the answer is set to -1, which leaves by the same error exit as a failed
      // question.
      EngineObject* const e = EngineOf(self);
      int builtin = e ? e->ops()->_IsNameBuiltin(e, expr, loc, scope, ctx) : -1;
      // A name bound to a builtin where it was written (Pos = int) names
      // nothing where the subscripts are read: only a builtin's own name
      // means the same in both places.
      if (builtin > 0) builtin = e->ops()->_IsNameBuiltin(e, expr, new_loc, *nf::kModuleScopeName, ctx);
      // Here builtin is positive only if both places agreed. For int written plainly and read in
      // the typing module both say yes and it stays bare; if the writing file rebinds int, the
      // first answer is no and the name is pinned.
      if (builtin < 0) return PyRef();
      if (builtin) return PyRef::Borrow(expr);
    }
  }
  // From here on the text needs a pin. The location and scope go in front of it and parentheses go
  // around the result, which keeps it one piece among the subscripts and gives IsPinned the
  // opening and closing characters it looks for.
  const PyRef prefixed = PyRef::Steal(nf::PrefixWithLocationAndScope(utf8.get(), loc, scope));
  if (!prefixed) return PyRef();
  const PyRef text = PyRef::Steal(
      PyUnicode_DecodeUTF8(PyBytes_AS_STRING(prefixed.get()), PyBytes_GET_SIZE(prefixed.get()), "surrogatepass"));
  return text ? PyRef::Steal(PyUnicode_FromFormat("(%U)", text.get())) : PyRef();
}

// Whether (loc, scope) is where the whole expression was written.
int IsWholeExprScope(PyObject* ctx, PyObject* loc, PyObject* scope) {
  // Answers 1, 0 or -1 for an error. The scopes are compared only when the locations are equal,
  // since the same scope name in two files is two different scopes.
  PyObject *whole_loc, *whole_scope;
  if (!WholeExprOf(ctx, &whole_loc, &whole_scope)) return -1;
  if (!qp::LocationsEqual(loc, whole_loc)) return 0;
  return PyObject_RichCompareBool(scope, whole_scope, Py_EQ);
}

// Returns a new reference, or null on an error. The text changes only when the class lives in
// another place than the expression and the trailer is one subscripts group; otherwise the caller
// gets the trailer itself.
PyObject* PrefixSubscripts(Typing* self, PyObject* trailer, PyObject* before_loc, PyObject* before_scope,
                           PyObject* ctx) {
  // In the same file and scope every name already means what it meant where it was written, so no
  // pin is needed.
  const int same = IsWholeExprScope(ctx, before_loc, before_scope);
  if (same != 0) return same < 0 ? nullptr : NewRef(trailer);
  // A trailer that is not one subscripts group has no pieces to pin; it
  // stays as written rather than turning into another subscript.
  const int whole = IsWholeSubscripts(trailer);
  if (whole <= 0) return whole < 0 ? nullptr : NewRef(trailer);
  const PyRef pieces = TrailerPieces(trailer, 1);
  if (!pieces) return nullptr;
  // The list is rewritten in place. PyList_SetItem takes over the reference it is given and drops
  // the old item, so a fresh reference is handed in, and the borrowed item is not used again after
  // its slot is replaced.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
    const PyRef pinned = PinForNewScope(self, PyList_GET_ITEM(pieces.get(), i), before_loc, ctx);
    if (!pinned || PyList_SetItem(pieces.get(), i, pinned.NewRef()) < 0) return nullptr;
  }
  // With before_loc in the typing module, "[int,Foo]" becomes "[int,(...)]": int is the same
  // builtin in both places and stays bare, while Foo carries its pin. For a class in an ordinary
  // file both pieces are pinned.
  const PyRef comma = vorn::Interned(",");
  const PyRef joined = comma ? PyRef::Steal(PyUnicode_Join(comma.get(), pieces.get())) : PyRef();
  return joined ? PyUnicode_FromFormat("[%U]", joined.get()) : nullptr;
}

// The counterpart of PrefixSubscripts for one expression without brackets, with the same test for
// an unchanged place. The caller owns the result; a failed pin releases as null with the error
// still set.
PyObject* PrefixSingleExprForNewScope(Typing* self, PyObject* expr, PyObject* new_loc, PyObject* new_scope,
                                      PyObject* ctx) {
  const int same = IsWholeExprScope(ctx, new_loc, new_scope);
  if (same != 0) return same < 0 ? nullptr : NewRef(expr);
  return PinForNewScope(self, expr, new_loc, ctx).release();
}

// Adds every meaning of the piece, a hint read in the whole expression's
// file and scope.
bool AddMeanings(Typing* self, PyObject* result, PyObject* piece, PyObject* ctx) {
  // Returns false only on an error. A piece that resolves to nothing adds nothing and is still a
  // success.
  PyObject *loc, *scope;
  EngineObject* const e = EngineOf(self);
  if (!e || !WholeExprOf(ctx, &loc, &scope)) return false;
  // The term is built with the place where the piece was written, not with that of the special
  // form, because the names in the piece belong to the writer's file. It then goes through the
  // engine's own Resolve.
  const PyRef term = PyRef::Steal(hints::HintTerm(loc, scope, piece));
  const PyRef found = term ? PyRef::Steal(e->ops()->base.Resolve(&e->base, term.get(), ctx, 1)) : PyRef();
  return found && _PySet_Update(result, found.get()) >= 0;
}

// A class made by name in the typing stub (pyi) or the typing module. A
// trailer that is not one subscripts group makes none: the class name would
// not split back into name and subscripts.
bool AddTypingClass(Typing* self, PyObject* result, PyObject* name, PyObject* trailer, bool stub) {
  // Three answers fold into two here: 0, not one group, returns true with nothing added, while a
  // negative answer returns false with the error set.
  const int whole = IsWholeSubscripts(trailer);
  if (whole <= 0) return whole == 0;
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return false;
  // NamedTuple is asked for with stub set and Literal without it. The place matters for Literal,
  // since LiteralValueText later accepts the class only when its location is the typing module's.
  const PyRef loc = PyRef::Steal(stub ? cache->ops()->GetTypingPyiLoc(cache) : cache->ops()->GetTypingLoc(cache));
  // Name and trailer are simply joined: "Literal|0|" and "[1,2]" give "Literal|0|[1,2]", which can
  // later be split back into the name and its subscripts.
  const PyRef full = loc ? PyRef::Steal(PyUnicode_Concat(name, trailer)) : PyRef();
  const PyRef single = full ? PyRef::Steal(nf::CreateSingleResolvedForClass(loc.get(), full.get())) : PyRef();
  return single && PySet_Add(result, single.get()) >= 0;
}

// The special forms that the typing module declares as functions and the
// base resolves to; empty when there are none.
PyRef SpecialFormDefs(Typing* self, PyObject* base_resolved) {
  // The two kinds of emptiness differ: an empty ref is an error, while a list of length zero says
  // that the base holds no special form.
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  PyRef names = cache ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef iter = names ? PyRef::Steal(PyObject_GetIter(base_resolved)) : PyRef();
  if (!iter) return PyRef();
  // PyIter_Next gives null both at the end and on an error, so the loop cannot tell them apart;
  // the error check on the return line does.
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!CheckArg(item.get(), nf::SingleResolvedInfoClass, "base_resolved")) return PyRef();
    Single* const r = AsSingle(item.get());
    const int def = r->ops->IsDef(r);
    // The location matters only for a function. When IsDef failed, typing is set to 0 and the
    // negative def is caught on the next line.
    const int typing = def > 0 ? cache->ops()->IsTypingLoc(cache, Obj(r->loc)) : 0;
    if (def < 0 || typing < 0) return PyRef();
    if (!typing) continue;
    // The decorators are held in the packed form of the function's record, so it has to be
    // unpacked before they can be searched.
    const PyRef info = PyRef::Steal(reinterpret_cast<PyObject*>(nf::UnpackDefInfoStr(r->ibytes, nullptr, nullptr, nullptr)));
    if (!info) return PyRef();
    auto* const unpacked = vorn::As<nf::DefInfoObject>(info.get());
    const PyRef decorator = vorn::Interned("_SpecialForm");
    // The decorator is what marks a special form: other functions of the typing module are passed
    // over. The scope name collected here is later handed to _ResolveGetItemForSpecialForm as the
    // name of the form.
    const int special = decorator ? PySequence_Contains(Obj(unpacked->decorators), decorator.get()) : -1;
    if (special < 0 || (special && PyList_Append(names.get(), Obj(unpacked->scope_name)) < 0)) return PyRef();
  }
  return PyErr_Occurred() ? PyRef() : names;
}

// One record of the base: what its subscript means, added to result.
bool AddForRecord(Typing* self, Details* d, PyObject* part, PyObject* result, PyObject* ctx) {
  // The tests below run from the most special case to the general one, and the first that fits
  // decides. True with nothing added means the record gives the subscript no meaning; false means
  // an error.
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return false;
  Single* const primary = AsSingle(d->fPrimarySingle);
  PyObject* const loc = Obj(primary->loc);
  PyObject* const defined = Obj(d->fDefinedScopeName);
  PyObject* const plain = Obj(d->fNoSubscriptsDefinedScopeName);
  const int special = self->ops()->IsSpecialFormName(self, loc, defined);
  if (special < 0) return false;
  // Tuple is kept out of this branch although it may count as a special form, so that it goes on
  // to the generic path below and can be specialised with its subscripts.
  if (special && !TextIs(plain, "Tuple|0|")) {
    const PyRef found = PyRef::Steal(self->ops()->_ResolveGetItemForSpecialForm(self, defined, part, ctx));
    return found && _PySet_Update(result, found.get()) >= 0;
  }
  const int typing = cache->ops()->IsTypingLoc(cache, loc);
  if (typing < 0) return false;
  if (typing && TextIs(plain, "NamedTuple|0|")) return AddTypingClass(self, result, plain, part, true);
  // A class that is not generic cannot be specialised, and one that already has subscripts is not
  // given a second set. Such a record adds nothing, without an error.
  if (!d->fIsGenericSubClass || Obj(d->fSubscripts) != Py_None) return true;
  PyObject *whole_loc, *whole_scope;
  if (!WholeExprOf(ctx, &whole_loc, &whole_scope)) return false;
  // None stands for no known type variables. It is replaced only when the expression is written in
  // the very scope that the primary record names.
  PyObject* known = Py_None;
  // The expression's file is turned into its primary location before the comparison, because loc
  // comes from the primary record. Whether the file is a stub is then asked of whole_loc itself,
  // as written.
  const PyRef whole_primary = PyRef::Steal(cache->ops()->GetPrimaryLocation(cache, whole_loc));
  if (!whole_primary) return false;
  const int same_scope = qp::LocationsEqual(whole_primary.get(), loc)
                             ? PyObject_RichCompareBool(whole_scope, Obj(primary->scope_name), Py_EQ)
                             : 0;
  if (same_scope < 0) return false;
  if (same_scope) {
    const int stub = cache->ops()->IsPyiLocation(cache, whole_loc);
    if (stub < 0) return false;
    // The record keeps two ordered lists of type variables, one for the stub and one for the
    // source, and the list must match the file the expression was written in.
    known = stub ? Obj(d->fPyiOrderedTypeVars) : Obj(d->fOrderedTypeVars);
  }
  // When every subscript is a type variable nothing concrete was said, so the class goes in
  // unspecialised: for a generic Box, Box[T] means Box, while Box[int] goes on to Specialize.
  const int all = self->ops()->_AreAllSubscriptsTypeVars(self, part, Py_None, known, ctx);
  if (all < 0) return false;
  if (all) return PySet_Add(result, d->fPrimarySingle) >= 0;
  // Pinning has to come before Specialize, since the specialised class keeps the subscripts as
  // text that is read in the class's own file and scope. Names left bare would be looked up there.
  const PyRef rewritten = PyRef::Steal(PrefixSubscripts(self, part, loc, Obj(primary->scope_name), ctx));
  const PyRef specialized = rewritten ? PyRef::Steal(d->ops->Specialize(d, rewritten.get())) : PyRef();
  if (!specialized) return false;
  // None from Specialize means that these subscripts make no class; the record is then skipped and
  // the others still count.
  return specialized.get() == Py_None || PySet_Add(result, specialized.get()) >= 0;
}

}  // namespace

// The kind of result steers ResolveGetItem in the solver: None says this is no typing subscript
// and lets it try __getitem__, a set, even an empty one, is the final answer, and null is an
// error.
PyObject* ResolveTypingGetItem(Typing* self, PyObject* base_resolved, PyObject* part, PyObject* ctx) {
  if (!CheckArg(part, &PyUnicode_Type, "part")) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(part);
  const PyRef colon = vorn::Interned(":");
  if (!colon) return nullptr;
  // A colon outside nested brackets makes a slice, which is no type. In "[1:2]" the search runs
  // from 1 up to 4 and finds the colon at 2, so the answer is None; the colon in "[{1: 2}]" is
  // nested and does not count. A result of -1 means not found, a lower one an error.
  if (n >= 2) {
    const Py_ssize_t at = nf::NonNestedFind(part, colon.get(), 1, n - 1, 0);
    if (at < -1) return nullptr;
    if (at >= 0) return NewNone();
  }
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  const PyRef records = cache ? PyRef::Steal(self->ops()->GetClassDetailsSet(self, base_resolved, ctx)) : PyRef();
  // The records are copied to a list because they are walked twice by index; the list also keeps
  // each record alive while resolving its subscript runs other code.
  const PyRef list = records ? PyRef::Steal(PySequence_List(records.get())) : PyRef();
  if (!list) return nullptr;
  // This pass comes before any result is gathered: a single record for typing's Type makes the
  // whole answer an empty set, whatever the other records would have added.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    Details* const d = AsDetails(PyList_GET_ITEM(list.get(), i));
    const int typing = cache->ops()->IsTypingLoc(cache, Obj(AsSingle(d->fPrimarySingle)->loc));
    if (typing < 0) return nullptr;
    if (typing && TextIs(Obj(d->fDefinedScopeName), "Type|0|")) return PySet_New(nullptr);
  }
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  if (!result) return nullptr;
  // Records settle the matter on their own. If none of them adds anything the answer is an empty
  // set, not None, and the special forms declared as functions are not looked at.
  if (PyList_GET_SIZE(list.get()) > 0) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
      if (!AddForRecord(self, AsDetails(PyList_GET_ITEM(list.get(), i)), part, result.get(), ctx)) return nullptr;
    }
    return result.release();
  }
  const PyRef names = SpecialFormDefs(self, base_resolved);
  if (!names) return nullptr;
  // Neither a class record nor a special form was found, so the base is an ordinary value and its
  // own __getitem__ may answer.
  if (PyList_GET_SIZE(names.get()) == 0) return NewNone();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    const PyRef found =
        PyRef::Steal(self->ops()->_ResolveGetItemForSpecialForm(self, PyList_GET_ITEM(names.get(), i), part, ctx));
    if (!found || _PySet_Update(result.get(), found.get()) < 0) return nullptr;
  }
  return result.release();
}

// Returns a new set, empty for a form that is not handled here. Union collects the meanings of its
// pieces, Optional and ClassVar those of the first piece alone, and Literal becomes a class that
// carries its subscripts as text.
PyObject* ResolveGetItemForSpecialForm(Typing* self, PyObject* special_form_name, PyObject* trailer, PyObject* ctx) {
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  if (!result) return nullptr;
  // ClassVar[X] declares a class attribute whose value is an X.
  const bool first_only = TextIs(special_form_name, "Optional|0|") || TextIs(special_form_name, "ClassVar|0|");
  if (first_only || TextIs(special_form_name, "Union|0|")) {
    const PyRef pieces = TrailerPieces(trailer, 1);
    if (!pieces) return nullptr;
    const Py_ssize_t n = PyList_GET_SIZE(pieces.get());
    // The limit is 1 for a first-only form with pieces, else n. Union[int, str] reads both pieces,
    // Optional[int] reads int and adds nothing for None, and with no pieces the limit is 0.
    for (Py_ssize_t i = 0; i < (first_only && n > 0 ? 1 : n); ++i) {
      if (!AddMeanings(self, result.get(), PyList_GET_ITEM(pieces.get(), i), ctx)) return nullptr;
    }
  } else if (TextIs(special_form_name, "Literal|0|")) {
    // The pieces of a Literal are values, not hints, so they are not resolved here; the text is
    // stored in the class name and read later by GetMatchingLiterals.
    if (!CheckArg(trailer, &PyUnicode_Type, "getitem_trailer") ||
        !AddTypingClass(self, result.get(), special_form_name, trailer, false)) {
      return nullptr;
    }
  }
  return result.release();
}

namespace {

Typing* Me(PyObject* self) { return vorn::As<Typing>(self); }
bool CheckContext(PyObject* ctx) { return CheckArg(ctx, vorn::AsType(gState->context_class), "ctx"); }

// The names stand in the order in which Unpack fills the argument array, so the indexes used in
// the wrappers depend on this order.
constexpr vorn::Params kGetItemParams{"ResolveTypingGetItem", {"base_resolved", "part", "ctx"}};
constexpr vorn::Params kSpecialFormParams{"_ResolveGetItemForSpecialForm",
                                          {"special_form_name", "getitem_trailer", "ctx"}};
constexpr vorn::Params kPrefixParams{"_PrefixSubscripts", {"trailer", "before_loc", "before_scope", "ctx"}};
constexpr vorn::Params kPrefixOneParams{"_PrefixSingleExprForNewScope",
                                        {"expr", "new_default_loc", "new_default_scope", "ctx"}};

PyObject* PyResolveTypingGetItem(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kGetItemParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[2])) return nullptr;
  if (!CheckArg(arg[0], &PySet_Type, "base_resolved") || !CheckArg(arg[1], &PyUnicode_Type, "part")) return nullptr;
  // The call goes through the object's ops table, as AddForRecord does for its special forms, so
  // that script callers and native callers reach the same slot. The two prefix wrappers below call
  // their functions directly.
  return Me(self)->ops()->ResolveTypingGetItem(Me(self), arg[0], arg[1], arg[2]);
}

PyObject* PyResolveGetItemForSpecialForm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kSpecialFormParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[2])) return nullptr;
  if (!CheckArg(arg[0], &PyUnicode_Type, "special_form_name") ||
      !CheckArg(arg[1], &PyUnicode_Type, "getitem_trailer")) {
    return nullptr;
  }
  return Me(self)->ops()->_ResolveGetItemForSpecialForm(Me(self), arg[0], arg[1], arg[2]);
}

PyObject* PyPrefixSubscripts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kPrefixParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[3])) return nullptr;
  if (!CheckArg(arg[0], &PyUnicode_Type, "trailer") || !CheckArg(arg[2], &PyUnicode_Type, "before_scope")) {
    return nullptr;
  }
  return PrefixSubscripts(Me(self), arg[0], arg[1], arg[2], arg[3]);
}

PyObject* PyPrefixSingleExprForNewScope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kPrefixOneParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[3])) return nullptr;
  if (!CheckArg(arg[0], &PyUnicode_Type, "expr") || !CheckArg(arg[2], &PyUnicode_Type, "new_default_scope")) {
    return nullptr;
  }
  return PrefixSingleExprForNewScope(Me(self), arg[0], arg[1], arg[2], arg[3]);
}

// ---- the values of Literal hints ----

// The value text of a Literal meaning, or an empty ref (no error) for a
// meaning that is none.
PyRef LiteralValueText(PyObject* single, nf::LocationCacheObject* cache) {
  // A Literal arrives in one of two shapes: as a type hint whose text begins with the form's name,
  // or as a class of the typing module as made by AddTypingClass. Both give the text between the
  // brackets.
  Single* const r = AsSingle(single);
  const int hint = r->ops->IsTypeHint(r);
  if (hint < 0) return PyRef();
  if (hint) {
    const PyRef bytes = PyRef::Steal(r->ops->GetTypeHintBytes(r));
    if (!bytes || !PyBytes_Check(bytes.get())) return PyRef();
    // This view and the one cut from it point into the bytes object, so they are valid only while
    // bytes is held; the decode makes a copy before it goes.
    const std::string_view text(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
    constexpr std::string_view kStart = "Literal|0|[";
    // The start is 11 bytes long, and one more is needed for the closing bracket.
    // "Literal|0|[1,2]" has 15 bytes, so the inner text is 15 - 11 - 1 = 3 bytes, "1,2".
    if (text.size() < kStart.size() + 1 || text.substr(0, kStart.size()) != kStart || text.back() != ']') {
      return PyRef();
    }
    const std::string_view inner = text.substr(kStart.size(), text.size() - kStart.size() - 1);
    return PyRef::Steal(PyUnicode_DecodeUTF8(inner.data(), static_cast<Py_ssize_t>(inner.size()), "surrogateescape"));
  }
  const int cls = r->ops->IsClass(r);
  const int typing = cls > 0 ? cache->ops()->IsTypingLoc(cache, Obj(r->loc)) : 0;
  // Errors and plain misses leave here alike, as an empty ref; the caller tells them apart by
  // asking whether an error is set.
  if (cls <= 0 || typing <= 0) return PyRef();
  SplitName split;
  const PyRef defined = DefinedName(single);
  if (!defined || !PyUnicode_Check(defined.get()) || !Split(defined.get(), split)) return PyRef();
  if (!TextIs(split.name.get(), "Literal") || split.subscripts.get() == Py_None) return PyRef();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(split.subscripts.get());
  // Drops the brackets: "[1]" has length 3, and the part from 1 to 2 is "1". For a length of 1 or
  // less the end is held at 1, so the result is empty.
  const PyRef inner = PyRef::Steal(PyUnicode_Substring(split.subscripts.get(), 1, n > 1 ? n - 1 : 1));
  return inner ? PyRef::Steal(PyObject_CallMethod(inner.get(), "strip", nullptr)) : PyRef();
}

// Adds the values of the parts of one value text. A part the literal
// reader refuses is skipped: source text must never end the match.
bool AddLiteralValues(PyObject* text, PyObject* reader, PyRef& result) {
  const PyRef comma = vorn::Interned(",");
  // Only commas outside nested brackets split, so "1, (2, 3)" gives two parts and not three.
  const PyRef parts = comma ? PyRef::Steal(nf::NonNestedSplit(text, comma.get(), 0, PyUnicode_GET_LENGTH(text), 0))
                            : PyRef();
  if (!parts) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    const PyRef part = PyRef::Steal(PyObject_CallMethod(PyList_GET_ITEM(parts.get(), i), "strip", nullptr));
    if (!part) return false;
    // A trailing comma leaves an empty part, which stands for no value.
    if (PyUnicode_GET_LENGTH(part.get()) == 0) continue;
    // The set is made at the first part with text, before that part is read. A Literal whose parts
    // are all refused therefore gives an empty set, while None is kept for a hint with no Literal
    // parts at all.
    if (!result && !(result = PyRef::Steal(PySet_New(nullptr)))) return false;
    const PyRef value = PyRef::Steal(PyObject_CallOneArg(reader, part.get()));
    if (!value) {
      // KeyboardInterrupt and SystemExit do not derive from Exception and must still end the call.
      // The kind of error is asked before PyErr_Clear, which would lose it.
      if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
      const bool syntax = PyErr_ExceptionMatches(PyExc_SyntaxError);
      PyErr_Clear();
      // The flag is set when Python runs with -O; the message is then left out and the part is
      // skipped in silence.
      if (syntax && !Py_OptimizeFlag) {
        const PyRef line = PyRef::Steal(PyUnicode_FromFormat("SyntaxError in GetMatchingLiterals(): %R", part.get()));
        if (!line || PrintLine(line.get()) < 0) return false;
      }
      continue;
    }
    if (PySet_Add(result.get(), value.get()) < 0) {
      // An unhashable value (a list display) admits nothing here.
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
      PyErr_Clear();
    }
  }
  return true;
}

constexpr vorn::Params kLiteralsParams{"GetMatchingLiterals", {"hint_term", "ctx"}};

PyObject* PyGetMatchingLiterals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kLiteralsParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[1])) return nullptr;
  if (!CheckArg(arg[0], nf::FullyScopedNameClass, "hint_term")) return nullptr;
  Typing* const typing = Me(self);
  EngineObject* const e = EngineOf(typing);
  nf::LocationCacheObject* const cache = e ? LocCacheOf(typing) : nullptr;
  // Each step runs only if the one before it succeeded, so the first failure falls through with
  // its error set and the single test on iter catches them all.
  const PyRef namefacts = cache ? vorn::Import("zorezive.namefacts") : PyRef();
  const PyRef reader = namefacts ? PyRef::Steal(PyObject_GetAttrString(namefacts.get(), "ObjectForConstantLiteral"))
                                 : PyRef();
  const PyRef found = reader ? PyRef::Steal(e->ops()->base.Resolve(&e->base, arg[0], arg[1], 1)) : PyRef();
  const PyRef iter = found ? PyRef::Steal(PyObject_GetIter(found.get())) : PyRef();
  if (!iter) return nullptr;
  // Shared by all meanings of the hint: AddLiteralValues creates it when needed and each later
  // text adds to it, so a union of Literals gives one set.
  PyRef result;
  while (const PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsSingle(single.get())) continue;
    const PyRef text = LiteralValueText(single.get(), cache);
    // LiteralValueText returns an empty ref for a meaning that is no Literal as well as for an
    // error; only the second ends the match.
    if (!text) {
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    if (!AddLiteralValues(text.get(), reader.get(), result)) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  return result ? result.release() : NewNone();
}

}  // namespace

// Each row pairs a wrapper with the same Params object it unpacks with, so the name and the
// parameters are stated once. The end marker must stay last.
PyMethodDef kSubscriptRows[] = {
    vorn::Method<&PyResolveTypingGetItem>(kGetItemParams, "What the subscripted base means as a type, or None."),
    vorn::Method<&PyResolveGetItemForSpecialForm>(kSpecialFormParams, "The meanings of a special form subscripted."),
    vorn::Method<&PyPrefixSubscripts>(kPrefixParams, "The trailer with its pieces pinned where they were written."),
    vorn::Method<&PyPrefixSingleExprForNewScope>(kPrefixOneParams, "The expression pinned where it was written."),
    vorn::kMethodsEnd};

PyMethodDef kLiteralRows[] = {
    vorn::Method<&PyGetMatchingLiterals>(kLiteralsParams, "The values the Literal hint admits, or None."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver::classtree
