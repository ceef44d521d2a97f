// Build-time processing of the packaged pages, used by the embed_pages tool (and its tests): substitute the
// build settings into a page template, find the page's single inline script, compute its CSP hash source
// with OpenSSL, compress the page with zlib and write the C++ source that embeds the result.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::pages::tool {

// Every failure of the build step: a bad template, a page without exactly one script, a stray placeholder.
struct EmbedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Replaces each "{{NAME}}" with defines.at(NAME). An unknown or unterminated name is an EmbedError.
std::string substitute(std::string_view text, const std::map<std::string, std::string, std::less<>>& defines);

// The exact text between the page's script start tag and its end tag "</script>". The page must hold
// exactly one script element, inline (no src attribute).
std::string_view inline_script(std::string_view html);

// "'sha256-" + standard Base64 (with padding) of SHA-256(script) + "'".
std::string script_hash_source(std::string_view script);

// Standard Base64 with "=" padding of SHA-256(data).
std::string sha256_base64(std::string_view data);

// zlib stream of `data` at the best compression level.
std::vector<std::uint8_t> zlib_compress(std::string_view data);

// Whether the page carries the style-nonce placeholder. Every occurrence must be a whole nonce attribute
// value (nonce="<placeholder>"); any other use is an EmbedError.
bool uses_style_nonce(std::string_view html, std::string_view placeholder);

struct EmbeddedPage {
  std::string path;  // "/index.html"
  std::string mime;  // "text/html"
  std::string script_hash_source;
  bool style_nonce = false;
  std::string content;  // the bytes to serve
};

// Builds one page from its substituted text: hash of its inline script, nonce use, content.
// With `tamper`, the served content differs from the hashed script by one added character (a blank at the
// end of the script), so a web view must refuse to run it; used only for the test page.
EmbeddedPage make_page(std::string path, std::string_view text, bool tamper);

// The C++ source that defines morvane::pages::detail::page_table() over these pages.
std::string generated_source(const std::vector<EmbeddedPage>& pages);

// MIME type for a served file name ("x.html" -> "text/html"); an unknown extension is an EmbedError.
std::string mime_for(std::string_view file_name);

}  // namespace morvane::pages::tool
