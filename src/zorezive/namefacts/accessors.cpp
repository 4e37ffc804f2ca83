// Accessors of CSingleResolvedInfo: what class a meaning names, what an
// import imports, which scope a def or class defines, hint texts, plain
// equivalents, set and decorator records, named tuples, where a meaning is
// defined and the types in its subscripts. None (or false) when an accessor
// does not apply to the record; nothing is cached on the record.
#include <string_view>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

// Record::Body() and the accessors that cut by offset all skip this many bytes, so a kind prefix
// of another length would break them together.
constexpr size_t kKindPrefixLen = 2;  // every kind prefix is two bytes
constexpr std::string_view kTypingSymbolDot = "().";
constexpr std::string_view kTypeOpen = "Type[";

// An empty view may carry a null pointer, as Record::Body() can return. With length zero that
// still gives an empty bytes object. The result is an empty PyRef with a Python error set if
// allocation fails.
PyRef Bytes(std::string_view s) {
  return PyRef::Steal(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
// Record bytes that are not valid UTF-8 become U+FFFD instead of raising, so a name cut from a
// record can always be shown as str unless memory runs out.
PyRef Text(std::string_view s) {
  return PyRef::Steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

// substr clips at the end of b, so a record shorter than the prefix compares unequal rather than
// reading past its bytes.
bool StartsWith(std::string_view b, std::string_view p) { return b.substr(0, p.size()) == p; }
// The view points into the bytes object's own buffer and is good only while that object lives. The
// macros do no type check, so constant must be a bytes object.
std::string_view Prefixed(PyObject* constant) {
  return {PyBytes_AS_STRING(constant), static_cast<size_t>(PyBytes_GET_SIZE(constant))};
}

// One meaning's fields as the accessors read them.
struct Record {
  PyObject* self;
  // This is a view into obj->ibytes, and the object pointers beside it are borrowed too. A Record
  // takes no references, so it must not outlive the object it was built from.
  std::string_view b;  // ibytes
  signed char kind;
  PyObject* loc;
  PyObject* scope_name;

  explicit Record(SingleResolvedInfoObject* obj)
      : self(reinterpret_cast<PyObject*>(obj)),
        b(PyBytes_AS_STRING(obj->ibytes), static_cast<size_t>(PyBytes_GET_SIZE(obj->ibytes))),
        kind(obj->kind),
        loc(obj->loc),
        scope_name(obj->scope_name) {}

  // The kind prefix: ":M" for an empty record at a module's top level, ":!"
  // for a record without a leading ":".
  std::string_view Prefix() const {
    // The empty record is decided by its scope. With scope_name "" it is a module and gives ":M",
    // while with None or "Foo" it falls through to the next test and gives ":!".
    if (b.empty() && scope_name != Py_None && PyUnicode_Check(scope_name) && PyUnicode_GET_LENGTH(scope_name) == 0) {
      return Prefixed(kModulePrefix);
    }
    if (b.empty() || b[0] != ':') return Prefixed(kPlainEquivSpec);
    return b.substr(0, kKindPrefixLen);
  }
  // Tests the raw bytes, unlike Prefix(), which substitutes a prefix where none is written. For a
  // record "foo", Prefix() gives ":!" but Is(kPlainEquivSpec) is false.
  bool Is(PyObject* prefix) const { return StartsWith(b, Prefixed(prefix)); }
  // Goes by the stored kind, whereas GetDefinedScopeName goes by the bytes. Callers that combine
  // the two must still handle None from the latter.
  bool IsClass() const { return kind == kClassKind; }
  // Either the record has the instance prefix, or it is a plain equivalent that ends in ":", such
  // as "foo:". The empty check comes before back() because an empty record in a named scope also
  // reports ":!" and has no last byte.
  bool IsInstance() const {
    const std::string_view p = Prefix();
    return p == Prefixed(kInstancePrefix) || (p == Prefixed(kPlainEquivSpec) && !b.empty() && b.back() == ':');
  }
  bool IsLiteral() const { return Is(kTypedLiteralPrefix); }
  bool IsTypeHint() const { return Is(kTypeHintPrefix) || Is(kInferredTypeHintPrefix); }
  bool IsDef() const {
    const std::string_view p = Prefix();
    return p == Prefixed(kFunctionPrefix) || p == Prefixed(kMethodPrefix) || p == Prefixed(kUnboundMethodPrefix);
  }
  bool IsModule() const { return Prefix() == Prefixed(kModulePrefix); }
  // The size test is needed because string_view::substr throws when the start lies past the end,
  // as it would for a one-byte record. A record of just the prefix gives an empty body.
  std::string_view Body() const { return b.size() < kKindPrefixLen ? std::string_view() : b.substr(kKindPrefixLen); }
};

// int() of bytes, or None when it does not convert.
PyRef IntOrNone(std::string_view digits) {
  const PyRef text = Bytes(digits);
  if (!text) return PyRef();
  PyRef value = PyRef::Steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyLong_Type), text.get()));
  if (value) return value;
  // Only errors derived from Exception are turned into None. Others, such as KeyboardInterrupt,
  // stay set and are passed to the caller.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return PyRef();
  PyErr_Clear();
  return PyRef::Borrow(Py_None);
}

