/*
 * Supplies the site origin and what is built from it: addresses and the content security policy.
 * The origin is settled once, on first use, and the address functions read that result. The policy
 * functions take the origin as an argument instead, so the caller decides which one applies; both
 * start from the same directive list, which is turned into text as the last step.
 */
#include "base/app_config.h"

#include <array>
#include <string>
#include <vector>

#include "base/build_config.h"
#include "base/log_text.h"
#include "platform/process_info.h"

namespace morvane {
namespace {

// The four outside script providers the game's web site uses (tags, SDK, pixels, ads).
constexpr std::string_view kTagManagerHosts = "https://*.googletagmanager.com";
constexpr std::string_view kSocialSdkHost = "https://connect.facebook.net";
constexpr std::string_view kPixelHosts = "https://*.redditstatic.com";
constexpr std::string_view kAdHosts = "https://*.googlesyndication.com";

// "https://host:port" -> "https://*.host:port"
std::string subdomains_of(std::string_view origin) {
  auto scheme_end = origin.find("://");
  // Without "://" there is no place for the wildcard, so the text comes back as it is. Otherwise
  // the + 3 keeps the separator with the scheme.
  if (scheme_end == std::string_view::npos) return std::string(origin);
  std::string out(origin.substr(0, scheme_end + 3));
  out += "*.";
  out += origin.substr(scheme_end + 3);
  return out;
}

// Directives stay a list until join, so that a page's hash or nonce can be added to one of them by
// name. `name` is a view: its text must outlive the directive, as the literals below do.
struct Directive {
  std::string_view name;
  std::vector<std::string> sources;
};

// The space goes before every directive but the first: a with source x and b with source y give "a
// x; b y;".
std::string join(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += ' ';
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
    out += ';';
  }
  return out;
}

std::vector<Directive> policy_directives(std::string_view origin) {
  std::string site(origin);
  std::string subdomains = subdomains_of(origin);
  return {
      {"default-src", {"'self'", site, subdomains}},
      {"script-src",
       {"'self'", "'unsafe-inline'", "'unsafe-eval'", site, subdomains, std::string(kTagManagerHosts),
        std::string(kSocialSdkHost), std::string(kPixelHosts), std::string(kAdHosts)}},
      {"style-src", {"'self'", "'unsafe-inline'", site}},
      {"img-src", {"*", "data:", "blob:"}},
      {"connect-src", {"*", "blob:", "data:"}},
      {"font-src", {"*", "data:"}},
      {"frame-src", {"*"}},
      {"media-src", {"*", "blob:", "data:"}},
      {"worker-src", {"'self'", "blob:"}},
  };
}

}  // namespace

// The Windows shell answers every request to its packaged origin itself: a site there could never load.
static_assert(std::string_view(build::kSiteOrigin) != kWindowsPackagedOrigin,
              "MORVANE_SITE_ORIGIN must differ from the Windows shell's packaged origin");

namespace {

struct SiteChoice {
  std::string origin;
  std::string note;
};

// The static local is set once, even when threads race for the first call. Later changes of the
// environment variable have no effect, and the view that site_origin returns stays valid because
// the string is not changed again.
const SiteChoice& site_choice() {
  static const SiteChoice choice = [] {
    SiteChoice chosen{build::kSiteOrigin, {}};
    if constexpr (build::kDevSiteOverride) {
      auto asked = platform::environment_variable("MORVANE_DEV_SITE");
      if (asked && !asked->empty()) {
        std::string origin = *asked;
        if (origin.size() > 1 && origin.back() == '/') origin.pop_back();
        // The packaged origin is well formed but refused for the reason given at the
        // static_assert, which can only check the built-in origin. On refusal `origin` keeps the
        // built-in value and only the note changes.
        if (is_site_origin(origin) && origin != kWindowsPackagedOrigin) {
          chosen.origin = origin;
          chosen.note = "development site " + origin + " (MORVANE_DEV_SITE) instead of " + build::kSiteOrigin;
        } else {
          chosen.note =
              "MORVANE_DEV_SITE ignored, not an origin (http(s)://host[:port]): " + log_text(*asked, 200);
        }
      }
    }
    return chosen;
  }();
  return choice;
}

}  // namespace

bool is_site_origin(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else {
    return false;
  }
  const auto colon = rest.find(':');
  // With no colon, npos as the length makes the host the whole rest. A bracketed IPv6 address is
  // cut at its first colon and fails the host test.
  std::string_view host = rest.substr(0, colon);
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (host.empty() || !alnum(host.front()) || !alnum(host.back())) return false;
  for (char c : host) {
    if (!alnum(c) && c != '.' && c != '-') return false;
  }
  if (colon == std::string_view::npos) return true;
  std::string_view port = rest.substr(colon + 1);
  // Five digits at most keep `value` at 99999 or below, so it cannot overflow; "70000" passes the
  // loop and fails the range test at the end.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::string_view site_origin() {
  return site_choice().origin;
}
std::string_view built_site_origin() {
  return build::kSiteOrigin;
}
std::string site_origin_note() {
  return site_choice().note;
}
std::string_view discord_app_id() {
  return build::kDiscordAppId;
}

std::string site_navigation_target() {
  return std::string(site_origin()) + "/?app&v=" + std::string(kAppVersion);
}
std::string site_font_url() {
  return std::string(site_origin()) + "/fonts/chakra-petch-700-latin.woff2";
}
std::string presence_button_url() {
  return std::string(site_origin()) + "/?utm_source=discord&utm_medium=rpc&utm_campaign=activity_button";
}

std::string content_security_policy(std::string_view origin) {
  return join(policy_directives(origin));
}

std::string content_security_policy_for_page(std::string_view origin, std::string_view script_hash_source,
                                             std::string_view style_nonce) {
  // Works on a fresh list, so one page's hash and nonce never reach another page's policy. By the
  // policy standard, a hash or nonce in a directive makes browsers ignore 'unsafe-inline' there;
  // an empty argument therefore adds nothing and leaves that directive as it was.
  auto directives = policy_directives(origin);
  for (auto& d : directives) {
    if (d.name == "script-src" && !script_hash_source.empty()) d.sources.emplace_back(script_hash_source);
    if (d.name == "style-src" && !style_nonce.empty()) {
      d.sources.push_back("'nonce-" + std::string(style_nonce) + "'");
    }
  }
  return join(directives);
}

}  // namespace morvane
