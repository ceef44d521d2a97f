#include "shell/bridge_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morvane::shell {
namespace {

TEST(UriOrigin, SchemeHostAndPortOfAbsoluteUris) {
  struct Case {
    std::string uri;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {"https://morvane-app.example/index.html", "https://morvane-app.example"},
      {"https://morvane-app.example", "https://morvane-app.example"},
      {"morvane://app/audio.html?x=1#y", "morvane://app"},
      {"HTTP://127.0.0.1:47831/page", "http://127.0.0.1:47831"},
      {"https://Game.Example.COM:443/a", "https://game.example.com"},
      {"http://game.example.com:80/", "http://game.example.com"},
      {"https://game.example.com:80/", "https://game.example.com:80"},
      {"http://127.0.0.1:047831/", "http://127.0.0.1:47831"},
      {"https://user:secret@game.example.com:8443/x", "https://game.example.com:8443"},
      {"https://game.example.com@evil.example/", "https://evil.example"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://game.example.com:/x", "http://game.example.com"},
      {"https://game.example.com?q=1", "https://game.example.com"},
      {"about:blank", ""},
      {"data:text/html,<p>hi</p>", ""},
      {"file:///C:/Games/index.html", ""},
      {"javascript:alert(1)", ""},
      {"", ""},
      {"/index.html", ""},
      {"http://host:port/", ""},
      {"http://host:99999/", ""},
      {"http://[::1/", ""},
      {"1http://host/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_origin(c.uri), c.origin) << c.uri;
}

TEST(OriginAllowed, PackagedPagesEverywhereTheSiteInMainOnly) {
  const CallOrigins origins{"https://morvane-app.example", "https://game.example.com", "main"};
  struct Case {
    std::string origin;
    std::string label;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://morvane-app.example", "main", true},
      {"https://morvane-app.example", "audio", true},
      {"https://game.example.com", "main", true},
      {"https://game.example.com", "audio", false},
      {"https://game.example.com:8443", "main", false},
      {"http://game.example.com", "main", false},
      {"https://sub.game.example.com", "main", false},
      {"https://evil.example", "main", false},
      {"", "main", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(origin_allowed(c.origin, c.label, origins), c.allowed) << c.origin << " in " << c.label;
}

TEST(OriginAllowed, NoSiteOriginAdmitsOnlyPackagedPages) {
  const CallOrigins origins{"https://morvane-app.example", "", "main"};
  EXPECT_TRUE(origin_allowed("https://morvane-app.example", "main", origins));
  EXPECT_FALSE(origin_allowed("", "main", origins));
}

TEST(PageResponseHeaders, PolicyThenType) {
  const auto headers = page_response_headers("text/html", "default-src 'self';");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0],
            (std::pair<std::string, std::string>{"Content-Security-Policy", "default-src 'self';"}));
  EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
}

}  // namespace
}  // namespace morvane::shell