// The first and third items of SplitScopeNameFromSuffixes (base name and
// subscripts, the latter None when absent).
bool SplitSuffixes(PyObject* name, PyRef* base, PyRef* subscripts) {
  const PyRef split = PyRef::Steal(SplitScopeNameFromSuffixes(name));
  if (!split) return false;
  *base = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 0));
  *subscripts = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 2));
  return true;
}

// The pieces between the outer brackets of a subscripts text, cut at commas
// outside brackets and string literals and stripped.
PyRef SubscriptParts(PyObject* subscripts) {
  return PyRef::Steal(NonNestedSplit(subscripts, gState->comma.get(), 1, -1, 1));
}

// The registry's cache when none is given; the cache must be a CLocationCache.
PyRef ResolveCache(PyObject* loc_cache, const char* op) {
  // None and a null pointer both mean that the registry is asked: GetSingletons() on the
  // singleton, then fAnalysisMgr, then fLocCache. Each step runs only if the one before succeeded,
  // so the first Python error is the one the caller sees.
  PyRef cache = PyRef::Borrow(loc_cache);
  if (!cache || cache.get() == Py_None) {
    const PyRef get = PyRef::Steal(PyObject_GetAttrString(gState->singleton.get(), "GetSingletons"));
    const PyRef singletons = get ? PyRef::Steal(PyObject_CallNoArgs(get.get())) : PyRef();
    const PyRef mgr = singletons ? PyRef::Steal(PyObject_GetAttrString(singletons.get(), "fAnalysisMgr")) : PyRef();
    cache = mgr ? PyRef::Steal(PyObject_GetAttrString(mgr.get(), "fLocCache")) : PyRef();
    if (!cache) return PyRef();
  }
  // The registry itself may hold None here. op names the method the caller was about to use, so
  // the error reads like an attribute lookup on None.
  if (cache.get() == Py_None) {
    RaiseNoneAttribute(op);
    return PyRef();
  }
  // Callers cast the result to LocationCacheObject without another check, so an object of the
  // wrong type has to be stopped here.
  if (!IsLocationCache(cache.get())) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "loc_cache",
                 "zorezive.namefacts.CLocationCache", Py_TYPE(cache.get())->tp_name);
    return PyRef();
  }
  return cache;
}

PyRef Field(PyObject* obj, const char* name) { return PyRef::Steal(PyObject_GetAttrString(obj, name)); }

}  // namespace

// ---- class names ----

PyObject* GetDefinedScopeName(SingleResolvedInfoObject* self) {
  // Returns the text between the prefix and the first "(". For a two-byte prefix followed by
  // "Foo.Bar(x)", the bracket is at 9, so seven bytes from offset 2 give "Foo.Bar". Without a
  // bracket the whole rest of the record is the name.
  const Record r(self);
  if (!r.Is(kFunctionPrefix) && !r.Is(kMethodPrefix) && !r.Is(kUnboundMethodPrefix) && !r.Is(kClassPrefix)) {
    return vorn::NewNone();
  }
  const Py_ssize_t paren = FindInUtf8(r.b, "(", 0, api::kFindToEnd, false);
  // A failed search has its own value and is tested before the not-found case, so an error is
  // never taken for a record without a bracket.
  if (paren == kIndexFailed) return nullptr;
  const size_t end = paren < 0 ? r.b.size() : static_cast<size_t>(paren);
  return Text(r.b.substr(kKindPrefixLen, end > kKindPrefixLen ? end - kKindPrefixLen : 0)).release();
}

