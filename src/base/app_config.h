// The configuration built into the executable: identity, version, the game's web site origin, the
// Discord application id and the content security policy of the packaged pages.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

inline constexpr std::string_view kAppIdentifier = "com.morvane.app";
inline constexpr std::string_view kProductName = "Morvane";
inline constexpr std::string_view kAppVersion = "1.0.0";
// The folder of the player's files (settings; logs and recordings of an installed copy), under the
// system's per-user folders.
inline constexpr std::string_view kUserFolderName = "Morvane";

// The colour every window and web view shows before its page paints: the splash page's background
// (#0B0C10), so that the game window is dark from its first frame.
struct Rgb {
  unsigned char red, green, blue;
};
inline constexpr Rgb kWindowBackground{0x0B, 0x0C, 0x10};

// The windows' labels: the game window and the hidden music window.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kAudioWindowLabel = "audio";

// Where the shells serve the packaged pages: the GTK shell on its own scheme
// (kPackagedScheme://kPackagedHost/), the Windows shell on an https host that it answers itself. The host
// is under a top-level name reserved never to resolve (.example), and not .local, which the system's
// name resolution may try on the network first.
inline constexpr std::string_view kPackagedScheme = "morvane";
inline constexpr std::string_view kPackagedHost = "app";
inline constexpr std::string_view kWindowsPackagedOrigin = "https://morvane-app.example";

// The game's web site origin ("scheme://host[:port]", no trailing slash) and the Discord application id.
// A development build (MORVANE_DEV_SITE_OVERRIDE) takes the origin from MORVANE_DEV_SITE when it is set
// to one, so that a web developer points the app at a server of their own without rebuilding; a release
// build has no such path and always uses the built-in origin.
std::string_view site_origin();
std::string_view built_site_origin();
// The start-up log's word on the override: "" when there is nothing to say.
std::string site_origin_note();
// Whether `text` is an origin of the form the site setting takes: http or https, a host name or IPv4
// address, an optional port from 1 to 65535, nothing after it.
bool is_site_origin(std::string_view text);
std::string_view discord_app_id();

// Addresses on the game's web site that derive from the origin.
std::string site_navigation_target();  // origin + "/?app&v=1.0.0"
std::string site_font_url();           // origin + "/fonts/chakra-petch-700-latin.woff2"
std::string presence_button_url();     // origin + "/?utm_source=discord&..."

// The nine-directive policy for a site origin, each directive ended by ";".
std::string content_security_policy(std::string_view origin);

// The policy for one served page: `script_hash_source` (e.g. "'sha256-...'") appended to script-src,
// and, when not empty, "'nonce-<style_nonce>'" appended to style-src.
std::string content_security_policy_for_page(std::string_view origin, std::string_view script_hash_source,
                                             std::string_view style_nonce);

}  // namespace morvane
