// What every part of the desktop's bus does alike: a message that is let go
// when its owner goes, and a method call sent without waiting, whose answer
// comes to a handler within a time limit. Every call the agent makes sets
// NO_AUTO_START: it talks to what runs, and never has the bus start a
// service (one started without a display may hold the bus for 25 s).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tooling/desktop/sd_calls.hpp"

namespace quorbel::desktop {

class Message {
 public:
  Message() = default;
  explicit Message(sd_bus_message* message) : message_(message) {}
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  Message(Message&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
  sd_bus_message* get() const { return message_; }
  sd_bus_message** out() { return &message_; }

 private:
  sd_bus_message* message_ = nullptr;
};

// A method call to `destination`, with NO_AUTO_START; holds none when it
// could not be made.
Message method_call(sd_bus* bus, const char* destination, const char* path, const char* interface,
                    const char* member);

// The answer to a call: a method return, or an error (the callee's, or the
// bus's when the limit passed or the connection ended first).
using ReplyHandler = std::function<void(sd_bus_message* reply)>;

// Sends `call` (once it holds its arguments) and hands its answer to
// `handler`, at most once, on the bus's thread. When the connection goes
// before an answer, the handler is let go without being called. Returns
// false when the call could not be sent (then the handler is never called).
bool send_call(sd_bus* bus, const Message& call, std::chrono::milliseconds limit,
               ReplyHandler handler);

// The error name of an answer; null for a method return.
const char* error_name(sd_bus_message* reply);

// Appends `text` as a string, made fit for the bus (bus_text.hpp).
int append_text(sd_bus_message* message, const std::string& text);

// Appends a variant of one string, boolean or int32.
int append_variant_string(sd_bus_message* message, const std::string& text);
int append_variant_bool(sd_bus_message* message, bool value);
int append_variant_int(sd_bus_message* message, int value);

// Reads an array of strings ("as"); false when the message holds none there.
bool read_strings(sd_bus_message* message, std::vector<std::string>& into);

}  // namespace quorbel::desktop
