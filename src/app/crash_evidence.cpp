/*
 * Keeps the crash files of earlier runs in one folder and tells which of them are new. The only
 * state is on disk: the crash files themselves and a marker file listing the names already
 * returned. Each pass lists the folder, trims it to the newest files, compares the rest with the
 * marker and then rewrites the marker, so a file is normally returned once.
 */
#include "app/crash_evidence.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "recording/video_file_name.h"

namespace morvane {
namespace {

// This name fails is_crash_file_name, so the marker is never counted or removed as a crash file.
constexpr std::string_view kMarker = "reported";

bool ends_with(const std::string& text, std::string_view end) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::filesystem::path crash_folder(const std::filesystem::path& files) {
  return files / "crashes";
}

std::string crash_file_name(std::chrono::system_clock::time_point now) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // one; it becomes 0 instead.
  const std::uint64_t seconds = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
#ifdef _WIN32
  return "Morvane_" + recording::video_time_stamp(seconds) + ".dmp";
#else
  return "Morvane_" + recording::video_time_stamp(seconds) + ".txt";
#endif
}

bool is_crash_file_name(const std::string& name) {
  return name.rfind("Morvane_", 0) == 0 && (ends_with(name, ".dmp") || ends_with(name, ".txt"));
}

std::vector<std::string> take_new_crash_files(const std::filesystem::path& folder, std::size_t keep) {
  struct Entry {
    std::filesystem::file_time_type time;
    std::string name;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    // symlink_status does not follow links, so a link that bears a crash file's name is skipped.
    if (!std::filesystem::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
    const std::string name = it->path().filename().string();
    if (!is_crash_file_name(name)) continue;
    std::error_code time_ec;
    auto time = it->last_write_time(time_ec);
    // A file whose time cannot be read counts as the oldest, so it is among the first to be
    // removed.
    entries.push_back({time_ec ? std::filesystem::file_time_type::min() : time, name});
  }
  // With a marker but no crash files the pass goes on, so that the stale names in the marker are
  // cleared below.
  if (entries.empty() && !std::filesystem::exists(folder / kMarker)) return {};
  // Newest first.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.time != b.time ? a.time > b.time : a.name > b.name;
  });
  // With keep 10 and 12 entries, indices 10 and 11, the two oldest, are removed.
  for (std::size_t i = keep; i < entries.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove(folder / entries[i].name, ignored);
  }
  if (entries.size() > keep) entries.resize(keep);

  std::set<std::string> reported;
  {
    std::ifstream in(folder / kMarker, std::ios::binary);
    for (std::string line; std::getline(in, line);) reported.insert(line);
  }
  std::vector<std::string> fresh;
  for (auto it2 = entries.rbegin(); it2 != entries.rend(); ++it2)
    if (!reported.count(it2->name)) fresh.push_back(it2->name);
  // With nothing fresh, every kept name is in the marker, so equal sizes mean equal lists and no
  // write is needed. A marker of three names with two files kept is rewritten.
  if (!fresh.empty() || reported.size() != entries.size()) {
    std::ofstream out(folder / kMarker, std::ios::binary | std::ios::trunc);
    for (auto it2 = entries.rbegin(); it2 != entries.rend(); ++it2) out << it2->name << '\n';
  }
  return fresh;
}

}  // namespace morvane