// The source of the class depends on the kind: typed literals carry it in their packed bytes,
// plain equivalents have it derived from their name, and other instances keep it in scope_name.
PyObject* GetClassNameOfInstance(SingleResolvedInfoObject* self) {
  const Record r(self);
  if (r.kind == kTypedLiteralKind) {
    const PyRef unpacked = PyRef::Steal(UnpackLiteralInfo(self->ibytes));
    if (!unpacked) return nullptr;
    PyObject* const type_name = PyTuple_GET_ITEM(unpacked.get(), 0);
    if (type_name == Py_None) return vorn::NewNone();
    // A type name without an index gets one, so that "int" is passed on as "int|0|". A name that
    // already contains the bar is returned unchanged, which avoids adding a second index.
    const int has_index = PySequence_Contains(type_name, gState->bar.get());
    if (has_index < 0) return nullptr;
    if (has_index) return vorn::NewRef(type_name);
    const PyRef indexed = PyRef::Steal(PyUnicode_FromFormat("%U|0|", type_name));
    return indexed ? EnsureScopeNameIndicies(indexed.get()) : nullptr;
  }
  // The literal branch has to come first, since a typed literal need not satisfy IsInstance() and
  // would otherwise end here with None.
  if (!r.IsInstance()) return vorn::NewNone();
  if (r.kind == kPlainEquivKind) return GetClassForInstanceName(self->ibytes);
  return vorn::NewRef(r.scope_name);
}

namespace {

// Compares by prefix and then looks at the next character, so an index or subscripts do not
// matter. For cls_name "Foo", the names "Foo", "Foo|0|" and "Foo[int]" match, while "Foobar" and
// "Foo.Bar" do not.
int SingleClassNameMatches(SingleResolvedInfoObject* self, PyObject* cls_name) {
  const Record r(self);
  PyRef text;
  if (r.IsClass()) {
    text = PyRef::Steal(GetDefinedScopeName(self));
  } else if (r.IsInstance() || r.IsLiteral()) {
    text = PyRef::Steal(GetClassNameOfInstance(self));
  } else {
    return 0;
  }
  if (!text) return kTruthFailed;
  if (text.get() == Py_None) return 0;
  // The argument is checked only once the record has yielded a class name. For records without one
  // the answer is 0 whatever cls_name is.
  if (!PyUnicode_Check(cls_name)) {
    vorn::RaiseExpected("unicode", cls_name);
    return kTruthFailed;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(cls_name);
  // The final -1 asks for a match at the start of the text. A text shorter than cls_name gives 0.
  const Py_ssize_t starts = PyUnicode_Tailmatch(text.get(), cls_name, 0, n, -1);
  if (starts < 0) return kTruthFailed;
  if (!starts) return 0;
  if (PyUnicode_GET_LENGTH(text.get()) == n) return 1;
  // Index n exists here: the text begins with the n characters of cls_name and is not equal in
  // length, so it is longer.
  const Py_UCS4 next = PyUnicode_READ_CHAR(text.get(), n);
  return next == '|' || next == '[';
}

// For a tuple, the first match or the first error ends the loop, and later items are not looked
// at. An empty tuple gives 0. Items go to the single test, so a tuple inside the tuple is not
// expanded.
int ClassNameMatches(SingleResolvedInfoObject* self, PyObject* cls_name) {
  if (!PyTuple_Check(cls_name)) return SingleClassNameMatches(self, cls_name);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cls_name); ++i) {
    const int matches = SingleClassNameMatches(self, PyTuple_GET_ITEM(cls_name, i));
    if (matches != 0) return matches;
  }
  return 0;
}

// ---- imports ----

