// Reading the message a page posts to the bridge: {"command": NAME, "token": TOKEN, "args": {...}} as
// JSON text, the form in which the web view hands page values to native code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace morvane::bridge {

// A message whose JSON text is larger is refused unread.
inline constexpr std::size_t kMaxMessageBytes = 32 * 1024 * 1024;

struct PageMessage {
  std::string command;
  std::optional<std::string> token;                // when "token" is a string
  nlohmann::json args = nlohmann::json::object();  // "args"; an empty object when missing or null
  std::optional<double> id;                        // "id" when a number: transports that number calls
};

struct MessageError {
  std::string text;          // "invalid bridge message", or why the message was refused unread
  std::optional<double> id;  // the call's "id" when the message was an object with a number there
};

// A message that is a JSON object with a string "command"; anything else is "invalid bridge message".
// Lone UTF-16 surrogates, which page strings may hold and JSON text carries as \uXXXX escapes, are read
// as U+FFFD. Parsing and freeing are iterative, so any nesting depth is safe here; the depth of each
// argument is limited when the command reads it. The message's size is the only size bound.
std::variant<PageMessage, MessageError> read_page_message(std::string_view json_text);

// `json_text` with every \uXXXX escape of a surrogate that is not part of a high-low pair replaced by
// \ufffd; everything else unchanged.
std::string replace_lone_surrogates(std::string_view json_text);

}  // namespace morvane::bridge
