// The packaged pages as every shell serves them: the page's bytes with a fresh style nonce written in,
// and the security policy for the page (its script hash in script-src, the nonce in style-src).
#pragma once

#include <optional>
#include <string_view>

#include "pages/served_page.h"

namespace morvane::pages {

std::optional<ServedPage> serve_packaged_page(std::string_view path, std::string_view style_nonce);

}  // namespace morvane::pages