PyObject* GetImportName(SingleResolvedInfoObject* self) {
  const Record r(self);
  if (r.Is(kImportPrefix)) return Text(r.Body()).release();
  if (!r.Is(kFromImportPrefix)) return vorn::NewNone();
  // A from-import record holds the module, a blank and the imported name. Without the blank there
  // is nothing to join, and the result is None.
  const size_t blank = r.b.find(' ');
  if (blank == std::string_view::npos) return vorn::NewNone();
  const std::string_view module = r.b.substr(kKindPrefixLen, blank - kKindPrefixLen);
  const std::string_view name = r.b.substr(blank + 1);
  // A module made only of dots already ends in its separator. So "a.b c" becomes "a.b.c" and ".a
  // c" becomes ".a.c", but ".. c" becomes "..c" and not "...c". An empty module counts as all dots
  // and leaves just the name.
  const bool all_dots = module.find_first_not_of('.') == std::string_view::npos;
  std::string joined(module);
  if (!all_dots) joined.push_back('.');
  joined.append(name);
  return Text(joined).release();
}

}  // namespace

// ---- hints and plain equivalents ----

PyObject* GetTypeHintBytes(SingleResolvedInfoObject* self) {
  const Record r(self);
  return r.IsTypeHint() ? Bytes(r.Body()).release() : vorn::NewNone();
}

// Skips the prefix, an optional "()." and then "Type[". For a two-byte prefix followed by
// "Type[Foo]", pos goes from 2 to 7, the bracket is found at 10, and the three bytes between are
// "Foo". With "()." in front, pos starts from 5 instead. A hint of another form, or one without
// "]", gives None.
PyObject* GetInstanceHintFromClassHint(SingleResolvedInfoObject* self) {
  const Record r(self);
  if (!r.IsTypeHint()) return vorn::NewNone();
  size_t pos = kKindPrefixLen;
  if (StartsWith(r.b.substr(pos), kTypingSymbolDot)) pos += kTypingSymbolDot.size();
  if (!StartsWith(r.b.substr(pos), kTypeOpen)) return vorn::NewNone();
  pos += kTypeOpen.size();
  const Py_ssize_t close = FindInUtf8(r.b, "]", static_cast<Py_ssize_t>(pos), api::kFindToEnd, false);
  if (close == kIndexFailed) return nullptr;
  if (close < 0) return vorn::NewNone();
  return Bytes(r.b.substr(pos, static_cast<size_t>(close) - pos)).release();
}

namespace {

int IsClassHint(SingleResolvedInfoObject* self) {
  const PyRef hint = PyRef::Steal(GetInstanceHintFromClassHint(self));
  return hint ? hint.get() != Py_None : kTruthFailed;
}

// There are three cases: ":!foo" gives "foo", any other record with a leading ":" gives None, and
// a record without one stands for itself, so its own ibytes object is returned. An empty record
// also takes the last path.
PyObject* GetPlainEquivBytes(SingleResolvedInfoObject* self) {
  const Record r(self);
  if (r.Is(kPlainEquivSpec)) return Bytes(r.Body()).release();
  if (!r.b.empty() && r.b[0] == ':') return vorn::NewNone();
  return vorn::NewRef(self->ibytes);
}

// ---- set and decorator records ----

PyObject* UnpackSetInfo(SingleResolvedInfoObject* self) {
  const Record r(self);
  if (r.Prefix() != Prefixed(kSetPrefix)) return vorn::NewNone();
  // A body that is not a number gives None, the same result as for a record that is not a set
  // record.
  return IntOrNone(r.Body()).release();
}

// Callers can unpack two items whenever this succeeds, since a record that does not apply gives
// (None, None) instead of a bare None.
PyObject* UnpackDecoratorInfo(SingleResolvedInfoObject* self) {
  const Record r(self);
  if (r.Prefix() != Prefixed(kDecoratorPrefix)) return Py_BuildValue("(OO)", Py_None, Py_None);
  const PyRef body = Bytes(r.Body());
  const PyRef blank = body ? PyRef::Steal(PyBytes_FromString(" ")) : PyRef();
  const PyRef pieces = blank ? PyRef::Steal(NonNestedSplit(body.get(), blank.get(), 0, api::kSplitToEnd, 0)) : PyRef();
  if (!pieces) return nullptr;
  // The body must split into exactly an index and a code. With "1 foo" the result is (1, b"foo").
  // If only the index fails to convert, it becomes None and the code is kept.
  if (PyList_GET_SIZE(pieces.get()) != 2) return Py_BuildValue("(OO)", Py_None, Py_None);
  PyObject* const first = PyList_GET_ITEM(pieces.get(), 0);
  const PyRef index = IntOrNone({PyBytes_AS_STRING(first), static_cast<size_t>(PyBytes_GET_SIZE(first))});
  if (!index) return nullptr;
  return PyTuple_Pack(2, index.get(), PyList_GET_ITEM(pieces.get(), 1));
}

}  // namespace

