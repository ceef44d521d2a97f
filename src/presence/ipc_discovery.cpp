/*
 * Builds the ordered list of endpoints to try and returns the first connection that opens. On
 * Windows the list is the fixed pipe names; elsewhere it comes from the environment, looked up
 * afresh on each call. Order is priority: a lower number beats a higher one, and the base folder
 * beats the subfolders.
 */
#include "presence/ipc_discovery.h"
#include "platform/process_info.h"

#include <array>
#include <string_view>

namespace morvane::presence::ipc {
namespace {

constexpr int kEndpointCount = 10;

// Subfolders of the runtime folder where sandboxed installs put their sockets.
constexpr std::array<std::string_view, 4> kSandboxFolders = {
    "snap.discord",
    "app/com.discordapp.Discord",
    "app/com.discordapp.DiscordCanary",
    "app/com.discordapp.DiscordPTB",
};

// Adds a slash only where one is missing, so "/tmp" and "/tmp/" both give "/tmp/discord-ipc-0".
std::string join(std::string folder, std::string_view name) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  folder.append(name);
  return folder;
}

}  // namespace

std::vector<std::string> discord_ipc_socket_paths(const EnvLookup& env) {
  std::string base = "/tmp";
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    auto value = env(name);
    // A variable that is set but empty counts as unset and the search moves on.
    if (value && !value->empty()) {
      base = *value;
      break;
    }
  }
  std::vector<std::string> folders{base};
  for (auto sub : kSandboxFolders) folders.push_back(join(base, sub));
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    // Five folders with ten names each give 50 paths, folder by folder.
    for (int i = 0; i < kEndpointCount; ++i) out.push_back(join(folder, "discord-ipc-" + std::to_string(i)));
  }
  return out;
}

std::vector<std::string> discord_ipc_pipe_names() {
  std::vector<std::string> out;
  for (int i = 0; i < kEndpointCount; ++i) out.push_back("\\\\.\\pipe\\discord-ipc-" + std::to_string(i));
  return out;
}

std::vector<std::string> discord_ipc_endpoints() {
#ifdef _WIN32
  return discord_ipc_pipe_names();
#else
  return discord_ipc_socket_paths(platform::environment_variable);
#endif
}

std::optional<Connection> connect_first(const std::vector<std::string>& endpoints, const Connector& connect) {
  for (const auto& endpoint : endpoints) {
    // A null socket means this endpoint failed, so the loop goes on to the next one.
    if (auto socket = connect(endpoint)) return Connection{std::move(socket), endpoint};
  }
  return std::nullopt;
}

}  // namespace morvane::presence::ipc
