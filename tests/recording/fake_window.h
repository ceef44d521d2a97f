// A window that only answers its native handle; every other operation fails.
#pragma once

#include <string>
#include <utility>

#include "platform/window.h"

namespace morvane::test {

// Lets a test hand the recorder any native handle, even one that names no window, since nothing
// here checks it. The constructor stores the handle, native_handle() gives it out and counts the
// request, and the other overrides are fixed answers that touch no state.
class HandleWindow final : public platform::Window {
 public:
  explicit HandleWindow(platform::NativeHandle handle) : handle_(std::move(handle)) {}
  // The view points at a string literal, so it outlives this object.
  std::string_view label() const override { return "main"; }
  std::optional<double> scale_factor() override { return std::nullopt; }
  std::optional<platform::Size> monitor_size() override { return std::nullopt; }
  std::optional<platform::Size> inner_size() override { return std::nullopt; }
  std::optional<bool> is_fullscreen() override { return std::nullopt; }
  bool set_inner_size(platform::Size) override { return false; }
  bool center() override { return false; }
  bool maximize() override { return false; }
  bool unmaximize() override { return false; }
  bool show() override { return false; }
  bool set_decorations(bool) override { return false; }
  bool set_fullscreen(bool) override { return false; }
  bool focus() override { return false; }
  bool bring_to_front() override { return false; }
  bool eval(std::string) override { return false; }
  platform::NativeHandle native_handle() override {
    ++handle_requests;
    // Copied out, not moved, so a later request gets the same handle.
    return handle_;
  }
  int handle_requests = 0;

 private:
  platform::NativeHandle handle_;
};

}  // namespace morvane::test