// ---- places ----

PyObject* GetNamedTupleName(SingleResolvedInfoObject* self, PyObject* loc_cache) {
  // Applies only when the meaning's loc is a typing location and the type's base name is
  // NamedTuple. The tuple's own name is then read from the first subscript, which must hold it as
  // a string literal: for ['Point', int] that is 'Point'.
  const PyRef cache = ResolveCache(loc_cache, "IsTypingLoc");
  if (!cache) return nullptr;
  const Record r(self);
  const int in_typing = LocCacheIsTypingLoc(vorn::As<api::LocationCacheObject>(cache.get()), r.loc);
  if (in_typing == kTruthFailed) return nullptr;
  if (!in_typing) return vorn::NewNone();
  PyRef name;
  if (r.IsTypeHint()) {
    name = Text(r.Body());
  } else if (r.IsClass()) {
    name = PyRef::Steal(GetDefinedScopeName(self));
  } else if (r.IsInstance()) {
    name = PyRef::Steal(GetClassNameOfInstance(self));
  } else {
    return vorn::NewNone();
  }
  if (!name) return nullptr;
  if (name.get() == Py_None) return vorn::NewNone();
  PyRef base;
  PyRef subscripts;
  if (!SplitSuffixes(name.get(), &base, &subscripts)) return nullptr;
  if (PyUnicode_CompareWithASCIIString(base.get(), "NamedTuple") != 0 || subscripts.get() == Py_None) {
    return vorn::NewNone();
  }
  const PyRef parts = SubscriptParts(subscripts.get());
  if (!parts) return nullptr;
  if (PyList_GET_SIZE(parts.get()) == 0) return vorn::NewNone();
  // The first subscript is scoped and unwrapped before its literal is evaluated. The loc and scope
  // of the result come from the unwrapped term, not from the record. Each step runs only if the
  // previous one succeeded, so a null return keeps the original error.
  const PyRef term = PyRef::Steal(FullyScopedName(r.loc, r.scope_name, PyList_GET_ITEM(parts.get(), 0)));
  const PyRef unwrapped = term ? PyRef::Steal(UnwrapTermAndPopPrefixes(term.get(), nullptr)) : PyRef();
  const PyRef loc = unwrapped ? Field(unwrapped.get(), "loc") : PyRef();
  const PyRef scope = loc ? Field(unwrapped.get(), "scope_name") : PyRef();
  const PyRef literal = scope ? Field(unwrapped.get(), "name") : PyRef();
  const PyRef value = literal ? PyRef::Steal(ObjectForStringLiteral(literal.get())) : PyRef();
  return value ? FullyScopedName(loc.get(), scope.get(), value.get()) : nullptr;
}

