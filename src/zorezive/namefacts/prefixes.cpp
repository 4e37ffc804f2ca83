// Location, scope and condition prefixes in front of an info-bytes record,
// and the URL encoding that carries a location inside bytes.
#include <string>
#include <string_view>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

constexpr std::string_view kFileScheme = "file:";
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr Py_ssize_t kPrefixLen = 2;  // every kind prefix is two bytes

std::string_view BytesView(PyObject* b) { return {PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b))}; }

PyRef BytesOf(std::string_view s) {
  return PyRef::Steal(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// ASCII letters and digits only: every byte of a non-ASCII character is
// escaped, whatever the process's locale.
bool IsAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool IsUnescaped(unsigned char c) {
  return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
}

// Whether a prefix that runs to the next blank at depth zero (condition,
// location, scope) or a two-byte marker (builtins, typing) starts at pos.
enum class PrefixShape { kNone, kToBlank, kMarker };

PrefixShape PrefixAt(std::string_view b, size_t pos) {
  if (b.size() < pos + kPrefixLen || b[pos] != ':') return PrefixShape::kNone;
  switch (b[pos + 1]) {
    case 'I':
    case 'u':
    case 's':
      return PrefixShape::kToBlank;
    case 'T':
    case 'B':
      return PrefixShape::kMarker;
    default:
      return PrefixShape::kNone;
  }
}

// Walks the prefixes that lead b, calling each(prefix) for every one (the
// prefix without its separating blank). Gives the offset of what follows
// the last prefix, or kIndexFailed with an error set.
template <class Each>
Py_ssize_t ScanLeadingPrefixes(std::string_view b, Each&& each) {
  const Py_ssize_t size = static_cast<Py_ssize_t>(b.size());
  Py_ssize_t pos = 0;
  for (;;) {
    const PrefixShape shape = PrefixAt(b, static_cast<size_t>(pos));
    if (shape == PrefixShape::kNone) return pos;
    Py_ssize_t end = pos + kPrefixLen;
    Py_ssize_t next = end;
    if (shape == PrefixShape::kToBlank) {
      const Py_ssize_t blank = FindInUtf8(b, " ", pos, api::kFindToEnd, false);
      if (blank == kIndexFailed) return kIndexFailed;
      end = blank < 0 ? size : blank;
      next = blank < 0 ? size : blank + 1;
    }
    if (!each(pos, end)) return kIndexFailed;
    pos = next;
  }
}

// One escape's two bytes (or fewer at the end) as the byte they stand for:
// plain hexadecimal digits directly, anything else through the interpreter's
// base-16 integer conversion, which decides what it accepts.
bool DecodeEscape(std::string_view digits, std::string* out) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
  };
  if (digits.size() == 2 && hex(digits[0]) >= 0 && hex(digits[1]) >= 0) {
    out->push_back(static_cast<char>(hex(digits[0]) * 16 + hex(digits[1])));
    return true;
  }
  const PyRef text = BytesOf(digits);
  const PyRef value =
      text ? PyRef::Steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyLong_Type), "Oi", text.get(), 16))
           : PyRef();
  if (!value) return false;
  const long v = PyLong_AsLong(value.get());
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < 0 || v > 255) {
    PyErr_SetString(PyExc_ValueError, "bytes must be in range(0, 256)");
    return false;
  }
  out->push_back(static_cast<char>(v));
  return true;
}

// The location's URL text (loc.fUrl), encoded.
PyRef EncodedUrlOf(PyObject* loc) {
  const PyRef url = PyRef::Steal(PyObject_GetAttrString(loc, "fUrl"));
  return url ? PyRef::Steal(EncodeUrl(url.get())) : PyRef();
}

}  // namespace

