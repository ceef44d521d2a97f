// display.json: the display mode and windowed size remembered between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

struct DisplaySettings {
  std::string mode = "fullscreen";
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  bool fullscreen = true;  // mode == "fullscreen", byte for byte
};

// Reads an unsigned 32-bit decimal: optional "+", one or more ASCII digits, nothing else, at most
// 4294967295. Leading zeros are fine.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// Settings from the file's text; every problem falls back to the defaults (per key, or as a whole for
// text that is not exactly one JSON value, starts with a byte-order mark or is not valid UTF-8).
DisplaySettings parse_display_settings(std::string_view text);

// The largest display.json that is read; the writer's two short members need far less.
inline constexpr std::size_t kMaxDisplayFileBytes = 8 * 1024;

// Settings from display.json in the per-user data folder; defaults when it is missing, unreadable, not a
// regular file or larger than kMaxDisplayFileBytes. Never blocks and never changes what is there.
DisplaySettings load_display_settings();

// The compact two-member text the writer stores: {"mode":...,"resolution":...}
std::string display_config_text(std::string_view mode, std::string_view resolution);

// Stores mode and resolution in display.json, replacing the file atomically. Failures are dropped.
void save_display_config(std::string_view mode, std::string_view resolution);

}  // namespace morvane
