// CSingleScopePrimaryScanner: the primary record of one scope, built in time
// slices from its defining line, decorators and body lines. Alone it finds
// the analysis, the lines and a per-file state of its own; the whole-file
// scanner hands it a stack item and its shared per-file state instead.
#include <Python.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/types.h"
#include "zorezive/nestsweep/primary_util.h"
#include "zorezive/nestsweep/single.h"

namespace zorezive::nestsweep {

using namespace primary;

// Turns the lines of one scope into its primary record. Scan runs a chain of steps: find the
// analysis, find the defining line, read it, fetch the body, read the body line by line, build the
// record. Fields such as fScopeDefScanned and fLogicalIndex mark what is done, so a later call
// goes on from there. AddPerName gathers records by name, AddFirstPosition notes line indexes, and
// FinalizeNameDict joins the two into bytes at the end. Scanners share the name texts and
// definition records kept in gState, and BindLineTypes must have run before a scan.
PyTypeObject* gScannerBaseType = nullptr;

namespace {

PyObject* AsObj(void* self) { return reinterpret_cast<PyObject*>(self); }
Single* AsSingle(PyObject* self) { return vorn::As<Single>(self); }
// Most steps call each other through this table instead of directly, so an object with another
// table gets its own version of them. NativeTable tells whether the table is the one defined here.
const SingleOps& Ops(Single* self) { return *reinterpret_cast<const SingleOps*>(self->base.base.base.ops); }

using SingleRefs =
    vorn::RefFieldsOver<Single, vorn::BoundBase<&gScannerBaseType>, &Single::fLocation, &Single::fScopeName,
                        &Single::fAnalysis, &Single::fPerFileInfo, &Single::_fStackItem, &Single::fScopeDef,
                        &Single::fContainingClassDef, &Single::fDecoratorLogicals, &Single::fBody, &Single::fInfo,
                        &Single::_fInSimpleConditional, &Single::fSelfDotName, &Single::fTypeEquivs,
                        &Single::fInstTypeEquivs, &Single::fDomains, &Single::fFirstNameSet, &Single::fFirstNameGet,
                        &Single::fFirstAttribSet, &Single::fFirstTypeHintSet>;

// The steps ask this after they have done and stored their work, so a slice whose end_time has
// already passed still moves the scan forward, and repeated short slices come to an end.
bool OutOfTime(double end_time) { return qp::GetNowTime() >= end_time; }

// The buffer has room for the longest 64-bit number, which takes 20 characters with its sign.
// to_chars writes no closing zero, so the length comes from the end pointer.
PyRef Position(Py_ssize_t index) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  return PyRef::Steal(PyBytes_FromStringAndSize(digits, end - digits));
}

PyObject* SetState(Single* self, PyObject* state) {
  const auto& base = *reinterpret_cast<const ScannerBaseOps*>(self->base.base.base.ops);
  return base._SetScanState(&self->base, state, 1);
}

// ---- per-name collection ----

// The str of a name as a line's equivalents give it (UTF-8 bytes or str). A
// str, as the analysis keeps most names, is used as it is. Lines name the
// same few hundred names again and again: an ASCII bytes text is looked up
// in a small table by a hash of its bytes and compared in place, so that it
// is decoded once while it stays there, and the dicts of names get one str
// for it, whose hash is kept, instead of a new one at each use.
PyRef NameText(PyObject* raw) {
  // Exactly bytes, because the code below reads the buffer directly. Every other type, a subclass
  // of bytes included, takes the general conversion.
  if (!PyBytes_CheckExact(raw)) return AsStr(raw);
  const auto* const text = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(raw));
  const Py_ssize_t size = PyBytes_GET_SIZE(raw);
  uint32_t hash = 2166136261u;
  for (Py_ssize_t i = 0; i < size; ++i) {
    // A byte above ASCII ends the shortcut. The comparison below sets bytes against characters one
    // to one, which holds for ASCII text alone.
    if (text[i] >= 0x80) return AsStr(raw);
    hash = (hash ^ text[i]) * 16777619u;
  }
  // The upper bits of the hash are folded into the lower ones before the mask picks a slot. The
  // mask reaches every slot only if kNameTextSlots is a power of two.
  PyRef& slot = gState->name_texts[(hash ^ (hash >> 15)) & (kNameTextSlots - 1)];
  PyObject* const held = slot.get();
  // The hash chooses the slot but proves nothing, so length and bytes are compared as well. Two
  // names that share a slot push each other out, which costs a new decoding and never gives a
  // wrong name.
  if (held && PyUnicode_GET_LENGTH(held) == size && std::memcmp(PyUnicode_DATA(held), text, size) == 0) {
    return PyRef::Borrow(held);
  }
  PyRef decoded = PyRef::Steal(PyUnicode_FromStringAndSize(reinterpret_cast<const char*>(text), size));
  // The slot changes only after the decoding succeeded, so a failure leaves the earlier name in
  // place.
  if (decoded) slot = decoded;
  return decoded;
}

// The value under a name grows with its records: the first is stored as plain bytes, the second
// turns it into a set of both, and later ones join the set. Equal records fall together in the
// set. FinishName later turns either form into one bytes value.
int AddPerName(Single* self, PyObject* by_name, PyObject* name, PyObject* equiv) {
  // The message carries the record, location and scope, since a missing name comes from the line's
  // analysis and could not be traced from here otherwise.
  if (name == Py_None) {
    PyErr_Format(PyExc_AssertionError, "name is None for %R in %R: %R", equiv, self->fLocation, self->fScopeName);
    return -1;
  }
  const Py_ssize_t len = PyUnicode_GET_LENGTH(name);
  const Py_ssize_t open = PyUnicode_FindChar(name, '[', 0, len, 1);
  if (open == -2) return -1;
  if (open >= 0) {
    const PyRef bracket = PyRef::Steal(PyUnicode_FromString("]"));
    const PyRef start = PyRef::Steal(PyLong_FromSsize_t(open + 1));
    const PyRef found = bracket && start ? NF("NonNestedFind", {name, bracket.get(), start.get()}) : PyRef();
    if (!found) return -1;
    const Py_ssize_t close = PyLong_AsSsize_t(found.get());
    if (close == -1 && PyErr_Occurred()) return -1;
    // The bracket that opens first must close at the very end of the name. For "a[0].b" it closes
    // at 3 while the last index is 5, so such a name is not recorded.
    if (close != len - 1) return 0;
    // A name with something between its brackets is also filed under the form with empty ones:
    // "d[0]" has open 1 and close 3, so "d[]" gets the record too. In the nested call open is 1
    // and close 2, the test fails, and the recursion stops after one level.
    if (close > open + 1) {
      const PyRef head = PyRef::Steal(PyUnicode_Substring(name, 0, open));
      const PyRef tail = PyRef::Steal(PyUnicode_FromString("[]"));
      const PyRef short_name = head && tail ? PyRef::Steal(PyUnicode_Concat(head.get(), tail.get())) : PyRef();
      if (!short_name || AddPerName(self, by_name, short_name.get(), equiv) < 0) return -1;
    }
  }
  PyRef record = PyRef::Borrow(equiv);
  // Inside a simple condition the record is stored together with the condition's text. The nested
  // call above was given the bare record, so each of the two names wraps it once.
  if (self->_fInSimpleConditional != Py_None) {
    record = NF("BuildConditionalInfo", {PyTuple_GET_ITEM(self->_fInSimpleConditional, 0), equiv});
    if (!record) return -1;
  }
  PyObject* const old = PyDict_GetItemWithError(by_name, name);
  if (!old && PyErr_Occurred()) return -1;
  if (!old || old == Py_None) return PyDict_SetItem(by_name, name, record.get());
  // The entry is still the single bytes of the first record. If the new record equals it, the set
  // holds one item, and the joined value comes out the same as for a single record.
  if (PyBytes_Check(old)) {
    const PyRef both = PyRef::Steal(PySet_New(nullptr));
    if (!both || PySet_Add(both.get(), old) < 0 || PySet_Add(both.get(), record.get()) < 0) return -1;
    return PyDict_SetItem(by_name, name, both.get());
  }
  if (PySet_Check(old)) return PySet_Add(old, record.get());
  PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", "set", Py_TYPE(old)->tp_name);
  return -1;
}

// The first position wins: a name that already has one keeps it. The position is the index of the
// current body line, stored as digits in bytes.
int AddToFirstDict(Single* self, PyObject* name, PyObject* first_dict) {
  const PyRef key = AsStr(name);
  if (!key) return -1;
  const int has = PyDict_Contains(first_dict, key.get());
  if (has != 0) return has < 0 ? -1 : 0;
  const PyRef pos = Position(self->fLogicalIndex);
  return pos ? PyDict_SetItem(first_dict, key.get(), pos.get()) : -1;
}

// AddToFirstDict for the scanner's own dicts, whose positions are read only
// by FinalizeNameDict: kept as ints (small ones are shared objects), written
// out as digits there.
int AddFirstPosition(Single* self, PyObject* name, PyObject* first_dict) {
  const PyRef key = AsStr(name);
  if (!key) return -1;
  if (PyDict_Check(first_dict)) {
    // One lookup: the position is stored unless the name has one already.
    const PyRef pos = PyRef::Steal(PyLong_FromSsize_t(self->fLogicalIndex));
    // PyDict_SetDefault returns the stored value whether it is old or new, so null means an error
    // and nothing else.
    return pos && PyDict_SetDefault(first_dict, key.get(), pos.get()) ? 0 : -1;
  }
  const int has = PyDict_Contains(first_dict, key.get());
  if (has != 0) return has < 0 ? -1 : 0;
  const PyRef pos = PyRef::Steal(PyLong_FromSsize_t(self->fLogicalIndex));
  return pos ? PyDict_SetItem(first_dict, key.get(), pos.get()) : -1;
}

int ProcessSingleInfoStr(Single* self, PyObject* name, PyObject* istr) {
  // A record of kind 'y' also notes where it first appears, in a dict of its own, so that
  // FinalizeNameDict can add the position after ":H".
  if (InfoKind(istr) == 'y' && AddFirstPosition(self, name, self->fFirstTypeHintSet) < 0) return -1;
  return AddPerName(self, self->fTypeEquivs, name, istr);
}

constexpr std::pair<const char*, const char*> kStandardModuleNames[] = {
    {"__name__", "str"}, {"__builtins__", "dict"}, {"__doc__", "str"}, {"__file__", "str"}, {"__package__", "str"}};

// Runs after the body has been read, because a name the module binds itself is recognised by its
// entry in fFirstNameSet and keeps its own records. It must also come before BuildRecord, which
// turns the dicts into their final form.
int AddStandardModuleNames(Single* self) {
  for (const auto& [text, type_name] : kStandardModuleNames) {
    const PyRef name = PyRef::Steal(PyUnicode_FromString(text));
    if (!name) return -1;
    const int bound = PyDict_Contains(self->fFirstNameSet, name.get());
    if (bound < 0) return -1;
    if (bound) continue;
    // The first body line has index 0, so -1 places the name ahead of all of them.
    const PyRef minus_one = PyRef::Steal(PyLong_FromLong(-1));
    const PyRef type = PyRef::Steal(PyUnicode_FromString(type_name));
    // Bound before the module's first line, as the interpreter binds them:
    // a name of the module (found by lookup) and an attribute of it.
    if (!minus_one || !type || PyDict_SetItem(self->fFirstAttribSet, name.get(), minus_one.get()) < 0 ||
        PyDict_SetItem(self->fFirstNameSet, name.get(), minus_one.get()) < 0) {
      return -1;
    }
    const PyRef record = NF("BuildLiteralInfo", {type.get(), Py_None});
    if (!record || AddPerName(self, self->fTypeEquivs, name.get(), record.get()) < 0) return -1;
  }
  return 0;
}

// Whether text is a position as Position writes it: an optional "-", then
// digits without a leading zero ("0" alone), few enough for a Py_ssize_t.
bool IsPositionText(const char* text, Py_ssize_t size) {
  const Py_ssize_t first = size > 0 && text[0] == '-' ? 1 : 0;
  const Py_ssize_t digits = size - first;
  // Every number of up to 18 digits fits a 64-bit signed integer, while one of 19 may not. Longer
  // text is left to the full number parsing, which reports an overflow.
  if (digits < 1 || digits > 18) return false;
  // "0" passes, while "007" and "-0" do not, as Position would never write them and copying them
  // would keep a form that differs from the number's own.
  if (text[first] == '0') return size == 1;
  for (Py_ssize_t i = first; i < size; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A first position (bytes, str or int) as its decimal bytes. Text already
// in that form is taken as it is, as reading it as a number and writing the
// number again gives the same bytes.
PyRef PositionBytes(PyObject* value) {
  // Numbers are handled first because the last step of this function turns odd text into a number
  // and calls the function again. That second call ends here.
  if (PyLong_Check(value)) {
    const Py_ssize_t n = PyLong_AsSsize_t(value);
    if (n == -1 && PyErr_Occurred()) return PyRef();
    return Position(n);
  }
  if (PyBytes_Check(value) && IsPositionText(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value))) {
    return PyRef::Borrow(value);
  }
  if (PyUnicode_Check(value) && PyUnicode_IS_ASCII(value)) {
    const char* const text = reinterpret_cast<const char*>(PyUnicode_DATA(value));
    if (IsPositionText(text, PyUnicode_GET_LENGTH(value))) {
      return PyRef::Steal(PyBytes_FromStringAndSize(text, PyUnicode_GET_LENGTH(value)));
    }
  }
  // Text in another form goes through a number and comes out plain: "007" or " 7" becomes 7 and
  // then b"7". Text that is no number fails here.
  const PyRef text = AsUtf8(value);
  if (!text) return PyRef();
  const PyRef number = PyRef::Steal(PyLong_FromUnicodeObject(AsStr(text.get()).get(), 10));
  return number ? PositionBytes(number.get()) : PyRef();
}

// head + sep + tail in one new bytes object (sep may be empty).
PyRef Joined(const char* head, Py_ssize_t head_size, std::string_view sep, PyObject* tail) {
  // tail has to be bytes, as its size and data are read without a check. head is a pointer and a
  // length, so it can also point into a buffer that is no Python object.
  const Py_ssize_t tail_size = PyBytes_GET_SIZE(tail);
  const Py_ssize_t sep_size = static_cast<Py_ssize_t>(sep.size());
  PyRef out = PyRef::Steal(PyBytes_FromStringAndSize(nullptr, head_size + sep_size + tail_size));
  if (!out) return PyRef();
  char* const at = PyBytes_AS_STRING(out.get());
  std::memcpy(at, head, head_size);
  std::memcpy(at + head_size, sep.data(), sep_size);
  std::memcpy(at + head_size + sep_size, PyBytes_AS_STRING(tail), tail_size);
  return out;
}

// value + ";" + record
PyRef Append(PyObject* value, PyObject* record) {
  // Two bytes objects are joined in one allocation. Other kinds of text take the slower path,
  // which makes an intermediate object with the separator first.
  if (PyBytes_Check(value) && PyBytes_Check(record)) {
    return Joined(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value), ";", record);
  }
  const PyRef with_sep = ConcatText(value, ";");
  return with_sep ? Concat(with_sep.get(), record) : PyRef();
}

