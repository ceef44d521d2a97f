/*
 * Reduces a page address to a normalized origin and decides by exact string comparison whether
 * that origin may call from a given window. The comparison normalizes nothing, so the configured
 * origins must already have the form uri_origin produces. An address that uri_origin rejects
 * becomes an empty string, which origin_allowed refuses before comparing.
 */
#include "shell/bridge_gate.h"

#include <algorithm>
#include <cctype>

namespace morvane::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::string uri_origin(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || !is_scheme(uri.substr(0, colon))) return {};
  const std::string scheme = lower(uri.substr(0, colon));
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  // The authority is cut off first, so an '@' or ':' in the path, query or fragment cannot be
  // taken for part of it.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host holds colons itself, so its port is looked for only after the ']'.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {};
      port = after.substr(1);
    }
  } else if (const auto sep = authority.rfind(':'); sep != std::string_view::npos) {
    host = authority.substr(0, sep);
    port = authority.substr(sep + 1);
  }
  if (host.empty()) return {};
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  // The length test runs first and keeps std::stoul within its range. Leading zeros are gone by
  // now, so ":0443" on https counts as the default port 443.
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return {};

  std::string origin = scheme + "://" + lower(host);
  const bool default_port = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!port.empty() && !default_port) origin.append(":").append(port);
  return origin;
}

bool origin_allowed(std::string_view origin, std::string_view window_label, const CallOrigins& origins) {
  // Without this test an empty origin would match an empty `packaged`.
  if (origin.empty()) return false;
  if (origin == origins.packaged) return true;
  return !origins.site.empty() && window_label == origins.main_label && origin == origins.site;
}

std::vector<std::pair<std::string, std::string>> page_response_headers(
    std::string_view content_type, std::string_view content_security_policy) {
  return {{"Content-Security-Policy", std::string(content_security_policy)},
          {"Content-Type", std::string(content_type)}};
}

}  // namespace morvane::shell
