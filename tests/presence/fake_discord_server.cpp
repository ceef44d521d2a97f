/*
 * Plays the Discord side of the IPC connection for tests, with scripted good and bad answers. A
 * background thread accepts one client at a time, decodes its frames and passes each to handle,
 * which records it and replies according to the current settings. The test thread changes those
 * settings and reads the records through methods that share one mutex with the server thread.
 */
#include "fake_discord_server.h"

#include <array>

#include "presence/ipc_frame.h"

namespace morvane::test {
namespace {

using presence::ipc::encode_frame;
using presence::ipc::Opcode;
using std::chrono::milliseconds;

// Builds the 8-byte header by hand, low byte first, so that it can disagree with the body after
// it. For example raw_header(7, 2) gives the bytes 07 00 00 00 02 00 00 00.
std::string raw_header(std::uint32_t opcode, std::uint32_t length) {
  std::string out;
  for (std::uint32_t v : {opcode, length}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
  }
  return out;
}

}  // namespace

// The thread starts only if listening succeeded, so run can use listener_ without a check.
FakeDiscordServer::FakeDiscordServer(std::string path) : listener_(platform::listen_local_socket(path)) {
  if (listener_) thread_ = std::thread([this] { run(); });
}

// stopping_ is set before the shutdown, so a connection accepted just afterwards ends at the loop
// test in serve. The join must come after the lock is released, because the thread needs mutex_ to
// finish.
FakeDiscordServer::~FakeDiscordServer() {
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_) current_->shutdown();
  }
  if (thread_.joinable()) thread_.join();
}

void FakeDiscordServer::set_handshake(Handshake h) {
  std::lock_guard<std::mutex> lock(mutex_);
  handshake_ = h;
}

void FakeDiscordServer::set_reply(Reply r) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = r;
}

void FakeDiscordServer::set_error_message(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_message_ = std::move(message);
}

// Copies the pointer under the lock and writes without it, so the socket stays alive even if run
// resets current_ meanwhile. False means no client is connected or the write did not complete
// within a second.
bool FakeDiscordServer::ping(const std::string& body) {
  std::shared_ptr<platform::LocalSocket> conn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    conn = current_;
  }
  return conn &&
         conn->write(encode_frame(Opcode::kPing, body), milliseconds(1000)) == platform::IoStatus::kOk;
}

std::vector<nlohmann::json> FakeDiscordServer::handshakes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handshakes_;
}

std::vector<nlohmann::json> FakeDiscordServer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeDiscordServer::pongs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pongs_;
}

int FakeDiscordServer::connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

// The condition runs without mutex_ held, so it may call the locking getters. It is tested before
// the deadline, so it runs at least once even with a zero limit.
bool FakeDiscordServer::wait_until(const std::function<bool()>& done, milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

void FakeDiscordServer::run() {
  while (!stopping_) {
    // The short limit lets the loop notice stopping_ while no client connects.
    std::shared_ptr<platform::LocalSocket> conn = listener_->accept(milliseconds(50));
    if (!conn) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      current_ = conn;
      ++connections_;
    }
    // Runs unlocked because handle takes mutex_ itself; a further client is not accepted until
    // this returns.
    serve(conn);
    std::lock_guard<std::mutex> lock(mutex_);
    current_.reset();
  }
}

void FakeDiscordServer::serve(const std::shared_ptr<platform::LocalSocket>& conn) {
  // A fresh decoder for each connection keeps half a frame from one client out of the next one's
  // data.
  presence::ipc::FrameDecoder decoder;
  std::array<char, 4096> buffer;
  while (!stopping_) {
    auto got = conn->read(buffer, milliseconds(50));
    // A quiet client is not an error; the timeout only gives the loop a chance to check stopping_.
    if (got.status == platform::IoStatus::kTimeout) continue;
    if (got.status != platform::IoStatus::kOk) return;
    decoder.feed(std::string_view(buffer.data(), got.size));
    // One read can bring several frames or part of one, so complete frames are drained before
    // reading again.
    while (auto frame = decoder.next()) {
      if (!handle(*conn, static_cast<std::uint32_t>(frame->opcode), frame->body)) {
        conn->shutdown();
        return;
      }
    }
    if (decoder.failed()) return;
  }
}

