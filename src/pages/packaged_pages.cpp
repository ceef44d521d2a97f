#include "pages/packaged_pages.h"

#include <zlib.h>

#include "pages/page_table.h"

namespace morvane::pages {

const PackagedPage* find_page(std::string_view path) {
  for (const auto& page : detail::page_table()) {
    if (page.path == path) return &page;
  }
  return nullptr;
}

std::span<const PackagedPage> all_pages() {
  return detail::page_table();
}

std::string page_content(const PackagedPage& page) {
  std::string out(page.content_size, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, page.compressed.data(),
                      static_cast<uLong>(page.compressed.size()));
  // The data was written by the build and checked by the tests; a failure here means a corrupted
  // executable, and an empty page is the safest thing to serve then.
  if (rc != Z_OK || size != out.size()) return {};
  return out;
}

std::string with_style_nonce(std::string_view content, std::string_view nonce) {
  std::string clean;
  for (char c : nonce) {
    bool base64 = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=' || c == '-' || c == '_';
    if (base64) clean += c;
  }
  std::string out;
  out.reserve(content.size());
  std::size_t pos = 0;
  for (std::size_t hit = content.find(kStyleNoncePlaceholder); hit != std::string_view::npos;
       hit = content.find(kStyleNoncePlaceholder, pos)) {
    out.append(content.substr(pos, hit - pos));
    out += clean;
    pos = hit + kStyleNoncePlaceholder.size();
  }
  out.append(content.substr(pos));
  return out;
}

}  // namespace morvane::pages