// Appends the decimal digits of a first position (bytes, str or int, as
// PositionBytes reads it) to out.
bool AppendPosition(PyObject* value, std::string& out) {
  // An int is the common case, since AddFirstPosition stores ints, and its digits go straight into
  // the buffer without a bytes object in between. The separator and the letter before them are the
  // caller's task.
  if (PyLong_CheckExact(value)) {
    const Py_ssize_t n = PyLong_AsSsize_t(value);
    if (n == -1 && PyErr_Occurred()) return false;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end - digits);
    return true;
  }
  if (PyBytes_Check(value) && IsPositionText(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value))) {
    out.append(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value));
    return true;
  }
  const PyRef digits = PositionBytes(value);
  if (!digits) return false;
  out.append(PyBytes_AS_STRING(digits.get()), PyBytes_GET_SIZE(digits.get()));
  return true;
}

PyRef BytesOf(const std::string& text) {
  return PyRef::Steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

using Firsts = std::pair<PyObject*, const char*>[3];

// One name's final value: its records joined with ";" (sorted when there are
// several), then ";" and its first-bound, first-used and annotated positions
// (taken out of those dicts), written into the reused buffer text.
int FinishName(PyObject* by_name, PyObject* name, PyObject* held, const Firsts& firsts, std::string& text) {
  PyRef value = PyRef::Borrow(held);
  // A single record is bytes already. Several records sit in a set, whose order can differ from
  // run to run, so they are sorted to give the same scope the same bytes each time.
  if (!PyBytes_Check(value.get())) {
    const PyRef sorted = PyRef::Steal(PySequence_List(value.get()));
    const PyRef sep = PyRef::Steal(PyBytes_FromString(";"));
    if (!sorted || !sep || PyList_Sort(sorted.get()) < 0) return -1;
    value = PyRef::Steal(_PyBytes_Join(sep.get(), sorted.get()));
    if (!value) return -1;
  }
  // The buffer is filled only once a position turns up, so a name without positions keeps its
  // joined value and costs no copy. With records b"b" and b"a", first bound at 3 and first used at
  // 7, the result is b"a;b;:n3;:g7".
  bool extended = false;
  for (const auto& [first, sep_prefix] : firsts) {
    if (!first || first == Py_None) continue;
    PyObject* const pos = PyDict_GetItemWithError(first, name);
    if (!pos) {
      if (PyErr_Occurred()) return -1;
      continue;
    }
    if (!extended) {
      text.assign(PyBytes_AS_STRING(value.get()), PyBytes_GET_SIZE(value.get()));
      extended = true;
    }
    text.append(sep_prefix);
    // The position is read before its entry is deleted, because pos is borrowed from that dict.
    // The deletion leaves the dict with just the names that have no record, which FinalizeNameDict
    // handles afterwards.
    if (!AppendPosition(pos, text) || PyDict_DelItem(first, name) < 0) return -1;
  }
  if (extended) {
    value = BytesOf(text);
    if (!value) return -1;
  }
  if (value.get() == held) return 0;  // the value stays as it is
  return PyDict_SetItem(by_name, name, value.get());
}

// Whether every key of the dict is exactly a str: looking such keys up runs
// no script code, so nothing can change the dict while it is walked.
bool PlainStrKeys(PyObject* dict) {
  // A subclass of str may bring its own comparison or hash, and a subclass of dict its own
  // methods. Either could run script code during a lookup, so both are tested for their exact
  // type.
  if (!PyDict_CheckExact(dict)) return false;
  PyObject *key, *value;
  Py_ssize_t at = 0;
  while (PyDict_Next(dict, &at, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return false;
  }
  return true;
}

// Each name's records joined with ";" (sorted when there are several), then
// ";" and its first-bound, first-used and annotated positions. Each value
// is written once, into one buffer reused from name to name.
int FinalizeNameDict(Single*, PyObject* by_name, PyObject* defined, PyObject* used, PyObject* hinted) {
  // by_name is required, unlike the three position dicts, which may be None or null and are then
  // passed over.
  if (by_name == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'items'");
    return -1;
  }
  // Each prefix starts with ";" for use after an existing value. Where the position is the first
  // thing in a value, the pointer is moved one character on to skip it.
  const Firsts firsts = {{defined, ";:n"}, {used, ";:g"}, {hinted, ";:H"}};
  std::string text;
  if (PlainStrKeys(by_name)) {
    // Walked in place: only the values of names already there are replaced,
    // which leaves the keys and their order as they are.
    PyObject *name, *held;
    Py_ssize_t next = 0;
    while (PyDict_Next(by_name, &next, &name, &held)) {
      // Both are held for the call: storing the new value makes the dict drop the old one, which
      // FinishName is still reading from.
      const PyRef key = PyRef::Borrow(name);
      const PyRef value = PyRef::Borrow(held);
      if (FinishName(by_name, key.get(), value.get(), firsts, text) < 0) return -1;
    }
  } else {
    // With unusual keys a lookup may run code that changes the dict, so the walk uses a list of
    // the keys made beforehand.
    const PyRef keys = PyRef::Steal(PyDict_Keys(by_name));
    if (!keys) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
      PyObject* const name = PyList_GET_ITEM(keys.get(), i);
      if (FinishName(by_name, name, PyDict_GetItem(by_name, name), firsts, text) < 0) return -1;
    }
  }
  // Names that are only bound, used or annotated; an entry made by an
  // earlier step keeps its positions and gets the next one appended.
  for (const auto& [first, sep_prefix] : firsts) {
    if (!first || first == Py_None) continue;
    PyObject *name, *pos;
    Py_ssize_t at = 0;
    while (PyDict_Next(first, &at, &name, &pos)) {
      const PyRef key = AsStr(name);
      if (!key) return -1;
      // Names left in the first dict have no entry in by_name, since FinishName deleted the
      // others, so no lookup is made for them. The later dicts may meet an entry that this loop
      // has just made: a name bound at 2 and used at 5 goes from b":n2" to b":n2;:g5".
      PyObject* const old = first == defined ? nullptr : PyDict_GetItemWithError(by_name, key.get());
      if (!old && PyErr_Occurred()) return -1;
      PyRef value;
      if (old && !PyBytes_Check(old)) {
        text.assign(sep_prefix + 1);
        if (!AppendPosition(pos, text)) return -1;
        const PyRef record = BytesOf(text);
        value = record ? Append(old, record.get()) : PyRef();
      } else {
        text.clear();
        if (old) text.assign(PyBytes_AS_STRING(old), PyBytes_GET_SIZE(old));
        // A new value starts with the letter part, as in b":g4" for a name first used at 4, while
        // an existing one needs the separator in front.
        text.append(old ? sep_prefix : sep_prefix + 1);
        if (!AppendPosition(pos, text)) return -1;
        value = BytesOf(text);
      }
      if (!value || PyDict_SetItem(by_name, key.get(), value.get()) < 0) return -1;
    }
  }
  return 0;
}

// ---- analysing lines ----

// Whether the line is parsed: 1, 0 or -1.
int IsParsed(PyObject* logical) {
  // For a line of exactly the native class the flag is read from the struct, which saves an
  // attribute lookup on each line. Other objects are asked through the attribute.
  if (const st::CStanza* const stanza = ExactStanza(logical)) return stanza->fParsed != 0;
  const PyRef parsed = GetAttr(logical, "fParsed");
  return parsed ? PyObject_IsTrue(parsed.get()) : -1;
}

// A parsed line one of whose walks stopped at a limit leaves its scope's
// record incomplete, as an unparsed line does: 0, or -1.
int CountWalkCutShort(Single* self, PyObject* logical) {
  int8_t parsed;
  if (const st::CStanza* const stanza = ExactStanza(logical)) {
    parsed = stanza->fParsed;
  } else {
    const PyRef value = GetAttr(logical, "fParsed");
    // A value that is no int counts as 0, which means the walk was not cut short. Only a failed
    // lookup or conversion is an error.
    const long read = value && PyLong_Check(value.get()) ? PyLong_AsLong(value.get()) : 0;
    if (!value || (read == -1 && PyErr_Occurred())) return -1;
    parsed = read == st::kParsedWalkCutShort ? st::kParsedWalkCutShort : 0;
  }
  if (parsed == st::kParsedWalkCutShort) {
    // The line raises both counters, while a line that could not be parsed raises fNotParsedCount
    // alone. BuildRecord compares the two to learn whether cut-short walks are the sole reason for
    // an incomplete record.
    ++self->fNotParsedCount;
    ++self->fWalkCutShortCount;
  }
  return 0;
}

vorn::Overridable gAnalyzeSingleLogical{"AnalyzeSingleLogical"};

// analyzer.AnalyzeSingleLogical(logical, in_async_def, first_in_def): through
// the analyzer's table when it is a native analyzer whose class does not
// override the method (as the method itself would run), else as a call.
PyRef AnalyzeLine(PyObject* analyzer, PyObject* logical, bool in_async_def, bool first_in_def) {
  if (PyObject_TypeCheck(analyzer, treeprobe_api::CPGenAnalyzerType) && PyObject_TypeCheck(logical, st::CStanzaType)) {
    PyRef override;
    // Find fails only with an error set. An empty override means the table entry may be called
    // directly, and a class that replaces the method in script code falls through to the ordinary
    // call below.
    if (!gAnalyzeSingleLogical.Find(analyzer, override)) return PyRef();
    if (!override) {
      auto* const native = vorn::As<treeprobe_api::CPGenAnalyzer>(analyzer);
      const auto* const ops = static_cast<const treeprobe_api::CPGenAnalyzerOps*>(native->ops);
      return PyRef::Steal(ops->AnalyzeSingleLogical(native, logical, in_async_def, first_in_def));
    }
  }
  return CallMethod(analyzer, "AnalyzeSingleLogical",
                    {logical, in_async_def ? Py_True : Py_False, first_in_def ? Py_True : Py_False});
}

// Makes sure a line has been analysed before its pairs are read. A line that stays unparsed is
// counted and not treated as an error, so the scan goes on and the record is marked incomplete.
int TryAnalyzeSingleLogical(Single* self, PyObject* logical) {
  int is_parsed = IsParsed(logical);
  if (is_parsed < 0) return -1;
  // A line parsed earlier, perhaps for another scope, is not analysed again, but a walk cut short
  // at that time still counts against this scope.
  if (is_parsed) return CountWalkCutShort(self, logical);
  bool skip = false;
  if (self->fAnalysis != Py_None) {
    const PyRef lineno = CallMethod(self->fPerFileInfo, "GetActiveEditLineno", {});
    if (!lineno) return -1;
    const Py_ssize_t line = PyLong_AsSsize_t(lineno.get());
    if (line == -1 && PyErr_Occurred()) return -1;
    // A negative number means no line is being edited. The line that holds the edited one is left
    // unparsed on purpose, so it ends up in fNotParsedCount below.
    if (line >= 0) {
      const int contains = LogicalContainsLineno(logical, line);
      if (contains < 0) return -1;
      skip = contains;
    }
  }
  if (!skip) {
    int first_in_def = 0;
    // True for the first line of a function's body, where the index is still 0 and the scope's own
    // line is a def. The analyzer is told so.
    if (self->fLogicalIndex == 0 && self->fScopeDef != Py_None) {
      first_in_def = LineTypeIs(self->fScopeDef, GetLineTypes()->function_def.get());
      if (first_in_def < 0) return -1;
    }
    PyObject* const known = PerFileAnalyzer(self->fPerFileInfo);
    const PyRef analyzer = known ? PyRef::Borrow(known) : GetAttr(self->fPerFileInfo, "fPGenAnalyzer");
    if (!analyzer) return -1;
    const PyRef exc = AnalyzeLine(analyzer.get(), logical, self->fIsAsyncDef, first_in_def);
    if (!exc) return -1;
    // The analyzer returns a problem it met as a value. It is saved with its line in the analysis,
    // when there is one, and the scan continues. An exception raised by the call itself ends the
    // step.
    if (exc.get() != Py_None && self->fAnalysis != Py_None) {
      const PyRef pair = PyRef::Steal(PyTuple_Pack(2, logical, exc.get()));
      const PyRef errors = pair ? PyRef::Steal(PyList_New(1)) : PyRef();
      if (!errors) return -1;
      PyList_SET_ITEM(errors.get(), 0, vorn::NewRef(pair.get()));
      if (!CallMethod(self->fAnalysis, "SaveParseErrors", {errors.get()})) return -1;
    }
    // The flag is read again because the analysis above is what sets it. A skipped or failed line
    // is still unparsed here.
    is_parsed = IsParsed(logical);
    if (is_parsed < 0) return -1;
  }
  if (!is_parsed) {
    ++self->fNotParsedCount;
    return 0;
  }
  return CountWalkCutShort(self, logical);
}

// The pairs of a line's equivalents list, read with PairCount and PairAt
// (None: none). A line of the class itself is read where its pairs lie.
PyRef Pairs(PyObject* logical, const char* field) {
  if (const st::CStanza* const stanza = ExactStanza(logical)) {
    // For a native line, every field name other than fTypeEquivs is taken as fArgTypeEquivs, so a
    // third field would need a case of its own.
    PyObject* const held = std::strcmp(field, "fTypeEquivs") == 0 ? stanza->fTypeEquivs : stanza->fArgTypeEquivs;
    // No pairs is an ordinary case, such as a line that binds and uses nothing, and gives an empty
    // sequence, so callers loop without a test for None.
    if (held == Py_None) return PyRef::Steal(PyTuple_New(0));
    // A list is what PySequence_Fast answers for it.
    if (PyList_CheckExact(held) || Py_TYPE(held) == st::PairBufferType) return PyRef::Borrow(held);
  }
  PyRef pairs = GetAttr(logical, field);
  if (!pairs || pairs.get() == Py_None) return pairs ? PyRef::Steal(PyList_New(0)) : PyRef();
  return PyRef::Steal(PySequence_Fast(pairs.get(), "type equivalents must be a sequence"));
}

Py_ssize_t PairCount(PyObject* pairs) { return st::EquivCount(pairs); }

bool UnpackPair(PyObject* pair, PyObject** name, PyObject** info) {
  // The two pointers handed out are borrowed from the pair, so they are valid as long as the
  // sequence that holds it.
  if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
    PyErr_SetString(PyExc_TypeError, "a type equivalent must be a (name, info) pair");
    return false;
  }
  *name = PyTuple_GET_ITEM(pair, 0);
  *info = PyTuple_GET_ITEM(pair, 1);
  return true;
}