// Answers one frame from the client; false when the connection should end.
bool FakeDiscordServer::handle(platform::LocalSocket& conn, std::uint32_t opcode, const std::string& body) {
  auto send = [&conn](const std::string& bytes) {
    return conn.write(bytes, milliseconds(1000)) == platform::IoStatus::kOk;
  };
  // With exceptions off, bad JSON yields a discarded value, which is still recorded and later gets
  // a null nonce.
  nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  Handshake handshake;
  Reply reply;
  std::string error_message;
  {
    // Recording comes before any reply, so a client that has its answer can rely on the request
    // being listed. The settings are copied under the same lock, so a change applies from the next
    // frame on.
    std::lock_guard<std::mutex> lock(mutex_);
    if (opcode == static_cast<std::uint32_t>(Opcode::kHandshake)) handshakes_.push_back(message);
    if (opcode == static_cast<std::uint32_t>(Opcode::kFrame)) requests_.push_back(message);
    if (opcode == static_cast<std::uint32_t>(Opcode::kPong)) pongs_.push_back(body);
    handshake = handshake_;
    reply = reply_;
    error_message = error_message_;
  }
  if (opcode == static_cast<std::uint32_t>(Opcode::kHandshake)) {
    switch (handshake) {
      case Handshake::kReady: {
        nlohmann::json ready = {{"cmd", "DISPATCH"},
                                {"evt", "READY"},
                                {"data", {{"v", 1}, {"user", {{"id", "1"}, {"username", "tester"}}}}},
                                {"nonce", nullptr}};
        return send(encode_frame(Opcode::kFrame, ready.dump()));
      }
      case Handshake::kRefuse:
        send(encode_frame(Opcode::kClose, R"({"code":4000,"message":"Invalid Client ID"})"));
        return false;
      case Handshake::kSilent:
        return true;
    }
  }
  // Pongs and other opcodes are not answered, and the connection stays open.
  if (opcode != static_cast<std::uint32_t>(Opcode::kFrame)) return true;
  nlohmann::json nonce = message.is_object() && message.contains("nonce") ? message["nonce"] : nullptr;
  switch (reply) {
    case Reply::kSuccess: {
      nlohmann::json answer = {
          {"cmd", "SET_ACTIVITY"}, {"data", nlohmann::json::object()}, {"evt", nullptr}, {"nonce", nonce}};
      return send(encode_frame(Opcode::kFrame, answer.dump()));
    }
    case Reply::kError: {
      nlohmann::json answer = {{"cmd", "SET_ACTIVITY"},
                               {"data", {{"code", 4000}, {"message", error_message}}},
                               {"evt", "ERROR"},
                               {"nonce", nonce}};
      return send(encode_frame(Opcode::kFrame, answer.dump()));
    }
    case Reply::kSilent:
      return true;
    case Reply::kClose:
      send(encode_frame(Opcode::kClose, R"({"code":1000,"message":"going away"})"));
      return false;
    case Reply::kBadOpcode:
      // The length matches the two bytes of body, leaving the opcode as the odd part.
      return send(raw_header(7, 2) + "{}");
    case Reply::kInvalidJson:
      return send(encode_frame(Opcode::kFrame, "{\"evt\": nul, not json"));
    case Reply::kOversized:
      // Announces 1073741824 bytes, sends 11 and keeps the connection open.
      return send(raw_header(1, 1u << 30) + "{\"evt\":null");
    case Reply::kCutShort:
      // Announces 100 bytes but sends 10, and returning false then ends the connection in
      // mid-frame.
      send(raw_header(1, 100) + "{\"evt\":nul");
      return false;
    case Reply::kCutShortStall:
      // Sends the same bytes as the case above but stays connected, so the client is left waiting
      // for the other 90.
      return send(raw_header(1, 100) + "{\"evt\":nul");
  }
  return true;
}

// Keeps the order of the requests and skips other commands and non-objects; at() throws if a
// SET_ACTIVITY request has no args or no activity.
std::vector<nlohmann::json> activities_of(const std::vector<nlohmann::json>& requests) {
  std::vector<nlohmann::json> out;
  for (const auto& r : requests) {
    if (r.is_object() && r.value("cmd", "") == "SET_ACTIVITY") out.push_back(r.at("args").at("activity"));
  }
  return out;
}

}  // namespace morvane::test
