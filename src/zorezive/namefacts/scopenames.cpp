// Reading scope names: splitting a name into parts, its parent and leaf,
// the suffixes of its last part, instance names and the one-part test.
#include <cstring>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

using quickpath::BytesTokenizerObject;

// Takes scope names apart and answers questions about them, for native callers and, through the
// method table, for scripts. Most readers cut the name at the dots outside brackets and then look
// at the parts; ParentScopeName and GetSpecializedClassName instead work out a byte offset and
// decode the name up to it. SplitScopeNameFromSuffixes peels the suffixes off from the right end,
// and IsSingleScopeName runs a tokenizer through PartReader to check the form of one part. Null,
// kTruthFailed and kIndexFailed report a Python error that is already set.
Py_UCS4 LastChar(PyObject* text) { return PyUnicode_READ_CHAR(text, PyUnicode_GET_LENGTH(text) - 1); }

// The length test must come first, since LastChar reads at length - 1 and has no check of its own.
bool EndsWith(PyObject* text, Py_UCS4 c) { return PyUnicode_GET_LENGTH(text) > 0 && LastChar(text) == c; }

// The parts of a scope name cut at "." outside brackets and literals, in
// the name's own type.
PyRef SplitParts(PyObject* scope_name) {
  return PyRef::Steal(NonNestedSplit(scope_name, gState->dot.get(), 0, api::kSplitToEnd, 0));
}

// The last element of a list; IndexError as list[-1] raises it.
PyRef LastItem(PyObject* list) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  // Tested before the access because the list macro does no bounds check.
  if (n == 0) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return {};
  }
  return PyRef::Borrow(PyList_GET_ITEM(list, n - 1));
}

// Splits the subscripts off the end of n (a str ending with "]"): the last
// non-nested part from its first "[" on.
bool SplitOffSubscripts(PyRef* n, PyRef* subscripts) {
  // Example: "a.C[x.y]" splits into "a" and "C[x.y]", as the inner dot is nested. The first "[" of
  // the last part is at 1, so the subscripts are "[x.y]", 5 characters long, and the name keeps 8
  // - 5 = 3 characters: "a.C".
  const PyRef parts = SplitParts(n->get());
  if (!parts) return false;
  const PyRef last = LastItem(parts.get());
  if (!last) return false;
  const Py_ssize_t lsqb = PyUnicode_FindChar(last.get(), '[', 0, PyUnicode_GET_LENGTH(last.get()), 1);
  if (lsqb == -2) return false;
  // No "[" in the last part is not an error: the name stays whole and subscripts stays null, which
  // the caller turns into None.
  if (lsqb < 0) return true;
  *subscripts = PyRef::Steal(PyUnicode_Substring(last.get(), lsqb, PyUnicode_GET_LENGTH(last.get())));
  if (!*subscripts) return false;
  // The subscripts reach to the end of the last part, which is also the end of the name, so taking
  // their length off the total finds the cut without adding up the earlier parts.
  const Py_ssize_t keep = PyUnicode_GET_LENGTH(n->get()) - PyUnicode_GET_LENGTH(subscripts->get());
  *n = PyRef::Steal(PyUnicode_Substring(n->get(), 0, keep));
  return static_cast<bool>(*n);
}

// The value of an index text: one digit directly, anything else through
// AsInt. An index that is no integer is shown on standard output and
// counts as 0.
bool ReadIndex(PyObject* scope_name, PyObject* index_text, long* index) {
  if (PyUnicode_GET_LENGTH(index_text) == 1) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(index_text, 0);
    if (c >= '0' && c <= '9') {
      *index = static_cast<long>(c - '0');
      return true;
    }
  }
  const PyRef value = PyRef::Steal(AsInt(index_text, nullptr));
  if (!value) return false;
  if (value.get() != Py_None) {
    *index = PyLong_AsLong(value.get());
    // -1 is both a valid value and the error mark of PyLong_AsLong, so only the pending error
    // tells them apart. A number too large for a long fails here.
    return !(*index == -1 && PyErr_Occurred());
  }
  // The message shows the name as the caller passed it, before suffixes were cut off. If the line
  // cannot be made or printed, the whole split fails.
  const PyRef line =
      PyRef::Steal(PyUnicode_FromFormat("Invalid name passed to SplitScopeNameFromSuffixes: %S", scope_name));
  *index = 0;
  return line && PrintLine(line.get()) == 0;
}

// ---- the one-part test ----

bool IsAsciiDigits(const char* p, Py_ssize_t n) {
  // An empty range counts as digits; the caller passes the range of a number token.
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!quickpath::IsDigit(p[i])) return false;
  }
  return true;
}

