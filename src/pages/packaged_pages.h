// The pages built into the executable: the start page "/index.html", the audio page "/audio.html",
// "/crashed.html", which the game window shows instead of reloading when its web process keeps ending,
// and "/offline.html", which it shows while the game's site cannot be reached.
// They are embedded compressed at build time together with the hash source of each page's single inline
// script; the shell serves them decompressed under their path, with the hash source added to script-src.
// A page whose style element carries kStyleNoncePlaceholder gets a fresh nonce per response through
// with_style_nonce, and the shell adds the matching 'nonce-...' source to style-src.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvane::pages {

struct PackagedPage {
  std::string_view path;                // "/index.html"
  std::string_view mime;                // "text/html"
  std::string_view script_hash_source;  // "'sha256-<Base64 of SHA-256 of the inline script text>'"
  bool style_nonce;                     // the page carries kStyleNoncePlaceholder in its style element

  // The embedded data; read it through page_content().
  std::span<const std::uint8_t> compressed;  // zlib stream
  std::size_t content_size;                  // bytes after decompression
};

// The packaged page served under `path` ("/index.html"), or nullptr when there is none. Exact match.
const PackagedPage* find_page(std::string_view path);

// Every packaged page, in build order.
std::span<const PackagedPage> all_pages();

// The page's bytes exactly as built (site origin substituted; the nonce placeholder still in place).
std::string page_content(const PackagedPage& page);

// The text that stands in the start page's style element as nonce="<placeholder>". It occurs nowhere else
// in any packaged page (the build checks this).
inline constexpr std::string_view kStyleNoncePlaceholder = "morvane-style-nonce-3f9c1d";

// `content` with every occurrence of kStyleNoncePlaceholder replaced by `nonce`. A nonce is Base64 or
// Base64url text; any other character is dropped so that the attribute can never be closed early.
std::string with_style_nonce(std::string_view content, std::string_view nonce);

}  // namespace morvane::pages
