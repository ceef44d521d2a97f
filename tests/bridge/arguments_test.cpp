/*
 * Checks how read_argument turns one key of a page's JSON arguments into a typed ArgValue, or into
 * an ArgumentError whose text is compared word for word. Each call passes the argument object, a
 * command name that shows up in the error text, and a PageParam with the key and the wanted type;
 * the tests then look at which alternative the result holds. A large table fixes the rules per
 * type, and the later tests cover missing keys, unusable argument objects, exact key matching,
 * long strings, nesting depth and size. The last test turns to Arguments, which keeps values
 * already read and hands them out through typed getters.
 */
#include "bridge/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvane::bridge {
namespace {

using nlohmann::json;

// Shared by the wrong-kind and out-of-range messages for whole numbers. The upper bound is 2^32 -
// 1, the largest value of the std::uint32_t that holds the result.
constexpr const char* kWhole = "a whole number from 0 to 4294967295";

// A row sets either `accepted` or `detail`. The detail is only the end of the message, since the
// loop puts the "invalid args `k` for command `cmd`: " part in front of it.
struct Row {
  ArgType type;
  json value;
  std::optional<ArgValue> accepted;  // nullopt: refused with `detail`
  std::string detail;
};

// Wording for a value of the wrong JSON kind: type_error("null", "a string") gives "invalid type:
// null, expected a string". A number of the right kind that is fractional or out of range says
// "invalid value" instead, so those rows spell their text out.
std::string type_error(const std::string& actual, const std::string& expected) {
  return "invalid type: " + actual + ", expected " + expected;
}

// No type converts from another: "12" is no number and 1 is no boolean. Whole numbers go by value
// and not by notation, so 1280.0 is accepted as 1280 while 1280.5 is refused.
TEST(ArgumentReader, EveryTypeAcceptsExactlyItsJson) {
  // In the number rows 18446744073709551615 has no exact double; the expected literal rounds the
  // same way, so the two compare equal. The kAny rows name the json alternative with
  // in_place_type, so that a text or a number is not taken for one of the variant's plain types.
  const Row rows[] = {
      // string
      {ArgType::kString, "abc", ArgValue(std::string("abc")), ""},
      {ArgType::kString, "", ArgValue(std::string()), ""},
      {ArgType::kString, 1, std::nullopt, type_error("integer `1`", "a string")},
      {ArgType::kString, 1.5, std::nullopt, type_error("floating point `1.5`", "a string")},
      {ArgType::kString, nullptr, std::nullopt, type_error("null", "a string")},
      {ArgType::kString, true, std::nullopt, type_error("boolean `true`", "a string")},
      {ArgType::kString, json::array({"a"}), std::nullopt, type_error("array", "a string")},
      {ArgType::kString, json::object({{"a", 1}}), std::nullopt, type_error("object", "a string")},
      // number
      {ArgType::kNumber, 12, ArgValue(12.0), ""},
      {ArgType::kNumber, 12.5, ArgValue(12.5), ""},
      {ArgType::kNumber, -3, ArgValue(-3.0), ""},
      {ArgType::kNumber, 0, ArgValue(0.0), ""},
      {ArgType::kNumber, 18446744073709551615u, ArgValue(18446744073709551615.0), ""},
      {ArgType::kNumber, "12", std::nullopt, type_error("string \"12\"", "a number")},
      {ArgType::kNumber, false, std::nullopt, type_error("boolean `false`", "a number")},
      {ArgType::kNumber, nullptr, std::nullopt, type_error("null", "a number")},
      {ArgType::kNumber, json::object(), std::nullopt, type_error("object", "a number")},
      {ArgType::kNumber, json::array(), std::nullopt, type_error("array", "a number")},
      // optional number
      {ArgType::kOptionalNumber, 12.5, ArgValue(std::optional<double>(12.5)), ""},
      {ArgType::kOptionalNumber, 180, ArgValue(std::optional<double>(180.0)), ""},
      {ArgType::kOptionalNumber, nullptr, ArgValue(std::optional<double>()), ""},
      {ArgType::kOptionalNumber, "3", std::nullopt, type_error("string \"3\"", "a number or null")},
      {ArgType::kOptionalNumber, true, std::nullopt, type_error("boolean `true`", "a number or null")},
      {ArgType::kOptionalNumber, json::object(), std::nullopt, type_error("object", "a number or null")},
      {ArgType::kOptionalNumber, json::array({1}), std::nullopt, type_error("array", "a number or null")},
      // boolean
      {ArgType::kBoolean, true, ArgValue(true), ""},
      {ArgType::kBoolean, false, ArgValue(false), ""},
      {ArgType::kBoolean, "true", std::nullopt, type_error("string \"true\"", "a boolean (true or false)")},
      {ArgType::kBoolean, 1, std::nullopt, type_error("integer `1`", "a boolean (true or false)")},
      {ArgType::kBoolean, 0, std::nullopt, type_error("integer `0`", "a boolean (true or false)")},
      {ArgType::kBoolean, nullptr, std::nullopt, type_error("null", "a boolean (true or false)")},
      // whole number
      {ArgType::kWholeNumber, 0, ArgValue(std::uint32_t{0}), ""},
      {ArgType::kWholeNumber, 1280, ArgValue(std::uint32_t{1280}), ""},
      {ArgType::kWholeNumber, 4294967295u, ArgValue(std::uint32_t{4294967295u}), ""},
      {ArgType::kWholeNumber, 1280.0, ArgValue(std::uint32_t{1280}), ""},
      {ArgType::kWholeNumber, 1280.5, std::nullopt,
       "invalid value: floating point `1280.5`, expected " + std::string(kWhole)},
      {ArgType::kWholeNumber, -1, std::nullopt,
       "invalid value: integer `-1`, expected " + std::string(kWhole)},
      {ArgType::kWholeNumber, 4294967296u, std::nullopt,
       "invalid value: integer `4294967296`, expected " + std::string(kWhole)},
      {ArgType::kWholeNumber, 4294967296.0, std::nullopt,
       "invalid value: floating point `4294967296.0`, expected " + std::string(kWhole)},
      {ArgType::kWholeNumber, -0.5, std::nullopt,
       "invalid value: floating point `-0.5`, expected " + std::string(kWhole)},
      {ArgType::kWholeNumber, 1e300, std::nullopt,
       "invalid value: floating point `1e+300`, expected " + std::string(kWhole)},
      {ArgType::kWholeNumber, "1280", std::nullopt, type_error("string \"1280\"", kWhole)},
      {ArgType::kWholeNumber, nullptr, std::nullopt, type_error("null", kWhole)},
      {ArgType::kWholeNumber, true, std::nullopt, type_error("boolean `true`", kWhole)},
      {ArgType::kWholeNumber, json::array({1280}), std::nullopt, type_error("array", kWhole)},
      // any
      {ArgType::kAny, nullptr, ArgValue(std::in_place_type<json>, nullptr), ""},
      {ArgType::kAny, 5, ArgValue(std::in_place_type<json>, 5), ""},
      {ArgType::kAny, "text", ArgValue(std::in_place_type<json>, "text"), ""},
      {ArgType::kAny, json::object({{"details", "x"}}),
       ArgValue(std::in_place_type<json>, json{{"details", "x"}}), ""},
      {ArgType::kAny, json::array({1, "2"}), ArgValue(std::in_place_type<json>, json::array({1, "2"})), ""},
  };
  for (const auto& row : rows) {
    // On failure this names the row by its JSON and the numeric value of its ArgType, because the
    // rows carry no names.
    SCOPED_TRACE(row.value.dump() + " as type " + std::to_string(static_cast<int>(row.type)));
    // The double braces build an object with one member, {"k": value}, and not an array.
    auto result = read_argument(json{{"k", row.value}}, "cmd", PageParam{"k", row.type});
    if (row.accepted) {
      // The streamed std::get runs only when the assertion fails; on an accepted value it would
      // throw, as no ArgumentError is held.
      ASSERT_TRUE(std::holds_alternative<ArgValue>(result)) << std::get<ArgumentError>(result).text;
      EXPECT_EQ(std::get<ArgValue>(result), *row.accepted);
    } else {
      ASSERT_TRUE(std::holds_alternative<ArgumentError>(result));
      // The whole text is compared, so any change of wording in the reader has to be made in these
      // rows too.
      EXPECT_EQ(std::get<ArgumentError>(result).text, "invalid args `k` for command `cmd`: " + row.detail);
    }
  }
}

// For kOptionalNumber a missing key means the same as null, so that type is left out of the first
// loop and checked on its own below.
TEST(ArgumentReader, MissingKeysAreRefusedExceptForOptionalNumbers) {
  for (ArgType type :
       {ArgType::kString, ArgType::kNumber, ArgType::kBoolean, ArgType::kWholeNumber, ArgType::kAny}) {
    // An argument object that is not an object counts as an empty one.
    for (const json& args :
         {json::object(), json{{"other", 1}}, json(nullptr), json::array({1}), json("k"), json(5)}) {
      auto result = read_argument(args, "set_window_size", PageParam{"width", type});
      ASSERT_TRUE(std::holds_alternative<ArgumentError>(result)) << args.dump();
      EXPECT_EQ(
          std::get<ArgumentError>(result).text,
          "invalid args `width` for command `set_window_size`: command set_window_size missing required key "
          "width");
    }
  }
  for (const json& args : {json::object(), json(nullptr)}) {
    auto result = read_argument(args, "audio_event", PageParam{"time", ArgType::kOptionalNumber});
    ASSERT_TRUE(std::holds_alternative<ArgValue>(result));
    // The expected value is an empty optional inside the variant, which differs from a missing
    // ArgValue: the read succeeded and found no number.
    EXPECT_EQ(std::get<ArgValue>(result), ArgValue(std::optional<double>()));
  }
}

// A binary value stands for an argument object that could not be read. Parsing JSON text never
// yields one, so it cannot be confused with something a page sent. Even kOptionalNumber, which
// accepts a missing key, is refused here, so a broken call cannot pass as one with its arguments
// left out.
TEST(ArgumentReader, AnUnreadableArgumentObjectRefusesEveryArgument) {
  for (ArgType type : {ArgType::kString, ArgType::kOptionalNumber, ArgType::kAny}) {
    auto result = read_argument(json::binary({}), "debug_log", PageParam{"msg", type});
    ASSERT_TRUE(std::holds_alternative<ArgumentError>(result));
    EXPECT_EQ(
        std::get<ArgumentError>(result).text,
        "invalid args `msg` for command `debug_log`: the argument object cannot be read: it holds a cycle or "
        "nests deeper than the web engine writes");
  }
}

TEST(ArgumentReader, KeysMatchExactly) {
  // All three values would be valid widths, so a refusal can only come from the key: a capital
  // letter, a trailing space and a leading space each make it a different one.
  json args = {{"Width", 1}, {"width ", 2}, {" width", 3}};
  auto result = read_argument(args, "c", PageParam{"width", ArgType::kWholeNumber});
  EXPECT_TRUE(std::holds_alternative<ArgumentError>(result));
}

TEST(ArgumentReader, LongAndHostileStringsAreDescribedBrieflyAndSafely) {
  std::string huge(100000, 'a');
  auto result = read_argument(json{{"k", huge}}, "c", PageParam{"k", ArgType::kNumber});
  ASSERT_TRUE(std::holds_alternative<ArgumentError>(result));
  const std::string& text = std::get<ArgumentError>(result).text;
  // The bound is on the entire message, prefix included, though the value has 100000 characters.
  // The next check makes sure that the full size is still reported after the cut.
  EXPECT_LT(text.size(), 300u);
  EXPECT_NE(text.find("(100000 bytes)"), std::string::npos);

  // A cut never splits a character.
  std::string accents;
  // Each of the 100 characters takes two bytes, so a cut that counted bytes could end between
  // them.
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  auto cut = read_argument(json{{"k", accents}}, "c", PageParam{"k", ArgType::kNumber});
  const std::string& cut_text = std::get<ArgumentError>(cut).text;
  // By default dump() throws on a string that is not valid UTF-8, so it serves here as the check
  // that the last character is complete.
  EXPECT_NO_THROW((void)json(cut_text).dump()) << cut_text;
  // These bytes are U+FFFD, the replacement character; finding it would mean that a character had
  // been split and then patched over.
  EXPECT_EQ(cut_text.find("\xEF\xBF\xBD"), std::string::npos);

  // Quotes, backslashes and line breaks are shown escaped as in JSON. The expected text is a raw
  // literal, so its \n is a backslash and an n, and the message stays on one line.
  auto quoted = read_argument(json{{"k", "a\"b\\c\nd"}}, "c", PageParam{"k", ArgType::kBoolean});
  EXPECT_EQ(
      std::get<ArgumentError>(quoted).text,
      R"(invalid args `k` for command `c`: invalid type: string "a\"b\\c\nd", expected a boolean (true or false))");
}

// `levels` arrays nested in each other, built without recursion.
json nested_arrays(std::size_t levels, bool objects = false) {
  // The root is the first level, so the loop adds levels - 1 more: 3 gives [[[]]], or
  // {"a":{"a":{}}} with objects. Both 0 and 1 give one empty container.
  json root = objects ? json::object() : json::array();
  json* cursor = &root;
  for (std::size_t i = 1; i < levels; ++i) {
    if (objects) {
      cursor = &((*cursor)["a"] = json::object());
    } else {
      cursor->push_back(json::array());
      // The cursor moves into the element just added, and its parent is not changed again, so the
      // pointer stays valid.
      cursor = &cursor->back();
    }
  }
  // Returning the local by name moves or elides it; a copy would walk all the levels recursively.
  return root;
}

// The limit is tested on both sides, 512 and 513, for arrays and objects. With 200000 levels, a
// check that recursed down to the bottom would risk running out of stack.
TEST(ArgumentReader, AnyRefusesOnlyNestingDeeperThanFiveHundredTwelveLevels) {
  struct Case {
    std::size_t levels;
    bool objects;
    bool accepted;
  } cases[] = {{1, false, true},    {512, false, true}, {512, true, true},
               {513, false, false}, {513, true, false}, {200000, false, false}};
  for (const auto& c : cases) {
    // The argument object around the value is not counted: 512 levels under "data" are still
    // accepted.
    json args = json::object();
    args["data"] = nested_arrays(c.levels, c.objects);  // moved in: copying would recurse
    auto result = read_argument(args, "discord_update", PageParam{"data", ArgType::kAny});
    // On failure only the level count is printed, because dump() recurses and could not be relied
    // on for the deepest case.
    EXPECT_EQ(std::holds_alternative<ArgValue>(result), c.accepted) << c.levels;
    if (!c.accepted) {
      EXPECT_EQ(std::get<ArgumentError>(result).text,
                "invalid args `data` for command `discord_update`: invalid value: " +
                    std::string(c.objects ? "object" : "array") +
                    " nested more than 512 levels deep, expected at most 512 levels");
    }
  }
}

// Only the whole message is bounded; an argument of any size under that bound is taken whole.
TEST(ArgumentReader, LargeStringsAndValuesAreTakenWhole) {
  const std::string three_mb(3 * 1024 * 1024, 'x');
  const std::string data_url = "data:audio/mpeg;base64," + std::string(16 * 1024 * 1024, 'A');
  json wide = json::array();
  // This value is wide but shallow: 50000 small objects give a large total at only two levels, so
  // the depth limit must not refuse it.
  for (int i = 0; i < 50000; ++i) wide.push_back(json::object({{"key", 1.5}}));
  struct Row {
    ArgType type;
    json value;
  } rows[] = {
      {ArgType::kString, three_mb},
      {ArgType::kString, data_url},
      {ArgType::kAny, three_mb},
      {ArgType::kAny, json::object({{"details", three_mb}, {"state", data_url}})},
      {ArgType::kAny, wide},
  };
  for (const auto& row : rows) {
    // The trace holds the size only; the text itself would put megabytes into the test output.
    SCOPED_TRACE(row.value.dump().size());
    auto result = read_argument(json{{"k", row.value}}, "cmd", PageParam{"k", row.type});
    ASSERT_TRUE(std::holds_alternative<ArgValue>(result))
        << std::get<ArgumentError>(result).text.substr(0, 300);
    const ArgValue& value = std::get<ArgValue>(result);
    if (row.type == ArgType::kString) {
      // Comparing the full content, and not just the length, also catches a value that was cut or
      // altered on the way.
      EXPECT_EQ(std::get<std::string>(value), row.value.get<std::string>());
    } else {
      EXPECT_EQ(std::get<json>(value), row.value);
    }
  }
}

// A getter that does not fit the stored type throws and does not convert: the 5 was added as a
// std::uint32_t, so number() fails although 5 would fit a double. An unknown key throws the same
// std::logic_error, which marks a mistake in a command body and not bad page input.
TEST(Arguments, GettersRefuseUndeclaredKeysAndOtherTypes) {
  Arguments args;
  args.add("width", std::uint32_t{5});
  EXPECT_EQ(args.whole_number("width"), 5u);
  EXPECT_THROW(args.number("width"), std::logic_error);
  EXPECT_THROW(args.whole_number("height"), std::logic_error);
}

}  // namespace
}  // namespace morvane::bridge
