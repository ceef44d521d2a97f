// The game window's way back to the game's site when the site cannot be reached: a failed navigation of
// `main` to the site (no network, name not resolved, refused, insecure connection, a 5xx answer) shows
// the packaged offline page, which says why and when the next attempt is; the shell then tries the same
// address again by itself after 2 s, doubling to at most 60 s, and the page's Retry button tries at once.
// The first page of the site that arrives ends the spell. Each failure and the recovery is one log line
// with the prefix "SITE: "; the lines name the site's origin only, never a full address (a page address
// may carry a session token in its query).
//
// Toolkit-independent: each shell reports the failures and arrivals it sees and runs the timer.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug_log.h"

namespace morvane::shell {

enum class SiteFailure {  // in the order of site_watch.cpp's name table
  kNotFound,              // the host name was not resolved
  kRefused,               // the server could not be reached or refused the connection
  kInsecure,              // the secure connection failed (certificate, handshake)
  kServerError,           // the server answered the page with a 5xx status
  kNoConnection,          // any other network failure
};

// The reason's code in the offline page's address ("not-found", "refused", ...).
std::string_view failure_code(SiteFailure failure);

class SiteWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // `site_origin`: the game's site; `offline_page`: the packaged offline page's address (no query).
  SiteWatch(std::string site_origin, std::string offline_page, LogFn log);

  // What the shell does after a failure: show `page` in the game window and try `retry_target` again
  // after `retry_in` (replacing any attempt already planned).
  struct Offline {
    std::string page;
    std::string retry_target;
    std::chrono::seconds retry_in;
  };

  // A top-level navigation of the game window to `uri` failed (`status`: the HTTP status of a
  // kServerError). Empty when `uri` is not a page of the site: other failures are not ours to handle.
  std::optional<Offline> failed(std::string_view uri, SiteFailure failure, int status = 0);

  // A page of `uri` arrived (committed) in the game window. True when this ends an offline spell: the
  // shell cancels its planned attempt.
  bool arrived(std::string_view uri);

  // True when `uri` is a page of the site.
  bool covers(std::string_view uri) const;
  bool offline() const { return failures_ > 0; }
  int failures() const { return failures_; }

  // The wait after the n-th failure in a row (n >= 1): 2 s, doubling, at most 60 s.
  static std::chrono::seconds backoff(int failures);

 private:
  std::string site_origin_;
  std::string offline_page_;
  LogFn log_;
  int failures_ = 0;
};

}  // namespace morvane::shell
