#include "bridge/page_message.h"

#include <utility>

namespace morvane::bridge {
namespace {

// The code unit of a "\uXXXX" escape at the start of `text`, or nullopt.
std::optional<unsigned> escaped_unit(std::string_view text) {
  if (text.size() < 6 || text[0] != '\\' || text[1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string replace_lone_surrogates(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  std::size_t at = 0;
  while (at < json_text.size()) {
    // Backslashes occur only in escapes, which are read whole, so "\\u" (an escaped backslash before a
    // letter u) is never taken for an escape.
    std::size_t slash = json_text.find('\\', at);
    if (slash == std::string_view::npos) {
      out.append(json_text.substr(at));
      break;
    }
    out.append(json_text.substr(at, slash - at));
    std::string_view rest = json_text.substr(slash);
    auto unit = escaped_unit(rest);
    if (!unit) {
      out.append(rest.substr(0, 2));  // a two-character escape (or a cut one at the end)
      at = slash + std::min<std::size_t>(2, rest.size());
      continue;
    }
    if (is_high(*unit)) {
      auto next = escaped_unit(rest.substr(6));
      if (next && is_low(*next)) {
        out.append(rest.substr(0, 12));
        at = slash + 12;
        continue;
      }
    }
    out.append(is_high(*unit) || is_low(*unit) ? std::string_view("\\ufffd") : rest.substr(0, 6));
    at = slash + 6;
  }
  return out;
}

std::variant<PageMessage, MessageError> read_page_message(std::string_view json_text) {
  if (json_text.size() > kMaxMessageBytes) {
    return MessageError{"bridge message refused: " + std::to_string(json_text.size()) +
                            " bytes of JSON text, more than the limit of " + std::to_string(kMaxMessageBytes),
                        std::nullopt};
  }
  nlohmann::json message = nlohmann::json::parse(replace_lone_surrogates(json_text), nullptr, false);
  std::optional<double> id;
  if (auto found = message.is_object() ? message.find("id") : message.end();
      found != message.end() && found->is_number()) {
    id = found->get<double>();
  }
  auto command = message.is_object() ? message.find("command") : message.end();
  if (!message.is_object() || command == message.end() || !command->is_string()) {
    return MessageError{"invalid bridge message", id};
  }
  PageMessage out;
  out.id = id;
  out.command = std::move(command->get_ref<std::string&>());
  if (auto token = message.find("token"); token != message.end() && token->is_string()) {
    out.token = std::move(token->get_ref<std::string&>());
  }
  // Moved, never copied: a copy would recurse once per level of whatever the page nested.
  if (auto args = message.find("args"); args != message.end() && !args->is_null())
    out.args = std::move(*args);
  return out;
}

}  // namespace morvane::bridge
