/*
 * Turns one key of a call's JSON argument object into a typed value, or into an error text that
 * names the command, the key and the reason. The read first looks the key up, then has the type
 * check accept or refuse the value, and converts it only after that, so the conversions rely on
 * what the check has established. Accepted values are collected by key in an Arguments object,
 * whose getters ask for the exact stored type.
 */
#include "bridge/arguments.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "util/json_literal.h"

namespace morvane::bridge {
namespace {

// A double holds every 32-bit whole number exactly, so comparing against this limit loses nothing
// to rounding.
constexpr double kMaxWhole = std::numeric_limits<std::uint32_t>::max();
// Long strings are cut in the description; the page has the whole value anyway.
constexpr std::size_t kMaxQuotedBytes = 60;
// Values are copied and written out recursively further on; deeper nesting than any real page data
// could exhaust a thread's stack, so it is refused here.
constexpr std::size_t kMaxNesting = 512;

std::string_view expected_text(ArgType type) {
  switch (type) {
    case ArgType::kString:
      return "a string";
    case ArgType::kNumber:
      return "a number";
    case ArgType::kOptionalNumber:
      return "a number or null";
    case ArgType::kBoolean:
      return "a boolean (true or false)";
    case ArgType::kWholeNumber:
      return "a whole number from 0 to 4294967295";
    case ArgType::kAny:
      return "any value";
  }
  return "a value";
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `text[end]` is the first byte left out. If it is a continuation byte, the cut falls inside a
  // character, so the end moves back to that character's lead byte. With a limit of 60 and a
  // three-byte character at bytes 59 to 61, the prefix ends at 59.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Arrays and objects are named by kind only, which keeps the error short whatever they contain.
std::string describe(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      std::string_view shown = utf8_prefix(text, kMaxQuotedBytes);
      std::string out = "string " + json_string_literal(shown);
      if (shown.size() < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
      return out;
    }
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

std::string invalid(std::string_view what, const nlohmann::json& value, ArgType type) {
  std::string out(what);
  out += ": ";
  out += describe(value);
  out += ", expected ";
  out += expected_text(type);
  return out;
}

// A whole number from 0 to 4294967295, whatever JSON number form carries it.
std::optional<std::uint32_t> whole_value(const nlohmann::json& value) {
  // The unsigned form is tested first because is_number_integer is also true for it, and a value
  // above the signed 64-bit maximum would not survive the conversion to int64_t below.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0 && v <= static_cast<std::int64_t>(kMaxWhole)) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  double v = value.get<double>();
  // 1280.0 is accepted and 1280.5 is not. The range is tested before the cast, since converting an
  // out-of-range double to an integer is undefined behaviour.
  if (std::isfinite(v) && std::trunc(v) == v && v >= 0 && v <= kMaxWhole)
    return static_cast<std::uint32_t>(v);
  return std::nullopt;
}

// Why a value of type any nests too deep to take, or nullopt. The walk is iterative, so any depth is
// safe, and it stops at the first value past the limit.
std::optional<std::string> any_value_too_deep(const nlohmann::json& value) {
  // The outermost value is level 1. Only arrays and objects count as levels, so 512 nested arrays
  // around a number pass, while a 513th array is refused even when it is empty.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending = {{&value, 1}};
  while (!pending.empty()) {
    // The pair is copied out before pop_back destroys the stored one; the pointer stays good
    // because it leads into `value`, which the walk does not change.
    auto [current, depth] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    if (depth > kMaxNesting) {
      return "invalid value: " + describe(value) + " nested more than " + std::to_string(kMaxNesting) +
             " levels deep, expected at most " + std::to_string(kMaxNesting) + " levels";
    }
    for (const auto& child : *current) pending.emplace_back(&child, depth + 1);
  }
  return std::nullopt;
}

}  // namespace

void Arguments::add(std::string_view key, ArgValue value) {
  // The key is stored as a view, so its characters must outlive this object. A key added twice is
  // kept twice, and the getters find the first.
  values_.emplace_back(key, std::move(value));
}

template <class T>
const T& Arguments::get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k != key) continue;
    // The stored alternative must match exactly: reading a kOptionalNumber argument with number()
    // throws even when it holds a number. The reference returned points into `values_`, so a later
    // add may invalidate it.
    if (const T* typed = std::get_if<T>(&v)) return *typed;
    throw std::logic_error("argument " + std::string(key) + " was read with another type");
  }
  throw std::logic_error("argument " + std::string(key) + " is not declared");
}