PyObject* EncodeUrl(PyObject* u) {
  // A file name that is not UTF-8 reaches here with its bad bytes as
  // surrogate escapes: they go back to those bytes, as DecodeUrl's reader
  // takes them.
  PyRef url = PyUnicode_Check(u) ? PyRef::Steal(PyUnicode_AsEncodedString(u, "utf-8", "surrogateescape")) : AsBytes(u);
  if (!url) return nullptr;
  if (url.get() == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  std::string_view b = BytesView(url.get());
  if (b.substr(0, kFileScheme.size()) == kFileScheme && b.find(':', kFileScheme.size()) == std::string_view::npos) {
    b.remove_prefix(kFileScheme.size());
    url = BytesOf(b);
    if (!url) return nullptr;
    b = BytesView(url.get());
  }
  size_t first = 0;
  while (first < b.size() && IsUnescaped(static_cast<unsigned char>(b[first]))) ++first;
  if (first == b.size()) return url.release();  // nothing to replace: the bytes themselves
  std::string out(b.substr(0, first));
  out.reserve(b.size() + 8);
  for (size_t i = first; i < b.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == ':') {
      out.push_back('!');
    } else if (c == ' ') {
      out.push_back('+');
    } else if (IsUnescaped(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 0xf]);
    }
  }
  return BytesOf(out).release();
}

PyObject* DecodeUrl(PyObject* encoded) {
  const PyRef url = AsBytes(encoded);
  if (!url) return nullptr;
  if (url.get() == Py_None) {
    RaiseNoneAttribute("replace");
    return nullptr;
  }
  const std::string_view b = BytesView(url.get());
  // Plus signs and exclamation marks first, so that escaped ones survive.
  std::string out;
  out.reserve(b.size() + kFileScheme.size());
  for (size_t i = 0; i < b.size(); ++i) {
    const char c = b[i];
    if (c != '%') {
      out.push_back(c == '+' ? ' ' : c == '!' ? ':' : c);
      continue;
    }
    // The escape's digits are read after that replacement, as in the
    // written form.
    std::string digits;
    for (size_t j = i + 1; j < b.size() && j < i + 3 && b[j] != '%'; ++j) {
      digits.push_back(b[j] == '+' ? ' ' : b[j] == '!' ? ':' : b[j]);
    }
    if (!DecodeEscape(digits, &out)) return nullptr;
    i += digits.size();
  }
  if (out.find(':') == std::string::npos) out.insert(0, kFileScheme);
  return BytesOf(out).release();
}

