// JSON string literals for text placed into evaluated scripts and JSON documents.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Standard JSON string encoding with the quotes: quotation mark, backslash and control characters are
// escaped, everything else stays UTF-8. U+2028 and U+2029 are escaped too, so the literal is also safe in
// script engines that predate their admission into string literals. Invalid UTF-8 becomes U+FFFD.
std::string json_string_literal(std::string_view text);

}  // namespace morvane
