// The typing module's special forms (Optional, Union, Literal, Callable,
// Tuple, Type, ClassVar, Any, TypeVar) seen as pseudo classes at the top
// level of the typing module: recognising them in their three shapes and
// as the stub's "_SpecialForm" hint, the class single and the empty scope
// record that stand for one, and the types an Optional or Union admits.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/typesolver/typing/typing.h"

namespace zorezive::typesolver {

// Scans from the left for a name of letters, digits and underscores, a '|', one to nine digits and
// a second '|', and fills the head once all of these were found. "Optional|0|" gives name_length
// 8, end 11 and canonical true. Text after the second '|' is not looked at, so a caller that needs
// the whole text to be plain must compare end with the length.
PlainHead ReadPlainHead(PyObject* text) {
  constexpr Py_ssize_t kMaxPlainIndexDigits = 9;
  PlainHead head;
  // The scan indexes one-byte units directly, so a string stored with wider characters is left to
  // the general split.
  if (!PyUnicode_Check(text) || PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND) return head;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const Py_UCS1* const c = PyUnicode_1BYTE_DATA(text);
  Py_ssize_t i = 0;
  while (i < n && (c[i] == '_' || _quickpath_api::IsAlnum(static_cast<char>(c[i])))) ++i;
  if (i == 0 || i >= n || c[i] != '|') return head;
  const Py_ssize_t digits = i + 1;
  Py_ssize_t j = digits;
  while (j < n && c[j] >= '0' && c[j] <= '9') ++j;
  if (j == digits || j - digits > kMaxPlainIndexDigits || j >= n || c[j] != '|') return head;
  head.name_length = i;
  head.end = j + 1;
  // An index with a leading zero is not canonical: "A|0|" and "A|10|" are, "A|07|" is not, so such
  // a name may differ as text from one with the same number.
  head.canonical = c[digits] != '0' || j == digits + 1;
  return head;
}

}  // namespace zorezive::typesolver

