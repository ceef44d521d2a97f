/*
 * Counts the failed navigations to one site in a row and turns each into a plan for the shell:
 * which page to show, which address to try again and after what wait. failed() raises the count
 * and derives the wait from it; arrived() sets it back to zero. Addresses outside the site change
 * nothing in either. Nothing here navigates or runs a timer, so the caller must carry out what is
 * returned.
 */
#include "shell/site_watch.h"

#include <algorithm>
#include <utility>

#include "shell/bridge_gate.h"

namespace morvane::shell {
namespace {

constexpr std::chrono::seconds kFirstWait{2};
constexpr std::chrono::seconds kLongestWait{60};

// Each failure's code in the offline page's address and its words in the log, in enum order.
struct FailureNames {
  std::string_view code;
  std::string_view text;
};
constexpr FailureNames kFailureNames[] = {
    {"not-found", "host name not resolved"},  {"refused", "server not reachable"},
    {"insecure", "secure connection failed"}, {"server-error", "server error"},
    {"no-connection", "network error"},
};

// The enum value is the table index, unchecked: a new SiteFailure needs its row at the same
// position.
const FailureNames& names_of(SiteFailure failure) {
  return kFailureNames[static_cast<std::size_t>(failure)];
}

// Percent-encodes everything but unreserved characters, for a query value.
std::string query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte of 0x80 or more still gives an index of 0 to 15 into kHex; '/' (0x2F)
  // becomes "%2F".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string_view failure_code(SiteFailure failure) {
  return names_of(failure).code;
}

SiteWatch::SiteWatch(std::string site_origin, std::string offline_page, LogFn log)
    : site_origin_(uri_origin(site_origin)), offline_page_(std::move(offline_page)), log_(std::move(log)) {}

std::chrono::seconds SiteWatch::backoff(int failures) {
  std::chrono::seconds wait = kFirstWait;
  // Doubles once per failure after the first: 3 failures give 8 s, 6 give 64 s, cut to 60 s below.
  // Stopping at the limit keeps a long outage from overflowing the wait.
  for (int i = 1; i < failures && wait < kLongestWait; ++i) wait *= 2;
  return std::min(wait, kLongestWait);
}

bool SiteWatch::covers(std::string_view uri) const {
  // With no site configured nothing is covered, even an address whose own origin comes out empty.
  return !site_origin_.empty() && uri_origin(uri) == site_origin_;
}

std::optional<SiteWatch::Offline> SiteWatch::failed(std::string_view uri, SiteFailure failure, int status) {
  if (!covers(uri)) return std::nullopt;
  ++failures_;
  std::chrono::seconds wait = backoff(failures_);
  std::string reason(names_of(failure).text);
  if (failure == SiteFailure::kServerError) {
    reason += ' ';
    reason += std::to_string(status);
  }
  if (log_) {
    std::string line = "SITE: ";
    line += site_origin_;
    line += " not reached (";
    line += reason;
    line += "); attempt ";
    line += std::to_string(failures_);
    line += ", next in ";
    line += std::to_string(wait.count());
    line += " s";
    log_(line);
  }
  // A first refused connection yields "?reason=refused&retry=2&to=" and the address, encoded so
  // that its own '&' or '#' cannot cut the value short.
  std::string page = offline_page_;
  page += "?reason=";
  page += failure_code(failure);
  if (failure == SiteFailure::kServerError) {
    page += "&status=";
    page += std::to_string(status);
  }
  page += "&retry=";
  page += std::to_string(wait.count());
  page += "&to=";
  page += query_value(uri);
  return Offline{std::move(page), std::string(uri), wait};
}

bool SiteWatch::arrived(std::string_view uri) {
  // Only the first site page after a failure gets past this; later ones find the count at zero.
  if (failures_ == 0 || !covers(uri)) return false;
  if (log_) {
    std::string line = "SITE: ";
    line += site_origin_;
    line += " reached after ";
    line += std::to_string(failures_);
    line += failures_ == 1 ? " failed attempt" : " failed attempts";
    log_(line);
  }
  failures_ = 0;
  return true;
}

}  // namespace morvane::shell
