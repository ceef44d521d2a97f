#include "presence/ipc_client.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "base/log_text.h"
#include "platform/process_info.h"
#include "presence/ipc_frame.h"

namespace morvane::presence {
namespace {

using Clock = std::chrono::steady_clock;
using platform::IoStatus;
using platform::LocalSocket;
using std::chrono::milliseconds;

// The background thread wakes at least this often to notice a stop.
constexpr milliseconds kPollSlice{200};

milliseconds until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  return std::max(left, milliseconds(0));
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Text from the peer ends up in our log lines: one line, escaped and shortened as log_text does.
constexpr std::size_t kShownPeerChars = 300;

std::string one_line(std::string_view text) {
  return log_text(text, kShownPeerChars);
}

const std::string* string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// ": message (code N)" from an error object {"code":N,"message":"..."}; "" when it has neither.
std::string describe_error(const nlohmann::json* error) {
  if (error == nullptr || !error->is_object()) return "";
  std::string out;
  if (const auto* message = string_member(*error, "message")) out = ": " + one_line(*message);
  auto code = error->find("code");
  if (code != error->end() && code->is_number_integer()) out += " (code " + code->dump() + ")";
  return out;
}

std::string not_connected_text(const std::string& problem) {
  if (problem.empty()) return kNotConnectedText;
  return std::string(kNotConnectedText) + " (" + problem + ")";
}

enum class Sent { kOk, kBusy, kFailed };

Sent write_held(LocalSocket& socket, std::string_view frame, Clock::time_point deadline) {
  IoStatus status = socket.write(frame, until(deadline));
  if (status == IoStatus::kOk) return Sent::kOk;
  // Part of the frame may have gone out; the stream can no longer be trusted.
  socket.shutdown();
  return Sent::kFailed;
}

}  // namespace

struct DiscordIpcClient::Shared {
  explicit Shared(IpcClientOptions o) : options(std::move(o)) {}

  struct Answer {
    bool done = false;
    bool refused = false;  // Discord answered with an error
    SetActivityResult result;
  };

  const IpcClientOptions options;

  // Held while one frame goes on the wire, so frames never interleave; also held by the background
  // thread from READY until the remembered activity is re-sent, so that it goes out first.
  std::timed_mutex write_mutex;

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  bool stopping = false;
  bool connected = false;               // READY seen on `socket`
  std::uint64_t generation = 0;         // bumped at every loss of a connection
  std::shared_ptr<LocalSocket> socket;  // the current connection, also while handshaking
  std::string problem;                  // why we are not connected, for diagnostics
  std::optional<Activity> remembered;   // published again after a reconnect
  std::uint64_t next_nonce = 0;
  std::map<std::string, Answer> pending;  // requests waiting for their answer, by nonce

  std::string new_nonce() { return "morvane-" + std::to_string(++next_nonce); }

  std::string set_activity_body(const Activity& activity, const std::string& nonce) const {
    nlohmann::json message = {
        {"cmd", "SET_ACTIVITY"},
        {"args", {{"pid", options.process_id}, {"activity", activity_to_wire(activity)}}},
        {"nonce", nonce},
    };
    return dump(message);
  }

  Sent write(LocalSocket& sock, ipc::Opcode opcode, std::string_view body, Clock::time_point deadline) {
    std::unique_lock<std::timed_mutex> lock(write_mutex, deadline);
    if (!lock.owns_lock()) return Sent::kBusy;
    return write_held(sock, ipc::encode_frame(opcode, body), deadline);
  }

  bool is_stopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }

  // Waits `delay` unless a stop comes first; false when stopping.
  bool pause(milliseconds delay) {
    std::unique_lock<std::mutex> lock(mutex);
    return !changed.wait_for(lock, delay, [this] { return stopping; });
  }

  void drop(const std::shared_ptr<LocalSocket>& sock, const std::string& reason) {
    if (sock) sock->shutdown();
    std::lock_guard<std::mutex> lock(mutex);
    if (socket == sock) socket.reset();
    connected = false;
    ++generation;
    problem = reason;
    for (auto& [nonce, answer] : pending) {
      if (answer.done) continue;
      answer.done = true;
      answer.result = {false, "connection to Discord lost (" + reason + ")"};
    }
    changed.notify_all();
  }

