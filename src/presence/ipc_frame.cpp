/*
 * Turns opcode and body into wire bytes and back. The decoder collects the eight header bytes
 * first, checks them, then fills the body and queues the finished frame for next(). Input may be
 * split or joined at any byte, since progress is kept in the header and current frame between
 * calls. The first bad header sets the error, which is never cleared here, so decoding ends for
 * that stream.
 */
#include "presence/ipc_frame.h"

#include <algorithm>
#include <utility>

namespace morvane::presence::ipc {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  // Lowest byte first: 300 (0x12C) goes out as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

std::uint32_t get_u32(std::string_view in) {
  std::uint32_t v = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the higher
  // bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

std::string encode_frame(Opcode opcode, std::string_view body) {
  std::string out;
  out.reserve(kHeaderSize + body.size());
  put_u32(out, static_cast<std::uint32_t>(opcode));
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

std::optional<nlohmann::json> parse_body(std::string_view body) {
  bool too_deep = false;
  // The callback sees every value with its depth; dropping too-deep ones keeps the built tree shallow.
  auto limit = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(body.begin(), body.end(), limit, /*allow_exceptions=*/false);
  // The flag needs its own test: dropping a too-deep value can still leave a valid object around
  // it.
  if (too_deep || value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

void FrameDecoder::feed(std::string_view bytes) {
  while (!bytes.empty() && !failed()) {
    if (header_.size() < kHeaderSize) {
      std::size_t take = std::min(kHeaderSize - header_.size(), bytes.size());
      header_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (header_.size() < kHeaderSize) return;
      std::uint32_t opcode = get_u32(header_);
      body_length_ = get_u32(std::string_view(header_).substr(4));
      if (opcode > static_cast<std::uint32_t>(Opcode::kPong)) {
        error_ = "unknown opcode " + std::to_string(opcode);
        return;
      }
      // Checked before the reserve below, so a peer's length field cannot force a huge allocation.
      if (body_length_ > kMaxBodySize) {
        error_ = "frame of " + std::to_string(body_length_) + " bytes is too large";
        return;
      }
      current_.opcode = static_cast<Opcode>(opcode);
      current_.body.clear();
      current_.body.reserve(body_length_);
    }
    // With a zero-length body this takes nothing, and the frame completes in the same pass as its
    // header.
    std::size_t take = std::min<std::size_t>(body_length_ - current_.body.size(), bytes.size());
    current_.body.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (current_.body.size() == body_length_) {
      ready_.push_back(std::move(current_));
      current_ = Frame{};
      // An empty header marks the frame boundary: partial() turns false and the next byte starts a
      // new header.
      header_.clear();
    }
  }
}

std::optional<Frame> FrameDecoder::next() {
  if (ready_.empty()) return std::nullopt;
  Frame f = std::move(ready_.front());
  ready_.pop_front();
  return f;
}

}  // namespace morvane::presence::ipc