namespace zorezive::typesolver::typing {

namespace {

// The class scope name of a class or instance single (None for others).
PyObject* ClassNameOf(PyObject* single) {
  SingleObj* const r = AsSingle(single);
  return r->kind == *nf::kClassKind ? r->ops->GetDefinedScopeName(r) : r->ops->GetClassNameOfInstance(r);
}

// Adds the meanings of each part (all, or only the first) of a subscripts
// text, each a hint read where the context's whole expression stands.
int AddPartMeanings(Typing* self, PyObject* out, PyObject* subscripts, bool first_only, PyObject* ctx) {
  const PyRef comma = vorn::Interned(",");
  const PyRef parts = comma ? PyRef::Steal(nf::NonNestedSplit(subscripts, comma.get(), 1, -1, 1)) : PyRef();
  if (!parts) return -1;
  const Py_ssize_t n = PyObject_Length(parts.get());
  // No parts at all is a success that adds nothing; a negative length alone is an error.
  if (n <= 0) return n < 0 ? -1 : 0;
  ctx = Obj(ctx);
  PyObject* const whole = IsContext(ctx) ? Obj(AsContext(ctx)->fWholeExpr) : Py_None;
  // The parts are bare text, so the whole expression supplies the location and scope in which
  // their names are looked up. Without it there is nowhere to resolve them, and this raises
  // instead of guessing.
  if (!IsTerm(whole)) {
    PyErr_SetString(PyExc_ValueError, "expanding a special form needs a context with a whole expression");
    return -1;
  }
  // Each part becomes a hint term, is resolved, and has its meanings merged into out. A failure
  // midway leaves the earlier parts in out; ExpandSpecialForm then drops the whole set.
  for (Py_ssize_t i = 0; i < (first_only ? 1 : n); ++i) {
    const PyRef part = PyRef::Steal(PySequence_GetItem(parts.get(), i));
    const PyRef term = part ? PyRef::Steal(hints::HintTerm(Obj(AsTerm(whole)->loc), Obj(AsTerm(whole)->scope_name),
                                                           part.get()))
                            : PyRef();
    const PyRef found = term ? PyRef::Steal(ResolveTerm(self, term.get(), ctx)) : PyRef();
    if (!found || AddAllTo(out, found.get()) < 0) return -1;
  }
  return 0;
}

// The length of the name of a scope name of the plain shape "Name|n|": its
// split's name, read without the general split. 0 for every other shape.
Py_ssize_t PlainIndexedNameLength(PyObject* text) {
  // The head must end exactly where the text ends: "Union|0|" gives 5, while "Union|0|[int]" gives
  // 0 and takes the general split.
  const PlainHead head = ReadPlainHead(text);
  return head.end > 0 && head.end == PyUnicode_GET_LENGTH(text) ? head.name_length : 0;
}

// Whether the name of the split is one of the special forms' names.
int IsFormName(Typing* self, PyObject* name) {
  PyObject* const forms = Obj(self->_fSpecialFormNames);
  if (!PyAnySet_Check(forms) || !PyUnicode_Check(name)) return 0;
  return PySet_Contains(forms, name);
}

}  // namespace

// Answers 1, 0 or -1 with an error set, as do the other tests here. The kind is compared before
// the location is asked about, so most other singles cost one comparison.
int IsSpecialFormHintSingle(Typing* self, PyObject* single) {
  if (!IsSingle(single) || AsSingle(single)->kind != *nf::kTypeHintKind) return 0;
  const int typing = IsTypingLoc(self->_fLocCache, LocOf(single));
  if (typing <= 0) return typing;
  PyObject* const ibytes = AsSingle(single)->ibytes;
  if (!PyBytes_Check(ibytes)) return 0;
  const std::string_view bytes(PyBytes_AS_STRING(ibytes), PyBytes_GET_SIZE(ibytes));
  constexpr std::string_view kForm = "_SpecialForm";
  // The first two bytes are the hint's ":y" marker, so the name is compared from offset 2. The
  // size test comes first because compare throws when the offset lies past the end. Text after the
  // name does not matter.
  return bytes.size() >= 2 + kForm.size() && bytes.compare(2, kForm.size(), kForm) == 0 ? 1 : 0;
}

// Takes a scope name as str or bytes, of a class or of an instance, and tests the bare name
// against the support's set of form names. The location is tested first, so a class called "Union"
// in another module gives 0 before its name is split.
int IsSpecialFormName(Typing* self, PyObject* loc, PyObject* name) {
  if (!PyUnicode_Check(name) && !PyBytes_Check(name)) return 0;
  const int typing = IsTypingLoc(self->_fLocCache, loc);
  if (typing <= 0) return typing;
  // Shortcut for the common shape: "Optional|0|" is looked up as "Optional" without the instance
  // test or the general split.
  if (const Py_ssize_t plain = PlainIndexedNameLength(name)) {
    const PyRef form = PyRef::Steal(PyUnicode_Substring(name, 0, plain));
    return form ? IsFormName(self, form.get()) : -1;
  }
  PyRef cls = PyRef::Borrow(name);
  // An instance's scope name wraps that of its class, so it is turned into the class name before
  // the split. The failure value is tested first because it would otherwise count as true.
  const int instance = nf::IsInstanceScope(name);
  if (instance == nf::kTruthFailed) return -1;
  if (instance) {
    cls = PyRef::Steal(nf::GetClassForInstanceName(name));
    if (!cls) return -1;
  }
  SplitName split;
  if (!split.Of(cls.get())) return -1;
  return IsFormName(self, split.name.get());
}

// Reduces a term, a single, or a location with a name to the same three values (loc, scope, name),
// then applies one test to them. A term or single given together with a second argument answers 0
// rather than raising.
int IsSpecialForm(Typing* self, PyObject* arg0, PyObject* arg1) {
  arg1 = Obj(arg1);
  PyRef loc, scope, name;
  if (IsTerm(arg0)) {
    if (arg1 != Py_None) return 0;
    loc = PyRef::Borrow(Obj(AsTerm(arg0)->loc));
    scope = PyRef::Borrow(Obj(AsTerm(arg0)->scope_name));
    name = PyRef::Borrow(Obj(AsTerm(arg0)->name));
  } else if (IsSingle(arg0)) {
    if (arg1 != Py_None) return 0;
    SingleObj* const r = AsSingle(arg0);
    loc = PyRef::Borrow(Obj(r->loc));
    // Most singles lie outside the typing module: asked first, that spares
    // them the class name and its split.
    const int typing = IsTypingLoc(self->_fLocCache, loc.get());
    if (typing <= 0) return typing;
    if (r->kind == *nf::kClassKind) {
      scope = PyRef::Borrow(Obj(r->scope_name));
      name = PyRef::Steal(r->ops->GetDefinedScopeName(r));
      if (!name) return -1;
    } else if (r->ops->IsInstance(r) == 1) {
      const PyRef cls = PyRef::Steal(r->ops->GetClassNameOfInstance(r));
      if (!cls) return -1;
      if (cls.get() == Py_None) return 0;
      // A plain name is one part: the class stands in the module's scope.
      if (PlainIndexedNameLength(cls.get())) return self->ops()->IsSpecialFormName(self, loc.get(), cls.get());
      const PyRef pair = PyRef::Steal(nf::ParentAndLeafScopeNames(cls.get()));
      if (!pair && PyErr_ExceptionMatches(PyExc_IndexError)) {
        PyErr_Clear();  // unbalanced brackets: no class the typing module has
        return 0;
      }
      if (!pair) return -1;
      scope = PyRef::Borrow(PyTuple_GET_ITEM(pair.get(), 0));
      name = PyRef::Borrow(PyTuple_GET_ITEM(pair.get(), 1));
    } else {
      return 0;
    }
  } else {
    if (arg1 == Py_None) return 0;
    loc = PyRef::Borrow(arg0);
    // A location with a name carries no scope of its own, so the name is taken to stand at module
    // level.
    scope = PyRef::Borrow(*nf::kModuleScopeName);
    name = PyRef::Borrow(arg1);
  }
  // A non-empty scope means the name is nested in a class or function, and the forms exist at the
  // top level alone. Text of another type is refused too.
  if (!PyUnicode_Check(scope.get()) || PyUnicode_GET_LENGTH(scope.get()) != 0) return 0;
  return self->ops()->IsSpecialFormName(self, loc.get(), name.get());
}

// None and an empty set mean different things. None says that the single is no special form, or is
// Tuple or TypeVar; an empty set says that it is a form with nothing to list, such as a bare
// Optional or Any. For Union[int, str] the set holds the meanings of both parts.
PyObject* ExpandSpecialForm(Typing* self, PyObject* single, PyObject* ctx) {
  const int special = self->ops()->IsSpecialForm(self, single, Py_None);
  if (special <= 0) return special < 0 ? nullptr : NewNone();
  const PyRef cls = PyRef::Steal(ClassNameOf(single));
  SplitName split;
  if (!cls || !split.Of(cls.get())) return nullptr;
  if (TextIsOneOf(split.name.get(), {"Tuple", "TypeVar"})) return NewNone();
  PyRef out = PyRef::Steal(PySet_New(nullptr));
  if (!out) return nullptr;
  PyObject* const subscripts = split.subscripts.get();
  if (subscripts != Py_None) {
    // ClassVar[X] declares a class attribute whose value is an X.
    const bool first_only = TextIsOneOf(split.name.get(), {"Optional", "ClassVar"});
    if ((first_only || TextEquals(split.name.get(), "Union")) &&
        AddPartMeanings(self, out.get(), subscripts, first_only, ctx) < 0) {
      return nullptr;
    }
  }
  return out.release();
}

// Builds a record with empty contents for the form, keyed by loc and scope_name and stamped with
// the location's modification time; None when the name is no form. Each step runs only if the one
// before succeeded, so the first error stays set.
PyObject* GetSpecialFormInfo(Typing* self, PyObject* loc, PyObject* scope_name) {
  const int special = self->ops()->IsSpecialFormName(self, loc, scope_name);
  if (special <= 0) return special < 0 ? nullptr : NewNone();
  const PyRef mtime = PyRef::Steal(PyObject_CallMethod(loc, "GetLastModificationTime", nullptr));
  const PyRef key = mtime ? PyRef::Steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(nr::NestRecordKeyClass),
                                                                       loc, scope_name, Py_None, loc, scope_name,
                                                                       nullptr))
                          : PyRef();
  const PyRef empty = key ? PyRef::Steal(PyBytes_FromStringAndSize("", 0)) : PyRef();
  return empty ? PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(nr::NestRecordClass), key.get(), empty.get(),
                                              mtime.get(), Py_False, nullptr)
               : nullptr;
}

