// Facts about this process and the system's error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvane::platform {

// The id of this process, as local peers know it.
std::uint32_t current_process_id();

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// Makes standard output and error reach the console the program was started from when they lead
// nowhere (a Windows GUI program started from a console); output that is redirected stays so. Nothing to
// do on POSIX.
void use_parent_console();

// The system's error text of an error code: the operating system's message, " (os error N)".
std::string os_error_text(int code);

}  // namespace morvane::platform