// Reads the tokens of one scope-name part by position: a name, then
// "|" digits "|" and/or "[" ... "]", with nothing after the closing bracket.
class PartReader {
 public:
  explicit PartReader(const BytesTokenizerObject* tok) : tok_(tok) {}

  // Whether the current token fits where it stands.
  bool Accept() {
    const int32_t id = tok_->fTokenID;
    const Py_ssize_t start = tok_->fStartPos;
    const Py_ssize_t end = tok_->fEndPos;
    // The token's ordinal decides which rule applies, so Accept must be called exactly once for
    // each token.
    const int k = count_++;
    if (k == 0) {
      name_end_ = end;
      return id == parsetools::kNAME;
    }
    if (k == 1) {
      if (start != name_end_) return false;
      // The second token settles the form: "|" means that an index follows, "[" goes straight to
      // the subscripts, and anything else is refused.
      has_index_ = id == parsetools::kVBAR;
      return has_index_ || (id == parsetools::kLSQB && OpenSubscripts());
    }
    if (has_index_ && k == 2) {
      number_end_ = end;
      const char* const text = PyBytes_AS_STRING(tok_->fBytes);
      // The token kind alone is not enough: number text with anything but decimal digits in it is
      // refused too.
      return id == parsetools::kNUMBER && start == name_end_ + 1 && IsAsciiDigits(text + start, end - start);
    }
    if (has_index_ && k == 3) {
      bar_start_ = start;
      index_closed_ = id == parsetools::kVBAR && start == number_end_;
      return index_closed_;
    }
    // OpenSubscripts comes last in the chain so that the flag is set only when the kind and the
    // position both fit.
    if (has_index_ && k == 4) return id == parsetools::kLSQB && start == bar_start_ + 1 && OpenSubscripts();
    // Inside the subscripts: at least one bracket open before the token; the
    // "]" with exactly one open before it closes them.
    if (!subscripts_opened_ || subscripts_closed_ || tok_->fPriorNestingCount < 1) return false;
    // In "C[a[b]]" the inner "]" has two brackets open before it and the outer one has one, so
    // only the outer one closes the subscripts. After that the test above refuses every further
    // token.
    subscripts_closed_ = id == parsetools::kRSQB && tok_->fPriorNestingCount == 1;
    return true;
  }

  // After the last token: an opened index or subscripts must be closed.
  bool Complete() const { return (!has_index_ || index_closed_) && subscripts_opened_ == subscripts_closed_; }

 private:
  // Returns true so that it can stand as the last term of a condition.
  bool OpenSubscripts() {
    subscripts_opened_ = true;
    return true;
  }

  // Borrowed, so the tokenizer has to outlive the reader.
  const BytesTokenizerObject* tok_;
  int count_ = 0;
  // This and the next two are byte offsets into the tokenized bytes, -1 until the token in
  // question has been seen.
  Py_ssize_t name_end_ = -1;
  Py_ssize_t number_end_ = -1;
  Py_ssize_t bar_start_ = -1;
  bool has_index_ = false;
  bool index_closed_ = false;
  bool subscripts_opened_ = false;
  bool subscripts_closed_ = false;
};

}  // namespace

// Suffixes are taken off in the reverse of the order in which they stand: colon, subscripts,
// index. "a|0|.C|12|[int]:" gives ("a|0|.C:", 12, "[int]"); the index of the earlier part stays. A
// name without an index reports 0, so "C" and "C|0|" give the same tuple.
PyObject* SplitScopeNameFromSuffixes(PyObject* scope_name) {
  PyRef n = AsText(scope_name);
  if (!n) return nullptr;
  // AsText can hand back None, and the length macros below need a real str.
  if (n.get() == Py_None) {
    RaiseNoneAttribute("endswith");
    return nullptr;
  }
  const bool instance = EndsWith(n.get(), ':');
  if (instance) {
    n = PyRef::Steal(PyUnicode_Substring(n.get(), 0, PyUnicode_GET_LENGTH(n.get()) - 1));
    if (!n) return nullptr;
  }
  PyRef subscripts;
  if (EndsWith(n.get(), ']') && !SplitOffSubscripts(&n, &subscripts)) return nullptr;

  long index = 0;
  const Py_ssize_t len = PyUnicode_GET_LENGTH(n.get());
  if (EndsWith(n.get(), '|')) {
    // The "|" that opens the index, unless a "." after it shows that it
    // belongs to an earlier part (a plain search).
    const Py_ssize_t bar = PyUnicode_FindChar(n.get(), '|', 0, len - 1, -1);
    if (bar == -2) return nullptr;
    const Py_ssize_t dot = bar >= 0 ? PyUnicode_FindChar(n.get(), '.', bar, len, 1) : -1;
    if (dot == -2) return nullptr;
    // In "a|0|.b|" the bar found is at 3 and a dot follows it, so it belongs to "a"; the name then
    // keeps its last "|" and the index stays 0.
    if (bar >= 0 && dot < 0) {
      const PyRef index_text = PyRef::Steal(PyUnicode_Substring(n.get(), bar + 1, len - 1));
      if (!index_text || !ReadIndex(scope_name, index_text.get(), &index)) return nullptr;
      n = PyRef::Steal(PyUnicode_Substring(n.get(), 0, bar));
      if (!n) return nullptr;
    }
  }
  if (instance) {
    n = PyRef::Steal(PyUnicode_Concat(n.get(), gState->colon.get()));
    if (!n) return nullptr;
  }
  // "O" makes the tuple take its own references, so the local ones can be released as usual.
  return Py_BuildValue("(OlO)", n.get(), index, subscripts ? subscripts.get() : Py_None);
}

