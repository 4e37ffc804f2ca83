// The start-up log and the start-failure report.
#include <cstdio>
#include <cstring>

#include "build_settings.h"
#include "launcher.h"
#include "platform.h"

namespace vorn::launcher {

int gVerbose = 0;

void dprintf2(const char* format, const char* arg) {
  // Each format holds one %s, which arg replaces, so the result is shorter than both lengths
  // together. With "after = %s\n" (11) and "/x" (2), the limit is 26 for 11 characters of output.
  const std::size_t limit = 2 * (std::strlen(format) + std::strlen(arg));
  const Text text(static_cast<char*>(std::malloc(limit + 1)));
  if (!text) {
    return;
  }
  std::snprintf(text.get(), limit, format, arg);
  platform::WriteSystemLog(text.get());
  if (gVerbose) {
    std::fputs(text.get(), stdout);
    // The interpreter writes to the same descriptor through its own buffers.
    std::fflush(stdout);
  }
}

void ReportBadInstallation(const char* title, const char* reason) {
  Text message;
  if (reason) {
    static constexpr char kBecause[] = " because ";
    static constexpr char kPleaseReport[] = ".  Please report this error to ";
    // The last 2 bytes are for the closing period and the terminator.
    const std::size_t size = std::strlen(title) + std::strlen(kBecause) + std::strlen(reason) +
                             std::strlen(kPleaseReport) + std::strlen(kSupportEmail) + 2;
    message.reset(static_cast<char*>(std::malloc(size)));
    if (message) {
      std::snprintf(message.get(), size, "%s%s%s%s%s.", title, kBecause, reason, kPleaseReport, kSupportEmail);
    }
  }
  // Without a reason, or when malloc fails, the title alone is shown, so the user still gets an
  // alert.
  const char* const text = message ? message.get() : title;
  dprintf2("Displaying MessageBox: %s\n", text);
  platform::SimpleMessageBox(title, text);
}

}  // namespace vorn::launcher
