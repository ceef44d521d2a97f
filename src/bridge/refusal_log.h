// Refused page calls (a page of another origin, a frame without the bridge token): the text the caller
// gets and the bounded lines the diagnostic log gets.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/debug_log.h"

namespace morvane::bridge {

// Characters of a command name or origin shown in a refusal; the rest is summed up by its size.
inline constexpr std::size_t kShownNameChars = 64;

// "Command NAME refused: origin ORIGIN is not allowed" ("(none)" for an empty origin), with NAME and
// ORIGIN shown through log_text, bounded and escaped.
std::string origin_refusal(std::string_view command, std::string_view origin);
// "Command NAME refused: the call did not come from the top frame of an allowed page".
std::string token_refusal(std::string_view command);
// "Command NAME refused: the message has no call id" (a transport that numbers its calls cannot answer it).
std::string unanswerable_refusal(std::string_view command);

// Writes "bridge: " + refusal for the first kMaxLines refusals of a run, then one line
// "bridge: further refusals not logged" and nothing more, so a page cannot flood the log. Thread-safe.
class RefusalLog {
 public:
  static constexpr std::size_t kMaxLines = 20;
  explicit RefusalLog(LogFn write);
  void add(std::string_view refusal);

 private:
  LogFn write_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace morvane::bridge
