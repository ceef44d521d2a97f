/*
 * Pins down the content security policy, the addresses built from the site origin and the rule for
 * what counts as an origin. Policies are compared as text, so the order of directives and the
 * spacing matter as much as the sources. The address tests take the origin from site_origin and
 * append the expected paths, which keeps them valid for whichever origin was built in.
 */
#include "base/app_config.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// The adjacent pieces join into one string, so each needs its own trailing space. The last
// directive ends in a semicolon with no space after it, and the comparison is exact.
constexpr char kExamplePolicy[] =
    "default-src 'self' https://morvane.example https://*.morvane.example; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://morvane.example https://*.morvane.example "
    "https://*.googletagmanager.com https://connect.facebook.net https://*.redditstatic.com "
    "https://*.googlesyndication.com; "
    "style-src 'self' 'unsafe-inline' https://morvane.example; "
    "img-src * data: blob:; "
    "connect-src * blob: data:; "
    "font-src * data:; "
    "frame-src *; "
    "media-src * blob: data:; "
    "worker-src 'self' blob:;";

TEST(ContentSecurityPolicy, IsTheNineDirectivesInOrder) {
  EXPECT_EQ(content_security_policy("https://morvane.example"), kExamplePolicy);
}

TEST(ContentSecurityPolicy, KeepsThePortOfTheOrigin) {
  auto policy = content_security_policy("http://127.0.0.1:8123");
  EXPECT_EQ(policy.substr(0, policy.find(';') + 1),
            "default-src 'self' http://127.0.0.1:8123 http://*.127.0.0.1:8123;");
}

TEST(ContentSecurityPolicy, PageVariantAddsHashToScriptsAndNonceToStyles) {
  // The hash is handed over with its single quotes already on, while the nonce is bare and gains
  // the quotes and the "nonce-" prefix in the policy.
  auto policy = content_security_policy_for_page("https://morvane.example", "'sha256-abc='", "n0nce");
  EXPECT_NE(policy.find("https://*.googlesyndication.com 'sha256-abc=';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' https://morvane.example 'nonce-n0nce';"),
            std::string::npos)
      << policy;
  auto without_nonce = content_security_policy_for_page("https://morvane.example", "'sha256-abc='", "");
  EXPECT_NE(without_nonce.find("style-src 'self' 'unsafe-inline' https://morvane.example;"),
            std::string::npos);
}

TEST(AppConfig, AddressesDeriveFromTheBuiltInOrigin) {
  std::string origin(site_origin());
  EXPECT_EQ(site_navigation_target(), origin + "/?app&v=1.0.0");
  EXPECT_EQ(site_font_url(), origin + "/fonts/chakra-petch-700-latin.woff2");
  EXPECT_EQ(presence_button_url(),
            origin + "/?utm_source=discord&utm_medium=rpc&utm_campaign=activity_button");
  // The paths above begin with a slash, so an origin ending in one would give a double slash in
  // each address.
  EXPECT_EQ(origin.back() == '/', false);
  EXPECT_EQ(discord_app_id().size(), 19u);
  EXPECT_EQ(kAppVersion, "1.0.0");
}

// The run-time override of development builds takes exactly the form the build setting allows.
TEST(AppConfig, SiteOriginsHaveTheFormOfTheBuildSetting) {
  struct Case {
    const char* text;
    bool origin;
  };
  // The port may be left out, but if there is a colon it needs a number from 1 to 65535: 65535
  // passes, while 0, 65536 and 8o do not. Even a lone "/" after the host is refused, and so are
  // user names, queries, upper-case schemes and bracketed IPv6 hosts.
  const Case cases[] = {{"http://127.0.0.1:5173", true},
                        {"https://game.example", true},
                        {"https://a-b.example:443", true},
                        {"http://localhost", true},
                        {"https://x.example:65535", true},
                        {"ftp://x.example", false},
                        {"https://", false},
                        {"https://x.example/", false},
                        {"https://x.example/play", false},
                        {"https://x.example:0", false},
                        {"https://x.example:65536", false},
                        {"https://x.example:", false},
                        {"https://u@x.example", false},
                        {"https://-x.example", false},
                        {"javascript:alert(1)", false},
                        {"https://x.example?q=1", false},
                        {"HTTPS://x.example", false},
                        {"https://x.example:8o", false},
                        {"https://[::1]:5173", false},
                        {"https://x.example:123456", false}};
  for (const Case& c : cases) EXPECT_EQ(is_site_origin(c.text), c.origin) << c.text;
}

}  // namespace
}  // namespace morvane