PyObject* SplitScopeNames(PyObject* scope_name) {
  PyRef parts = SplitParts(scope_name);
  // A str name already has str parts, and a null list from a failed split leaves by the same
  // return.
  if (!parts || PyUnicode_Check(scope_name)) return parts.release();
  // Parts of a bytes name become text.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    PyObject* const text = AsText(PyList_GET_ITEM(parts.get(), i)).release();
    if (!text) return nullptr;
    // Replacing items is fine because the list was made for this call; EnsureScopeNameIndicies
    // relies on the same thing when it changes the list it gets from here.
    PyList_SetItem(parts.get(), i, text);
  }
  return parts.release();
}

// "a.C[x.y]" gives "C[x.y]". The result is text for bytes names too, because the split goes
// through SplitScopeNames.
PyObject* LeafScopeName(PyObject* scope_name) {
  const Py_ssize_t n = PyObject_Size(scope_name);
  if (n < 0) return nullptr;
  if (n == 0) return gState->empty.NewRef();
  const PyRef parts = PyRef::Steal(SplitScopeNames(scope_name));
  if (!parts) return nullptr;
  return LastItem(parts.get()).release();
}

// "a.b.c" gives ("a.b", "c"). A single part such as "c" gives ("", "c"), since joining an empty
// slice makes an empty text, while an empty name has None as its parent.
PyObject* ParentAndLeafScopeNames(PyObject* scope_name) {
  const Py_ssize_t n = PyObject_Size(scope_name);
  if (n < 0) return nullptr;
  if (n == 0) return PyTuple_Pack(2, Py_None, gState->empty.get());
  const PyRef parts = PyRef::Steal(SplitScopeNames(scope_name));
  if (!parts) return nullptr;
  const PyRef leaf = LastItem(parts.get());
  if (!leaf) return nullptr;
  const PyRef leading = PyRef::Steal(PyList_GetSlice(parts.get(), 0, PyList_GET_SIZE(parts.get()) - 1));
  const PyRef parent = leading ? PyRef::Steal(PyUnicode_Join(gState->dot.get(), leading.get())) : PyRef();
  if (!parent) return nullptr;
  return PyTuple_Pack(2, parent.get(), leaf.get());
}

// "a.C[x.y].f" has its last outer dot at byte 8, which gives "a.C[x.y]". None is returned only for
// an empty name; a name with one part has the empty text as its parent, and callers that walk
// upwards have to tell the two apart.
PyObject* ParentScopeName(PyObject* scope_name) {
  const Py_ssize_t n = PyObject_Size(scope_name);
  if (n < 0) return nullptr;
  if (n == 0) Py_RETURN_NONE;
  Utf8Text name;
  if (!GetUtf8Text(scope_name, &name)) return nullptr;
  // The last non-nested ".": successive matches of one forward scan, which
  // are the matches of searches restarted one byte after each hit.
  Py_ssize_t last = -1;
  for (Py_ssize_t from = 0;;) {
    const Py_ssize_t found = FindInUtf8(name.view(), ".", from, api::kFindToEnd, false);
    if (found == kIndexFailed) return nullptr;
    if (found < 0) break;
    last = found;
    // The hit lies outside brackets, so the scan can go on behind it with nothing open.
    from = found + 1;
  }
  if (last < 0) return gState->empty.NewRef();
  // The offset counts UTF-8 bytes. A dot is a single ASCII byte, so the cut cannot fall inside a
  // longer character.
  return PyUnicode_DecodeUTF8(name.data, last, "replace");
}

