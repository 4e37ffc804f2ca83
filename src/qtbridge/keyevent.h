// MacNSEventRef: a view of one native key event, handed to Python.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>

#include "qtbridge/qtbridge.h"

namespace qtbridge {

// A native key event copied out of the sender's record, so that views can
// share it beyond the sender's call.
struct KeyEventCopy {
  std::uint32_t type;
  std::uint16_t key_code;
  std::uint64_t modifier_flags;
  std::u16string characters;
  std::u16string characters_ignoring_modifiers;

  static std::shared_ptr<const KeyEventCopy> Of(const VornNativeKeyEvent& event);
};

// The event's characters as a str of the same UTF-16 code units: a character
// outside the Basic Multilingual Plane arrives as its two surrogates. A new
// reference, or nullptr with an error set.
PyObject* UnicodeForNSSString(const std::u16string& text);

}  // namespace qtbridge

// A view of one native key event, or the empty view. Views share the event
// they see (a copy sees the same one), and it lives as long as any view of it.
class MacNSEventRef {
 public:
  MacNSEventRef() = default;
  explicit MacNSEventRef(std::shared_ptr<const qtbridge::KeyEventCopy> event) : event_(std::move(event)) {}
  // A copy sees the same event; a watch on the original's deletion is the
  // original's alone.
  MacNSEventRef(const MacNSEventRef& other) : event_(other.event_) {}
  MacNSEventRef& operator=(const MacNSEventRef& other) {
    event_ = other.event_;
    return *this;
  }
  ~MacNSEventRef() {
    if (deleted_) *deleted_ = true;
  }

  // Each answers a new reference, or nullptr with an error set; on the empty
  // view every number is 0 and both texts are "".
  PyObject* characters() const;
  PyObject* charactersIgnoringModifiers() const;
  PyObject* keyCode() const;
  PyObject* modifierFlags() const;
  PyObject* type() const;

  // Makes this the empty view.
  void Reset() noexcept { event_.reset(); }

  // Sets *flag when this view is destroyed (nullptr: no more). Seen from
  // its wrapper, a view Python deleted (sip.delete) looks like one only
  // marked deleted (sip.setdeleted), which lives on: this tells them apart.
  void NoteDeletionIn(bool* flag) noexcept { deleted_ = flag; }

 private:
  std::shared_ptr<const qtbridge::KeyEventCopy> event_;
  bool* deleted_ = nullptr;
};
