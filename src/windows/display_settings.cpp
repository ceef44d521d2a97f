#include "windows/display_settings.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/folders.h"
#include "platform/files.h"

namespace morvane {
namespace {

constexpr std::string_view kDefaultResolution = "1920x1080";

DisplaySettings settings_from(std::string mode, std::string_view resolution) {
  DisplaySettings s;
  s.mode = std::move(mode);
  s.fullscreen = (s.mode == "fullscreen");
  // Split at every lowercase 'x'; the first two pieces are width and height.
  auto sep = resolution.find('x');
  std::string_view first = resolution.substr(0, sep);
  if (auto w = parse_u32_decimal(first)) s.width = *w;
  if (sep != std::string_view::npos) {
    std::string_view rest = resolution.substr(sep + 1);
    if (auto h = parse_u32_decimal(rest.substr(0, rest.find('x')))) s.height = *h;
  }
  return s;
}

}  // namespace

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

DisplaySettings parse_display_settings(std::string_view text) {
  // The JSON reader would skip a byte-order mark silently; the file format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return DisplaySettings{};
  // Invalid UTF-8 anywhere is a parse error: outside strings any non-ASCII byte is, and the reader
  // validates the UTF-8 inside strings. A later duplicate key overwrites the earlier one.
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return DisplaySettings{};
  std::string mode = "fullscreen";
  std::string resolution(kDefaultResolution);
  if (doc.is_object()) {
    if (auto it = doc.find("mode"); it != doc.end() && it->is_string()) mode = it->get<std::string>();
    if (auto it = doc.find("resolution"); it != doc.end() && it->is_string()) {
      resolution = it->get<std::string>();
    }
  }
  return settings_from(std::move(mode), resolution);
}

DisplaySettings load_display_settings() {
  // Only a small regular file is read; a folder, FIFO, device or oversized file there gives the defaults
  // at once and stays as it is.
  auto text = platform::read_regular_file(display_config_path(), kMaxDisplayFileBytes);
  if (!text) return DisplaySettings{};
  return parse_display_settings(*text);
}

std::string display_config_text(std::string_view mode, std::string_view resolution) {
  nlohmann::ordered_json doc;
  doc["mode"] = std::string(mode);
  doc["resolution"] = std::string(resolution);
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void save_display_config(std::string_view mode, std::string_view resolution) {
  (void)platform::replace_file(display_config_path(), display_config_text(mode, resolution));
}

}  // namespace morvane