namespace {

// Base name of a scope name (None stays None).
PyRef BaseName(PyObject* name) {
  // Parents and leaves can be None, and this lets callers pass them on without a test of their
  // own. An empty PyRef is kept for errors.
  if (name == Py_None) return PyRef::Borrow(Py_None);
  PyRef base;
  PyRef subscripts;
  return SplitSuffixes(name, &base, &subscripts) ? base : PyRef();
}

// (loc, base of the parent, base of the leaf) of a defined or class name.
PyObject* PlaceOfScopeName(const Record& r, PyObject* scope_name) {
  if (scope_name == Py_None) return vorn::NewNone();
  const PyRef split = PyRef::Steal(ParentAndLeafScopeNames(scope_name));
  if (!split) return nullptr;
  const PyRef parent = BaseName(PyTuple_GET_ITEM(split.get(), 0));
  const PyRef leaf = parent ? BaseName(PyTuple_GET_ITEM(split.get(), 1)) : PyRef();
  return leaf ? FullyScopedName(r.loc, parent.get(), leaf.get()) : nullptr;
}

// The hint text a hint meaning names: X of Type[X], else the whole hint.
PyRef HintText(SingleResolvedInfoObject* self) {
  // None from the first accessor means the hint is not of the form Type[X], and only then is the
  // whole hint used. An error leaves hint empty and skips the fallback. Both accessors return
  // bytes, so the result is bytes and not str.
  PyRef hint = PyRef::Steal(GetInstanceHintFromClassHint(self));
  if (hint && hint.get() == Py_None) hint = PyRef::Steal(GetTypeHintBytes(self));
  return hint;
}

PyObject* GetDefinitionFullyScoped(SingleResolvedInfoObject* self, PyObject* loc_cache) {
  const PyRef cache = ResolveCache(loc_cache, "IsTypingLoc");
  if (!cache) return nullptr;
  // This has to come before the other branches. A NamedTuple meaning is also a hint, class or
  // instance, and those branches would name NamedTuple itself instead of the tuple it defines. The
  // resolved cache is passed on so that the registry is not asked twice.
  PyRef named_tuple = PyRef::Steal(GetNamedTupleName(self, cache.get()));
  if (!named_tuple) return nullptr;
  if (named_tuple.get() != Py_None) return named_tuple.release();
  const Record r(self);
  // A hint is looked up from where it is written, so it keeps the record's scope_name. Defs,
  // classes and instances carry their full scope name and are divided into parent and leaf
  // instead.
  if (r.IsTypeHint()) {
    const PyRef hint = HintText(self);
    const PyRef base = hint ? BaseName(hint.get()) : PyRef();
    return base ? FullyScopedName(r.loc, r.scope_name, base.get()) : nullptr;
  }
  if (r.IsDef() || r.IsClass()) {
    const PyRef defined = PyRef::Steal(GetDefinedScopeName(self));
    return defined ? PlaceOfScopeName(r, defined.get()) : nullptr;
  }
  if (r.IsInstance() || r.IsLiteral()) {
    const PyRef cls = PyRef::Steal(GetClassNameOfInstance(self));
    return cls ? PlaceOfScopeName(r, cls.get()) : nullptr;
  }
  if (r.IsModule()) return FullyScopedName(r.loc, gState->empty.get(), gState->empty.get());
  return vorn::NewNone();
}

// Hints are split as a whole, while scope names are first reduced to their leaf, so subscripts on
// an enclosing scope do not count. Subscripts "[int, str]" give a list of two names, both in the
// record's own loc and scope.
PyObject* GetFullyScopedSubscripts(SingleResolvedInfoObject* self) {
  const Record r(self);
  PyRef name;
  if (r.IsTypeHint()) {
    name = HintText(self);
  } else if (r.IsDef() || r.IsClass() || r.IsInstance() || r.IsLiteral()) {
    const PyRef full =
        PyRef::Steal(r.IsDef() || r.IsClass() ? GetDefinedScopeName(self) : GetClassNameOfInstance(self));
    if (!full) return nullptr;
    if (full.get() == Py_None) return vorn::NewNone();
    const PyRef split = PyRef::Steal(ParentAndLeafScopeNames(full.get()));
    if (!split) return nullptr;
    name = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 1));
  } else {
    return vorn::NewNone();
  }
  if (!name) return nullptr;
  if (name.get() == Py_None) return vorn::NewNone();
  PyRef base;
  PyRef subscripts;
  if (!SplitSuffixes(name.get(), &base, &subscripts)) return nullptr;
  if (subscripts.get() == Py_None) return vorn::NewNone();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(subscripts.get());
  // The length test must come first, because the reads at 0 and n - 1 are not bounds-checked.
  // Suffix text not enclosed in square brackets is treated as no subscripts.
  if (n < 2 || PyUnicode_READ_CHAR(subscripts.get(), 0) != '[' || PyUnicode_READ_CHAR(subscripts.get(), n - 1) != ']') {
    return vorn::NewNone();
  }
  const PyRef parts = SubscriptParts(subscripts.get());
  if (!parts) return nullptr;
  const Py_ssize_t count = PyList_GET_SIZE(parts.get());
  if (count == 0) return vorn::NewNone();
  PyRef out = PyRef::Steal(PyList_New(count));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    // PyList_SET_ITEM takes over the reference to term, so it is not released here. If a later
    // term fails, dropping out frees those already stored, and list deallocation accepts slots
    // that are still null.
    PyObject* const term = FullyScopedName(r.loc, r.scope_name, PyList_GET_ITEM(parts.get(), i));
    if (!term) return nullptr;
    PyList_SET_ITEM(out.get(), i, term);
  }
  return out.release();
}