// Builds the class single by writing its bytes directly: "Optional" becomes "Optional|0|" and then
// ":cOptional|0|()". The name is not checked against the form names here, so the caller must pass
// a suitable one.
PyObject* GetSingleForSpecialFormName(Typing* self, PyObject* name, PyObject* loc) {
  PyRef cls = PyRef::Borrow(name);
  const int indexed = LeafHasIndex(name);
  if (indexed < 0) return nullptr;
  if (!indexed) {
    // The "%U" format below takes a str, so bytes are decoded first.
    const PyRef as_str = PyBytes_Check(name) ? PyRef::Steal(PyUnicode_FromEncodedObject(name, "utf-8", nullptr))
                                             : PyRef::Borrow(name);
    cls = as_str ? PyRef::Steal(PyUnicode_FromFormat("%U|0|", as_str.get())) : PyRef();
    if (!cls) return nullptr;
  }
  PyRef where = PyRef::Borrow(Obj(loc));
  // No location means the typing module. A location that counts as typing is replaced by the
  // cache's own one, so singles made from either carry the same location; any other location is
  // kept.
  const int typing = where.get() == Py_None ? 1 : IsTypingLoc(self->_fLocCache, where.get());
  if (typing < 0) return nullptr;
  if (typing) {
    where = PyRef::Steal(TypingLoc(self->_fLocCache));
    if (!where) return nullptr;
  }
  // Tuple alone gets a base, giving ":cTuple|0|(tuple)", so that lookups on it can reach the
  // builtin tuple's members.
  const PyRef base = PyRef::Steal(PyUnicode_FromString(StartsWith(cls.get(), "Tuple|0|") ? "(tuple)" : "()"));
  const PyRef ibytes = base ? PyRef::Steal(JoinUtf8(":c", {cls.get(), base.get()})) : PyRef();
  return ibytes ? NewSingle(ibytes.get(), where.get(), *nf::kModuleScopeName, Py_None) : nullptr;
}

