// The window's icon in the sizes the Linux build makes up to 128 px, as PNG files embedded at build time,
// smallest first: the toolkit's default icon list, so that every window carries them.
#pragma once

#include <cstddef>
#include <span>

namespace morvane::shell::gtk {

struct EmbeddedFile {
  const unsigned char* data;
  std::size_t size;
};

std::span<const EmbeddedFile> window_icons();

}  // namespace morvane::shell::gtk
