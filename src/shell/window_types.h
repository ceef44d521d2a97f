// The window interface the core calls (platform/window.h), which every shell implements, by its names in
// the shells' namespace.
#pragma once

#include "platform/window.h"

namespace morvane::shell {

using platform::App;
using platform::CreateWindowResult;
using platform::HandleError;
using platform::NativeHandle;
using platform::OtherHandle;
using platform::Size;
using platform::Win32Handle;
using platform::Window;
using platform::WindowEvent;
using platform::WindowSpec;
using platform::WindowState;
using platform::X11Handle;

}  // namespace morvane::shell
