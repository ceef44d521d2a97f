#include "pages/tool/page_embedding.h"

#include "pages/packaged_pages.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <utility>

namespace morvane::pages::tool {

std::string substitute(std::string_view text,
                       const std::map<std::string, std::string, std::less<>>& defines) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) throw EmbedError("unterminated {{ in page template");
    std::string_view name = text.substr(open + 2, close - open - 2);
    auto it = defines.find(name);
    if (it == defines.end()) throw EmbedError("unknown template name {{" + std::string(name) + "}}");
    out.append(text.substr(pos, open - pos));
    out.append(it->second);
    pos = close + 2;
  }
}

std::string_view inline_script(std::string_view html) {
  constexpr std::string_view kOpen = "<script";
  constexpr std::string_view kClose = "</script>";
  std::size_t open = html.find(kOpen);
  if (open == std::string_view::npos) throw EmbedError("page has no <script> element");
  if (html.find(kOpen, open + kOpen.size()) != std::string_view::npos) {
    throw EmbedError("page has more than one <script> element");
  }
  std::size_t tag_end = html.find('>', open);
  if (tag_end == std::string_view::npos) throw EmbedError("unterminated <script> start tag");
  std::string_view tag = html.substr(open, tag_end + 1 - open);
  char after = tag[kOpen.size()];
  if (after != '>' && after != ' ') throw EmbedError("malformed <script> start tag");
  if (tag.find("src") != std::string_view::npos) throw EmbedError("the page script must be inline");
  std::size_t close = html.find(kClose, tag_end + 1);
  if (close == std::string_view::npos) throw EmbedError("page script has no </script> end tag");
  std::string_view script = html.substr(tag_end + 1, close - tag_end - 1);
  // The HTML parser turns CR LF and CR into LF before the script text is hashed by the web view, so a CR
  // here would make the build-time hash differ from the one the browser computes.
  if (script.find('\r') != std::string_view::npos)
    throw EmbedError("page script contains a CR; use LF line ends");
  return script;
}

std::string sha256_base64(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    throw EmbedError("SHA-256 failed");
  }
  // 4 output characters per 3 input bytes, plus the terminating NUL that EVP_EncodeBlock writes.
  std::string encoded(4 * ((digest_size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest.data(),
                          static_cast<int>(digest_size));
  if (n < 0) throw EmbedError("Base64 encoding failed");
  encoded.resize(static_cast<std::size_t>(n));
  return encoded;
}

std::string script_hash_source(std::string_view script) {
  return "'sha256-" + sha256_base64(script) + "'";
}

std::vector<std::uint8_t> zlib_compress(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(size);
  int rc = compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                     static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw EmbedError("zlib compression failed");
  out.resize(size);
  return out;
}

bool uses_style_nonce(std::string_view html, std::string_view placeholder) {
  constexpr std::string_view kBefore = "nonce=\"";
  bool found = false;
  for (std::size_t pos = html.find(placeholder); pos != std::string_view::npos;
       pos = html.find(placeholder, pos + placeholder.size())) {
    bool attribute_before =
        pos >= kBefore.size() && html.substr(pos - kBefore.size(), kBefore.size()) == kBefore;
    bool quote_after = pos + placeholder.size() < html.size() && html[pos + placeholder.size()] == '"';
    if (!attribute_before || !quote_after) {
      throw EmbedError("style nonce placeholder used outside a nonce=\"...\" attribute");
    }
    found = true;
  }
  return found;
}

std::string mime_for(std::string_view file_name) {
  if (file_name.ends_with(".html")) return "text/html";
  throw EmbedError("no MIME type known for " + std::string(file_name));
}

EmbeddedPage make_page(std::string path, std::string_view text, bool tamper) {
  EmbeddedPage page;
  page.mime = mime_for(path);
  page.path = std::move(path);
  std::string_view script = inline_script(text);
  page.script_hash_source = script_hash_source(script);
  page.style_nonce = uses_style_nonce(text, kStyleNoncePlaceholder);
  page.content = std::string(text);
  if (tamper) {
    std::size_t script_end = static_cast<std::size_t>(script.data() - text.data()) + script.size();
    page.content.insert(script_end, 1, ' ');
  }
  return page;
}

namespace {

std::string cpp_string_literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string generated_source(const std::vector<EmbeddedPage>& pages) {
  if (pages.empty()) throw EmbedError("no pages to embed");
  std::string out =
      "// Generated at build time by embed_pages from the page files; never edit by hand.\n"
      "#include \"pages/page_table.h\"\n\n"
      "namespace morvane::pages::detail {\n"
      "namespace {\n\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto compressed = zlib_compress(pages[i].content);
    out += "constexpr std::uint8_t kData" + std::to_string(i) + "[] = {";
    for (std::size_t b = 0; b < compressed.size(); ++b) {
      if (b % 16 == 0) out += "\n   ";
      std::array<char, 8> hex{};
      std::snprintf(hex.data(), hex.size(), " 0x%02x,", compressed[b]);
      out += hex.data();
    }
    out += "\n};\n\n";
  }
  out += "constexpr PackagedPage kPages[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& p = pages[i];
    out += "    {" + cpp_string_literal(p.path) + ", " + cpp_string_literal(p.mime) + ", " +
           cpp_string_literal(p.script_hash_source) + ", " + (p.style_nonce ? "true" : "false") + ", kData" +
           std::to_string(i) + ", " + std::to_string(p.content.size()) + "},\n";
  }
  out +=
      "};\n\n"
      "}  // namespace\n\n"
      "std::span<const PackagedPage> page_table() { return kPages; }\n\n"
      "}  // namespace morvane::pages::detail\n";
  return out;
}

}  // namespace morvane::pages::tool