int IsInstanceScope(PyObject* scope_name) {
  Utf8Text name;
  if (!GetUtf8Text(scope_name, &name)) return kTruthFailed;
  // A null data pointer stands for None here and has to be caught before the view is used.
  if (!name.data) {
    RaiseNoneAttribute("endswith");
    return kTruthFailed;
  }
  const std::string_view v = name.view();
  // Both spellings of an instance count: "C:" with the suffix and ":iC" with the prefix.
  return v.ends_with(':') || v.starts_with(":i");
}

PyObject* GetClassForInstanceName(PyObject* inst_name) {
  const PyRef name = AsText(inst_name);
  if (!name) return nullptr;
  if (name.get() == Py_None) {
    RaiseNoneAttribute("startswith");
    return nullptr;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(name.get());
  const bool prefixed =
      n >= 2 && PyUnicode_READ_CHAR(name.get(), 0) == ':' && PyUnicode_READ_CHAR(name.get(), 1) == 'i';
  // Otherwise the last character is the instance suffix; it is not tested.
  return prefixed ? PyUnicode_Substring(name.get(), 2, n) : PyUnicode_Substring(name.get(), 0, n > 0 ? n - 1 : 0);
}

int IsSingleScopeName(PyObject* s) {
  const PyRef b = AsBytes(s);
  if (!b) return kTruthFailed;
  const PyRef tok = NewTokenizer(b.get());
  if (!tok) return kTruthFailed;
  BytesTokenizerObject* const cursor = vorn::As<BytesTokenizerObject>(tok.get());
  PartReader reader(cursor);
  // The tokenizer already stands on its first token when it is made, so each token is judged
  // before Next moves on. The first misfit ends the loop without reading the rest.
  while (!cursor->fDone) {
    if (!reader.Accept()) return 0;
    if (cursor->ops->Next(cursor) < 0) return kTruthFailed;
  }
  return reader.Complete();
}

int LeafScopeNameHasIndex(PyObject* scope_name) {
  const PyRef leaf = PyRef::Steal(LeafScopeName(scope_name));
  if (!leaf) return kTruthFailed;
  // Only a bar outside brackets counts, so "C[a|b]" has no index while "C|0|[a]" has one.
  const Py_ssize_t found = NonNestedFind(leaf.get(), gState->bar.get(), 0, api::kFindToEnd, 0);
  return found == kIndexFailed ? kTruthFailed : found >= 0;
}

// "m.C[int].f" gives "m.C[int]", and a name with no subscripts in it gives None. The work is done
// on bytes so that the part sizes can serve as offsets into the name.
PyObject* GetSpecializedClassName(PyObject* scope_name) {
  const Py_ssize_t n = PyObject_Size(scope_name);
  if (n < 0) return nullptr;
  if (n == 0) Py_RETURN_NONE;
  const PyRef bytes = AsBytes(scope_name);
  const PyRef parts =
      bytes ? PyRef::Steal(NonNestedSplit(bytes.get(), gState->dot.get(), 0, api::kSplitToEnd, 0)) : PyRef();
  if (!parts) return nullptr;
  // The pieces lie in the name one after the other, one "." apart, so the
  // leading parts joined with "." are the name up to the end of the last.
  Py_ssize_t joined = -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    PyObject* const part = PyList_GET_ITEM(parts.get(), i);
    const Py_ssize_t size = PyBytes_GET_SIZE(part);
    joined += size + 1;
    if (!std::memchr(PyBytes_AS_STRING(part), '[', static_cast<size_t>(size))) continue;
    const char* const data = PyBytes_AS_STRING(bytes.get());
    // An instance colon behind the subscripts is left out, so "C[int]:" gives "C[int]".
    if (joined > 0 && data[joined - 1] == ':') --joined;
    return PyUnicode_DecodeUTF8(data, joined, "replace");
  }
  Py_RETURN_NONE;
}

// ---- script forms ----

