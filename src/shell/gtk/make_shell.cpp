/*
 * Builds the GTK shell behind the portable Shell interface, moving the configuration in.
 */
#include <memory>
#include <utility>

#include "shell/gtk/gtk_shell.h"

namespace morvane::shell {

std::unique_ptr<Shell> make_shell(ShellConfig config) {
  return std::make_unique<gtk::GtkShell>(std::move(config));
}

}  // namespace morvane::shell
