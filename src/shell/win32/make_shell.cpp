/*
 * Provides the Windows make_shell(), moving the configuration into a new Win32Shell.
 */
#include <memory>
#include <utility>

#include "shell/win32/win32_shell.h"

namespace morvane::shell {

std::unique_ptr<Shell> make_shell(ShellConfig config) {
  return std::make_unique<win32::Win32Shell>(std::move(config));
}

}  // namespace morvane::shell
