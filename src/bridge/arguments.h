// Reading page arguments: the six argument types, their conversion from JSON, and the argument error.
// No argument has a size limit of its own: the only bound on size is the one on the whole message
// (kMaxMessageBytes of JSON text, checked before the message is parsed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::bridge {

enum class ArgType {
  kString,          // any JSON string
  kNumber,          // any JSON number, as a double
  kOptionalNumber,  // a JSON number, null or no key; null and no key mean absent
  kBoolean,         // true or false
  kWholeNumber,     // a JSON number with a whole value from 0 to 4294967295
  kAny,             // any JSON value up to 512 levels of nesting; a missing key is refused
};

using ArgValue =
    std::variant<std::string, double, std::optional<double>, bool, std::uint32_t, nlohmann::json>;

struct PageParam {
  std::string_view key;
  ArgType type;
};

// The values read for one call, by key, in reading order. The getters throw std::logic_error for a key
// the command did not declare with that type (a fault of the table, never of the page).
class Arguments {
 public:
  void add(std::string_view key, ArgValue value);
  const std::string& string(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> optional_number(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint32_t whole_number(std::string_view key) const;
  const nlohmann::json& any(std::string_view key) const;

 private:
  template <class T>
  const T& get(std::string_view key) const;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// "invalid args `KEY` for command `NAME`: DETAIL"
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);

// Why `value` is not of `type`, e.g. `invalid type: string "1280", expected a whole number from 0 to
// 4294967295`; nullopt when it is.
std::optional<std::string> type_mismatch(const nlohmann::json& value, ArgType type);

struct ArgumentError {
  std::string text;  // the whole argument error
};

// The detail of every page argument read from an argument object that the web engine could not write
// out (it holds a cycle, or nests deeper than the engine goes); the shell passes such an object as a
// JSON binary value, a type no page value converts to.
inline constexpr std::string_view kUnreadableArguments =
    "the argument object cannot be read: it holds a cycle or nests deeper than the web engine writes";

// Reads one page argument from the call's argument object (anything but an object counts as empty; a
// binary value is an unreadable object).
std::variant<ArgValue, ArgumentError> read_argument(const nlohmann::json& args, std::string_view command,
                                                    const PageParam& param);

}  // namespace morvane::bridge
