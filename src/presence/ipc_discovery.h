// Where the Discord desktop client listens, and connecting to the first endpoint that answers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_socket.h"

namespace morvane::presence::ipc {

// Looks up an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
using Connector = std::function<std::unique_ptr<platform::LocalSocket>(const std::string&)>;

// Unix socket paths, in the order to try: discord-ipc-0..9 in the base folder (the first non-empty of
// XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP, else /tmp), then the same names in the sandboxed installs'
// subfolders of that base (snap, then flatpak: stable, Canary, PTB).
std::vector<std::string> discord_ipc_socket_paths(const EnvLookup& env);

// Named pipes \\.\pipe\discord-ipc-0..9 (Windows).
std::vector<std::string> discord_ipc_pipe_names();

// The endpoints of this platform, from the process environment.
std::vector<std::string> discord_ipc_endpoints();

struct Connection {
  std::unique_ptr<platform::LocalSocket> socket;
  std::string endpoint;
};

// Tries the endpoints in order; the first successful connect wins (a stale socket that refuses the
// connection is skipped). nullopt when none connects.
std::optional<Connection> connect_first(const std::vector<std::string>& endpoints, const Connector& connect);

}  // namespace morvane::presence::ipc