// Pair i (< PairCount) as borrowed name and info.
bool PairAt(PyObject* pairs, Py_ssize_t i, PyObject** name, PyObject** info) {
  PyObject* item;
  // The store gives either the name and info apart or the item that holds them. A null name means
  // the item has still to be unpacked and checked.
  st::EquivAt(pairs, i, name, info, &item);
  return *name || UnpackPair(item, name, info);
}

// Reads what the def or class line says before the body is read: decorators, parameters and the
// first parameter's meaning. The body scan relies on it, as fSelfDotName is set here. It takes no
// notice of the end time, since one line and its decorators are short work.
int ScanDefiningScopeDef(Single* self, double) {
  if (self->fScopeDefScanned) return 0;
  // Marked first, so the step is entered once and its records are not added a second time by a
  // later slice.
  self->fScopeDefScanned = true;
  // A module has no defining line, and the placeholder means none was looked up. Neither has
  // anything to read.
  if (self->fScopeDef == Py_None || self->fScopeDef == gState->no_value_logical.get()) return 0;
  const SingleOps& ops = Ops(self);
  if (ops._TryAnalyzeSingleLogical(self, self->fScopeDef) < 0) return -1;
  bool is_static = false, is_class = false;
  const PyRef empty = PyRef::Steal(PyUnicode_FromString(""));
  if (!empty) return -1;
  const Py_ssize_t n_deco = PyList_Check(self->fDecoratorLogicals) ? PyList_GET_SIZE(self->fDecoratorLogicals) : 0;
  for (Py_ssize_t i = 0; i < n_deco; ++i) {
    const PyRef name = ops._FindDecoratorDottedName(self, PyList_GET_ITEM(self->fDecoratorLogicals, i));
    if (!name) return -1;
    if (name.get() == Py_None) continue;
    // The whole dotted name has to match, so a decorator written with a module in front of it is
    // not taken for staticmethod or classmethod.
    is_static = is_static || PyUnicode_CompareWithASCIIString(name.get(), "staticmethod") == 0;
    is_class = is_class || PyUnicode_CompareWithASCIIString(name.get(), "classmethod") == 0;
    // The record keeps the decorator's place in the list. A decorator without a plain dotted name
    // is skipped above but still uses up its number.
    const PyRef index = PyRef::Steal(PyLong_FromSsize_t(i));
    const PyRef record = index ? NF("BuildDecoratorInfo", {index.get(), name.get()}) : PyRef();
    if (!record || AddPerName(self, self->fTypeEquivs, empty.get(), record.get()) < 0) return -1;
  }
  const LineTypes& types = *GetLineTypes();
  const int is_def = LineTypeIs(self->fScopeDef, types.function_def.get());
  if (is_def < 0) return -1;
  if (is_def) {
    // Parameter annotations are evaluated where the def stands and not inside it, so the records
    // of kinds 'y' and '!' below are given the enclosing scope.
    const PyRef parent = NF("ParentScopeName", {self->fScopeName});
    const PyRef local = parent ? GetAttr(self->fScopeDef, "fLocalScopeName") : PyRef();
    const PyRef pairs = local ? Pairs(self->fScopeDef, "fArgTypeEquivs") : PyRef();
    if (!pairs) return -1;
    bool is_new = false;
    if (self->fContainingClassDef != Py_None && PyUnicode_Check(local.get())) {
      // The part of the local name before the bar is the function's name. Python passes the class
      // to __new__ without any decorator, so its first parameter is treated like that of a class
      // method.
      const PyRef prefix = PyRef::Steal(PyUnicode_FromString("__new__|"));
      is_new = prefix && PyUnicode_Tailmatch(local.get(), prefix.get(), 0, PY_SSIZE_T_MAX, -1) == 1;
    }
    const PyRef argument = PyRef::Steal(PyBytes_FromString("argument"));
    // Parameters are bound before the first body line, which has index 0. The text "-1" is a form
    // PositionBytes takes over unchanged.
    const PyRef before_body = PyRef::Steal(PyUnicode_FromString("-1"));
    if (!argument || !before_body) return -1;
    PyRef first;
    // Argument records number the parameters by position: the second entry
    // the analyzer adds for a default or a star parameter takes no number.
    Py_ssize_t position = 0;
    for (Py_ssize_t i = 0; i < PairCount(pairs.get()); ++i) {
      PyObject *raw_name, *info;
      if (!PairAt(pairs.get(), i, &raw_name, &info)) return -1;
      const PyRef name = NameText(raw_name);
      if (!name) return -1;
      const char kind = InfoKind(info);
      if (kind == 'n') {
        if (!first) first = name;
        // The number advances here and nowhere else, so in def f(self, x=1) self gets 0 and x gets
        // 1, and an entry of another kind in between leaves the count alone.
        const PyRef pos = PyRef::Steal(PyLong_FromSsize_t(position++));
        const PyRef record = pos ? NF("BuildArgInfo", {pos.get(), Py_None}) : PyRef();
        if (!record || AddPerName(self, self->fDomains, name.get(), argument.get()) < 0 ||
            AddPerName(self, self->fTypeEquivs, name.get(), record.get()) < 0 ||
            PyDict_SetItem(self->fFirstNameSet, name.get(), before_body.get()) < 0) {
          return -1;
        }
        continue;
      }
      PyRef record = PyRef::Borrow(info);
      if (kind == 'y' || kind == '!') record = NF("PrefixWithLocationAndScope", {info, Py_None, parent.get()});
      if (!record || AddPerName(self, self->fTypeEquivs, name.get(), record.get()) < 0) return -1;
    }
    // The first parameter of a method has a known meaning, which is recorded beside its argument
    // record. A static method, a plain function and a method without parameters have no such
    // parameter.
    if (!is_static && first && self->fContainingClassDef != Py_None) {
      if (is_class || is_new) {
        const PyRef cls_scope = GetAttr(self->fContainingClassDef, "fScopeName");
        const PyRef cls_local = cls_scope ? GetAttr(self->fContainingClassDef, "fLocalScopeName") : PyRef();
        // The first parameter stands for the class, so its record is the class's full scope name,
        // made from the scope around the class and its local name.
        const PyRef joined = cls_local ? NF("JoinTwoScopeNames", {cls_scope.get(), cls_local.get()}) : PyRef();
        const PyRef record = joined ? AsUtf8(joined.get()) : PyRef();
        if (!record || AddPerName(self, self->fTypeEquivs, first.get(), record.get()) < 0) return -1;
      } else {
        const PyRef dot = PyRef::Steal(PyUnicode_FromString("."));
        // For a first parameter named self this gives "self.", which SelfAttr uses to recognise
        // attributes set on the instance. Class methods do not get here, so an attribute set
        // through cls is not counted as one of the instance.
        PyObject* const self_dot = dot ? PyUnicode_Concat(first.get(), dot.get()) : nullptr;
        if (!self_dot) return -1;
        vorn::SetRef(self->fSelfDotName, self_dot);
        const PyRef record = NFConst("kSelfPrefix");
        if (!record || AddPerName(self, self->fTypeEquivs, first.get(), record.get()) < 0) return -1;
      }
    }
    return 0;
  }
  const int is_class_def = LineTypeIs(self->fScopeDef, types.class_def.get());
  if (is_class_def < 0) return -1;
  if (is_class_def) {
    // Calling a class gives an instance of it, so the class scope gets an instance record under
    // "return".
    const PyRef name = PyRef::Steal(PyUnicode_FromString("return"));
    const PyRef record = name ? NFConst("kInstancePrefix") : PyRef();
    if (!record || AddPerName(self, self->fTypeEquivs, name.get(), record.get()) < 0) return -1;
  }
  return 0;
}

// The attribute of the instance a name sets, when it starts with the
// method's first parameter and a dot and holds no further dot.
PyRef SelfAttr(Single* self, PyObject* name, bool* is_self) {
  *is_self = false;
  // The result has three cases. With "self." as the prefix, "self.x" gives "x" and is_self true,
  // "self.a.b" gives None and is_self true, and "other.x" gives None and is_self false. An empty
  // result means an error.
  if (self->fSelfDotName == Py_None) return PyRef::Borrow(Py_None);
  const int starts = PyUnicode_Tailmatch(name, self->fSelfDotName, 0, PY_SSIZE_T_MAX, -1);
  if (starts < 0) return PyRef();
  if (!starts) return PyRef::Borrow(Py_None);
  *is_self = true;
  const PyRef attr = PyRef::Steal(
      PyUnicode_Substring(name, PyUnicode_GET_LENGTH(self->fSelfDotName), PyUnicode_GET_LENGTH(name)));
  if (!attr) return PyRef();
  // A further dot means the name sets something on the attribute's value and not on this instance.
  const Py_ssize_t dot = PyUnicode_FindChar(attr.get(), '.', 0, PyUnicode_GET_LENGTH(attr.get()), 1);
  if (dot == -2) return PyRef();
  return dot >= 0 ? PyRef::Borrow(Py_None) : attr;
}

// Files the pairs of one line by their kind: 'g' notes a first use, 'n' a first binding, and
// everything else is a record to keep. The line must have been analysed and the condition brought
// up to date before, since the records are stored with the condition in force.
int ScanLineEquivs(Single* self, PyObject* line, bool is_comment) {
  const PyRef pairs = Pairs(line, "fTypeEquivs");
  if (!pairs) return -1;
  const SingleOps& ops = Ops(self);
  for (Py_ssize_t i = 0; i < PairCount(pairs.get()); ++i) {
    PyObject *raw_name, *raw_info;
    if (!PairAt(pairs.get(), i, &raw_name, &raw_info)) return -1;
    PyRef name = NameText(raw_name);
    if (!name) return -1;
    const char kind = InfoKind(raw_info);
    if (kind == 'g') {
      if (AddFirstPosition(self, name.get(), self->fFirstNameGet) < 0) return -1;
      continue;
    }
    bool is_self = false;
    if (kind == 'n') {
      const PyRef attr = SelfAttr(self, name.get(), &is_self);
      if (!attr) return -1;
      // A binding of "self.x" is noted for the attribute x and not for a local name. One of
      // "self.a.b" is noted nowhere, as it binds neither.
      if (is_self) {
        if (attr.get() != Py_None && AddFirstPosition(self, attr.get(), self->fFirstAttribSet) < 0) return -1;
      } else if (AddFirstPosition(self, name.get(), self->fFirstNameSet) < 0) {
        return -1;
      }
      continue;
    }
    PyRef info = PyRef::Borrow(raw_info);
    // A type comment may speak of a parameter by its position, so the name as well as the record
    // can change here before they are filed.
    if (is_comment) {
      const PyRef pair = ops._RewriteCommentInfo(self, line, name.get(), info.get());
      if (!pair) return -1;
      name = PyRef::Borrow(PyTuple_GET_ITEM(pair.get(), 0));
      info = PyRef::Borrow(PyTuple_GET_ITEM(pair.get(), 1));
    }
    // A record of "self.x" is filed twice: here under its full name for this scope, and below
    // under "x" for the instance.
    if (ops.__ProcessSingleInfoStr(self, name.get(), info.get()) < 0) return -1;
    const PyRef attr = SelfAttr(self, name.get(), &is_self);
    if (!attr) return -1;
    if (attr.get() != Py_None) {
      // The instance's records are read outside this method, so this scope is written into the
      // record to keep its names tied to the place where they mean something.
      const PyRef scoped = NF("PrefixWithLocationAndScope", {info.get(), Py_None, self->fScopeName});
      if (!scoped || AddPerName(self, self->fInstTypeEquivs, attr.get(), scoped.get()) < 0) return -1;
    }
  }
  return 0;
}

int ScanImportDomains(Single* self, PyObject* line) {
  const PyRef pairs = Pairs(line, "fTypeEquivs");
  const PyRef imported = pairs ? PyRef::Steal(PyBytes_FromString("imported")) : PyRef();
  if (!imported) return -1;
  for (Py_ssize_t i = 0; i < PairCount(pairs.get()); ++i) {
    PyObject *raw_name, *info;
    if (!PairAt(pairs.get(), i, &raw_name, &info)) return -1;
    // The two bytes ":n" are a binding with nothing added, which is how an import line gives the
    // names it brings in. Other records of the line are no concern of this function.
    if (!PyBytes_Check(info) || PyBytes_GET_SIZE(info) != 2 || memcmp(PyBytes_AS_STRING(info), ":n", 2) != 0) continue;
    const PyRef name = NameText(raw_name);
    if (!name) return -1;
    // A star import binds no name called "*", so it gets no entry.
    if (PyUnicode_CompareWithASCIIString(name.get(), "*") == 0) continue;
    if (AddPerName(self, self->fDomains, name.get(), imported.get()) < 0) return -1;
  }
  return 0;
}

