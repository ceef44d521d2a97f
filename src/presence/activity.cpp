/*
 * Builds an activity from fixed values or from page data, then turns it into JSON. Both builders
 * leave what they lack as an unset optional or an empty button list, and the writer tests exactly
 * that to decide which keys appear. Defaults are therefore filled in while building, never while
 * writing.
 */
#include "presence/activity.h"

namespace morvane::presence {
namespace {

std::optional<std::string> string_key(const nlohmann::json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An empty string still counts as set and is written.
void put(nlohmann::json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

}  // namespace

Activity startup_activity(std::uint64_t start_time, const std::string& button_url) {
  Activity a;
  a.details = kDefaultDetails;
  a.state = kDefaultState;
  a.start = start_time;
  a.buttons.push_back({kStartupButtonLabel, button_url});
  return a;
}

Activity activity_from_page_data(const nlohmann::json& data, std::uint64_t start_time) {
  Activity a;
  // With {"details": 5, "state": ""} the number gives way to "Morvane", while the empty state is
  // kept.
  a.details = string_key(data, "details").value_or(kDefaultDetails);
  a.state = string_key(data, "state").value_or(kDefaultState);
  a.start = start_time;
  a.large_image = string_key(data, "largeImage").value_or(kDefaultLargeImage);
  a.large_text = string_key(data, "largeText").value_or(kDefaultLargeText);
  // No default here: without a string from the page these stay unset.
  a.small_image = string_key(data, "smallImage");
  a.small_text = string_key(data, "smallText");
  auto label = string_key(data, "buttonLabel");
  auto url = string_key(data, "buttonUrl");
  if (label && url) a.buttons.push_back({std::move(*label), std::move(*url)});
  return a;
}

nlohmann::json activity_to_wire(const Activity& activity) {
  nlohmann::json out = nlohmann::json::object();
  put(out, "details", activity.details);
  put(out, "state", activity.state);
  // Tests presence, not value, so a start of 0 is still sent.
  if (activity.start) out["timestamps"] = {{"start", *activity.start}};
  nlohmann::json assets = nlohmann::json::object();
  put(assets, "large_image", activity.large_image);
  put(assets, "large_text", activity.large_text);
  put(assets, "small_image", activity.small_image);
  put(assets, "small_text", activity.small_text);
  // The start-up activity sets no pictures, so its message has no "assets" key at all.
  if (!assets.empty()) out["assets"] = std::move(assets);
  if (!activity.buttons.empty()) {
    nlohmann::json buttons = nlohmann::json::array();
    // The nested braces make an object, because each inner pair begins with a string.
    for (const auto& b : activity.buttons) buttons.push_back({{"label", b.label}, {"url", b.url}});
    out["buttons"] = std::move(buttons);
  }
  return out;
}

}  // namespace morvane::presence
