// The page-call pipeline every shell uses: one message a page posted to the bridge becomes one call of
// the shell's call handler, or a refusal, and every call is answered exactly once on the main thread.
// A shell adapts its transport only: the text of the message, the address of the document that sent it,
// and how an answer reaches that document.
//
//   text -> read (one JSON object naming a command) -> origin gate (packaged pages in every window, the
//   site in the game window) -> token (only the top frame of an allowed page has it) -> call handler
//
// The offline page has a token of its own, the exit token, which admits `exit_app` and nothing else: its
// Quit button can end the application, while the page stays unable to call anything else.
//
// A refusal is answered with its text and logged through one bound (RefusalLog), whoever sent it; a
// message that cannot be answered (no call id on a transport that numbers its calls) is logged through the
// same bound and dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/refusal_log.h"
#include "bridge/reply.h"
#include "shell/bridge_gate.h"
#include "shell/main_thread_queue.h"
#include "shell/shell.h"

namespace morvane::shell {

// How the answer to one message reaches the page; both called on the main thread only.
struct ReplyChannel {
  std::function<void(const bridge::Reply&)> send;  // sends one answer to the calling page
  std::function<void()> release;                   // after the answer (may be empty)
  // Sends a refusal, which a page without the bridge script may get too: empty when an error answer
  // through `send` is the same.
  std::function<void(const std::string& error)> refuse;
};

// An unanswered call. send() delivers the first answer on the main thread and ignores any later one;
// dropped unanswered (a body that lost its reply function), it answers "Command NAME was not answered".
// The channel is used and released on the main thread only; once the loop has ended, on no thread.
class PendingReply {
 public:
  PendingReply(MainThreadQueue& main, std::string command, ReplyChannel channel);
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();

  void send(const bridge::Reply& answer);  // main thread only

  // A reply function for the call handler: callable from any thread, carries the answer to the main
  // thread (at once when called there).
  static bridge::ReplyFn reply_fn(std::shared_ptr<PendingReply> pending);

 private:
  MainThreadQueue& main_;
  std::string command_;
  ReplyChannel channel_;
  bool answered_ = false;
};

class PageCallPipeline {
 public:
  // `token` is the bridge token of this run (only the bridge script has it); `exit_token` admits
  // `exit_app` only (the offline page's); `log` writes one line of the diagnostic log.
  PageCallPipeline(MainThreadQueue& main, CallOrigins origins, std::string token, std::string exit_token,
                   LogFn log);

  void set_handler(CallHandler handler) { handler_ = std::move(handler); }
  const std::string& token() const { return token_; }
  const std::string& exit_token() const { return exit_token_; }
  const CallOrigins& origins() const { return origins_; }

  // One message as the transport read it.
  struct Message {
    std::string_view text;         // the JSON text the page posted
    std::string_view source;       // the address of the document that sent it
    bool args_unreadable = false;  // the engine could not write the arguments as JSON text
  };

  // Opens the channel that answers the message with call id `id` (the message's "id" when it is a
  // number); nullopt when the transport cannot answer it.
  using OpenChannel = std::function<std::optional<ReplyChannel>(std::optional<double> id)>;

  // Main thread: handles one message from the page of `window`. Scripts the main thread posts while the
  // call handler runs go out right after an answer given at once, in the same turn of the loop.
  void receive(const Message& message, Window& window, const OpenChannel& open);

 private:
  MainThreadQueue& main_;
  CallOrigins origins_;
  std::string token_;
  std::string exit_token_;
  CallHandler handler_;
  bridge::RefusalLog refusals_;
};

}  // namespace morvane::shell
