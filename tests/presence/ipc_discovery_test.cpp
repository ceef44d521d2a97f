/*
 * Checks which endpoints are tried for Discord and in what order, first as plain text and then
 * with real sockets or pipes. env_of() turns a map into the lookup that discord_ipc_socket_paths()
 * takes, so each test chooses the variables it sees. The connection test has one form per
 * platform; both set up dead and live endpoints in a private space and expect connect_first() to
 * pass over the dead ones and report the endpoint it reached.
 */
#include "presence/ipc_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "test_endpoints.h"

namespace morvane::presence::ipc {
namespace {

// A missing name gives nullopt and a variable set to nothing gives "", so tests can cover both.
// The lookup owns its map and stays usable after the caller's is gone.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(IpcDiscovery, BaseFolderIsTheFirstNonEmptyVariable) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string first;
  };
  // The order is XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP, then /tmp. An empty variable counts as unset,
  // and a trailing slash is not doubled: "/run/user/7/" still gives "/run/user/7/discord-ipc-0".
  const std::vector<Case> cases = {
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}}, "/run/user/1000/discord-ipc-0"},
      {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/var/tmp"}}, "/var/tmp/discord-ipc-0"},
      {{{"TMP", "/t1"}, {"TEMP", "/t2"}}, "/t1/discord-ipc-0"},
      {{{"TMPDIR", ""}, {"TMP", ""}, {"TEMP", "/t2"}}, "/t2/discord-ipc-0"},
      {{{"XDG_RUNTIME_DIR", "/run/user/7/"}}, "/run/user/7/discord-ipc-0"},
      {{}, "/tmp/discord-ipc-0"},
      {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", ""}, {"TMP", ""}, {"TEMP", ""}}, "/tmp/discord-ipc-0"},
  };
  for (const auto& c : cases) {
    auto paths = discord_ipc_socket_paths(env_of(c.env));
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), c.first);
  }
}

TEST(IpcDiscovery, TriesTheBaseFolderThenTheSandboxSubfolders) {
  auto paths = discord_ipc_socket_paths(env_of({{"XDG_RUNTIME_DIR", "/r"}}));
  // Five folders with ten numbers each.
  ASSERT_EQ(paths.size(), 50u);
  const std::vector<std::string> folders = {"/r", "/r/snap.discord", "/r/app/com.discordapp.Discord",
                                            "/r/app/com.discordapp.DiscordCanary",
                                            "/r/app/com.discordapp.DiscordPTB"};
  for (std::size_t f = 0; f < folders.size(); ++f) {
    for (int i = 0; i < 10; ++i) {
      // The folder is the outer order, so the base folder's ten sockets come before those of a
      // subfolder. Folder 2 with number 3 is paths[23],
      // "/r/app/com.discordapp.Discord/discord-ipc-3".
      EXPECT_EQ(paths[f * 10 + static_cast<std::size_t>(i)],
                folders[f] + "/discord-ipc-" + std::to_string(i));
    }
  }
}

TEST(IpcDiscovery, PipeNames) {
  auto pipes = discord_ipc_pipe_names();
  ASSERT_EQ(pipes.size(), 10u);
  EXPECT_EQ(pipes[0], "\\\\.\\pipe\\discord-ipc-0");
  EXPECT_EQ(pipes[9], "\\\\.\\pipe\\discord-ipc-9");
}

