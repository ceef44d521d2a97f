#include "platform/process_info.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace morvane::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string os_error_text(int code) {
  char buffer[256] = {};
  // GNU strerror_r returns the message, which need not be in the buffer.
  const char* message = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

void use_parent_console() {}

}  // namespace morvane::platform