PyObject* PrefixWithLocationAndScope(PyObject* info_bytes, PyObject* loc, PyObject* scope_name) {
  if (info_bytes == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  if (!vorn::CheckNamedArg(info_bytes, &PyBytes_Type, "info_bytes", false)) return nullptr;
  const std::string_view b = BytesView(info_bytes);
  // Records whose kind implies their location.
  if (b.size() >= 2 && b[0] == ':' && (b[1] == 'b' || b[1] == 't' || b[1] == 'B' || b[1] == 'T')) {
    return vorn::NewRef(info_bytes);
  }
  // Only the record's own leading prefixes tell whether it already has a
  // location or a scope: ":s" or ":u" inside its body means nothing.
  bool has_scope = false;
  bool has_url = false;
  const Py_ssize_t scanned = ScanLeadingPrefixes(b, [&](Py_ssize_t start, Py_ssize_t) {
    has_scope |= b[start + 1] == 's';
    has_url |= b[start + 1] == 'u';
    return true;
  });
  if (scanned == kIndexFailed) return nullptr;
  const bool add_scope = scope_name && scope_name != Py_None && !has_scope;
  const bool add_url = loc && loc != Py_None && !has_url;
  if (!add_scope && !add_url) return vorn::NewRef(info_bytes);

  std::string out;
  if (add_url) {
    const PyRef url = EncodedUrlOf(loc);
    if (!url) return nullptr;
    out.append(":u").append(BytesView(url.get())).push_back(' ');
  }
  if (add_scope) {
    Utf8Text scope;
    if (!GetUtf8Text(scope_name, &scope)) return nullptr;
    out.append(":s").append(scope.view()).push_back(' ');
  }
  out.append(b);
  return BytesOf(out).release();
}

PyObject* PopLeadingPrefixes(PyObject* ibytes) {
  if (ibytes == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  if (!vorn::CheckNamedArg(ibytes, &PyBytes_Type, "ibytes", false)) return nullptr;
  const std::string_view b = BytesView(ibytes);
  PyRef prefixes;
  const Py_ssize_t pos = ScanLeadingPrefixes(b, [&](Py_ssize_t start, Py_ssize_t end) {
    if (!prefixes) prefixes = PyRef::Steal(PyList_New(0));
    const PyRef one = prefixes ? BytesOf(b.substr(start, end - start)) : PyRef();
    return one && PyList_Append(prefixes.get(), one.get()) == 0;
  });
  if (pos == kIndexFailed) return nullptr;
  const PyRef rest = pos == 0 ? PyRef::Borrow(ibytes) : BytesOf(b.substr(pos));
  if (!rest) return nullptr;
  return PyTuple_Pack(2, prefixes ? prefixes.get() : Py_None, rest.get());
}

PyObject* BuildConditionalInfo(PyObject* cond, PyObject* info) {
  const PyRef cond_bytes = AsBytes(cond);
  if (!cond_bytes) return nullptr;
  for (PyObject* const part : {cond_bytes.get(), info}) {
    if (!PyBytes_Check(part)) {
      PyErr_Format(PyExc_TypeError, "can't concat %.100s to bytes", Py_TYPE(part)->tp_name);
      return nullptr;
    }
  }
  std::string out(":I(");
  out.append(BytesView(cond_bytes.get())).append(") ").append(BytesView(info));
  return BytesOf(out).release();
}

namespace {

int IsPyiFileloc(PyObject* loc) {
  const PyRef url = PyRef::Steal(PyObject_GetAttrString(loc, "fUrl"));
  if (!url) return kTruthFailed;
  if (PyUnicode_Check(url.get())) {
    const Py_ssize_t match = PyUnicode_Tailmatch(url.get(), gState->pyi_suffix.get(), 0, PY_SSIZE_T_MAX, 1);
    return match < 0 ? kTruthFailed : static_cast<int>(match);
  }
  const PyRef answer = PyRef::Steal(PyObject_CallMethod(url.get(), "endswith", "O", gState->pyi_suffix.get()));
  return answer ? PyObject_IsTrue(answer.get()) : kTruthFailed;
}

// ---- script forms ----

constexpr vorn::Params kEncodeUrlParams{"EncodeUrl", {"u"}};

PyObject* PyEncodeUrl(PyObject*, PyObject* u) { return EncodeUrl(u); }

constexpr vorn::Params kDecodeUrlParams{"DecodeUrl", {"encoded"}};

PyObject* PyDecodeUrl(PyObject*, PyObject* encoded) { return DecodeUrl(encoded); }

constexpr vorn::Params kPrefixParams{"PrefixWithLocationAndScope", {"info_bytes", "loc", "scope_name"}};

PyObject* PyPrefixWithLocationAndScope(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kPrefixParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return PrefixWithLocationAndScope(arg[0], arg[1], arg[2]);
}

constexpr vorn::Params kPopParams{"PopLeadingPrefixes", {"ibytes"}};

PyObject* PyPopLeadingPrefixes(PyObject*, PyObject* ibytes) { return PopLeadingPrefixes(ibytes); }

constexpr vorn::Params kConditionalParams{"BuildConditionalInfo", {"cond", "info"}};

PyObject* PyBuildConditionalInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kConditionalParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return BuildConditionalInfo(arg[0], arg[1]);
}

constexpr vorn::Params kPyiParams{"IsPyiFileloc", {"loc"}};

PyObject* PyIsPyiFileloc(PyObject*, PyObject* loc) { return TruthObject(IsPyiFileloc(loc)); }

}  // namespace

const PyMethodDef kPrefixRows[] = {
    vorn::MethodO<&PyEncodeUrl>(kEncodeUrlParams,
                                "The URL (str or bytes) as bytes without blanks or colons; a local file's URL "
                                "loses\nits 'file:'."),
    vorn::MethodO<&PyDecodeUrl>(kDecodeUrlParams, "The URL (bytes) an encoded URL stands for."),
    vorn::Method<&PyPrefixWithLocationAndScope>(
        kPrefixParams, "The record with the location and scope prefixes that it lacks put in front."),
    vorn::MethodO<&PyPopLeadingPrefixes>(
        kPopParams, "(list of prefixes or None, rest): the prefixes that lead the record, and what follows them."),
    vorn::Method<&PyBuildConditionalInfo>(kConditionalParams, "The record led by the condition ':I(cond) '."),
    vorn::MethodO<&PyIsPyiFileloc>(kPyiParams, "Whether loc.fUrl ends with '.pyi'."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
