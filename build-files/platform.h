// What the launcher needs from the operating system. Everything else in the
// program is plain logic that is the same on every platform.
#pragma once

#include <cstdint>

namespace vorn::launcher::platform {

// Prepares the process before any argument is decoded: the user's locale,
// and the null device for a standard descriptor it started without.
void Init();

// Fills buf (of *size bytes) with the running executable's path and returns
// 0; when buf is too small returns nonzero and stores the size it needs in
// *size. The path may still hold symbolic links.
int GetExecutablePath(char* buf, std::uint32_t* size);

// One line to the system log.
void WriteSystemLog(const char* text);

// Shows one critical alert and returns once the user has seen it.
void SimpleMessageBox(const char* title, const char* text);

}  // namespace vorn::launcher::platform
