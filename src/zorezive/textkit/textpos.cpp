// _CTextPosInfo: a line number with its column in characters and in UTF-8
// bytes, moved forward over successive pieces of text.
#include <Python.h>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/textkit/textkit.h"

namespace zorezive::textkit {

namespace {

// Keeps a running text position: a zero-friendly line number plus two columns, one in characters
// and one in UTF-8 bytes. Script calls arrive through PyAdvance, PyCopy and PyTextPosInfo, native
// calls through kOps and TextPosInfo, and both end in the same Advance and NewPosition.
// NewPosition takes the class from gState, so AddTextPosInfoClass must succeed before a position
// can be made.
Py_ssize_t Advance(TextPosInfoObject* self, PyObject* text);
// Declared ahead because kOps needs its address, while its body needs NewPosition, which itself
// stores the address of kOps.
TextPosInfoObject* Copy(TextPosInfoObject* self);

// The order must match the fields of TextPosInfoOps, since native callers reach these functions by
// slot. Objects keep a pointer to this table, so it needs static lifetime.
const textkit_api::TextPosInfoOps kOps{Advance, Copy};

// Fields wrap rather than overflow: nothing bounds the values callers start from.
Py_ssize_t Plus(Py_ssize_t a, Py_ssize_t b) {
  // Signed overflow is undefined, so the sum is taken unsigned: PY_SSIZE_T_MAX plus 1 becomes
  // PY_SSIZE_T_MIN.
  return static_cast<Py_ssize_t>(static_cast<size_t>(a) + static_cast<size_t>(b));
}

// A position without running any initializer.
TextPosInfoObject* NewPosition(Py_ssize_t lineno, Py_ssize_t char_col, Py_ssize_t utf8_col) {
  PyTypeObject* const type = vorn::AsType(gState->text_pos_info_class);
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* const pos = vorn::As<TextPosInfoObject>(obj);
  // Native callers dispatch through this pointer, so it is set before the object is handed out.
  pos->ops = &kOps;
  pos->lineno = lineno;
  pos->char_col = char_col;
  pos->utf8_col = utf8_col;
  return pos;
}

// "\n" ends a line, and so does a "\r" that no "\n" follows in this text;
// "\r\n" is one line end whose "\r" counts as a column.
template <class Unit>
void AdvanceOver(TextPosInfoObject* pos, const Unit* chars, Py_ssize_t n) {
  Py_ssize_t lineno = pos->lineno, char_col = pos->char_col, utf8_col = pos->utf8_col;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 c = chars[i];
    if (c == '\n' || (c == '\r' && (i + 1 == n || chars[i + 1] != '\n'))) {
      lineno = Plus(lineno, 1);
      char_col = 0;
      utf8_col = 0;
    } else {
      char_col = Plus(char_col, 1);
      // The width follows from the code point: "a" adds 1, U+00E9 adds 2, U+20AC adds 3 and
      // U+1F600 adds 4, while char_col grows by 1 each time.
      utf8_col = Plus(utf8_col, c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);
    }
  }
  pos->lineno = lineno;
  pos->char_col = char_col;
  pos->utf8_col = utf8_col;
}

Py_ssize_t Advance(TextPosInfoObject* self, PyObject* text) {
  // A native caller may hand None for either (the table's entries take any object).
  if (reinterpret_cast<PyObject*>(self) == Py_None || text == Py_None) {
    PyErr_SetNone(PyExc_ValueError);
    return -1;
  }
  if (!vorn::CheckNamedArg(text, &PyUnicode_Type, "text", false)) return -1;
  // The kind and data pointer below are valid only once the string is in its ready form.
  if (PyUnicode_READY(text) < 0) return -1;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const void* const data = PyUnicode_DATA(text);
  // Each storage unit holds one whole code point in all three kinds, so a single template serves
  // them and needs no surrogate pairing.
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
      AdvanceOver(self, static_cast<const Py_UCS1*>(data), n);
      break;
    case PyUnicode_2BYTE_KIND:
      AdvanceOver(self, static_cast<const Py_UCS2*>(data), n);
      break;
    default:
      AdvanceOver(self, static_cast<const Py_UCS4*>(data), n);
      break;
  }
  // Line ends are included here, unlike in the columns; empty text returns 0 and leaves the
  // position as it was.
  return n;
}