// ---- script faces ----

namespace {

constexpr vorn::Params kHintSingleParams{"IsSpecialFormHintSingle", {"single"}};

PyObject* PyIsSpecialFormHintSingle(PyObject* self, PyObject* single) {
  if (!CheckSingleArg(single, "single")) return nullptr;
  auto* const s = vorn::As<Typing>(self);
  const int answer = s->ops()->IsSpecialFormHintSingle(s, single);
  return answer < 0 ? nullptr : PyBool_FromLong(answer);
}

constexpr vorn::Params kIsSpecialFormParams{"IsSpecialForm", {"arg0", "arg1=None"}, 1};

PyObject* PyIsSpecialForm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kIsSpecialFormParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  auto* const s = vorn::As<Typing>(self);
  // Goes through the ops table, as the native callers do, so both reach the same implementation. A
  // negative answer becomes nullptr with the error already set.
  const int answer = s->ops()->IsSpecialForm(s, arg[0], Obj(arg[1]));
  return answer < 0 ? nullptr : PyBool_FromLong(answer);
}

constexpr vorn::Params kExpandParams{"ExpandSpecialForm", {"single", "ctx"}};

PyObject* PyExpandSpecialForm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  // Unpack must come first, since it fills the array that the two type checks read.
  if (!kExpandParams.Unpack(args, nargs, kwnames, arg) || !CheckSingleArg(arg[0], "single") ||
      !CheckContextArg(arg[1], "ctx")) {
    return nullptr;
  }
  auto* const s = vorn::As<Typing>(self);
  return s->ops()->ExpandSpecialForm(s, arg[0], arg[1]);
}

constexpr vorn::Params kSingleForNameParams{"GetSingleForSpecialFormName", {"name", "loc=None"}, 1};

PyObject* PyGetSingleForSpecialFormName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSingleForNameParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // The native operation also takes bytes, but scripts may pass str alone.
  if (!PyUnicode_Check(arg[0])) {
    PyErr_Format(PyExc_TypeError, "Argument 'name' has incorrect type (expected str, got %.200s)",
                 Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  auto* const s = vorn::As<Typing>(self);
  return s->ops()->GetSingleForSpecialFormName(s, arg[0], Obj(arg[1]));
}

}  // namespace

// New rows go before kMethodsEnd, which marks the end of the table.
PyMethodDef kSpecialFormRows[] = {
    vorn::MethodO<&PyIsSpecialFormHintSingle>(kHintSingleParams, "Whether the single is the stub's special-form hint."),
    vorn::Method<&PyIsSpecialForm>(kIsSpecialFormParams, "Whether the meaning is one of typing's special forms."),
    vorn::Method<&PyExpandSpecialForm>(kExpandParams, "The types an Optional or Union admits, or None."),
    vorn::Method<&PyGetSingleForSpecialFormName>(kSingleForNameParams,
                                                 "The class meaning that models the special form."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver::typing
