/*
 * Gives the caller sole ownership of a GTK shell holding the config.
 */
#include <memory>
#include <utility>

#include "platform/gtk/gtk_shell.h"

namespace morvane::platform {

std::unique_ptr<Shell> make_shell(ShellConfig config) {
  return std::make_unique<gtk::GtkShell>(std::move(config));
}

}  // namespace morvane::platform
