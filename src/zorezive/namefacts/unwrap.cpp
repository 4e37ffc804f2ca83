// Term unwrapping: a term (location, scope name, name) whose name is an
// expression in redundant parentheses, or an info-bytes record led by
// location, scope and condition prefixes, becomes the term the engine should
// look up: parentheses dropped, prefixes turned into the term's own location
// and scope name.
#include <string>
#include <string_view>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

constexpr size_t kKindPrefixLen = 2;  // every kind prefix is two bytes
constexpr std::string_view kTypingSymbolDot = "().";

// The URL schemes whose locations this system writes into records. A
// location prefix naming another scheme is refused rather than turned into a
// location: records come from files and the database, not from us alone.
constexpr std::string_view kRecordUrlSchemes[] = {"file"};

PyRef Attr(PyObject* obj, const char* name) { return PyRef::Steal(PyObject_GetAttrString(obj, name)); }

std::string_view BytesView(PyObject* b) { return {PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b))}; }

// The registry's location cache: GetSingletons().fAnalysisMgr.fLocCache.
PyRef RegistryLocCache() {
  const PyRef get = Attr(gState->singleton.get(), "GetSingletons");
  const PyRef singletons = get ? PyRef::Steal(PyObject_CallNoArgs(get.get())) : PyRef();
  const PyRef mgr = singletons ? Attr(singletons.get(), "fAnalysisMgr") : PyRef();
  return mgr ? Attr(mgr.get(), "fLocCache") : PyRef();
}

// GetBuiltinLoc or GetTypingLoc of the cache: natively for a CLocationCache,
// else by name (any object with the two operations serves).
PyRef CacheLoc(PyObject* cache, bool typing) {
  if (IsLocationCache(cache)) {
    auto* const c = vorn::As<api::LocationCacheObject>(cache);
    return PyRef::Steal(typing ? LocCacheGetTypingLoc(c) : LocCacheGetBuiltinLoc(c));
  }
  return PyRef::Steal(PyObject_CallMethod(cache, typing ? "GetTypingLoc" : "GetBuiltinLoc", nullptr));
}

// The location a location prefix's body (an encoded URL) names.
PyRef LocationForEncodedUrl(PyObject* body) {
  const PyRef decoded = PyRef::Steal(DecodeUrl(body));
  const PyRef url = decoded ? AsText(decoded.get()) : PyRef();
  if (!url) return PyRef();
  Utf8Text text;
  if (!GetUtf8Text(url.get(), &text)) return PyRef();
  const std::string_view view = text.view();
  const size_t colon = view.find(':');
  bool known = false;
  for (const std::string_view scheme : kRecordUrlSchemes) {
    known |= colon != std::string_view::npos && view.substr(0, colon) == scheme;
  }
  if (!known) {
    PyErr_Format(PyExc_ValueError, "a location prefix may name only file: URLs, not %R", url.get());
    return PyRef();
  }
  return PyRef::Steal(PyObject_CallMethod(gState->location.get(), "CreateFromUrl", "O", url.get()));
}

}  // namespace

