// StripPyQuotes: a string literal's text split into its contents and the
// prefix and suffix around them, so that prefix + stripped + suffix is the
// text again.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/treeprobe/embedded/embedded.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// at(i) reads element i of a text of n elements.
template <class At>
QuoteSplit Split(At at, Py_ssize_t n, bool unterminated_ok) {
  // The whole text counts as contents, with empty prefix and suffix. A real literal's contents
  // start at 1 or later, so RawPartList can take contents_start == 0 to mean "no literal".
  const QuoteSplit not_a_string{0, n};
  Py_ssize_t p = 0;
  while (p < n && IsPrefixLetter(at(p))) ++p;
  const Py_ssize_t rest = n - p;
  // A lone quote is no literal, even with unterminated_ok. From here on, the opening quote and the
  // text's last character are two different characters.
  if (rest < 2) return not_a_string;
  const Py_UCS4 q = at(p);
  if (q != '"' && q != '\'') return not_a_string;
  // An empty literal such as "" has rest == 2 and goes on to the single-quote case, which gives
  // {1, 1}.
  if (rest > 2 && at(p + 1) == q && at(p + 2) == q) {
    // Six characters keep the opening and closing triples from overlapping: four quotes in a row
    // are an unterminated literal, {3, 4}, when that is allowed.
    if (rest >= 6 && at(n - 1) == q && at(n - 2) == q && at(n - 3) == q) return {p + 3, n - 3};
    return unterminated_ok ? QuoteSplit{p + 3, n} : not_a_string;
  }
  // Only the last character is compared: an escaped closing quote still closes.
  if (at(n - 1) == q) return {p + 1, n - 1};
  return unterminated_ok ? QuoteSplit{p + 1, n} : not_a_string;
}

PyObject* Slice(PyObject* txt, Py_ssize_t start, Py_ssize_t end) {
  if (PyBytes_Check(txt)) return PyBytes_FromStringAndSize(PyBytes_AS_STRING(txt) + start, end - start);
  return PyUnicode_Substring(txt, start, end);
}

}  // namespace

// txt must be bytes or a ready str: neither is checked here. The offsets count bytes or characters
// accordingly.
QuoteSplit SplitPyQuotes(PyObject* txt, bool unterminated_ok) {
  if (PyBytes_Check(txt)) {
    // Unsigned, so that a byte above 0x7F does not turn negative and widen to a huge Py_UCS4.
    const auto* const bytes = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(txt));
    return Split([bytes](Py_ssize_t i) -> Py_UCS4 { return bytes[i]; }, PyBytes_GET_SIZE(txt), unterminated_ok);
  }
  const int kind = PyUnicode_KIND(txt);
  const void* const data = PyUnicode_DATA(txt);
  return Split([kind, data](Py_ssize_t i) { return PyUnicode_READ(kind, data, i); }, PyUnicode_GET_LENGTH(txt),
               unterminated_ok);
}

namespace {

// (stripped, prefix, suffix); nullptr with an exception set.
PyObject* StripPyQuotes(PyObject* txt, bool unterminated_ok) {
  if (PyUnicode_Check(txt) && PyUnicode_READY(txt) < 0) return nullptr;
  const QuoteSplit split = SplitPyQuotes(txt, unterminated_ok);
  const Py_ssize_t n = PyBytes_Check(txt) ? PyBytes_GET_SIZE(txt) : PyUnicode_GET_LENGTH(txt);
  // Each slice is made only if the one before succeeded, so the single test of suffix covers all
  // three.
  const PyRef stripped = PyRef::Steal(Slice(txt, split.contents_start, split.contents_end));
  const PyRef prefix = stripped ? PyRef::Steal(Slice(txt, 0, split.contents_start)) : PyRef();
  const PyRef suffix = prefix ? PyRef::Steal(Slice(txt, split.contents_end, n)) : PyRef();
  if (!suffix) return nullptr;
  return PyTuple_Pack(3, stripped.get(), prefix.get(), suffix.get());
}

constexpr vorn::Params kStripParams{"StripPyQuotes", {"txt", "unterminated_ok=False"}, 1};

PyObject* PyStripPyQuotes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kStripParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  int unterminated_ok;
  if (!TruthArg(arg[1], unterminated_ok)) return nullptr;
  // Must come before the split, which reads anything that is not bytes through the unchecked str
  // macros.
  if (!PyUnicode_Check(arg[0]) && !PyBytes_Check(arg[0])) {
    vorn::RaiseExpected("unicode", arg[0]);
    return nullptr;
  }
  return StripPyQuotes(arg[0], unterminated_ok);
}

}  // namespace

PyMethodDef kQuoteRows[] = {
    vorn::Method<&PyStripPyQuotes>(
        kStripParams,
        "Removes Python quotes from around a string if there are any: (stripped, prefix, suffix), with\n"
        "prefix + stripped + suffix equal to txt; prefix and suffix are empty when txt is no string literal.\n"
        "With unterminated_ok a literal without its closing quotes has an empty suffix. Bytes give bytes."),
    vorn::kMethodsEnd};

}  // namespace zorezive::treeprobe