// Builds the full list just to see whether it is None, so a term that cannot be scoped makes this
// fail instead of answering true.
int HasSubscripts(SingleResolvedInfoObject* self) {
  const PyRef subscripts = PyRef::Steal(GetFullyScopedSubscripts(self));
  return subscripts ? subscripts.get() != Py_None : kTruthFailed;
}

}  // namespace

// Several of these accessors sit in an unnamed namespace and cannot be linked to by name from
// elsewhere, so callers reach them through this table. Only the listed entries are written.
void SetAccessorOps(api::SingleResolvedInfoOps* ops) {
  ops->ClassNameMatches = ClassNameMatches;
  ops->SingleClassNameMatches = SingleClassNameMatches;
  ops->GetImportName = GetImportName;
  ops->GetClassNameOfInstance = GetClassNameOfInstance;
  ops->GetDefinedScopeName = GetDefinedScopeName;
  ops->GetTypeHintBytes = GetTypeHintBytes;
  ops->IsClassHint = IsClassHint;
  ops->GetInstanceHintFromClassHint = GetInstanceHintFromClassHint;
  ops->GetPlainEquivBytes = GetPlainEquivBytes;
  ops->UnpackSetInfo = UnpackSetInfo;
  ops->UnpackDecoratorInfo = UnpackDecoratorInfo;
  ops->GetNamedTupleName = GetNamedTupleName;
  ops->GetDefinitionFullyScoped = GetDefinitionFullyScoped;
  ops->HasSubscripts = HasSubscripts;
  ops->GetFullyScopedSubscripts = GetFullyScopedSubscripts;
}

// ---- shapes the display names tell apart ----

bool IsTypeHintRecord(SingleResolvedInfoObject* self) { return Record(self).IsTypeHint(); }

// Type hints have no shape of their own here, so a caller that must tell them apart asks
// IsTypeHintRecord as well.
int RecordShape(SingleResolvedInfoObject* self) {
  const Record r(self);
  if (r.IsDef() || r.IsClass()) return kShapeDefOrClass;
  if (r.IsInstance() || r.IsLiteral()) return kShapeInstanceOrLiteral;
  return r.IsModule() ? kShapeModule : kShapeOther;
}

// Matches the exact type, so an instance of a subclass is refused. Before the class has been
// created the answer is false.
bool IsSingleResolvedInfo(PyObject* obj) {
  return gState->single_resolved_info_class && Py_TYPE(obj) == vorn::AsType(gState->single_resolved_info_class);
}

// ---- script-visible methods ----