namespace {

constexpr vorn::Params kIsInstanceScopeParams{"IsInstanceScope", {"scope_name"}};

// The result may be kTruthFailed besides true and false, which PyBool_FromLong could not express,
// so it goes through TruthObject.
PyObject* PyIsInstanceScope(PyObject*, PyObject* scope_name) { return TruthObject(IsInstanceScope(scope_name)); }

constexpr vorn::Params kSplitFromSuffixesParams{"SplitScopeNameFromSuffixes", {"scope_name"}};

PyObject* PySplitScopeNameFromSuffixes(PyObject*, PyObject* scope_name) {
  return SplitScopeNameFromSuffixes(scope_name);
}

constexpr vorn::Params kIsSingleScopeNameParams{"IsSingleScopeName", {"s"}};

PyObject* PyIsSingleScopeName(PyObject*, PyObject* s) { return TruthObject(IsSingleScopeName(s)); }

constexpr vorn::Params kLeafHasIndexParams{"LeafScopeNameHasIndex", {"scope_name"}};

PyObject* PyLeafScopeNameHasIndex(PyObject*, PyObject* scope_name) {
  return TruthObject(LeafScopeNameHasIndex(scope_name));
}

constexpr vorn::Params kSpecializedClassNameParams{"GetSpecializedClassName", {"scope_name"}};

PyObject* PyGetSpecializedClassName(PyObject*, PyObject* scope_name) { return GetSpecializedClassName(scope_name); }

constexpr vorn::Params kClassForInstanceParams{"GetClassForInstanceName", {"inst_name"}};

PyObject* PyGetClassForInstanceName(PyObject*, PyObject* inst_name) { return GetClassForInstanceName(inst_name); }

constexpr vorn::Params kIsSpecializedScopeParams{"IsSpecializedScope", {"scope_name"}};

PyObject* PyIsSpecializedScope(PyObject*, PyObject* scope_name) {
  // Plain containment, with the interpreter's error for bytes or None.
  const int found = PySequence_Contains(scope_name, gState->lsqb.get());
  // A failed search must become null here, or the pending error would be returned along with a
  // True.
  return found < 0 ? nullptr : PyBool_FromLong(found);
}

constexpr vorn::Params kSplitScopeNamesParams{"SplitScopeNames", {"scope_name"}};

PyObject* PySplitScopeNames(PyObject*, PyObject* scope_name) { return SplitScopeNames(scope_name); }

constexpr vorn::Params kParentParams{"ParentScopeName", {"scope_name"}};

PyObject* PyParentScopeName(PyObject*, PyObject* scope_name) { return ParentScopeName(scope_name); }

constexpr vorn::Params kLeafParams{"LeafScopeName", {"scope_name"}};

PyObject* PyLeafScopeName(PyObject*, PyObject* scope_name) { return LeafScopeName(scope_name); }

constexpr vorn::Params kParentAndLeafParams{"ParentAndLeafScopeNames", {"scope_name"}};

PyObject* PyParentAndLeafScopeNames(PyObject*, PyObject* scope_name) { return ParentAndLeafScopeNames(scope_name); }

}  // namespace

// Every function in this table takes exactly one argument, so the entries all use MethodO and no
// argument unpacking is involved. The end marker has to stay the last entry.
const PyMethodDef kScopeNameRows[] = {
    vorn::MethodO<&PyIsInstanceScope>(kIsInstanceScopeParams,
                                      "Whether the name (str or bytes) ends with ':' or begins with ':i'."),
    vorn::MethodO<&PySplitScopeNameFromSuffixes>(
        kSplitFromSuffixesParams,
        "(name, index, subscripts or None): the name without the index and subscripts of its\nlast part (an "
        "instance suffix stays on it)."),
    vorn::MethodO<&PyIsSingleScopeName>(
        kIsSingleScopeNameParams, "Whether s is one scope-name part: a name, an optional index, optional subscripts."),
    vorn::MethodO<&PyLeafScopeNameHasIndex>(kLeafHasIndexParams,
                                            "Whether the last part holds '|' outside its subscripts."),
    vorn::MethodO<&PyGetSpecializedClassName>(kSpecializedClassNameParams,
                                              "The leading parts up to the first one with subscripts, or None."),
    vorn::MethodO<&PyGetClassForInstanceName>(kClassForInstanceParams,
                                              "The class scope name of an instance scope name."),
    vorn::MethodO<&PyIsSpecializedScope>(kIsSpecializedScopeParams, "Whether '[' occurs in it."),
    vorn::MethodO<&PySplitScopeNames>(kSplitScopeNamesParams, "The parts of the name, a list of str."),
    vorn::MethodO<&PyParentScopeName>(kParentParams, "The lexical parent's scope name, or None."),
    vorn::MethodO<&PyLeafScopeName>(kLeafParams, "The last part of the name."),
    vorn::MethodO<&PyParentAndLeafScopeNames>(kParentAndLeafParams,
                                              "(parent, leaf): ParentScopeName and LeafScopeName."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
