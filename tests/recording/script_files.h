// Small shell scripts written into a test folder, standing in for programs the code starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace morvane::test {

// Writes `body` after a "#!/bin/sh" line to `path` with the permission bits `mode`.
void write_script(const std::filesystem::path& path, const std::string& body,
                  std::filesystem::perms mode = std::filesystem::perms::owner_all);

// Polls `done` until it holds or `limit` passes (a generous bound against hangs, not a timing check).
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// The process `pid` no longer exists (not even as an uncollected child).
bool process_gone(long pid);

}  // namespace morvane::test