// 1: out of time, 0: done, -1: error.
int ScanBodyLogicals(Single* self, double end_time) {
  // When GetBody could not read the lines, fBody is still None. The scan then goes on to build the
  // record from the defining line.
  if (!PyList_Check(self->fBody)) return 0;
  const LineTypes& types = *GetLineTypes();
  const SingleOps& ops = Ops(self);
  for (;;) {
    if (self->fLogicalIndex >= PyList_GET_SIZE(self->fBody)) {
      // If the time ran out on the last line, the step answered 1 with the index already at the
      // end, and the next slice arrives here and sets the mark.
      self->fBodyLogicalsScanned = true;
      return 0;
    }
    // Held for the whole round, as the analysis below may run script code that changes the list.
    const PyRef line = PyRef::Borrow(PyList_GET_ITEM(self->fBody, self->fLogicalIndex));
    // The order of the next steps matters. The analysis fills the pairs that are read further
    // down, and the condition is updated before anything is recorded, so a line that leaves an if
    // block is no longer stored under its condition.
    if (ops._TryAnalyzeSingleLogical(self, line.get()) < 0) return -1;
    if (ops._UpdateSimpleConditional(self, line.get()) < 0) return -1;
    const PyRef type = LineType(line.get());
    if (!type) return -1;
    const int is_def = SameType(type.get(), types.function_def.get());
    const int is_class = SameType(type.get(), types.class_def.get());
    const int is_import = SameType(type.get(), types.import.get());
    const int is_from = SameType(type.get(), types.from_import.get());
    const int is_comment = SameType(type.get(), types.comment.get());
    if (is_def < 0 || is_class < 0 || is_import < 0 || is_from < 0 || is_comment < 0) return -1;
    if (is_def || is_class) {
      if (ops._ScanSingleScopeDefInBody(self, line.get(), self->fLogicalIndex) < 0) return -1;
    } else if ((is_import || is_from) && ScanImportDomains(self, line.get()) < 0) {
      return -1;
    }
    if (ScanLineEquivs(self, line.get(), is_comment) < 0) return -1;
    // Moved on after everything from this line is stored: the positions noted above are the line's
    // own index, and a slice that stops here resumes with the next line without reading this one
    // twice.
    ++self->fLogicalIndex;
    if (OutOfTime(end_time)) return 1;
  }
}

// ---- simple conditions ----

bool TokIs(PyObject* tok, const char* text) {
  // Token texts are mostly compact ASCII: compared in place.
  if (PyUnicode_CheckExact(tok) && PyUnicode_IS_COMPACT_ASCII(tok)) {
    // Length and bytes are compared together, so a token that merely begins with text does not
    // match.
    const size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(tok));
    return std::strlen(text) == n && std::memcmp(PyUnicode_DATA(tok), text, n) == 0;
  }
  return PyUnicode_CompareWithASCIIString(tok, text) == 0;
}

int IsSimpleCondition(Single*, PyObject* toks) {
  if (toks == Py_None) return 0;
  const Py_ssize_t n = PyList_GET_SIZE(toks);
  auto tok = [&](Py_ssize_t i) { return PyList_GET_ITEM(toks, i); };
  if (n >= 3 && TokIs(tok(0), "sys") && TokIs(tok(1), ".") && TokIs(tok(2), "version_info")) {
    // op is the index of the comparison. For sys.version_info >= (3, 8) it is 3. With [:2] in
    // between, the tokens "[", ":", "2" and "]" take 3 to 6 and op becomes 7.
    Py_ssize_t op = 3;
    if (n > 3 && TokIs(tok(3), "[")) {
      op = -1;
      for (Py_ssize_t i = 3; i < n; ++i) {
        if (TokIs(tok(i), "]")) {
          op = i + 1;
          break;
        }
      }
      // An index that is opened and not closed is no form known here.
      if (op < 0) return 0;
    }
    if (op >= n) return 0;
    static const char* const kOps[] = {">", ">=", "<", "<=", "==", "!="};
    bool known = false;
    for (const char* text : kOps) known = known || TokIs(tok(op), text);
    if (!known) return 0;
    const Py_ssize_t lit = op + 1;
    // At least an opening bracket, something in it and a closing one. sys.version_info[0] == 3 has
    // a single token after the operator and is therefore not simple.
    if (n - lit < 3) return 0;
    return (TokIs(tok(lit), "(") || TokIs(tok(lit), "[")) && (TokIs(tok(n - 1), ")") || TokIs(tok(n - 1), "]"));
  }
  if (n >= 5 && TokIs(tok(0), "hasattr") && TokIs(tok(1), "(") && TokIs(tok(n - 1), ")")) {
    // In hasattr(os, 'fork') the tokens are hasattr, "(", os, ",", 'fork' and ")", so 2 is the
    // object and 4 the attribute's name. An object written with a dot moves the tokens along, and
    // the condition is then not simple.
    const int name_type = qp::GetTokenType(tok(2), 0, 0);
    if (name_type == -1 && PyErr_Occurred()) return -1;
    const int string_type = qp::GetTokenType(tok(4), 0, 0);
    if (string_type == -1 && PyErr_Occurred()) return -1;
    return name_type == 1 && string_type == 3;
  }
  return 0;
}

// Keeps _fInSimpleConditional, a pair of the condition's text and the indent of its if, in step
// with the line about to be read. It has to see the lines in order and each of them once. One
// condition is tracked at a time, and an if inside a tracked block does not replace it.
int UpdateSimpleConditional(Single* self, PyObject* line) {
  const LineTypes& types = *GetLineTypes();
  const PyRef type = LineType(line);
  if (!type) return -1;
  const int is_comment = SameType(type.get(), types.comment.get());
  const int is_if = SameType(type.get(), types.if_beginning.get());
  const int is_elif = SameType(type.get(), types.elif_beginning.get());
  const int is_else = SameType(type.get(), types.else_beginning.get());
  if (is_comment < 0 || is_if < 0 || is_elif < 0 || is_else < 0) return -1;
  // A comment may stand at any indent without ending a block, so it leaves the condition alone.
  if (is_comment) return 0;
  int64_t level = 0;
  if (!LineIndent(line, &level)) return -1;
  // Borrowed from the field and no longer valid once clear() has run, which is why the field is
  // read again further down.
  PyObject* const current = self->_fInSimpleConditional;
  int64_t recorded = 0;
  if (current != Py_None) {
    recorded = PyLong_AsLongLong(PyTuple_GET_ITEM(current, 1));
    if (recorded == -1 && PyErr_Occurred()) return -1;
  }
  auto clear = [&] { vorn::SetRef(self->_fInSimpleConditional, vorn::NewNone()); };
  if (!is_if && !is_elif && !is_else) {
    // An ordinary line at the indent of the if, or left of it, comes after the block. Deeper lines
    // are still inside it.
    if (current != Py_None && level <= recorded) clear();
    return 0;
  }
  if (current != Py_None) {
    // A branch nested in the tracked block leaves the outer condition in force for its own lines
    // too.
    if (level > recorded) return 0;
    // An if at the level, or an elif or else branch of the tracked if: the
    // if's own condition ends here (an else that qualifies takes its
    // negation below).
    if (level < recorded || is_if) clear();
  }
  const PyRef toks_tuple = GetAttr(line, "fToks");
  const PyRef toks = toks_tuple ? PyRef::Steal(PySequence_List(toks_tuple.get())) : PyRef();
  if (!toks) return -1;
  const Py_ssize_t n = PyList_GET_SIZE(toks.get());
  PyObject* const in_force = self->_fInSimpleConditional;  // still set only for an elif or else at the level
  const PyRef held = PyRef::Borrow(in_force);
  if (n == 0 || !TokIs(PyList_GET_ITEM(toks.get(), n - 1), ":")) {
    if (held.get() != Py_None) clear();  // a one-line branch or a header with a comment: no condition
    return 0;
  }
  // Cuts off the keyword at the front and the colon at the end, so the condition itself remains.
  const PyRef inner = PyRef::Steal(PyList_GetSlice(toks.get(), 1, n - 1));
  if (!inner) return -1;
  PyRef condition;
  if (is_else) {
    // Nothing is held when the if was not simple, or when an elif came before and cleared it, so
    // such an else gets no condition. Otherwise its text is "not " and the text of the if, at the
    // same indent.
    if (held.get() == Py_None) return 0;
    const PyRef head = PyRef::Steal(PyBytes_FromString("not "));
    condition = head ? Concat(head.get(), PyTuple_GET_ITEM(held.get(), 0)) : PyRef();
  } else if (is_if) {
    const int simple = Ops(self)._IsSimpleCondition(self, inner.get());
    if (simple < 0) return -1;
    if (!simple) {
      clear();
      return 0;
    }
    condition = NF("JoinTokens", {inner.get()});  // the condition's text, made only when it is kept
  } else {
    // An elif holds when the if's condition failed and its own is met, which one text does not
    // express here. Clearing also keeps a following else from negating just the if.
    clear();
    return 0;
  }
  const PyRef level_obj = condition ? PyRef::Steal(PyLong_FromLongLong(level)) : PyRef();
  PyObject* const state = level_obj ? PyTuple_Pack(2, condition.get(), level_obj.get()) : nullptr;
  if (!state) return -1;
  vorn::SetRef(self->_fInSimpleConditional, state);
  return 0;
}

// ---- definition records ----

PyRef TokenTexts(PyObject* logical) {
  const PyRef toks = GetAttr(logical, "fToks");
  return toks ? PyRef::Steal(PySequence_List(toks.get())) : PyRef();
}

// The definition's signature: "(...)" after the defined name (after "async"
// too), and for a def its return annotation.
PyRef SignatureText(PyObject* toks, bool is_def) {
  // The signature is "()" unless the tokens show one. With def f(a) -> int: the tokens are def, f,
  // "(", a, ")", "->", int and ":", so open is 2, close is 4 and the signature starts as "(a)".
  // For class A: there is no bracket, and "()" stays.
  const Py_ssize_t n = PyList_GET_SIZE(toks);
  Py_ssize_t open = 2;
  if (is_def && n > 0 && TokIs(PyList_GET_ITEM(toks, 0), "async")) open = 3;
  PyRef signature = PyRef::Steal(PyUnicode_FromString("()"));
  Py_ssize_t close = -1;
  if (!signature) return PyRef();
  if (n >= open + 2 && TokIs(PyList_GET_ITEM(toks, open), "(")) {
    const PyRef start = PyRef::Steal(PyLong_FromSsize_t(open));
    const PyRef end = start ? NF("FindNestingEnd", {toks, start.get()}) : PyRef();
    if (!end) return PyRef();
    // The index is used only after it has been compared with the number of tokens, so a bracket
    // that is not closed keeps "()" and does not read past the list.
    close = PyLong_AsSsize_t(end.get());
    if (close == -1 && PyErr_Occurred()) return PyRef();
    if (close < n && TokIs(PyList_GET_ITEM(toks, close), ")")) {
      const PyRef part = PyRef::Steal(PyList_GetSlice(toks, open, close + 1));
      const PyRef joined = part ? NF("JoinTokens", {part.get()}) : PyRef();
      signature = joined ? AsStr(joined.get()) : PyRef();
      if (!signature) return PyRef();
    }
  }
  if (is_def && close != -1 && close + 1 < n && TokIs(PyList_GET_ITEM(toks, close + 1), "->")) {
    const PyRef colon_tok = PyRef::Steal(PyUnicode_FromString(":"));
    const PyRef from = colon_tok ? PyRef::Steal(PyLong_FromSsize_t(close + 2)) : PyRef();
    // The colon searched for is the one outside all brackets, so an annotation that has colons
    // within brackets is taken whole. In the example it is token 7, and tokens 5 and 6, the arrow
    // and int, are appended to "(a)".
    const PyRef colon = from ? NF("FindNonNestedTokenInList", {toks, colon_tok.get(), from.get()}) : PyRef();
    if (!colon) return PyRef();
    const Py_ssize_t colon_i = PyLong_AsSsize_t(colon.get());
    if (colon_i == -1 && PyErr_Occurred()) return PyRef();
    const PyRef part = PyRef::Steal(PyList_GetSlice(toks, close + 1, colon_i));
    const PyRef joined = part ? NF("JoinTokens", {part.get()}) : PyRef();
    const PyRef annotation = joined ? AsStr(joined.get()) : PyRef();
    signature = annotation ? PyRef::Steal(PyUnicode_Concat(signature.get(), annotation.get())) : PyRef();
  }
  return signature;
}

// Puts together the tokens of a plain name such as @functools.wraps. Any token other than "@", a
// dot or a word ends it with None, so a decorator that is called with arguments has no name here.
PyRef FindDecoratorDottedName(Single*, PyObject* logical) {
  const PyRef toks = TokenTexts(logical);
  if (!toks) return PyRef();
  const PyRef parts = PyRef::Steal(PyList_New(0));
  if (!parts) return PyRef();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(toks.get()); ++i) {
    PyObject* const tok = PyList_GET_ITEM(toks.get(), i);
    if (!PyUnicode_Check(tok)) return PyRef::Borrow(Py_None);
    const Py_UCS4 first = PyUnicode_GET_LENGTH(tok) > 0 ? PyUnicode_READ_CHAR(tok, 0) : 0;
    if ((first && (Py_UNICODE_ISALPHA(first) || first == '_')) || TokIs(tok, ".")) {
      if (PyList_Append(parts.get(), tok) < 0) return PyRef();
    } else if (!TokIs(tok, "@")) {
      return PyRef::Borrow(Py_None);
    }
  }
  if (PyList_GET_SIZE(parts.get()) == 0) return PyRef::Borrow(Py_None);
  const PyRef empty = PyRef::Steal(PyUnicode_FromString(""));
  return empty ? PyRef::Steal(PyUnicode_Join(empty.get(), parts.get())) : PyRef();
}

// The dotted decorator names, the one nearest the def first.
PyRef DecoratorNames(Single* self, PyObject* decorators) {
  const PyRef names = PyRef::Steal(PyList_New(0));
  if (!names || !PyList_Check(decorators)) return names;
  // The list has the lines from top to bottom, so it is read backwards to put the decorator
  // applied first at the front. Decorators without a dotted name are left out.
  for (Py_ssize_t i = PyList_GET_SIZE(decorators) - 1; i >= 0; --i) {
    const PyRef name = Ops(self)._FindDecoratorDottedName(self, PyList_GET_ITEM(decorators, i));
    if (!name) return PyRef();
    if (name.get() != Py_None && PyList_Append(names.get(), name.get()) < 0) return PyRef();
  }
  return names;
}