PyObject* UnwrapTermAndPopPrefixes(PyObject* term, PyObject* loc_cache) {
  PyRef cache = PyRef::Borrow(loc_cache);
  if (!cache || cache.get() == Py_None) {
    cache = RegistryLocCache();
    if (!cache) return nullptr;
  }
  PyRef loc;
  PyRef scope_name;
  PyRef name;
  if (Py_TYPE(term) == vorn::AsType(gState->fully_scoped_name_class)) {
    const auto* const fields = vorn::As<FullyScopedNameObject>(term);
    loc = PyRef::Borrow(fields->loc);
    scope_name = PyRef::Borrow(fields->scope_name);
    name = PyRef::Borrow(fields->name);
  } else {
    loc = Attr(term, "loc");
    scope_name = loc ? Attr(term, "scope_name") : PyRef();
    name = scope_name ? Attr(term, "name") : PyRef();
    if (!name) return nullptr;
  }
  const PyRef no_parens = PyRef::Steal(DropParens(name.get()));
  if (!no_parens) return nullptr;
  PyRef current = PyRef::Borrow(term);
  if (no_parens.get() != name.get()) {
    current = PyRef::Steal(FullyScopedName(loc.get(), scope_name.get(), no_parens.get()));
    if (!current) return nullptr;
  }
  // Plain names and argument records stay as they are.
  PyObject* const text = no_parens.get();
  if (!PyUnicode_Check(text)) {
    vorn::RaiseExpected("unicode", text);
    return nullptr;
  }
  if (PyUnicode_GET_LENGTH(text) < 3 || PyUnicode_READ_CHAR(text, 0) != ':' ||
      PyUnicode_READ_CHAR(text, 1) == static_cast<Py_UCS4>(kArgKind)) {
    return current.release();
  }
  PyRef ibytes = AsBytes(text);
  const PyRef popped = ibytes ? PyRef::Steal(PopLeadingPrefixes(ibytes.get())) : PyRef();
  if (!popped) return nullptr;
  PyObject* const prefixes = PyTuple_GET_ITEM(popped.get(), 0);
  bool conditional = false;
  if (prefixes != Py_None) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(prefixes); ++i) {
      PyObject* const prefix = PyList_GET_ITEM(prefixes, i);
      const std::string_view p = BytesView(prefix);
      const PyRef body = PyRef::Steal(PyBytes_FromStringAndSize(p.data() + kKindPrefixLen, p.size() - kKindPrefixLen));
      if (!body) return nullptr;
      switch (p[1]) {
        case 'u':
          loc = LocationForEncodedUrl(body.get());
          if (!loc) return nullptr;
          break;
        case 's':
          scope_name = body;
          break;
        case 'I':
          conditional = true;
          break;
        case 'B':
        case 'T':
          loc = CacheLoc(cache.get(), p[1] == 'T');
          if (!loc) return nullptr;
          scope_name = gState->empty;
          break;
        default:
          break;
      }
    }
    ibytes = PyRef::Borrow(PyTuple_GET_ITEM(popped.get(), 1));
    // A condition is dropped: the term carries none.
    if (conditional && vorn::AssertionsEnabled()) {
      PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
  }
  if (loc.get() == Py_None) {
    const std::string_view b = BytesView(ibytes.get());
    const bool hint = b.size() >= kKindPrefixLen && b[0] == ':' && (b[1] == 'y' || b[1] == 'Y');
    if (hint && b.substr(kKindPrefixLen, kTypingSymbolDot.size()) == kTypingSymbolDot) {
      loc = CacheLoc(cache.get(), true);
      if (!loc) return nullptr;
      std::string cut(b.substr(0, kKindPrefixLen));
      cut.append(b.substr(kKindPrefixLen + kTypingSymbolDot.size()));
      ibytes = PyRef::Steal(PyBytes_FromStringAndSize(cut.data(), static_cast<Py_ssize_t>(cut.size())));
      if (!ibytes) return nullptr;
      scope_name = gState->empty;
    } else if (b.substr(0, kKindPrefixLen) == BytesView(kTypedLiteralPrefix)) {
      loc = CacheLoc(cache.get(), false);
      if (!loc) return nullptr;
      scope_name = gState->empty;
    }
  }
  return FullyScopedName(loc.get(), scope_name.get(), ibytes.get());
}

// ---- script forms ----

namespace {

constexpr vorn::Params kUnwrapParams{"UnwrapTermAndPopPrefixes", {"term", "loc_cache"}, 1};

PyObject* PyUnwrapTermAndPopPrefixes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kUnwrapParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return UnwrapTermAndPopPrefixes(arg[0], arg[1]);
}

}  // namespace

const PyMethodDef kUnwrapRows[] = {
    vorn::Method<&PyUnwrapTermAndPopPrefixes>(
        kUnwrapParams,
        "The term without enclosing parentheses; a record's leading prefixes become the\nterm's location and "
        "scope name."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
