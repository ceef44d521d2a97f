#include "platform/bridge_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morvane::platform {
namespace {

TEST(UriOrigin, SchemeHostAndPortOfAbsoluteUris) {
  struct Case {
    std::string uri;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {"https://morvane.app.local/index.html", "https://morvane.app.local"},
      {"https://morvane.app.local", "https://morvane.app.local"},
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

TEST(OriginRefusal, PackagedPagesEverywhereTheSiteInMainOnly) {
  const CallOrigins origins{"https://morvane.app.local", "https://game.example.com", "main"};
  struct Case {
    std::string origin;
    std::string label;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://morvane.app.local", "main", true},
      {"https://morvane.app.local", "audio", true},
      {"https://game.example.com", "main", true},
      {"https://game.example.com", "audio", false},
      {"https://game.example.com:8443", "main", false},
      {"http://game.example.com", "main", false},
      {"https://sub.game.example.com", "main", false},
      {"https://evil.example", "main", false},
      {"", "main", false},
  };
  for (const auto& c : cases) {
    auto refusal = origin_refusal("get_window_info", c.origin, c.label, origins);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.origin << " in " << c.label;
  }
}

TEST(OriginRefusal, NoSiteOriginAdmitsOnlyPackagedPages) {
  const CallOrigins origins{"https://morvane.app.local", "", "main"};
  EXPECT_FALSE(origin_refusal("exit_app", "https://morvane.app.local", "main", origins));
  EXPECT_TRUE(origin_refusal("exit_app", "", "main", origins));
}

TEST(Refusals, TextsNameTheCommandAndTheOrigin) {
  const CallOrigins origins{"https://morvane.app.local", "https://game.example.com", "main"};
  EXPECT_EQ(
      origin_refusal("exit_app", "https://evil.example", "main", origins),
      std::optional<std::string>("Command exit_app refused: origin https://evil.example is not allowed"));
  EXPECT_EQ(origin_refusal("exit_app", "", "main", origins),
            std::optional<std::string>("Command exit_app refused: origin (none) is not allowed"));
  EXPECT_EQ(token_refusal("exit_app"),
            "Command exit_app refused: the call did not come from the top frame of an allowed page");
  EXPECT_EQ(refusal_log_line("Command x refused: origin (none) is not allowed"),
            "bridge: Command x refused: origin (none) is not allowed");
}

TEST(PageResponseHeaders, PolicyThenType) {
  const auto headers = page_response_headers("text/html", "default-src 'self';");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0],
            (std::pair<std::string, std::string>{"Content-Security-Policy", "default-src 'self';"}));
  EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
}

}  // namespace
}  // namespace morvane::platform