// The record of a class is made from its scope name and signature, without prefix and decorators.
// For that reason TakeDefRecord compares the prefix for defs alone.
PyRef DefRecord(Single* self, PyObject* prefix, PyObject* scope_name, PyObject* line, PyObject* decorators,
                bool is_def) {
  const PyRef toks = TokenTexts(line);
  const PyRef signature = toks ? SignatureText(toks.get(), is_def) : PyRef();
  if (!signature) return PyRef();
  if (!is_def) return NF("BuildClassInfo", {scope_name, Py_None, Py_None, signature.get()});
  const PyRef names = DecoratorNames(self, decorators);
  return names ? NF("BuildDefInfoStr", {prefix, scope_name, signature.get(), names.get()}) : PyRef();
}

// ---- definition records built once in a whole-file scan ----
//
// A nested scope builds the definition record of its def or class line when
// it ends, and the scope around it, scanned later, builds the same record
// from the same line for the bound name. The first is kept by the line and
// the second takes it while everything the record is made of is unchanged:
// the line and its tokens, the prefix, the scope name, the decorator lines
// and their tokens, and whether the line is a def.

bool NativeTable(Single* self);

PyRef ToksOf(PyObject* line) {
  // The token object stands for the line's version: the kept record compares it by identity, and
  // since the record holds a reference, its address cannot be reused for other tokens meanwhile.
  if (Py_TYPE(line) == st::CStanzaType) return PyRef::Borrow(vorn::As<st::CStanza>(line)->fToks);
  return GetAttr(line, "fToks");
}

// The decorator lines and their tokens as two tuples; false on failure (no
// error left set).
bool DecoratorKey(PyObject* decorators, PyRef& lines, PyRef& toks) {
  if (!PyList_Check(decorators)) return false;
  const Py_ssize_t n = PyList_GET_SIZE(decorators);
  lines = PyRef::Steal(PyList_AsTuple(decorators));
  toks = lines ? PyRef::Steal(PyTuple_New(n)) : PyRef();
  if (!toks) {
    // The kept record is a shortcut, so a failure here means that it is not used, and the record
    // is built in the ordinary way. An error left set would surface in an unrelated call.
    PyErr_Clear();
    return false;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef line_toks = ToksOf(PyTuple_GET_ITEM(lines.get(), i));
    if (!line_toks) {
      PyErr_Clear();
      return false;
    }
    PyTuple_SET_ITEM(toks.get(), i, line_toks.release());
  }
  return true;
}

bool SameScopeName(PyObject* a, PyObject* b) {
  // The two scopes make their names separately, so equal text is enough. Other types than str
  // answer false, which leads to a new record.
  return a == b || (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b) && PyUnicode_Compare(a, b) == 0);
}

// The whole-file scan, recognised by the stack item, is where the enclosing scope follows. Another
// table may build its records differently, so an object that has one neither leaves nor takes a
// record.
bool DefMemoUsable(Single* self) { return self->_fStackItem != Py_None && NativeTable(self); }

void RememberDefRecord(Single* self, PyObject* line, PyObject* prefix, PyObject* scope_name, PyObject* decorators,
                       bool is_def, PyObject* record) {
  if (!DefMemoUsable(self) || !PyBytes_CheckExact(record)) return;
  State::DefMemo memo;
  memo.toks = ToksOf(line);
  if (!memo.toks) {
    PyErr_Clear();
    return;
  }
  if (!DecoratorKey(decorators, memo.decorators, memo.decorator_toks)) return;
  // The map's key is the bare address of the line. This reference keeps the line alive, so the
  // address stays its own as long as the entry exists.
  memo.line = PyRef::Borrow(line);
  memo.prefix = PyRef::Borrow(prefix);
  memo.scope_name = PyRef::Borrow(scope_name);
  memo.record = PyRef::Borrow(record);
  memo.is_def = is_def;
  gState->def_memos[line] = std::move(memo);
}

// The kept record for the line when it still applies, else empty (no error).
PyRef TakeDefRecord(Single* self, PyObject* line, PyObject* prefix, PyObject* scope_name, PyObject* decorators,
                    bool is_def) {
  if (!DefMemoUsable(self)) return PyRef();
  auto& memos = gState->def_memos;
  const auto found = memos.find(line);
  if (found == memos.end()) return PyRef();
  const State::DefMemo kept = std::move(found->second);
  // An entry serves once and is removed even if the comparisons below reject it. It is moved out
  // first, because erasing destroys what the map holds.
  memos.erase(found);
  const PyRef toks = ToksOf(line);
  if (!toks) {
    PyErr_Clear();
    return PyRef();
  }
  PyRef lines, decorator_toks;
  // A class's record has no prefix.
  if (kept.is_def != is_def || kept.toks.get() != toks.get() || (is_def && kept.prefix.get() != prefix) ||
      !SameScopeName(kept.scope_name.get(), scope_name) || !DecoratorKey(decorators, lines, decorator_toks)) {
    return PyRef();
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(lines.get());
  if (PyTuple_GET_SIZE(kept.decorators.get()) != n) return PyRef();
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Identity is compared for each decorator line and its tokens, so a decorator that was added,
    // removed, moved or analysed into new tokens makes the record unusable.
    if (PyTuple_GET_ITEM(kept.decorators.get(), i) != PyTuple_GET_ITEM(lines.get(), i) ||
        PyTuple_GET_ITEM(kept.decorator_toks.get(), i) != PyTuple_GET_ITEM(decorator_toks.get(), i)) {
      return PyRef();
    }
  }
  return kept.record;
}

// Records that a def or class line binds a name in this scope, and with which definition. The
// position is noted through fLogicalIndex, while logical_i is used to look upwards in the body for
// decorators.
int ScanSingleScopeDefInBody(Single* self, PyObject* logical, Py_ssize_t logical_i) {
  const PyRef local = GetAttr(logical, "fLocalScopeName");
  if (!local) return -1;
  if (local.get() == Py_None) return 0;
  const PyRef split = NF("SplitScopeNameFromSuffixes", {local.get()});
  if (!split) return -1;
  // The first part is the name without the suffixes of the scope name, which is the name the
  // statement binds. The scope itself is named by the full text.
  const PyRef bound = PyRef::Steal(PySequence_GetItem(split.get(), 0));
  if (!bound) return -1;
  PyRef nested = local;
  // At module level the local name is already the full one, and elsewhere it is joined to the name
  // of this scope.
  if (self->fScopeName != Py_None && PyUnicode_GET_LENGTH(self->fScopeName) > 0) {
    nested = NF("JoinTwoScopeNames", {self->fScopeName, local.get()});
    if (!nested) return -1;
  }
  if (AddFirstPosition(self, bound.get(), self->fFirstNameSet) < 0) return -1;
  const PyRef decorators = FindDecoratorLogicals(logical_i, self->fBody);
  if (!decorators) return -1;
  const LineTypes& types = *GetLineTypes();
  const int is_def = LineTypeIs(logical, types.function_def.get());
  const int is_class = LineTypeIs(logical, types.class_def.get());
  if (is_def < 0 || is_class < 0) return -1;
  if (!is_def && !is_class) return 0;
  PyRef prefix = NFConst("kFunctionPrefix");
  if (is_def && self->fScopeDef != Py_None) {
    const int in_class = LineTypeIs(self->fScopeDef, types.class_def.get());
    if (in_class < 0) return -1;
    // A def directly in a class body is marked as an unbound method. A def inside a method is an
    // ordinary function, as its scope's line is a def.
    if (in_class) prefix = NFConst("kUnboundMethodPrefix");
  }
  if (!prefix) return -1;
  // In a whole-file scan the nested scope has usually left its record for this line. An empty
  // answer is no error and means it has to be built.
  PyRef info = TakeDefRecord(self, logical, prefix.get(), nested.get(), decorators.get(), is_def);
  if (!info) info = DefRecord(self, prefix.get(), nested.get(), logical, decorators.get(), is_def);
  return info ? AddPerName(self, self->fTypeEquivs, bound.get(), info.get()) : -1;
}

// Gives the definition record of the scope itself, which heads its nest record. The module returns
// before fScopeDef is read, as it has no def or class line.
PyRef GetScopeDefInfoBytes(Single* self) {
  if (self->fScopeName == Py_None || PyUnicode_GET_LENGTH(self->fScopeName) == 0) return PyRef::Steal(PyBytes_FromString(""));
  const PyRef local = GetAttr(self->fScopeDef, "fLocalScopeName");
  if (!local) return PyRef();
  if (local.get() == Py_None || (PyUnicode_Check(local.get()) && PyUnicode_GET_LENGTH(local.get()) == 0)) {
    return PyRef::Steal(PyBytes_FromString(""));
  }
  const LineTypes& types = *GetLineTypes();
  const int is_def = LineTypeIs(self->fScopeDef, types.function_def.get());
  const int is_class = LineTypeIs(self->fScopeDef, types.class_def.get());
  if (is_def < 0 || is_class < 0) return PyRef();
  if (!is_def && !is_class) return PyRef::Steal(PyBytes_FromString(""));
  // The same choice as in ScanSingleScopeDefInBody: a containing class makes it an unbound method.
  // Both have to agree, since TakeDefRecord compares the prefix object.
  const PyRef prefix = NFConst(self->fContainingClassDef == Py_None ? "kFunctionPrefix" : "kUnboundMethodPrefix");
  if (!prefix) return PyRef();
  PyRef record = DefRecord(self, prefix.get(), self->fScopeName, self->fScopeDef, self->fDecoratorLogicals, is_def);
  if (record) {
    RememberDefRecord(self, self->fScopeDef, prefix.get(), self->fScopeName, self->fDecoratorLogicals, is_def,
                      record.get());
  }
  return record;
}

// ---- type comments ----

PyRef Pair(PyObject* a, PyObject* b) { return PyRef::Steal(PyTuple_Pack(2, a, b)); }

// A signature comment of a method may leave out self, so its first type belongs to the second
// parameter. The position in the name is raised by one: the entry for 0 becomes the one for 1.
PyRef RewriteCommentInfoForMethod(Single*, PyObject*, PyObject* name, PyObject* istr) {
  const PyRef indexed = NF("IsIndexedArgName", {name});
  const int is_indexed = indexed ? PyObject_IsTrue(indexed.get()) : -1;
  if (is_indexed <= 0) return is_indexed < 0 ? PyRef() : Pair(name, istr);
  const PyRef popped = NF("PopLeadingPrefixes", {istr});
  if (!popped) return PyRef();
  PyObject* const rest = PyTuple_GET_ITEM(popped.get(), 1);
  // Leading prefixes are taken off before the kind is tested. Records other than ":y" speak of no
  // parameter type and stay under their name.
  if (!PyBytes_Check(rest) || PyBytes_GET_SIZE(rest) < 2 || memcmp(PyBytes_AS_STRING(rest), ":y", 2) != 0) {
    return Pair(name, istr);
  }
  const PyRef unpacked = NF("UnpackArgInfo", {name});
  if (!unpacked) return PyRef();
  PyObject* const index = PyTuple_GET_ITEM(unpacked.get(), 0);
  // An indexed name without a number has no position to raise.
  if (index == Py_None) return Pair(name, istr);
  const PyRef one = PyRef::Steal(PyLong_FromLong(1));
  const PyRef next = one ? PyRef::Steal(PyNumber_Add(index, one.get())) : PyRef();
  const PyRef record = next ? NF("BuildArgInfo", {next.get(), Py_None}) : PyRef();
  const PyRef new_name = record ? AsStr(record.get()) : PyRef();
  return new_name ? Pair(new_name.get(), istr) : PyRef();
}

// Whether the comment's first token is a signature comment: "#", blanks,
// "type:", blanks, "(".
bool IsSignatureComment(PyObject* tok) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_Check(tok) ? PyUnicode_AsUTF8AndSize(tok, &size) : nullptr;
  if (!text) {
    // A token that is no str, or that cannot be given as UTF-8, is no signature comment, and the
    // error is dropped because the caller reads false as a plain answer.
    PyErr_Clear();
    return false;
  }
  const char* const end = text + size;
  if (text == end || *text != '#') return false;
  ++text;
  while (text < end && Py_ISSPACE(*text)) ++text;
  if (end - text < 5 || memcmp(text, "type:", 5) != 0) return false;
  text += 5;
  while (text < end && Py_ISSPACE(*text)) ++text;
  // The bracket tells the two uses of a type comment apart: "# type: (int) -> str" describes a
  // signature, "# type: int" a single variable.
  return text < end && *text == '(';
}

PyRef RewriteCommentInfo(Single* self, PyObject* logical, PyObject* name, PyObject* istr) {
  const int is_comment = LineTypeIs(logical, GetLineTypes()->comment.get());
  if (is_comment <= 0) return is_comment < 0 ? PyRef() : Pair(name, istr);
  PyRef out_name = PyRef::Borrow(name);
  PyRef out_info = PyRef::Borrow(istr);
  if (self->fContainingClassDef != Py_None) {
    bool is_static = false;
    const Py_ssize_t n = PyList_Check(self->fDecoratorLogicals) ? PyList_GET_SIZE(self->fDecoratorLogicals) : 0;
    for (Py_ssize_t i = 0; i < n && !is_static; ++i) {
      const PyRef deco = Ops(self)._FindDecoratorDottedName(self, PyList_GET_ITEM(self->fDecoratorLogicals, i));
      if (!deco) return PyRef();
      // The loop ends at the first staticmethod. A static method has no self, so the positions in
      // its comment are right as they stand.
      is_static = deco.get() != Py_None && TokIs(deco.get(), "staticmethod");
    }
    if (!is_static) {
      const PyRef pair = Ops(self)._RewriteCommentInfoForMethod(self, logical, name, istr);
      if (!pair) return PyRef();
      out_name = PyRef::Borrow(PyTuple_GET_ITEM(pair.get(), 0));
      out_info = PyRef::Borrow(PyTuple_GET_ITEM(pair.get(), 1));
    }
  }
  const PyRef top = NF("IsTopLevelModuleScope", {self->fScopeName});
  const int is_top = top ? PyObject_IsTrue(top.get()) : -1;
  if (is_top < 0) return PyRef();
  const PyRef toks = TokenTexts(logical);
  if (!toks) return PyRef();
  if (!is_top && PyList_GET_SIZE(toks.get()) > 0 && IsSignatureComment(PyList_GET_ITEM(toks.get(), 0))) {
    // The types of a signature comment are read in the scope around the def, like annotations on
    // the def line. An ordinary type comment in the body stays with this scope, and at module
    // level there is no outer scope to name.
    const PyRef parent = NF("ParentScopeName", {self->fScopeName});
    out_info = parent ? NF("PrefixWithLocationAndScope", {out_info.get(), Py_None, parent.get()}) : PyRef();
    if (!out_info) return PyRef();
  }
  return Pair(out_name.get(), out_info.get());
}