TextPosInfoObject* Copy(TextPosInfoObject* self) {
  if (reinterpret_cast<PyObject*>(self) == Py_None) {
    PyErr_SetNone(PyExc_ValueError);
    return nullptr;
  }
  return NewPosition(self->lineno, self->char_col, self->utf8_col);
}

// ---- script-visible side ----

constexpr vorn::Params kAdvanceParams{"Advance", {"text"}};
constexpr vorn::Params kTextPosInfoParams{"TextPosInfo", {"lineno=0", "char_col=0", "utf8_col=0"}, 0};

PyObject* PyAdvance(TextPosInfoObject* self, PyObject* text) {
  // None skips this type check so that Advance answers it with ValueError.
  if (text != Py_None && !vorn::CheckNamedArg(text, &PyUnicode_Type, "text", false)) return nullptr;
  const Py_ssize_t count = Advance(self, text);
  // A length is never negative, so a negative count can only mean that an exception is set.
  return count < 0 ? nullptr : PyLong_FromSsize_t(count);
}

PyObject* PyCopy(TextPosInfoObject* self, PyObject*) { return reinterpret_cast<PyObject*>(Copy(self)); }

// Calling the class directly can only give 0, 0, 0; starting values have to go through
// TextPosInfo().
PyObject* NewFromClass(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "_CTextPosInfo() takes no arguments");
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(NewPosition(0, 0, 0));
}

PyObject* Repr(PyObject* self) {
  const auto* const pos = vorn::As<const TextPosInfoObject>(self);
  return PyUnicode_FromFormat("TextPosInfo(lineno=%zd, char_col=%zd, utf8_col=%zd)", pos->lineno, pos->char_col,
                              pos->utf8_col);
}

PyObject* PyTextPosInfo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kTextPosInfoParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // An argument left out has a null slot in arg and keeps its zero from here.
  Py_ssize_t value[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    // -1 is also a legal value, so only a pending exception marks a failed conversion.
    if (arg[i] && (value[i] = vorn::AsSsize(arg[i])) == -1 && PyErr_Occurred()) return nullptr;
  }
  return reinterpret_cast<PyObject*>(NewPosition(value[0], value[1], value[2]));
}

PyMethodDef kMethods[] = {
    vorn::MethodO<&PyAdvance>(kAdvanceParams,
                              "Move the position over text (a str) and return its number of characters."),
    vorn::MethodNoArgs<&PyCopy>("Copy", "A new position with the same values."), vorn::kMethodsEnd};

PyMemberDef kMembers[] = {vorn::Member<&TextPosInfoObject::lineno>("lineno", nullptr),
                          vorn::Member<&TextPosInfoObject::char_col>("char_col", nullptr),
                          vorn::Member<&TextPosInfoObject::utf8_col>("utf8_col", nullptr), vorn::kMembersEnd};

PyType_Slot kSlots[] = {vorn::DocSlot("_CTextPosInfo",
                                      "A line number with its column counted in characters and in UTF-8 bytes.\n"
                                      "Made by TextPosInfo()."),
                        {Py_tp_new, vorn::SlotFn<&NewFromClass>},
                        {Py_tp_dealloc, reinterpret_cast<void*>(vorn::DeallocPlainHeapObject)},
                        {Py_tp_repr, vorn::SlotFn<&Repr>},
                        {Py_tp_methods, kMethods},
                        {Py_tp_members, kMembers},
                        {0, nullptr}};

// The size must cover the whole struct, because tp_alloc reserves it and NewPosition then writes
// every field. Bind() passes the same size when it looks up the class.
PyType_Spec kSpec{.name = "zorezive.textkit._CTextPosInfo",
                  .basicsize = sizeof(TextPosInfoObject),
                  .flags = vorn::kFinalTypeFlags,
                  .slots = kSlots};

}  // namespace

TextPosInfoObject* TextPosInfo(Py_ssize_t lineno, Py_ssize_t char_col, Py_ssize_t utf8_col) {
  return NewPosition(lineno, char_col, utf8_col);
}

int AddTextPosInfoClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  if (!type) return -1;
  // Stored before the table is published; this is the reference NewPosition reads for every later
  // allocation.
  gState->text_pos_info_class = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kOps);
}

PyMethodDef kTextPosRows[] = {
    vorn::Method<&PyTextPosInfo>(kTextPosInfoParams, "A new _CTextPosInfo at the given line and columns."),
    vorn::kMethodsEnd};

}  // namespace zorezive::textkit
