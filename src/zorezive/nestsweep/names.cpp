// The table of interned names behind the primary scanners' reads and calls
// by name (primary_util.h): open addressing on the address of the literal,
// the text compared on a hit so that a name passed from a buffer that is no
// literal is never taken for another.
#include <Python.h>

#include <cstdint>
#include <cstring>

#include "zorezive/nestsweep/primary_util.h"

namespace zorezive::nestsweep::primary {

namespace {

bool Holds(const State::LiteralName& slot, const char* literal) {
  return std::strcmp(PyUnicode_AsUTF8(slot.name.get()), literal) == 0;
}

PyObject* Fill(State::LiteralName& slot, const char* literal) {
  PyRef name = vorn::Interned(literal);
  if (!name) return nullptr;
  slot.literal = literal;
  slot.name = std::move(name);
  return slot.name.get();
}

}  // namespace

PyObject* LiteralName(const char* literal) {
  State::LiteralName* const slots = gState->literal_names;
  constexpr size_t kMask = kLiteralNameSlots - 1;
  const size_t home = (reinterpret_cast<uintptr_t>(literal) >> 3) & kMask;
  for (size_t probe = 0; probe < kLiteralNameSlots; ++probe) {
    State::LiteralName& slot = slots[(home + probe) & kMask];
    if (slot.literal == nullptr) return Fill(slot, literal);
    if (slot.literal == literal) return Holds(slot, literal) ? slot.name.get() : Fill(slot, literal);
  }
  return Fill(slots[home], literal);  // a full table: the home slot changes hands
}

}  // namespace zorezive::nestsweep::primary