// ---- lookups ----

// 1: out of time, 0: done, -1: error.
int GetAnalysis(Single* self, double end_time) {
  // The placeholder means the analysis has not been looked up, while None means the file has none.
  // Since the field is filled below, the lookup is made once.
  if (self->fAnalysis != gState->no_value.get()) return 0;
  const PyRef ana = CallMethod(gState->utils.get(), "GetAnalysisForLoc", {self->fLocation});
  if (!ana) return -1;
  vorn::SetRef(self->fAnalysis, vorn::NewRef(ana.get()));
  if (ana.get() == Py_None) {
    self->fFileDoesntExist = true;
  } else {
    const PyRef cache = GetAttr(ana.get(), "fLogicalCache");
    const PyRef handler = cache ? GetAttr(AsObj(self), "_CB_LogicalCacheModified") : PyRef();
    const PyRef modified = handler ? PyRef::Steal(PyUnicode_FromString("modified")) : PyRef();
    // The handler is connected before the cache is asked for its lines, so a change that arrives
    // from then on is not missed. It is what wakes a scanner that has to wait for data.
    if (!modified || !CallMethod(cache.get(), "connect_while_alive", {modified.get(), handler.get(), AsObj(self)})) {
      return -1;
    }
    const PyRef updated = CallMethod(ana.get(), "UpdateFromCache", {});
    const int ready = updated ? PyObject_IsTrue(updated.get()) : -1;
    if (ready < 0) return -1;
    if (!ready) {
      // The lines are not there yet. 0 is returned, and Scan notices the new state and returns it.
      // Once LogicalCacheModified has set it back, the scan goes on with the analysis already in
      // the field.
      const PyRef done = PyRef::Steal(SetState(self, kWaitingForData));
      return done ? 0 : -1;
    }
    const PyRef mtime = GetAttr(cache.get(), "fMatchedDiskMTime");
    // The record carries the disk time of the lines it was made from, and BuildRecord takes it
    // from the per-file state.
    if (!mtime || SetAttr(self->fPerFileInfo, "fMatchedDiskMTime", mtime.get()) < 0) return -1;
  }
  return OutOfTime(end_time) ? 1 : 0;
}

int NotFound(Single* self) {
  // None replaces the placeholder, so the steps that follow treat the line as looked up and
  // absent. _fNotFound tells this apart from a module, whose line is None as well.
  vorn::SetRef(self->fScopeDef, vorn::NewNone());
  vorn::SetRef(self->fContainingClassDef, vorn::NewNone());
  self->_fNotFound = true;
  return 0;
}

PyRef FindDecoratorLogicalsOf(Single* self) {
  if (self->fScopeDef == Py_None || self->fAnalysis == Py_None || self->fScopeDef == gState->no_value_logical.get()) {
    return PyRef::Steal(PyList_New(0));
  }
  const PyRef cache = GetAttr(self->fAnalysis, "fLogicalCache");
  const PyRef first = cache ? GetAttr(self->fScopeDef, "fFirstLine") : PyRef();
  // The lines of the whole file are needed, as decorators stand above the def and outside its
  // body. The def's index in that list is where the upward search begins.
  const PyRef index = first ? CallMethod(cache.get(), "_IndexForLineno", {first.get()}) : PyRef();
  const PyRef lines = index ? GetAttr(cache.get(), "_fLogicalList") : PyRef();
  if (!lines) return PyRef();
  const Py_ssize_t i = PyLong_AsSsize_t(index.get());
  if (i == -1 && PyErr_Occurred()) return PyRef();
  return FindDecoratorLogicals(i, lines.get());
}

int GetScopeDef(Single* self, double end_time) {
  // A stack item has already given the line, class, decorators and body in __init__.
  if (self->_fStackItem != Py_None) return 0;
  if (self->fAnalysis == Py_None) return NotFound(self);
  PyRef scope_def = PyRef::Borrow(Py_None);
  // An empty name is the module, which exists without a defining line, so it skips the lookup and
  // is not reported as missing.
  if (PyUnicode_GET_LENGTH(self->fScopeName) > 0) {
    scope_def = CallMethod(self->fAnalysis, "_GetScopeDefForFullName", {self->fScopeName});
    if (!scope_def) return -1;
    if (scope_def.get() == Py_None) return NotFound(self);
  }
  vorn::SetRef(self->fScopeDef, vorn::NewRef(scope_def.get()));
  const int is_async = IsAsyncDef(scope_def.get());
  if (is_async < 0) return -1;
  self->fIsAsyncDef = is_async;
  PyRef cls_def = PyRef::Borrow(Py_None);
  if (scope_def.get() != Py_None) {
    const LineTypes& types = *GetLineTypes();
    const int is_def = LineTypeIs(scope_def.get(), types.function_def.get());
    const PyRef outer = is_def >= 0 ? GetAttr(scope_def.get(), "fScopeName") : PyRef();
    if (!outer) return -1;
    // Only a def can be a method, and only if the scope right around it is a class. A nested
    // class, or a def within a def, leaves the containing class None.
    if (is_def && outer.get() != Py_None && PyObject_IsTrue(outer.get())) {
      const PyRef found = CallMethod(self->fAnalysis, "_GetScopeDefForFullName", {outer.get()});
      if (!found) return -1;
      if (found.get() != Py_None) {
        const int is_class = LineTypeIs(found.get(), types.class_def.get());
        if (is_class < 0) return -1;
        if (is_class) cls_def = found;
      }
    }
  }
  vorn::SetRef(self->fContainingClassDef, vorn::NewRef(cls_def.get()));
  // Has to follow the assignment of fScopeDef, which the lookup reads. The list it stores, even an
  // empty one, also shows Scan that this step is complete.
  const PyRef decorators = Ops(self)._FindDecoratorLogicals(self);
  if (!decorators) return -1;
  vorn::SetRef(self->fDecoratorLogicals, vorn::NewRef(decorators.get()));
  return OutOfTime(end_time) ? 1 : 0;
}

int GetBody(Single* self, double end_time) {
  // A body from a stack item or from an earlier slice is kept.
  if (self->fBody != Py_None) return 0;
  if (self->fAnalysis == Py_None) {
    vorn::SetRef(self->fBody, PyList_New(0));
    return self->fBody ? 0 : -1;
  }
  const PyRef updated = CallMethod(self->fAnalysis, "UpdateFromCache", {});
  const int ready = updated ? PyObject_IsTrue(updated.get()) : -1;
  if (ready < 0) return -1;
  if (!ready) {
    // The body could not be read: the record is built from the defining
    // line alone and counts as incomplete.
    ++self->fNotParsedCount;
    return 0;
  }
  const PyRef cache = GetAttr(self->fAnalysis, "fLogicalCache");
  const PyRef mtime = cache ? GetAttr(cache.get(), "fMatchedDiskMTime") : PyRef();
  if (!mtime) return -1;
  if (PyLong_Check(mtime.get()) || PyFloat_Check(mtime.get())) {
    const double value = PyFloat_AsDouble(mtime.get());
    if (value == -1.0 && PyErr_Occurred()) return -1;
    // A disk time of zero is taken to mean that the file is gone. The scan still goes on with the
    // lines the cache has.
    if (value == 0.0) self->fFileDoesntExist = true;
  }
  const PyRef store = GetAttr(self->fPerFileInfo, "fNestBlockStore");
  if (!store) return -1;
  PyRef body = PyRef::Borrow(Py_None);
  if (store.get() != Py_None) {
    const PyRef loc = GetAttr(self->fPerFileInfo, "fLocation");
    body = loc ? CallMethod(store.get(), "GetBody", {loc.get(), self->fScopeName}) : PyRef();
    if (!body) return -1;
  }
  // A scope without a stored body gets an empty list and not None, because None would make Scan
  // fetch it again in the next slice.
  vorn::SetRef(self->fBody, body.get() == Py_None ? PyList_New(0) : vorn::NewRef(body.get()));
  if (!self->fBody) return -1;
  return OutOfTime(end_time) ? 1 : 0;
}

// Turns all that was gathered into one record. It is not divided into slices, and it uses up the
// dicts: they are finalized in place and then given up, so it can run once for each __init__.
int BuildRecord(Single* self) {
  const PyRef scan_name = GetAttr(self->fPerFileInfo, "fPrimaryScanName");
  const PyRef mtime = scan_name ? GetAttr(self->fPerFileInfo, "fMatchedDiskMTime") : PyRef();
  if (!mtime) return -1;
  const PyRef key = PyRef::Steal(PyObject_CallFunctionObjArgs(
      reinterpret_cast<PyObject*>(nr::NestRecordKeyClass), self->fLocation, self->fScopeName, scan_name.get(),
      self->fLocation, self->fScopeName, nullptr));
  if (!key) return -1;
  PyObject* const record_class = reinterpret_cast<PyObject*>(nr::NestRecordClass);
  // A scope that does not exist still gets a record, marked by the last argument, so the result
  // can be stored and the search need not be repeated. None of the gathered dicts are used for it.
  if (self->_fNotFound) {
    const PyRef empty = PyRef::Steal(PyBytes_FromString(""));
    PyObject* const info = empty ? PyObject_CallFunctionObjArgs(record_class, key.get(), empty.get(), mtime.get(),
                                                                Py_False, Py_True, nullptr)
                                 : nullptr;
    if (!info) return -1;
    vorn::SetRef(self->fInfo, info);
    self->fEntireScopeScanned = true;
    return 0;
  }
  const SingleOps& ops = Ops(self);
  // The definition comes first because the record is constructed with it. The counter passed as a
  // flag marks the record incomplete if a line was left unparsed or a walk was cut short.
  const PyRef ibytes = ops._GetScopeDefInfoBytes(self);
  PyObject* const info =
      ibytes ? PyObject_CallFunctionObjArgs(record_class, key.get(), ibytes.get(), mtime.get(),
                                            self->fNotParsedCount != 0 ? Py_True : Py_False, nullptr)
             : nullptr;
  if (!info) return -1;
  vorn::SetRef(self->fInfo, info);
  // Answers read from a record a walk left partial are cut short by a
  // limit; a line left for later (the one under edit) is no such limit, and
  // a record that also lacks one is incomplete for that reason.
  if (self->fWalkCutShortCount != 0 && self->fWalkCutShortCount == self->fNotParsedCount &&
      PyObject_TypeCheck(info, nr::NestRecordClass)) {
    // With 2 walks cut short and a count of 2 the mark is set. With a count of 3 one line was not
    // parsed at all, and the mark stays off.
    vorn::As<nr::NestRecordObject>(info)->walk_cut_short = true;
  }
  if (ops.__FinalizeNameDict(self, self->fTypeEquivs, self->fFirstNameSet, self->fFirstNameGet,
                             self->fFirstTypeHintSet) < 0 ||
      SetAttr(info, "type_equivs", self->fTypeEquivs) < 0) {
    return -1;
  }
  // The record has the dict now, so the scanner lets go of it and cannot change the finished
  // values through its own field.
  vorn::SetRef(self->fTypeEquivs, vorn::NewNone());
  // The instance's attributes have first bindings but no first uses or annotations of their own,
  // so the other two position dicts are left out.
  if (ops.__FinalizeNameDict(self, self->fInstTypeEquivs, self->fFirstAttribSet, nullptr, nullptr) < 0 ||
      SetAttr(info, "inst_type_equivs", self->fInstTypeEquivs) < 0) {
    return -1;
  }
  vorn::SetRef(self->fInstTypeEquivs, vorn::NewNone());
  if (ops.__FinalizeNameDict(self, self->fDomains, nullptr, nullptr, nullptr) < 0) return -1;
  // A scope without parameters and imports has no domains, and the record is then left without the
  // attribute being set.
  if (PyDict_GET_SIZE(self->fDomains) > 0 && SetAttr(info, "_domains", self->fDomains) < 0) return -1;
  vorn::SetRef(self->fDomains, vorn::NewNone());
  // Called once all dicts are in the record and before Scan reports the finished state.
  if (!CallMethod(info, "FinishedBuilding", {})) return -1;
  self->fEntireScopeScanned = self->fNotParsedCount == 0;
  return 0;
}

// One slice of the scan. Each step first checks whether its result is already there, so a call
// after a timeout passes quickly over the finished steps. Steps that can be late return 1 and end
// the slice with kTimedOut. The state itself stays kReadyToScan then, so the caller simply calls
// again.
PyObject* Scan(api::ScannerObject* scanner, double end_time, int) {
  // The table hands its entry the base struct; the object is this class's (no PyObject* to cast).
  Single* const self = reinterpret_cast<Single*>(scanner);
  if (!self->fReady) {
    PyErr_SetString(PyExc_RuntimeError, "CSingleScopePrimaryScanner used before __init__");
    return nullptr;
  }
  // A finished or waiting scanner answers with its state and does no work, so an extra call does
  // not build the record twice.
  if (self->base.fScanState != kReadyToScan) return vorn::NewRef(self->base.fScanState);
  const SingleOps& ops = Ops(self);
  if (self->fAnalysis == gState->no_value.get()) {
    const int late = ops.__GetAnalysis(self, end_time);
    if (late < 0) return nullptr;
    if (late) return vorn::NewRef(kTimedOut);
    // The lookup may have found no data yet and set the waiting state. That is no timeout, so it
    // is tested apart from the result.
    if (self->base.fScanState != kReadyToScan) return vorn::NewRef(self->base.fScanState);
  }
  // Any one of these shows that the defining line has not been settled. With a stack item the step
  // returns at once.
  if (self->fScopeDef == gState->no_value_logical.get() ||
      self->fContainingClassDef == gState->no_value_logical.get() || self->fDecoratorLogicals == Py_None) {
    const int late = ops.__GetScopeDef(self, end_time);
    if (late < 0) return nullptr;
    if (late) return vorn::NewRef(kTimedOut);
  }
  if (!self->fScopeDefScanned && ops.__ScanDefiningScopeDef(self, end_time) < 0) return nullptr;
  if (self->fBody == Py_None) {
    const int late = ops._GetBody(self, end_time);
    if (late < 0) return nullptr;
    if (late) return vorn::NewRef(kTimedOut);
  }
  if (!self->fBodyLogicalsScanned) {
    const int late = ops.__ScanBodyLogicals(self, end_time);
    if (late < 0) return nullptr;
    if (late) return vorn::NewRef(kTimedOut);
  }
  // The body has to be read completely by now, as a module that assigns one of these names itself
  // is to keep its own record.
  if (PyUnicode_GET_LENGTH(self->fScopeName) == 0 && !self->_fNotFound && ops._AddStandardModuleNames(self) < 0) {
    return nullptr;
  }
  if (BuildRecord(self) < 0) return nullptr;
  const PyRef done = PyRef::Steal(SetState(self, kFinishedScanning));
  if (!done) return nullptr;
  return vorn::NewRef(self->base.fScanState);
}