namespace {

using Object = SingleResolvedInfoObject;

// The operation is a template argument, so each instantiation is a separate function with the
// signature a method row needs, and TruthObject turns its int result into the Python return value.
template <int (*Op)(Object*, PyObject*)>
PyObject* PyTest1(Object* self, PyObject* arg) {
  return TruthObject(Op(self, arg));
}
template <int (*Op)(Object*)>
PyObject* PyTest(Object* self, PyObject*) {
  return TruthObject(Op(self));
}
template <PyObject* (*Op)(Object*)>
PyObject* PyGet(Object* self, PyObject*) {
  return Op(self);
}

constexpr vorn::Params kClassNameMatchesParams{"ClassNameMatches", {"cls_name"}};
constexpr vorn::Params kSingleClassNameMatchesParams{"_SingleClassNameMatches", {"cls_name"}};
constexpr vorn::Params kNamedTupleNameParams{"GetNamedTupleName", {"loc_cache"}, 0};
constexpr vorn::Params kDefinitionParams{"GetDefinitionFullyScoped", {"loc_cache"}, 0};

// (loc_cache=None), by position or keyword: None or a CLocationCache. The
// count message is its own ("takes at most 1 argument").
template <PyObject* (*Op)(Object*, PyObject*), const vorn::Params<1>& kParams>
PyObject* PyWithCache(Object* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // kwnames is null when the call has no keywords.
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs + nkw > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most 1 argument (%zd given)", kParams.fname, nargs + nkw);
    return nullptr;
  }
  if (nkw == 1 && PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), kParams.names[0]) != 0) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", kParams.fname,
                 PyTuple_GET_ITEM(kwnames, 0));
    return nullptr;
  }
  // In this calling convention keyword values follow the positional ones in args. With one
  // argument in total, args[0] is therefore the cache for both f(c) and f(loc_cache=c).
  PyObject* const cache = nargs + nkw == 1 ? args[0] : Py_None;
  // None is let through, and the operation then resolves it to the registry's cache.
  if (cache != Py_None && !IsLocationCache(cache)) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "loc_cache",
                 "zorezive.namefacts.CLocationCache", Py_TYPE(cache)->tp_name);
    return nullptr;
  }
  return Op(self, cache);
}

}  // namespace

// These rows expose the same functions that SetAccessorOps hands to C++ callers, so an accessor
// needed on both sides must be listed in both places. The closing kMethodsEnd row must stay last,
// because Python reads a method table until it meets the end marker.
const PyMethodDef kAccessorMethodRows[] = {
    vorn::MethodO<&PyTest1<ClassNameMatches>>(kClassNameMatchesParams,
                                              "Whether the class named is cls_name (or one of a tuple)."),
    vorn::MethodO<&PyTest1<SingleClassNameMatches>>(kSingleClassNameMatchesParams,
                                                    "Whether the class named is cls_name (a str)."),
    vorn::MethodNoArgs<&PyGet<GetImportName>>("GetImportName", "The name an import record imports, or None."),
    vorn::MethodNoArgs<&PyGet<GetClassNameOfInstance>>(
        "GetClassNameOfInstance", "The class scope name of an instance or typed literal, or None."),
    vorn::MethodNoArgs<&PyGet<GetDefinedScopeName>>("GetDefinedScopeName",
                                                    "The scope name a class or def record defines, or None."),
    vorn::MethodNoArgs<&PyGet<GetTypeHintBytes>>("GetTypeHintBytes", "The text of a type hint (bytes), or None."),
    vorn::MethodNoArgs<&PyTest<IsClassHint>>("IsClassHint", "A hint Type[X]."),
    vorn::MethodNoArgs<&PyGet<GetInstanceHintFromClassHint>>("GetInstanceHintFromClassHint",
                                                             "X of a hint Type[X] (bytes), or None."),
    vorn::MethodNoArgs<&PyGet<GetPlainEquivBytes>>("GetPlainEquivBytes",
                                                   "What a plain equivalent stands for (bytes), or None."),
    vorn::MethodNoArgs<&PyGet<UnpackSetInfo>>("UnpackSetInfo", "The index of a set record (int), or None."),
    vorn::MethodNoArgs<&PyGet<UnpackDecoratorInfo>>("UnpackDecoratorInfo",
                                                    "(index or None, code) of a decorator record, or (None, None)."),
    vorn::Method<&PyWithCache<GetNamedTupleName, kNamedTupleNameParams>>(
        kNamedTupleNameParams, "The name of a typing NamedTuple, as a CFullyScopedName, or None."),
    vorn::Method<&PyWithCache<GetDefinitionFullyScoped, kDefinitionParams>>(
        kDefinitionParams, "Where the meaning is defined, as a CFullyScopedName, or None."),
    vorn::MethodNoArgs<&PyTest<HasSubscripts>>("HasSubscripts", "Whether the meaning's type has subscripts."),
    vorn::MethodNoArgs<&PyGet<GetFullyScopedSubscripts>>(
        "GetFullyScopedSubscripts", "A CFullyScopedName for each type in the subscripts, or None."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