  // READY arrived: publish the remembered activity first, then let callers in.
  std::optional<std::string> on_ready(LocalSocket& sock) {
    auto deadline = Clock::now() + options.request_timeout;
    std::unique_lock<std::timed_mutex> wire(write_mutex, deadline);
    if (!wire.owns_lock()) return "could not publish after connecting";
    std::optional<std::string> body;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return "client stopped";
      connected = true;
      problem.clear();
      // Answers to this re-send have no waiter and are ignored.
      if (remembered) body = set_activity_body(*remembered, new_nonce());
      changed.notify_all();
    }
    if (body && write_held(sock, ipc::encode_frame(ipc::Opcode::kFrame, *body), deadline) != Sent::kOk) {
      return "could not publish the activity again after connecting";
    }
    return std::nullopt;
  }

  void complete(const std::string& nonce, const nlohmann::json& message) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = pending.find(nonce);
    if (it == pending.end() || it->second.done) return;
    Answer& answer = it->second;
    auto evt = message.find("evt");
    if (evt == message.end() || evt->is_null()) {
      answer.result = {true, ""};
    } else if (evt->is_string() && *evt == "ERROR") {
      auto data = message.find("data");
      const std::string* text = nullptr;
      if (data != message.end() && data->is_object()) text = string_member(*data, "message");
      answer.refused = true;
      answer.result = {false, text != nullptr ? one_line(*text) : "Discord refused the activity"};
    } else {
      answer.result = {false, "unexpected answer from Discord"};
    }
    answer.done = true;
    changed.notify_all();
  }

  // Handles one received frame. Returns the reason to drop the connection, if any.
  std::optional<std::string> handle(LocalSocket& sock, const ipc::Frame& frame, bool& ready) {
    switch (frame.opcode) {
      case ipc::Opcode::kPing:
        if (write(sock, ipc::Opcode::kPong, frame.body, Clock::now() + options.request_timeout) !=
            Sent::kOk) {
          return "could not answer a ping";
        }
        return std::nullopt;
      case ipc::Opcode::kPong:
        return std::nullopt;
      case ipc::Opcode::kClose: {
        auto body = ipc::parse_body(frame.body);
        return std::string(ready ? "Discord closed the connection" : "Discord refused the connection") +
               describe_error(body ? &*body : nullptr);
      }
      case ipc::Opcode::kHandshake:
        return "unexpected handshake frame from Discord";
      case ipc::Opcode::kFrame:
        break;
    }
    auto message = ipc::parse_body(frame.body);
    if (!message) return "malformed message from Discord";
    const std::string* evt = string_member(*message, "evt");
    if (!ready) {
      if (evt != nullptr && *evt == "READY") {
        ready = true;
        return on_ready(sock);
      }
      if (evt != nullptr && *evt == "ERROR") {
        auto data = message->find("data");
        return "Discord refused the connection" + describe_error(data != message->end() ? &*data : nullptr);
      }
      return std::nullopt;  // nothing else matters before READY
    }
    if (const auto* nonce = string_member(*message, "nonce")) complete(*nonce, *message);
    return std::nullopt;
  }

  struct SessionEnd {
    bool reached_ready = false;
    std::string reason;
  };

  // Reads and handles frames on a fresh connection until it must be dropped.
  SessionEnd converse(LocalSocket& sock) {
    auto handshake_deadline = Clock::now() + options.handshake_timeout;
    nlohmann::json handshake = {{"v", 1}, {"client_id", options.application_id}};
    if (write(sock, ipc::Opcode::kHandshake, dump(handshake), handshake_deadline) != Sent::kOk) {
      return {false, "could not send the handshake"};
    }
    ipc::FrameDecoder decoder;
    bool ready = false;
    // For the rest of a frame that has begun; max() while none has. (Not an optional: GCC 12 at -O3 reports
    // it as maybe uninitialized.)
    constexpr Clock::time_point kNoFrame = Clock::time_point::max();
    Clock::time_point frame_deadline = kNoFrame;
    std::array<char, 4096> buffer;
    for (;;) {
      if (is_stopping()) return {ready, "client stopped"};
      auto now = Clock::now();
      auto limit = now + kPollSlice;
      if (!ready) {
        if (now >= handshake_deadline) return {false, "Discord did not answer the handshake"};
        limit = std::min(limit, handshake_deadline);
      }
      if (frame_deadline != kNoFrame) {
        if (now >= frame_deadline) return {ready, "a frame from Discord was cut short"};
        limit = std::min(limit, frame_deadline);
      }
      auto got = sock.read(buffer, until(limit));
      if (got.status == IoStatus::kTimeout) continue;
      if (got.status == IoStatus::kClosed) return {ready, "Discord closed the connection"};
      if (got.status != IoStatus::kOk) return {ready, "reading from Discord failed"};
      decoder.feed(std::string_view(buffer.data(), got.size));
      bool completed = false;
      while (auto frame = decoder.next()) {
        completed = true;
        if (auto reason = handle(sock, *frame, ready)) return {ready, *reason};
      }
      if (decoder.failed()) return {ready, "malformed data from Discord (" + decoder.error() + ")"};
      if (!decoder.partial() || completed) frame_deadline = kNoFrame;
      if (decoder.partial() && frame_deadline == kNoFrame)
        frame_deadline = Clock::now() + options.request_timeout;
    }
  }

  // One connection attempt and, when it connects, its whole life. True when it reached READY.
  bool session() {
    auto connection = ipc::connect_first(options.endpoints(), options.connect);
    if (!connection) {
      std::lock_guard<std::mutex> lock(mutex);
      problem = "no Discord client found";
      return false;
    }
    std::shared_ptr<LocalSocket> sock(std::move(connection->socket));
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return false;
      socket = sock;
    }
    SessionEnd end;
    try {
      end = converse(*sock);
    } catch (const std::exception& e) {
      end.reason = std::string("presence client failure: ") + e.what();
    }
    drop(sock, end.reason);
    return end.reached_ready;
  }

  void run() {
    auto delay = options.retry_initial;
    while (!is_stopping()) {
      bool was_ready = false;
      try {
        was_ready = session();
      } catch (...) {
        // Out of memory or a failing system call while connecting: try again later.
      }
      if (was_ready) delay = options.retry_initial;
      if (!pause(delay)) break;
      delay = std::min(delay * 2, options.retry_max);
    }
  }
};

