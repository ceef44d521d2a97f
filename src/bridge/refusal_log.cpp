#include "bridge/refusal_log.h"

#include <utility>

#include "base/log_text.h"

namespace morvane::bridge {
namespace {

constexpr std::size_t kShownOriginChars = 100;

}  // namespace

std::string origin_refusal(std::string_view command, std::string_view origin) {
  return "Command " + log_text(command, kShownNameChars) + " refused: origin " +
         (origin.empty() ? std::string("(none)") : log_text(origin, kShownOriginChars)) + " is not allowed";
}

std::string token_refusal(std::string_view command) {
  return "Command " + log_text(command, kShownNameChars) +
         " refused: the call did not come from the top frame of an allowed page";
}

std::string unanswerable_refusal(std::string_view command) {
  return "Command " + log_text(command, kShownNameChars) + " refused: the message has no call id";
}

RefusalLog::RefusalLog(LogFn write) : write_(std::move(write)) {}

void RefusalLog::add(std::string_view refusal) {
  std::size_t seen = count_.fetch_add(1);
  if (seen < kMaxLines) {
    write_("bridge: " + std::string(refusal));
  } else if (seen == kMaxLines) {
    write_("bridge: further refusals not logged");
  }
}

}  // namespace morvane::bridge