int LogicalCacheModified(Single* self, PyObject* logical_cache, PyObject*) {
  const PyRef known = GetAttr(self->fPerFileInfo, "fMatchedDiskMTime");
  if (!known) return -1;
  // The time is filled in only if it is still missing. One that is known belongs to the lines
  // already read and is not replaced in the middle of a scan.
  if (known.get() == Py_None) {
    const PyRef mtime = GetAttr(logical_cache, "fMatchedDiskMTime");
    if (!mtime || SetAttr(self->fPerFileInfo, "fMatchedDiskMTime", mtime.get()) < 0) return -1;
  }
  // This makes the scanner ready again but does not scan. The next Scan call does the work.
  if (self->base.fScanState == kWaitingForData) {
    const PyRef done = PyRef::Steal(SetState(self, kReadyToScan));
    if (!done) return -1;
  }
  return 0;
}

PyObject* SaveToInfoCache(Single* self, bool can_write) {
  // Before the scan is finished fInfo holds no complete record, so nothing is stored and the
  // caller gets False.
  if (self->base.fScanState != kFinishedScanning) Py_RETURN_FALSE;
  PyObject* const known = PerFileInfoCache(self->fPerFileInfo);
  const PyRef cache = known ? PyRef::Borrow(known) : GetAttr(self->fPerFileInfo, "fInfoCache");
  if (!cache) return nullptr;
  return CallMethod(cache.get(), "AddNestRecord", {self->fInfo, can_write ? Py_True : Py_False}).release();
}

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

PyObject* InheritedSetScanState(ScannerBaseObject* self, PyObject* state, int look_for_override) {
  const auto* const base = reinterpret_cast<const ScannerBaseOps*>(
      vorn::binding::OpTable(gScannerBaseType));
  return base ? base->_SetScanState(self, state, look_for_override) : nullptr;
}

// Filled by position, so the entries have to stand in the order of the fields of SingleOps.
// Several have the same type, and the compiler would not notice if two of them were exchanged.
const SingleOps kSingleOps{
    {{{InheritedDestroy}, Scan}, InheritedSetScanState},
    GetAnalysis,
    LogicalCacheModified,
    GetScopeDef,
    FindDecoratorLogicalsOf,
    GetBody,
    ScanDefiningScopeDef,
    ProcessSingleInfoStr,
    AddPerName,
    FinalizeNameDict,
    TryAnalyzeSingleLogical,
    ScanBodyLogicals,
    UpdateSimpleConditional,
    IsSimpleCondition,
    ScanSingleScopeDefInBody,
    GetScopeDefInfoBytes,
    RewriteCommentInfo,
    RewriteCommentInfoForMethod,
    AddStandardModuleNames,
    AddToFirstDict,
    FindDecoratorDottedName,
    SaveToInfoCache,
};

// ---- construction ----

PyObject* SingleNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The base sets its own table, so this class's table is put in after it. The fields get None by
  // plain assignment, as there is no old value to release, and later code may then replace or
  // visit them without a null test.
  PyObject* const obj = gScannerBaseType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  Single* const self = AsSingle(obj);
  self->base.base.base.ops = &kSingleOps.base.base.base;
  for (PyObject** field :
       {&self->fLocation, &self->fScopeName, &self->fAnalysis, &self->fPerFileInfo, &self->_fStackItem,
        &self->fScopeDef, &self->fContainingClassDef, &self->fDecoratorLogicals, &self->fBody, &self->fInfo,
        &self->_fInSimpleConditional, &self->fSelfDotName, &self->fTypeEquivs, &self->fInstTypeEquivs,
        &self->fDomains, &self->fFirstNameSet, &self->fFirstNameGet, &self->fFirstAttribSet,
        &self->fFirstTypeHintSet}) {
    *field = vorn::NewNone();
  }
  return obj;
}

// Connects the scanner's "destroy" to the destruction of the per-file state it made.
int DestroyWithScanner(PyObject* self, PyObject* per_file) {
  const PyRef destroy = GetAttr(per_file, "destroy");
  const PyRef callback = destroy ? CallMethod(gState->vgtk.get(), "NoArgCallback", {destroy.get()}) : PyRef();
  const PyRef signal = callback ? PyRef::Steal(PyUnicode_FromString("destroy")) : PyRef();
  return signal && CallMethod(self, "connect", {signal.get(), callback.get()}) ? 0 : -1;
}

// A field that is null in the stack item becomes None, the form the steps of the scan test for.
PyObject* StackField(PyObject* item, PyObject* StackItem::*field) {
  return vorn::NewRefOrNone(vorn::As<StackItem>(item)->*field);
}

constexpr vorn::Params kInitParams{
    "CSingleScopePrimaryScanner", {"loc", "scope_name", "ana=...", "per_file_info=None", "stack_item=None"}, 2};

int SingleInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[5];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  PyObject* const loc = arg[0];
  PyObject* const scope_name = arg[1];
  // Leaving ana out and passing None differ: the first gives the placeholder, and GetAnalysis
  // looks the analysis up, while None says that there is none, and the scope ends up as not found.
  PyObject* const ana = arg[2] ? arg[2] : gState->no_value.get();
  PyObject* const per_file = arg[3] ? arg[3] : Py_None;
  PyObject* const stack_item = arg[4] ? arg[4] : Py_None;
  if (per_file != Py_None && !PyObject_TypeCheck(per_file, vorn::AsType(gState->per_file_class))) {
    PyErr_Format(PyExc_TypeError, "per_file_info must be _CPerFileInfo or None, not %.200s", Py_TYPE(per_file)->tp_name);
    return -1;
  }
  if (stack_item != Py_None && !PyObject_TypeCheck(stack_item, vorn::AsType(gState->stack_item_class))) {
    PyErr_Format(PyExc_TypeError, "stack_item must be _CScopeStackItem or None, not %.200s",
                 Py_TYPE(stack_item)->tp_name);
    return -1;
  }
  // The length of the name is read directly throughout the scan, which needs a real str.
  if (!PyUnicode_Check(scope_name)) {
    PyErr_Format(PyExc_TypeError, "scope_name must be str, not %.200s", Py_TYPE(scope_name)->tp_name);
    return -1;
  }
  const PyRef no_args = PyRef::Steal(PyTuple_New(0));
  if (!no_args || gScannerBaseType->tp_init(obj, no_args.get(), nullptr) < 0) return -1;
  Single* const self = AsSingle(obj);
  PyRef own_per_file = PyRef::Borrow(per_file);
  if (per_file == Py_None) {
    own_per_file = PyRef::Steal(PyObject_CallOneArg(gState->per_file_class.get(), loc));
    if (!own_per_file || DestroyWithScanner(obj, own_per_file.get()) < 0) return -1;
  }
  vorn::SetRef(self->fPerFileInfo, vorn::NewRef(own_per_file.get()));
  vorn::SetRef(self->fLocation, vorn::NewRef(loc));
  const PyRef url = GetAttr(loc, "fUrl");
  if (!url) return -1;
  const PyRef pyi = PyRef::Steal(PyUnicode_FromString(".pyi"));
  self->_fPyiFile = PyUnicode_Check(url.get()) && pyi &&
                    PyUnicode_Tailmatch(url.get(), pyi.get(), 0, PY_SSIZE_T_MAX, 1) == 1;
  self->fFileDoesntExist = false;
  vorn::SetRef(self->_fInSimpleConditional, vorn::NewNone());
  PyRef name = PyRef::Borrow(scope_name);
  if (PyUnicode_GET_LENGTH(scope_name) > 0) {
    const PyRef leaf = NF("LeafScopeName", {scope_name});
    if (!leaf) return -1;
    // A scope name carries an index after a bar in its last part. A caller may leave it out, as in
    // "f", and then means the first scope of that name, so index 0 is added. Names that have a bar
    // are kept as given.
    const Py_ssize_t bar = PyUnicode_FindChar(leaf.get(), '|', 0, PyUnicode_GET_LENGTH(leaf.get()), 1);
    if (bar == -2) return -1;
    if (bar < 0) {
      const PyRef zero = PyRef::Steal(PyLong_FromLong(0));
      name = zero ? NF("AppendScopeIndex", {scope_name, zero.get()}) : PyRef();
      if (!name) return -1;
    }
  }
  vorn::SetRef(self->fAnalysis, vorn::NewRef(ana));
  vorn::SetRef(self->fScopeName, vorn::NewRef(name.get()));
  vorn::SetRef(self->_fStackItem, vorn::NewRef(stack_item));
  self->_fNotFound = false;
  // The whole-file scanner already knows the line, body, class and decorators. Otherwise
  // placeholders are stored, which say "not looked up", since None would stand for a scope that
  // has no such line.
  if (stack_item != Py_None) {
    vorn::SetRef(self->fScopeDef, StackField(stack_item, &StackItem::scope_def));
    vorn::SetRef(self->fBody, StackField(stack_item, &StackItem::body));
    vorn::SetRef(self->fContainingClassDef, StackField(stack_item, &StackItem::containing_class_def));
    vorn::SetRef(self->fDecoratorLogicals, StackField(stack_item, &StackItem::decorator_logicals));
    self->fIsAsyncDef = vorn::As<StackItem>(stack_item)->is_async_def != 0;
  } else {
    vorn::SetRef(self->fScopeDef, vorn::NewRef(gState->no_value_logical.get()));
    vorn::SetRef(self->fBody, vorn::NewNone());
    vorn::SetRef(self->fContainingClassDef, vorn::NewRef(gState->no_value_logical.get()));
    vorn::SetRef(self->fDecoratorLogicals, vorn::NewNone());
    self->fIsAsyncDef = false;
  }
  self->fEntireScopeScanned = false;
  vorn::SetRef(self->fInfo, vorn::NewNone());
  vorn::SetRef(self->fSelfDotName, vorn::NewNone());
  self->fLogicalIndex = 0;
  self->fNotParsedCount = 0;
  self->fWalkCutShortCount = 0;
  self->fScopeDefScanned = false;
  self->fBodyLogicalsScanned = false;
  // Each __init__ starts with new dicts, so a second one does not mix with the records of the
  // first, whose dicts may belong to a finished record.
  for (PyObject** field : {&self->fTypeEquivs, &self->fInstTypeEquivs, &self->fDomains, &self->fFirstNameSet,
                           &self->fFirstNameGet, &self->fFirstAttribSet, &self->fFirstTypeHintSet}) {
    PyObject* const dict = PyDict_New();
    if (!dict) return -1;
    vorn::SetRef(*field, dict);
  }
  // Set when everything else has succeeded, so a failed first __init__ leaves an object whose
  // methods raise.
  self->fReady = true;
  return 0;
}

// ---- script-visible methods ----

// Methods of an object whose __init__ has not run raise instead of reading
// fields that are not there yet.
bool Ready(PyObject* self) {
  if (AsSingle(self)->fReady) return true;
  PyErr_Format(PyExc_RuntimeError, "%.200s object used before __init__", Py_TYPE(self)->tp_name);
  return false;
}

double EndTime(PyObject* arg) { return PyFloat_AsDouble(arg); }

// Turns the answer of a step into a script value: 1 is True, 0 is False, and -1 becomes null with
// the error already set.
PyObject* TimedResult(int result) {
  if (result < 0) return nullptr;
  return vorn::NewRef(result ? Py_True : Py_False);
}

constexpr vorn::Params kEndTimeScan{"Scan", {"end_time"}};
constexpr vorn::Params kEndTimeAna{"__GetAnalysis", {"end_time"}};
constexpr vorn::Params kEndTimeDef{"__GetScopeDef", {"end_time"}};
constexpr vorn::Params kEndTimeBody{"_GetBody", {"end_time"}};
constexpr vorn::Params kEndTimeScanDef{"__ScanDefiningScopeDef", {"end_time"}};
constexpr vorn::Params kEndTimeScanBody{"__ScanBodyLogicals", {"end_time"}};
constexpr vorn::Params kModifiedParams{"_CB_LogicalCacheModified", {"logical_cache", "delta"}};
constexpr vorn::Params kProcessParams{"__ProcessSingleInfoStr", {"name", "istr"}};
constexpr vorn::Params kAddPerNameParams{"__AddPerName", {"by_name_dict", "name", "single_equiv"}};
constexpr vorn::Params kFinalizeParams{
    "__FinalizeNameDict", {"by_name_dict", "defined_by_name", "used_by_name", "type_hint_set_dict"}};
constexpr vorn::Params kLogicalParams{"_TryAnalyzeSingleLogical", {"logical"}};
constexpr vorn::Params kUpdateParams{"_UpdateSimpleConditional", {"logical"}};
constexpr vorn::Params kSimpleParams{"_IsSimpleCondition", {"tok_list"}};
constexpr vorn::Params kInBodyParams{"_ScanSingleScopeDefInBody", {"logical", "logical_i"}};
constexpr vorn::Params kRewriteParams{"_RewriteCommentInfo", {"logical", "name", "istr"}};
constexpr vorn::Params kRewriteMethodParams{"_RewriteCommentInfoForMethod", {"logical", "name", "istr"}};
constexpr vorn::Params kFirstParams{"_AddToFirstDict", {"name", "first_dict"}};
constexpr vorn::Params kDottedParams{"_FindDecoratorDottedName", {"logical"}};
constexpr vorn::Params kSaveParams{"SaveToInfoCache", {"can_write=False"}, 0};