const std::string& Arguments::string(std::string_view key) const {
  return get<std::string>(key);
}
double Arguments::number(std::string_view key) const {
  return get<double>(key);
}
std::optional<double> Arguments::optional_number(std::string_view key) const {
  return get<std::optional<double>>(key);
}
bool Arguments::boolean(std::string_view key) const {
  return get<bool>(key);
}
std::uint32_t Arguments::whole_number(std::string_view key) const {
  return get<std::uint32_t>(key);
}
const nlohmann::json& Arguments::any(std::string_view key) const {
  return get<nlohmann::json>(key);
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += detail;
  return out;
}

std::optional<std::string> type_mismatch(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::kString:
      if (value.is_string()) return std::nullopt;
      break;
    case ArgType::kNumber:
      if (value.is_number()) return std::nullopt;
      break;
    case ArgType::kOptionalNumber:
      if (value.is_number() || value.is_null()) return std::nullopt;
      break;
    case ArgType::kBoolean:
      if (value.is_boolean()) return std::nullopt;
      break;
    case ArgType::kWholeNumber:
      // A non-number such as "1280" in quotes is reported as an invalid type, while a number that
      // does not fit, such as -1, gives "invalid value: integer `-1`, expected a whole number from
      // 0 to 4294967295".
      if (!value.is_number()) break;
      if (whole_value(value)) return std::nullopt;
      return invalid("invalid value", value, type);
    case ArgType::kAny:
      return any_value_too_deep(value);
  }
  return invalid("invalid type", value, type);
}

std::variant<ArgValue, ArgumentError> read_argument(const nlohmann::json& args, std::string_view command,
                                                    const PageParam& param) {
  // This has to come before the lookup: a binary value is not an object, so it would otherwise
  // count as empty and an optional number would quietly read as absent.
  if (args.is_binary()) {
    return ArgumentError{argument_error(command, param.key, kUnreadableArguments)};
  }
  // Stays null both when the key is missing and when `args` is not an object, so the two cases
  // share one answer.
  const nlohmann::json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(param.key);
    if (it != args.end()) value = &*it;
  }
  if (value == nullptr) {
    if (param.type == ArgType::kOptionalNumber) return ArgValue(std::optional<double>());
    // The command and key appear again in the detail. A missing width reads "invalid args `width`
    // for command `set_window_size`: command set_window_size missing required key width".
    std::string detail =
        "command " + std::string(command) + " missing required key " + std::string(param.key);
    return ArgumentError{argument_error(command, param.key, detail)};
  }
  // For kAny this is also where the nesting limit is enforced, ahead of the recursive copy at the
  // end of the switch.
  if (auto mismatch = type_mismatch(*value, param.type)) {
    return ArgumentError{argument_error(command, param.key, *mismatch)};
  }
  switch (param.type) {
    case ArgType::kString:
      return ArgValue(value->get<std::string>());
    case ArgType::kNumber:
      return ArgValue(value->get<double>());
    case ArgType::kOptionalNumber:
      if (value->is_null()) return ArgValue(std::optional<double>());
      return ArgValue(std::optional<double>(value->get<double>()));
    case ArgType::kBoolean:
      return ArgValue(value->get<bool>());
    case ArgType::kWholeNumber:
      // The optional holds a value here, because type_mismatch accepts a kWholeNumber only when
      // whole_value returned one.
      return ArgValue(*whole_value(*value));
    case ArgType::kAny:
      // The alternative is named outright because a JSON value converts to and from many types;
      // the variant is not left to choose by conversion.
      return ArgValue(std::in_place_type<nlohmann::json>, *value);
  }
  throw std::logic_error("unknown argument type");
}

}  // namespace morvane::bridge
