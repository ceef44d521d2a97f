/*
 * Checks the message framing in memory, without a socket. A frame is an 8 byte header, opcode then
 * body length, followed by the body; encode_frame() writes it, and FrameDecoder takes bytes
 * through feed() and hands whole frames out through next(). The helpers build bare headers,
 * including invalid ones, and empty a decoder. parse_body() is tested separately, on text alone.
 */
#include "presence/ipc_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::presence::ipc {
namespace {

// Writes both numbers lowest byte first: 0x0102 becomes 02 01 00 00. A test can thus announce a
// length without supplying the body.
std::string header(std::uint32_t opcode, std::uint32_t length) {
  std::string out;
  for (std::uint32_t v : {opcode, length}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
  }
  return out;
}

std::vector<Frame> drain(FrameDecoder& d) {
  std::vector<Frame> out;
  while (auto f = d.next()) out.push_back(*f);
  return out;
}

TEST(IpcFrame, EncodesLittleEndianHeaderThenBody) {
  // The explicit length of 10 is needed because the literal contains zero bytes, at the first of
  // which the string would otherwise end.
  EXPECT_EQ(encode_frame(Opcode::kFrame, "{}"), std::string("\x01\0\0\0\x02\0\0\0{}", 10));
  EXPECT_EQ(encode_frame(Opcode::kHandshake, ""), std::string(8, '\0'));
  // 258 bytes give a length with two different non-zero bytes, so a wrong byte order shows.
  std::string body(0x0102, 'x');
  std::string frame = encode_frame(Opcode::kPong, body);
  EXPECT_EQ(frame.substr(0, 8), std::string("\x04\0\0\0\x02\x01\0\0", 8));
  EXPECT_EQ(frame.substr(8), body);
}

TEST(IpcFrame, DecodesAnySplitOfTheStream) {
  const std::vector<Frame> frames = {
      {Opcode::kFrame, R"({"evt":"READY"})"}, {Opcode::kPing, ""}, {Opcode::kClose, R"({"code":1})"}};
  std::string stream;
  for (const auto& f : frames) stream += encode_frame(f.opcode, f.body);
  // Sizes 1 and 3 split headers, 8 is exactly one header, and the last feeds everything at once.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{13}, stream.size()}) {
    FrameDecoder d;
    std::vector<Frame> got;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      d.feed(std::string_view(stream).substr(i, chunk));
      for (auto& f : drain(d)) got.push_back(f);
    }
    EXPECT_FALSE(d.failed()) << chunk;
    EXPECT_FALSE(d.partial()) << chunk;
    EXPECT_EQ(got, frames) << "chunk " << chunk;
  }
}

TEST(IpcFrame, PartialIsTrueOnlyInsideAFrame) {
  std::string frame = encode_frame(Opcode::kFrame, "{}");
  FrameDecoder d;
  EXPECT_FALSE(d.partial());
  d.feed(frame.substr(0, 3));
  EXPECT_TRUE(d.partial());
  // The frame has 10 bytes. After 9 of them the header is complete but one body byte is missing,
  // so next() has nothing to give.
  d.feed(frame.substr(3, 6));
  EXPECT_TRUE(d.partial());
  EXPECT_FALSE(d.next());
  d.feed(frame.substr(9));
  // A complete frame that waits to be fetched does not count as partial.
  EXPECT_FALSE(d.partial());
  EXPECT_TRUE(d.next());
}

TEST(IpcFrame, RefusesBadOpcodesAndOversizedBodies) {
  struct Case {
    std::uint32_t opcode;
    std::uint32_t length;
    bool ok;
  };
  // Opcode 4 is the highest accepted. The verdict falls on the header alone, so an oversized body
  // is refused before any of it arrives.
  const Case cases[] = {
      {4, 0, true},
      {5, 0, false},
      {0xFFFFFFFFu, 2, false},
      {1, static_cast<std::uint32_t>(kMaxBodySize), true},
      {1, static_cast<std::uint32_t>(kMaxBodySize + 1), false},
      {1, 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) {
    FrameDecoder d;
    d.feed(header(c.opcode, c.length));
    EXPECT_EQ(d.failed(), !c.ok) << c.opcode << "/" << c.length;
    // After a failure nothing more is taken in or handed out.
    d.feed(encode_frame(Opcode::kFrame, "{}"));
    if (!c.ok) {
      EXPECT_FALSE(d.next());
    }
  }
}

TEST(IpcFrame, FramesBeforeAnErrorAreStillHandedOut) {
  FrameDecoder d;
  d.feed(encode_frame(Opcode::kPing, "a") + header(9, 0));
  EXPECT_TRUE(d.failed());
  auto f = d.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->body, "a");
}

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(IpcFrame, ParseBodyAcceptsOnlyShallowObjects) {
  struct Case {
    std::string body;
    bool ok;
  };
  // The outer object is one level itself: kMaxJsonDepth - 1 arrays inside it reach the limit
  // exactly and pass. The last body is refused because its string is not valid UTF-8.
  const std::vector<Case> cases = {
      {R"({"evt":null,"nonce":"1"})", true},
      {"{}", true},
      {"", false},
      {"{\"a\":", false},
      {"[1,2]", false},
      {"\"text\"", false},
      {"{} trailing", false},
      {"{\"a\":" + nested(kMaxJsonDepth - 1) + "}", true},
      {"{\"a\":" + nested(kMaxJsonDepth + 1) + "}", false},
      {"{\"a\":" + nested(30000) + "}", false},
      {"{\"a\":\"\xff\xfe\"}", false},
  };
  for (const auto& c : cases) {
    // Shortens the failure message; the deepest body is 60006 characters long.
    EXPECT_EQ(parse_body(c.body).has_value(), c.ok) << c.body.substr(0, 60);
  }
}

}  // namespace
}  // namespace morvane::presence::ipc
