// Framing of the Discord desktop client's local IPC: a little-endian uint32 opcode, a little-endian
// uint32 body length, then the UTF-8 JSON body. FrameDecoder turns a byte stream back into frames and
// refuses anything malformed, holding at most one frame's worth of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvane::presence::ipc {

enum class Opcode : std::uint32_t { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };

inline constexpr std::size_t kHeaderSize = 8;
// Peers refuse frames above 64 KiB; we neither send nor accept more.
inline constexpr std::size_t kMaxFrameSize = 64 * 1024;
inline constexpr std::size_t kMaxBodySize = kMaxFrameSize - kHeaderSize;
// JSON nesting deeper than this in a received body counts as malformed (keeps parsing and freeing
// shallow whatever a peer sends).
inline constexpr int kMaxJsonDepth = 32;

struct Frame {
  Opcode opcode = Opcode::kFrame;
  std::string body;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// Header and body as one buffer, ready for a single write.
std::string encode_frame(Opcode opcode, std::string_view body);

// Parses a received body: a JSON object no deeper than kMaxJsonDepth, or nullopt.
std::optional<nlohmann::json> parse_body(std::string_view body);

// Decodes frames from received bytes. Memory stays bounded when the reader drains next() after each
// feed(): one unfinished frame plus the frames completed by the last feed.
class FrameDecoder {
 public:
  // Takes received bytes. After an error, further input is ignored.
  void feed(std::string_view bytes);
  // The next complete frame, if any (frames completed before an error are still handed out).
  std::optional<Frame> next();
  // True once the stream held an unknown opcode or a body length over kMaxBodySize.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // True while bytes of an unfinished frame are held.
  bool partial() const { return !header_.empty(); }

 private:
  std::string header_;  // up to kHeaderSize bytes of the current frame's header
  Frame current_;
  std::uint32_t body_length_ = 0;
  std::deque<Frame> ready_;
  std::string error_;
};

}  // namespace morvane::presence::ipc