#ifndef _WIN32
// Real sockets in a temporary runtime folder: stale ones (nobody listening) are skipped.
TEST(IpcDiscovery, ConnectsToTheFirstLiveSocket) {
  struct Case {
    std::vector<std::string> stale;
    std::vector<std::string> live;
    std::string expected;  // relative to the runtime folder; "" when nothing connects
  };
  // In the third case 0 and 1 are stale, so number 5 of the base folder wins over number 0 in
  // snap.discord, which stands later in the list at position 10.
  const std::vector<Case> cases = {
      {{}, {"discord-ipc-0"}, "discord-ipc-0"},
      {{"discord-ipc-0"}, {"discord-ipc-1"}, "discord-ipc-1"},
      {{"discord-ipc-0", "discord-ipc-1"}, {"discord-ipc-5", "snap.discord/discord-ipc-0"}, "discord-ipc-5"},
      {{"discord-ipc-0"}, {"snap.discord/discord-ipc-2"}, "snap.discord/discord-ipc-2"},
      {{}, {"app/com.discordapp.Discord/discord-ipc-0"}, "app/com.discordapp.Discord/discord-ipc-0"},
      {{"snap.discord/discord-ipc-0"},
       {"app/com.discordapp.DiscordCanary/discord-ipc-9"},
       "app/com.discordapp.DiscordCanary/discord-ipc-9"},
      {{"discord-ipc-0", "discord-ipc-3"}, {}, ""},
      {{}, {}, ""},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // The subfolders do not exist in a new temporary folder, so they are created before listening.
    // The check is an EXPECT because ASSERT macros work only in functions that return void.
    auto make = [&](const std::string& rel) {
      std::filesystem::create_directories((dir.path() / rel).parent_path());
      auto listener = platform::listen_local_socket((dir.path() / rel).string());
      EXPECT_TRUE(listener) << rel;
      return listener;
    };
    for (const auto& rel : c.stale) make(rel);  // the listener goes at once; its file stays
    // Keeps the listeners alive for the rest of the case; a dropped one would turn its socket
    // stale.
    std::vector<std::unique_ptr<platform::LocalListener>> live;
    for (const auto& rel : c.live) live.push_back(make(rel));
    // Makes sure the stale files are really there; otherwise the case would only show that absent
    // files are skipped.
    for (const auto& rel : c.stale) EXPECT_TRUE(std::filesystem::exists(dir.path() / rel));

    auto endpoints = discord_ipc_socket_paths(env_of({{"XDG_RUNTIME_DIR", dir.path().string()}}));
    auto connection = connect_first(endpoints, platform::connect_local_socket);
    if (c.expected.empty()) {
      EXPECT_FALSE(connection);
    } else {
      ASSERT_TRUE(connection) << c.expected;
      EXPECT_EQ(connection->endpoint, (dir.path() / c.expected).string());
      EXPECT_TRUE(connection->socket);
    }
  }
}

#else
// Real pipes under private names. A server that went away leaves no name behind ("not found"); a pipe
// whose one waiting instance a client already took is "busy" until its server accepts. Both are skipped.
TEST(IpcDiscovery, ConnectsToTheFirstLivePipe) {
  struct Case {
    std::vector<int> gone;
    std::vector<int> busy;
    std::vector<int> live;
    int expected;  // -1 when nothing connects
  };
  // In the third case 0 and 1 are gone and 2 is busy, so 5 is reached first and 9 is not needed.
  const std::vector<Case> cases = {
      {{}, {}, {0}, 0},     {{0}, {}, {1}, 1}, {{0, 1}, {2}, {5, 9}, 5}, {{}, {0, 1}, {3}, 3},
      {{0, 3}, {}, {}, -1}, {{}, {0}, {}, -1}, {{}, {}, {}, -1},
  };
  for (const auto& c : cases) {
    test::TestEndpoints space;
    auto make = [&](int index) {
      auto listener = platform::listen_local_socket(space.discord(index));
      EXPECT_TRUE(listener) << index;
      return listener;
    };
    for (int index : c.gone) make(index);  // the listener goes at once, and its name with it
    // Holds the busy listeners as well as the live ones. If a busy one were dropped, its name
    // would vanish and the case would test a gone pipe instead.
    std::vector<std::unique_ptr<platform::LocalListener>> servers;
    // Keeps the client ends open, so the busy pipes stay taken while connect_first() runs.
    std::vector<std::unique_ptr<platform::LocalSocket>> takers;
    for (int index : c.busy) {
      servers.push_back(make(index));
      takers.push_back(platform::connect_local_socket(space.discord(index)));
      EXPECT_TRUE(takers.back()) << index;
    }
    for (int index : c.live) servers.push_back(make(index));

    auto connection = connect_first(space.discovery(), platform::connect_local_socket);
    if (c.expected < 0) {
      EXPECT_FALSE(connection);
    } else {
      ASSERT_TRUE(connection) << c.expected;
      EXPECT_EQ(connection->endpoint, space.discord(c.expected));
      EXPECT_TRUE(connection->socket);
    }
  }
}
#endif

}  // namespace
}  // namespace morvane::presence::ipc
