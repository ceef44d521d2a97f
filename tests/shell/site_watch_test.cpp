/*
 * Checks, with literal addresses and no browser or network, which failed page loads bring up the
 * offline page, how long the wait before a retry is and what reaches the log. Tests of failed()
 * and arrived() make a fresh Watch and read its answers and collected lines. The attempt count
 * lives inside the SiteWatch from one call to the next, so the order of calls within a test is
 * part of what is tested.
 */
#include "shell/site_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::shell {
namespace {

using namespace std::chrono_literals;

constexpr char kSite[] = "https://play.example.com";
constexpr char kOffline[] = "morvane://app/offline.html";

struct Watch {
  // Declared before watch, whose callback appends here, so it is built first and destroyed last.
  // The callback holds this, so a Watch must stay where it was made.
  std::vector<std::string> lines;
  SiteWatch watch{kSite, kOffline, [this](std::string_view line) { lines.emplace_back(line); }};
};

TEST(SiteWatch, WaitsTwoSecondsDoublingToAMinute) {
  const std::vector<std::chrono::seconds> expected = {2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  for (int n = 1; n <= static_cast<int>(expected.size()); ++n)
    EXPECT_EQ(SiteWatch::backoff(n), expected[static_cast<std::size_t>(n - 1)]) << "failure " << n;
  // Failure 6 would double to 64 s and is cut to 60 s. A count far past the table must stay there
  // too, where unchecked doubling would overflow.
  EXPECT_EQ(SiteWatch::backoff(1000), 60s);
}

TEST(SiteWatch, FailuresOfTheSiteShowTheOfflinePageAndRetryTheSameAddress) {
  Watch w;
  const std::string start = "https://play.example.com/?app&v=1.0.0";
  auto first = w.watch.failed(start, SiteFailure::kRefused);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->page,
            "morvane://app/"
            "offline.html?reason=refused&retry=2&to=https%3A%2F%2Fplay.example.com%2F%3Fapp%26v%3D1.0.0");
  EXPECT_EQ(first->retry_target, start);
  EXPECT_EQ(first->retry_in, 2s);
  auto second = w.watch.failed(start, SiteFailure::kServerError, 503);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->page.substr(0, second->page.find("&to=")),
            "morvane://app/offline.html?reason=server-error&status=503&retry=4");
  EXPECT_EQ(second->retry_in, 4s);
  EXPECT_TRUE(w.watch.offline());

  // The default port and the host's case do not make another origin.
  EXPECT_TRUE(w.watch.arrived("https://PLAY.example.com:443/?app&v=1.0.0"));
  EXPECT_FALSE(w.watch.offline());
  EXPECT_FALSE(w.watch.arrived(start)) << "a second arrival ends nothing";
  // A new spell starts again at 2 s.
  EXPECT_EQ(w.watch.failed("https://play.example.com/room?id=7", SiteFailure::kNotFound)->retry_in, 2s);
  EXPECT_EQ(w.lines,
            (std::vector<std::string>{
                "SITE: https://play.example.com not reached (server not reachable); attempt 1, next in 2 s",
                "SITE: https://play.example.com not reached (server error 503); attempt 2, next in 4 s",
                "SITE: https://play.example.com reached after 2 failed attempts",
                "SITE: https://play.example.com not reached (host name not resolved); attempt 1, next in 2 s",
            }));
}

TEST(SiteWatch, PagesOfOtherOriginsAreNotItsConcern) {
  Watch w;
  for (const char* uri : {"https://play.example.com:8443/", "http://play.example.com/",
                          "https://evil.example/", "morvane://app/index.html", "about:blank", ""}) {
    EXPECT_FALSE(w.watch.failed(uri, SiteFailure::kNoConnection).has_value()) << uri;
  }
  EXPECT_FALSE(w.watch.arrived("https://evil.example/"));
  EXPECT_TRUE(w.lines.empty());
  EXPECT_FALSE(w.watch.offline());
  // Arriving elsewhere during a spell does not end it.
  ASSERT_TRUE(w.watch.failed("https://play.example.com/", SiteFailure::kInsecure).has_value());
  // The offline page counts as elsewhere: if loading it ended the spell, the next wait would start
  // at 2 s again.
  EXPECT_FALSE(w.watch.arrived("morvane://app/offline.html?reason=insecure"));
  EXPECT_TRUE(w.watch.offline());
}

TEST(SiteWatch, TheRetryAddressIsOneQueryValueWhateverItHolds) {
  Watch w;
  auto shown =
      w.watch.failed("https://play.example.com/a b?x=1&reason=evil#frag\"<", SiteFailure::kNoConnection);
  ASSERT_TRUE(shown.has_value());
  // The address's own & and = become %26 and %3D, so its reason=evil stays inside the value of to
  // and cannot replace the real reason.
  EXPECT_EQ(shown->page,
            "morvane://app/offline.html?reason=no-connection&retry=2&to="
            "https%3A%2F%2Fplay.example.com%2Fa%20b%3Fx%3D1%26reason%3Devil%23frag%22%3C");
  // The log names the origin only: page addresses may carry tokens.
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0].find("reason=evil"), std::string::npos);
}

}  // namespace
}  // namespace morvane::shell
