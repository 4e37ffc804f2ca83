/*
 * Copies a native key event into an immutable shared record, from which the view's accessors build
 * their Python objects on each call, caching nothing.
 */
#include "qtbridge/keyevent.h"

namespace qtbridge {

std::shared_ptr<const KeyEventCopy> KeyEventCopy::Of(const VornNativeKeyEvent& event) {
  // A null pointer gives empty text whatever its length says, since building a string from null
  // with a nonzero length is undefined.
  auto text = [](const char16_t* units, std::size_t length) {
    return units ? std::u16string(units, length) : std::u16string();
  };
  return std::make_shared<const KeyEventCopy>(
      KeyEventCopy{event.type, event.key_code, event.modifier_flags, text(event.characters, event.characters_length),
                   text(event.characters_ignoring_modifiers, event.characters_ignoring_modifiers_length)});
}

// The size counts code units, so U+1F600, held as D83D DE00, gives a str of length 2.
PyObject* UnicodeForNSSString(const std::u16string& text) {
  if (text.empty()) return PyUnicode_FromStringAndSize("", 0);
  // Two-byte kind keeps each code unit as one code point, surrogates included.
  return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace qtbridge

// The conditional makes a temporary copy of the text, which lives until the call returns.
PyObject* MacNSEventRef::characters() const {
  return qtbridge::UnicodeForNSSString(event_ ? event_->characters : std::u16string());
}

PyObject* MacNSEventRef::charactersIgnoringModifiers() const {
  return qtbridge::UnicodeForNSSString(event_ ? event_->characters_ignoring_modifiers : std::u16string());
}

PyObject* MacNSEventRef::keyCode() const { return PyLong_FromLong(event_ ? event_->key_code : 0); }

PyObject* MacNSEventRef::modifierFlags() const {
  return PyLong_FromUnsignedLongLong(event_ ? event_->modifier_flags : 0);
}

PyObject* MacNSEventRef::type() const { return PyLong_FromUnsignedLong(event_ ? event_->type : 0); }
