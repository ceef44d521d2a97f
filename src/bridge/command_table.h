// The 17 native commands as data: name, parameters in reading order (injected values and page
// arguments), the lane the body runs on, the body, and whether the body may run at once on the calling
// thread while its lane is idle (it never waits by itself).
#pragma once

#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/dispatch.h"

namespace morvane::bridge {

// Values the bridge supplies from the call itself; never read from the page's object.
enum class Injected { kApp, kWindow, kRecording, kDiscord };

using Param = std::variant<Injected, PageParam>;

// What a body sees: the services, the calling window and the hooks (all hook functions set).
struct CallContext {
  const Services& services;
  platform::Window& window;
  const Hooks& hooks;
};

using Body = Reply (*)(const CallContext& context, const Arguments& args);

struct Command {
  std::string_view name;
  std::vector<Param> params;
  Lane lane;
  Body body;
  bool at_once_when_idle = false;
};

// The table, in a fixed order.
std::span<const Command> command_table();

// Exact, case-sensitive match; nullptr for any other name.
const Command* find_command(std::string_view name);

// The page arguments of `command` read from `args` in order, or the first argument error.
std::variant<Arguments, ArgumentError> read_arguments(const Command& command, const nlohmann::json& args);

}  // namespace morvane::bridge
