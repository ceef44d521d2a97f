// The table of embedded pages; its definition is generated at build time by embed_pages.
#pragma once

#include <cstdint>
#include <span>

#include "pages/packaged_pages.h"

namespace morvane::pages::detail {

std::span<const PackagedPage> page_table();

}  // namespace morvane::pages::detail