PyObject* PyScanMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kEndTimeScan.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  const double end = EndTime(arg[0]);
  // -1.0 is also a valid number, so it is an error only when an exception is set.
  if (end == -1.0 && PyErr_Occurred()) return nullptr;
  return Scan(vorn::As<api::ScannerObject>(self), end, 0);
}

// One body for the five timed steps. P is the parameter list for the argument errors, and Op one
// of the small adapters below, which look the step up in the object's table.
template <const auto& P, auto Op>
PyObject* PyTimed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!P.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  const double end = EndTime(arg[0]);
  if (end == -1.0 && PyErr_Occurred()) return nullptr;
  return TimedResult(Op(AsSingle(self), end));
}

PyObject* PyModified(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kModifiedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  if (Ops(AsSingle(self))._CB_LogicalCacheModified(AsSingle(self), arg[0], arg[1]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyFindDecoratorLogicals(PyObject* self, PyObject*) {
  if (!Ready(self)) return nullptr;
  return Ops(AsSingle(self))._FindDecoratorLogicals(AsSingle(self)).release();
}

// None passes for each type, so a method that cannot work with None has to refuse it itself, as
// PyAddPerName does for the dict.
bool CheckType(PyObject* value, bool ok, const char* what, const char* name) {
  if (value == Py_None || ok) return true;
  PyErr_Format(PyExc_TypeError, "%s must be %s or None, not %.200s", name, what, Py_TYPE(value)->tp_name);
  return false;
}
bool CheckDict(PyObject* v, const char* name) { return CheckType(v, PyDict_Check(v), "dict", name); }
bool CheckStr(PyObject* v, const char* name) { return CheckType(v, PyUnicode_Check(v), "str", name); }
bool CheckBytes(PyObject* v, const char* name) { return CheckType(v, PyBytes_Check(v), "bytes", name); }

PyObject* PyProcess(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kProcessParams.Unpack(args, nargs, kwnames, arg) || !CheckStr(arg[0], "name") || !CheckBytes(arg[1], "istr")) {
    return nullptr;
  }
  if (!Ready(self)) return nullptr;
  if (Ops(AsSingle(self)).__ProcessSingleInfoStr(AsSingle(self), arg[0], arg[1]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyAddPerName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kAddPerNameParams.Unpack(args, nargs, kwnames, arg) || !CheckDict(arg[0], "by_name_dict") ||
      !CheckStr(arg[1], "name") || !CheckBytes(arg[2], "single_equiv")) {
    return nullptr;
  }
  if (!Ready(self)) return nullptr;
  // CheckDict let None through, but AddPerName hands the value straight to dict functions. A name
  // of None is left to AddPerName, which raises an error that tells the location.
  if (arg[0] == Py_None) {
    PyErr_SetString(PyExc_TypeError, "by_name_dict must be a dict");
    return nullptr;
  }
  if (Ops(AsSingle(self)).__AddPerName(AsSingle(self), arg[0], arg[1], arg[2]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyFinalize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kFinalizeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  // None is allowed here: FinalizeNameDict raises for a missing first dict and skips the others.
  for (PyObject* dict : arg) {
    if (!CheckDict(dict, "a name dictionary")) return nullptr;
  }
  if (Ops(AsSingle(self)).__FinalizeNameDict(AsSingle(self), arg[0], arg[1], arg[2], arg[3]) < 0) return nullptr;
  Py_RETURN_NONE;
}

template <const auto& P, auto Op>
PyObject* PyOneLine(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!P.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  if (Op(AsSingle(self), arg[0]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyIsSimple(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSimpleParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  // The test reads the tokens with list macros that check nothing, so a tuple or another sequence
  // is refused here.
  if (arg[0] != Py_None && !PyList_Check(arg[0])) {
    PyErr_Format(PyExc_TypeError, "tok_list must be list or None, not %.200s", Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  const int simple = Ops(AsSingle(self))._IsSimpleCondition(AsSingle(self), arg[0]);
  return TimedResult(simple);
}

PyObject* PyInBody(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kInBodyParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  // An index too large for Py_ssize_t raises OverflowError. Without the second argument it would
  // be cut to the largest value in silence.
  const Py_ssize_t i = PyNumber_AsSsize_t(arg[1], PyExc_OverflowError);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  if (Ops(AsSingle(self))._ScanSingleScopeDefInBody(AsSingle(self), arg[0], i) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyScopeDefInfoBytes(PyObject* self, PyObject*) {
  if (!Ready(self)) return nullptr;
  return Ops(AsSingle(self))._GetScopeDefInfoBytes(AsSingle(self)).release();
}

template <const auto& P, auto Op>
PyObject* PyRewrite(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!P.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  return Op(AsSingle(self), arg[0], arg[1], arg[2]).release();
}

PyObject* PyStandardNames(PyObject* self, PyObject*) {
  if (!Ready(self)) return nullptr;
  if (Ops(AsSingle(self))._AddStandardModuleNames(AsSingle(self)) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyAddToFirst(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kFirstParams.Unpack(args, nargs, kwnames, arg) || !CheckDict(arg[1], "first_dict")) return nullptr;
  if (!Ready(self)) return nullptr;
  if (Ops(AsSingle(self))._AddToFirstDict(AsSingle(self), arg[0], arg[1]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyDotted(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kDottedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  return Ops(AsSingle(self))._FindDecoratorDottedName(AsSingle(self), arg[0]).release();
}

PyObject* PySave(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSaveParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!Ready(self)) return nullptr;
  const int can_write = arg[0] ? PyObject_IsTrue(arg[0]) : 0;
  if (can_write < 0) return nullptr;
  return Ops(AsSingle(self)).SaveToInfoCache(AsSingle(self), can_write);
}

// A template argument has to be known when the code is compiled, while the table belongs to the
// object. These adapters bridge the two, so a call from script code also reaches the object's own
// entry.
int ScanDefTimed(Single* self, double end) { return Ops(self).__ScanDefiningScopeDef(self, end); }
int ScanBodyTimed(Single* self, double end) { return Ops(self).__ScanBodyLogicals(self, end); }
int AnaTimed(Single* self, double end) { return Ops(self).__GetAnalysis(self, end); }
int DefTimed(Single* self, double end) { return Ops(self).__GetScopeDef(self, end); }
int BodyTimed(Single* self, double end) { return Ops(self)._GetBody(self, end); }
int TryLine(Single* self, PyObject* line) { return Ops(self)._TryAnalyzeSingleLogical(self, line); }
int UpdateLine(Single* self, PyObject* line) { return Ops(self)._UpdateSimpleConditional(self, line); }
PyRef RewriteOp(Single* self, PyObject* l, PyObject* n, PyObject* i) { return Ops(self)._RewriteCommentInfo(self, l, n, i); }
PyRef RewriteMethodOp(Single* self, PyObject* l, PyObject* n, PyObject* i) {
  return Ops(self)._RewriteCommentInfoForMethod(self, l, n, i);
}

constexpr const char* kCls = "CSingleScopePrimaryScanner";

PyMethodDef kSingleMethods[] = {
    vorn::Method<&PyScanMethod>(kEndTimeScan, "One slice of the scope's scan up to end_time: the scan state."),
    vorn::PrivateMethod<&PyTimed<kEndTimeAna, AnaTimed>>(kCls, kEndTimeAna, "Looks the analysis up; whether time ran out."),
    vorn::Method<&PyModified>(kModifiedParams, "Handler of the logical-line cache's modified signal."),
    vorn::PrivateMethod<&PyTimed<kEndTimeDef, DefTimed>>(kCls, kEndTimeDef,
                                                        "Finds the defining line and class; whether time ran out."),
    vorn::MethodNoArgs<&PyFindDecoratorLogicals>("_FindDecoratorLogicals", "The decorator lines above the scope."),
    vorn::Method<&PyTimed<kEndTimeBody, BodyTimed>>(kEndTimeBody, "Fetches the body; whether time ran out."),
    vorn::PrivateMethod<&PyTimed<kEndTimeScanDef, ScanDefTimed>>(kCls, kEndTimeScanDef, "Scans the defining line."),
    vorn::PrivateMethod<&PyProcess>(kCls, kProcessParams, "Files one type equivalent of a body line."),
    vorn::PrivateMethod<&PyAddPerName>(kCls, kAddPerNameParams, "Adds one record under a name."),
    vorn::PrivateMethod<&PyFinalize>(kCls, kFinalizeParams, "Turns a per-name dict into its stored form."),
    vorn::Method<&PyOneLine<kLogicalParams, TryLine>>(kLogicalParams, "Analyses the line unless it is parsed or edited."),
    vorn::PrivateMethod<&PyTimed<kEndTimeScanBody, ScanBodyTimed>>(kCls, kEndTimeScanBody,
                                                                  "Scans body lines; whether time ran out."),
    vorn::Method<&PyOneLine<kUpdateParams, UpdateLine>>(kUpdateParams, "Tracks the simple condition in force."),
    vorn::Method<&PyIsSimple>(kSimpleParams, "Whether the condition tokens form a simple condition."),
    vorn::Method<&PyInBody>(kInBodyParams, "Records a nested def or class line of the body."),
    vorn::MethodNoArgs<&PyScopeDefInfoBytes>("_GetScopeDefInfoBytes", "The scope's definition record."),
    vorn::Method<&PyRewrite<kRewriteParams, RewriteOp>>(kRewriteParams, "A type comment's pair as the def reads it."),
    vorn::Method<&PyRewrite<kRewriteMethodParams, RewriteMethodOp>>(kRewriteMethodParams,
                                                                   "A method's comment positions raised by one."),
    vorn::MethodNoArgs<&PyStandardNames>("_AddStandardModuleNames", "Adds the names every module has."),
    vorn::Method<&PyAddToFirst>(kFirstParams, "Remembers the current position for a name, once."),
    vorn::Method<&PyDotted>(kDottedParams, "The decorator's dotted name, or None."),
    vorn::Method<&PySave>(kSaveParams, "Stores the finished record in the record cache."),
    vorn::kMethodsEnd};

// The names that scripts can read on the scanner. They refer to the struct's fields, so the values
// follow the scan: fInfo is None until BuildRecord has stored the record.
PyMemberDef kSingleMembers[] = {
    vorn::Member<&Single::fScopeDef>("fScopeDef", "The scope's defining line, or None."),
    vorn::Member<&Single::fContainingClassDef>("fContainingClassDef", "A method's class line, or None."),
    vorn::Member<&Single::fFileDoesntExist>("fFileDoesntExist", "The file cannot be analysed or is gone."),
    vorn::Member<&Single::fInfo>("fInfo", "The record, once built."),
    vorn::Member<&Single::_fPyiFile>("_fPyiFile", "The file is a stub."),
    vorn::Member<&Single::_fInSimpleConditional>("_fInSimpleConditional", "(condition, level) in force, or None."),
    vorn::Member<&Single::_fNotFound>("_fNotFound", "The scope was not found."),
    vorn::kMembersEnd};

PyType_Slot kSingleSlots[] = {
    vorn::DocSlot("CSingleScopePrimaryScanner", kInitParams, "Builds the primary record of one scope."),
    {Py_tp_new, vorn::SlotFn<&SingleNew>},
    {Py_tp_init, vorn::SlotFn<&SingleInit>},
    {Py_tp_dealloc, vorn::SlotFn<&SingleRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&SingleRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&SingleRefs::Clear>},
    {Py_tp_methods, kSingleMethods},
    {Py_tp_members, kSingleMembers},
    {0, nullptr}};

PyType_Spec kSingleSpec{.name = "zorezive.nestsweep.CSingleScopePrimaryScanner",
                        .basicsize = sizeof(Single),
                        .flags = vorn::kGcTypeFlags,
                        .slots = kSingleSlots};

// Empty until BindLineTypes has filled it. The steps compare line types with these objects, so
// none may run before that.
LineTypes gLineTypes;

// Declared further up and defined here, because it needs the address of kSingleOps. Comparing the
// address is enough, as a different table is a different object.
bool NativeTable(Single* self) { return self->base.base.base.ops == &kSingleOps.base.base.base; }

}  // namespace

// Records that no enclosing scope took stay in the map and keep their lines and tokens alive. This
// lets them go.
void ForgetDefRecords() {
  // Moved out first: dropping a line may run code that reaches the map.
  const auto memos = std::move(gState->def_memos);
  // A map that has been moved from is valid but may still hold something, so it is emptied
  // outright. The old entries are released when memos goes out of scope, with the shared map
  // already empty.
  gState->def_memos.clear();
}

namespace primary {
const LineTypes* GetLineTypes() { return &gLineTypes; }
}  // namespace primary

int AddSingleScannerClass(PyObject* module) {
  // Set before the class is added, because SingleNew, SingleInit and the garbage-collection
  // functions work through this pointer. The other scanner classes use it too.
  gScannerBaseType = vorn::AsType(gState->scanner_base_class);
  PyTypeObject* const type = vorn::AddHeapType(module, &kSingleSpec, gState->scanner_base_class.get());
  if (!type) return -1;
  // The state keeps the class alive for later use by other parts of the module.
  gState->single_scanner_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kSingleOps);
}

int BindLineTypes() {
  // The line types are taken from the module that defines them, so the comparisons use the same
  // objects the lines carry. A missing name stops the binding with an error, and the slots filled
  // up to then keep their values.
  const PyRef stanza = vorn::Import("zorezive.stanza");
  if (!stanza) return -1;
  const std::pair<PyRef*, const char*> names[] = {
      {&gLineTypes.function_def, "kFunctionDef"},     {&gLineTypes.class_def, "kClassDef"},
      {&gLineTypes.comment, "kComment"},              {&gLineTypes.if_beginning, "kIfBeginning"},
      {&gLineTypes.elif_beginning, "kElifBeginning"}, {&gLineTypes.else_beginning, "kElseBeginning"},
      {&gLineTypes.import, "kImport"},                {&gLineTypes.from_import, "kFromImport"}};
  for (const auto& [slot, name] : names) {
    *slot = GetAttr(stanza.get(), name);
    if (!*slot) return -1;
  }
  return 0;
}

}  // namespace zorezive::nestsweep
