/*
 * Checks the JSON that an activity turns into, both for data sent by the page and for the start-up
 * activity. The table runs each input through activity_from_page_data and activity_to_wire and
 * compares the dumped text exactly, so an extra key, a null or a changed type fails a row. The
 * last test builds Activity values directly to see what happens to fields that were never set.
 */
#include "presence/activity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::presence {
namespace {

using nlohmann::json;

// The expected strings below repeat this number as a literal, so both have to change together.
constexpr std::uint64_t kStart = 1700000000;

// The wire form of the activity built from page data, as compact text (keys sorted).
std::string wire_for(const json& data) {
  return activity_to_wire(activity_from_page_data(data, kStart)).dump();
}

// Expected whenever the page gives nothing usable: default texts and large image, no small image
// and no buttons.
const std::string kDefaults =
    R"({"assets":{"large_image":"logo","large_text":"Morvane"},"details":"Morvane","state":"In Menus",)"
    R"("timestamps":{"start":1700000000}})";

TEST(Activity, PageDataTable) {
  struct Case {
    json data;
    std::string wire;
  };
  // nlohmann::json reads a braced list of pairs that each begin with a string as an object, so the
  // nested rows are objects. Empty containers are spelled out as json::array() and json::object().
  const std::vector<Case> cases = {
      {json::object(), kDefaults},
      // Non-objects: every key counts as not given.
      {json("details"), kDefaults},
      {json::array({"details", "x"}), kDefaults},
      {json(nullptr), kDefaults},
      {json(5), kDefaults},
      // Only string values count; other types fall back to the defaults.
      {{{"details", 5},
        {"state", true},
        {"largeImage", nullptr},
        {"largeText", json::array()},
        {"smallImage", json::object()},
        {"smallText", 1.5}},
       kDefaults},
      // Empty strings are used unchanged.
      {{{"details", ""}, {"state", ""}, {"smallImage", ""}},
       R"({"assets":{"large_image":"logo","large_text":"Morvane","small_image":""},"details":"",)"
       R"("state":"","timestamps":{"start":1700000000}})"},
      // Every key given.
      {{{"details", "In a match"},
        {"state", "Ranked"},
        {"largeImage", "map"},
        {"largeText", "Dunes"},
        {"smallImage", "rank"},
        {"smallText", "Gold"},
        {"buttonLabel", "Join"},
        {"buttonUrl", "https://x/j"},
        {"ignored", "yes"}},
       R"({"assets":{"large_image":"map","large_text":"Dunes","small_image":"rank","small_text":"Gold"},)"
       R"("buttons":[{"label":"Join","url":"https://x/j"}],"details":"In a match","state":"Ranked",)"
       R"("timestamps":{"start":1700000000}})"},
      // One button only with both keys as strings.
      {{{"buttonLabel", "Join"}}, kDefaults},
      {{{"buttonUrl", "https://x/j"}}, kDefaults},
      {{{"buttonLabel", "Join"}, {"buttonUrl", 3}}, kDefaults},
      {{{"buttonLabel", ""}, {"buttonUrl", ""}},
       R"({"assets":{"large_image":"logo","large_text":"Morvane"},"buttons":[{"label":"","url":""}],)"
       R"("details":"Morvane","state":"In Menus","timestamps":{"start":1700000000}})"},
      // The page cannot set the start.
      {{{"start", 5}, {"timestamps", {{"start", 5}}}}, kDefaults},
  };
  // EXPECT_EQ lets later rows run after a mismatch, and the dumped input tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(wire_for(c.data), c.wire) << c.data.dump();
}

// Unlike the page defaults, the start-up activity has a button and no assets at all.
TEST(Activity, StartupActivity) {
  auto a = startup_activity(kStart, "https://site.example/?utm_source=discord");
  EXPECT_EQ(activity_to_wire(a).dump(),
            R"({"buttons":[{"label":"Play Morvane","url":"https://site.example/?utm_source=discord"}],)"
            R"("details":"Morvane","state":"In Menus","timestamps":{"start":1700000000}})");
}

// The assets object appears once one of its fields is set and then holds just that field.
TEST(Activity, UnsetFieldsAreLeftOutNeverNull) {
  EXPECT_EQ(activity_to_wire(Activity{}).dump(), "{}");
  Activity only_small;
  only_small.small_text = "s";
  EXPECT_EQ(activity_to_wire(only_small).dump(), R"({"assets":{"small_text":"s"}})");
}

}  // namespace
}  // namespace morvane::presence