IpcClientOptions default_ipc_options(std::string application_id) {
  IpcClientOptions options;
  options.application_id = std::move(application_id);
  options.process_id = platform::current_process_id();
  options.endpoints = [] { return ipc::discord_ipc_endpoints(); };
  options.connect = [](const std::string& endpoint) { return platform::connect_local_socket(endpoint); };
  return options;
}

DiscordIpcClient::DiscordIpcClient(IpcClientOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {}

DiscordIpcClient::~DiscordIpcClient() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    if (shared_->socket) shared_->socket->shutdown();
    shared_->changed.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void DiscordIpcClient::start() {
  // The thread shares ownership of the state, so it never touches freed memory even if this object
  // is never destroyed before the process ends.
  std::call_once(started_, [this] { thread_ = std::thread([shared = shared_] { shared->run(); }); });
}

bool DiscordIpcClient::connected() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->connected;
}

SetActivityResult DiscordIpcClient::set_activity(const Activity& activity,
                                                 std::optional<milliseconds> limit) {
  Shared& s = *shared_;
  const auto deadline =
      Clock::now() +
      std::max(milliseconds(0), std::min(s.options.request_timeout, limit.value_or(milliseconds::max())));
  std::unique_lock<std::mutex> lock(s.mutex);
  const std::string nonce = s.new_nonce();
  const std::string body = s.set_activity_body(activity, nonce);
  if (ipc::kHeaderSize + body.size() > ipc::kMaxFrameSize) {
    return {false, "activity too large for Discord (" + std::to_string(body.size()) + " bytes)"};
  }
  const std::optional<Activity> before = s.remembered;
  s.remembered = activity;
  if (!s.connected) return {false, not_connected_text(s.problem)};
  std::shared_ptr<LocalSocket> sock = s.socket;
  s.pending.emplace(nonce, Shared::Answer{});
  lock.unlock();

  Sent sent = s.write(*sock, ipc::Opcode::kFrame, body, deadline);

  lock.lock();
  if (sent == Sent::kOk) {
    s.changed.wait_until(lock, deadline, [&] { return s.pending[nonce].done || s.stopping; });
  }
  Shared::Answer answer = std::move(s.pending[nonce]);
  s.pending.erase(nonce);
  if (sent == Sent::kBusy) return {false, "timed out sending to Discord"};
  if (sent == Sent::kFailed) return {false, "connection to Discord lost (sending failed)"};
  if (!answer.done) return {false, s.stopping ? "presence client stopped" : "Discord did not answer in time"};
  // Discord refused it: what it still shows (and should show again after a reconnect) is the earlier one.
  if (answer.refused && s.remembered == activity) s.remembered = before;
  return answer.result;
}

}  // namespace morvane::presence
