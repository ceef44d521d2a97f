/*
 * Turns one message posted by a page into one handler call or one refusal. The receive step reads
 * the text, opens the answer channel, then checks origin and token in that order, and each failed
 * check ends in a logged refusal. A call that passes hands its channel to a shared PendingReply,
 * whose reply function the handler may keep and call later from another thread. Answers are
 * carried to the main thread, where the first one wins, and the channel is released when the last
 * holder lets go.
 */
#include "shell/page_call.h"

#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "bridge/page_message.h"

namespace morvane::shell {
namespace {

// The one command the exit token admits.
constexpr std::string_view kExitCommand = "exit_app";

}  // namespace

PendingReply::PendingReply(MainThreadQueue& main, std::string command, ReplyChannel channel)
    : main_(main), command_(std::move(command)), channel_(std::move(channel)) {}

PendingReply::~PendingReply() {
  // The closure takes over the channel and the name, because a posted job runs after this object
  // is gone.
  auto finish = [channel = std::move(channel_), answered = answered_, command = std::move(command_)] {
    if (!answered && channel.send)
      channel.send(bridge::Reply{false, nullptr, "Command " + command + " was not answered"});
    if (channel.release) channel.release();
  };
  if (main_.is_current()) {
    finish();
  } else {
    main_.post(std::move(finish));
  }
}

void PendingReply::send(const bridge::Reply& answer) {
  if (answered_) return;
  // Set before sending, so an answer that arrives from within the channel's send is already
  // ignored.
  answered_ = true;
  if (channel_.send) channel_.send(answer);
}

bridge::ReplyFn PendingReply::reply_fn(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](bridge::Reply result) {
    MainThreadQueue& main = pending->main_;
    if (main.is_current()) {
      pending->send(result);
    } else {
      main.post([pending, result = std::move(result)] { pending->send(result); });
    }
  };
}

PageCallPipeline::PageCallPipeline(MainThreadQueue& main, CallOrigins origins, std::string token,
                                   std::string exit_token, LogFn log)
    : main_(main),
      origins_(std::move(origins)),
      token_(std::move(token)),
      exit_token_(std::move(exit_token)),
      refusals_(std::move(log)) {}

void PageCallPipeline::receive(const Message& message, Window& window, const OpenChannel& open) {
  auto read = bridge::read_page_message(message.text);
  std::optional<double> id;
  if (auto* error = std::get_if<bridge::MessageError>(&read)) {
    id = error->id;
  } else {
    id = std::get<bridge::PageMessage>(read).id;
  }
  // Opened before the checks, so that even an unreadable message can be answered when its id was
  // found.
  std::optional<ReplyChannel> channel = open(id);
  auto refuse = [&](const std::string& error) {
    refusals_.add(error);
    if (!channel) return;
    // A refusal is answered as a call is: once, then the channel is released.
    if (channel->refuse) {
      channel->refuse(error);
    } else if (channel->send) {
      channel->send(bridge::Reply{false, nullptr, error});
    }
    if (channel->release) channel->release();
  };
  if (auto* error = std::get_if<bridge::MessageError>(&read)) {
    refuse(error->text);
    return;
  }
  bridge::PageMessage& call = std::get<bridge::PageMessage>(read);
  if (!channel) {
    refuse(bridge::unanswerable_refusal(call.command));
    return;
  }
  const std::string origin = uri_origin(message.source);
  if (!origin_allowed(origin, window.label(), origins_)) {
    refuse(bridge::origin_refusal(call.command, origin));
    return;
  }
  // For example, the exit token with any command but exit_app fails both tests and gets the token
  // refusal.
  const bool exit_only = !exit_token_.empty() && call.token == exit_token_ && call.command == kExitCommand;
  if (call.token != token_ && !exit_only) {
    refuse(bridge::token_refusal(call.command));
    return;
  }
  // Moved, never copied: a copy recurses once per level of whatever the page nested.
  nlohmann::json args = message.args_unreadable ? nlohmann::json::binary({}) : std::move(call.args);
  // The channel has moved, so refuse must not be used from here on. This local reference outlives
  // the batch below: held jobs run before it is dropped.
  auto pending = std::make_shared<PendingReply>(main_, call.command, std::move(*channel));
  if (!handler_) {
    pending->send(bridge::Reply{false, nullptr, "Command " + call.command + " not found"});
    return;
  }
  // What the call hands to the main thread (the script an audio command relays) goes out right after
  // the answer, in the same turn of the loop.
  MainThreadQueue::Batch batch(main_);
  try {
    handler_(call.command, args, window, PendingReply::reply_fn(pending));
  } catch (...) {
    // Has no effect if the handler answered before it threw.
    pending->send(bridge::Reply{false, nullptr, "Command " + call.command + " failed"});
  }
}

}  // namespace morvane::shell
