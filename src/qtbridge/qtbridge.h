// qtbridge's public header: what other native code hands the module.
#pragma once

#include <cstddef>
#include <cstdint>

// A native key event as the event dispatcher's native filters receive it,
// under the event-type name kNativeKeyEventType (the window system's own
// events, xcb ones under X, come under other names and are never read as
// this). The texts are UTF-16 code units, not NUL-terminated. The sender
// keeps the record and its texts alive only for the duration of the call.
struct VornNativeKeyEvent {
  std::uint32_t type;            // MacNSKeyDown, MacNSKeyUp or MacNSFlagsChanged
  std::uint16_t key_code;        // a MackVK_ value
  std::uint64_t modifier_flags;  // MacNS...KeyMask bits
  const char16_t* characters;
  std::size_t characters_length;
  const char16_t* characters_ignoring_modifiers;
  std::size_t characters_ignoring_modifiers_length;
};

inline constexpr char kNativeKeyEventType[] = "vorn_native_key_event";

// Apple's virtual key codes (HIToolbox), AppKit's NSEvent modifier masks and
// key-event types, and IOKit's device-dependent left-option mask.
enum MacModifierFlags : std::uint32_t {
  MackVK_Return = 0x24,
  MackVK_Tab = 0x30,
  MackVK_Space = 0x31,
  MackVK_Delete = 0x33,
  MackVK_Escape = 0x35,
  MackVK_Command = 0x37,
  MackVK_Shift = 0x38,
  MackVK_CapsLock = 0x39,
  MackVK_Option = 0x3A,
  MackVK_Control = 0x3B,
  MackVK_RightShift = 0x3C,
  MackVK_RightOption = 0x3D,
  MackVK_RightControl = 0x3E,
  MackVK_Function = 0x3F,
  MackVK_F17 = 0x40,
  MackVK_VolumeUp = 0x48,
  MackVK_VolumeDown = 0x49,
  MackVK_Mute = 0x4A,
  MackVK_F18 = 0x4F,
  MackVK_F19 = 0x50,
  MackVK_F20 = 0x5A,
  MackVK_F5 = 0x60,
  MackVK_F6 = 0x61,
  MackVK_F7 = 0x62,
  MackVK_F3 = 0x63,
  MackVK_F8 = 0x64,
  MackVK_F9 = 0x65,
  MackVK_F11 = 0x67,
  MackVK_F13 = 0x69,
  MackVK_F16 = 0x6A,
  MackVK_F14 = 0x6B,
  MackVK_F10 = 0x6D,
  MackVK_F12 = 0x6F,
  MackVK_F15 = 0x71,
  MackVK_Help = 0x72,
  MackVK_Home = 0x73,
  MackVK_PageUp = 0x74,
  MackVK_ForwardDelete = 0x75,
  MackVK_F4 = 0x76,
  MackVK_End = 0x77,
  MackVK_F2 = 0x78,
  MackVK_PageDown = 0x79,
  MackVK_F1 = 0x7A,
  MackVK_LeftArrow = 0x7B,
  MackVK_RightArrow = 0x7C,
  MackVK_DownArrow = 0x7D,
  MackVK_UpArrow = 0x7E,
  MacNSAlphaShiftKeyMask = 1u << 16,
  MacNSShiftKeyMask = 1u << 17,
  MacNSControlKeyMask = 1u << 18,
  MacNSAlternateKeyMask = 1u << 19,
  MacNSCommandKeyMask = 1u << 20,
  MacNSNumericPadKeyMask = 1u << 21,
  MacNSHelpKeyMask = 1u << 22,
  MacNSKeyDown = 10,
  MacNSKeyUp = 11,
  MacNSFlagsChanged = 12,
  MacNX_DEVICELALTKEYMASK = 0x20,
};

// Name of the dynamic property that holds a guarded object's wrapper guard.
extern "C" __attribute__((visibility("default"))) const char kEnsureWrapperInvalidationProperty[];
