// The presence activity: what Discord shows on the player's profile. Built from fixed values at start
// and from the game page's data on each update, and written out in the shape the Discord IPC expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::presence {

struct ActivityButton {
  std::string label;
  std::string url;
  friend bool operator==(const ActivityButton&, const ActivityButton&) = default;
};

// Only the fields the game uses; an unset field is left out of the message entirely.
struct Activity {
  std::optional<std::string> details;
  std::optional<std::string> state;
  std::optional<std::uint64_t> start;  // timestamps.start, Unix seconds
  std::optional<std::string> large_image;
  std::optional<std::string> large_text;
  std::optional<std::string> small_image;
  std::optional<std::string> small_text;
  std::vector<ActivityButton> buttons;
  friend bool operator==(const Activity&, const Activity&) = default;
};

inline constexpr const char* kDefaultDetails = "Morvane";
inline constexpr const char* kDefaultState = "In Menus";
inline constexpr const char* kDefaultLargeImage = "logo";
inline constexpr const char* kDefaultLargeText = "Morvane";
inline constexpr const char* kStartupButtonLabel = "Play Morvane";

// The activity published at start: "Morvane" / "In Menus", the start time, no pictures, and one button
// "Play Morvane" leading to `button_url`.
Activity startup_activity(std::uint64_t start_time, const std::string& button_url);

// The activity for the game page's data. Only string values count (empty ones too); everything else,
// and every key of a non-object `data`, falls back to the default. One button only when both
// "buttonLabel" and "buttonUrl" are given. The start is always `start_time`.
Activity activity_from_page_data(const nlohmann::json& data, std::uint64_t start_time);

// The activity object as sent in SET_ACTIVITY: details, state, timestamps{start},
// assets{large_image, large_text, small_image, small_text}, buttons[{label, url}], unset parts absent.
nlohmann::json activity_to_wire(const Activity& activity);

}  // namespace morvane::presence
