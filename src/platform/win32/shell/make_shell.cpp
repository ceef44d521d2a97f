/*
 * Creates the Win32 shell behind the portable Shell interface, taking over the configuration.
 */
#include <memory>
#include <utility>

#include "platform/win32/shell/win32_shell.h"

namespace morvane::platform {

std::unique_ptr<Shell> make_shell(ShellConfig config) {
  return std::make_unique<win32::Win32Shell>(std::move(config));
}

}  // namespace morvane::platform
