/*
 * Wraps sd-bus for calls that are built, filled and sent without waiting. A call starts without
 * arguments, the append functions add them, and sending moves its handler to the heap, where it
 * lives as long as the call's slot. Failures come back as an empty message, a negative number or
 * false, so that a caller can stop at the first one.
 */
#include "tooling/desktop/bus_calls.hpp"

#include "tooling/desktop/bus_text.hpp"

namespace quorbel::desktop {

namespace {

int on_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  (*static_cast<ReplyHandler*>(userdata))(reply);
  return 0;
}

void let_go_of_handler(void* userdata) {
  delete static_cast<ReplyHandler*>(userdata);
}

}  // namespace

Message::~Message() {
  if (message_ != nullptr) sd().sd_bus_message_unref(message_);
}

Message method_call(sd_bus* bus, const char* destination, const char* path, const char* interface,
                    const char* member) {
  Message call;
  // When the flag cannot be set, `call` releases the message it already holds on the way out, and
  // the caller gets an empty one.
  if (sd().sd_bus_message_new_method_call(bus, call.out(), destination, path, interface, member) <
          0 ||
      sd().sd_bus_message_set_auto_start(call.get(), 0) < 0) {
    return Message();
  }
  return call;
}

bool send_call(sd_bus* bus, const Message& call, std::chrono::milliseconds limit,
               ReplyHandler handler) {
  if (call.get() == nullptr) return false;
  auto* held = new ReplyHandler(std::move(handler));
  sd_bus_slot* slot = nullptr;
  const auto usec =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
  if (sd().sd_bus_call_async(bus, &slot, call.get(), &on_reply, held, usec) < 0) {
    // No slot was made that could free the handler later, so it is freed here.
    delete held;
    return false;
  }
  // The slot belongs to the connection from now on, and lets go of the
  // handler when it goes: after the answer, or with the connection.
  sd().sd_bus_slot_set_destroy_callback(slot, &let_go_of_handler);
  // Floating comes before the unref: dropping the last reference to a slot that is not floating
  // would cancel the call.
  sd().sd_bus_slot_set_floating(slot, 1);
  sd().sd_bus_slot_unref(slot);
  return true;
}

const char* error_name(sd_bus_message* reply) {
  const sd_bus_error* error = sd().sd_bus_message_get_error(reply);
  return error != nullptr ? error->name : nullptr;
}

int append_text(sd_bus_message* message, const std::string& text) {
  const std::string fit = bus_text(text);
  return sd().sd_bus_message_append_basic(message, 's', fit.c_str());
}

int append_variant_string(sd_bus_message* message, const std::string& text) {
  int r = sd().sd_bus_message_open_container(message, 'v', "s");
  if (r >= 0) r = append_text(message, text);
  if (r >= 0) r = sd().sd_bus_message_close_container(message);
  return r;
}

int append_variant_bool(sd_bus_message* message, bool value) {
  // sd-bus reads a boolean through a pointer to int, so the address of the `bool` itself would not
  // do.
  const int flag = value ? 1 : 0;
  int r = sd().sd_bus_message_open_container(message, 'v', "b");
  if (r >= 0) r = sd().sd_bus_message_append_basic(message, 'b', &flag);
  if (r >= 0) r = sd().sd_bus_message_close_container(message);
  return r;
}

int append_variant_int(sd_bus_message* message, int value) {
  const int32_t number = value;
  int r = sd().sd_bus_message_open_container(message, 'v', "i");
  if (r >= 0) r = sd().sd_bus_message_append_basic(message, 'i', &number);
  if (r >= 0) r = sd().sd_bus_message_close_container(message);
  return r;
}

bool read_strings(sd_bus_message* message, std::vector<std::string>& into) {
  if (sd().sd_bus_message_enter_container(message, 'a', "s") <= 0) return false;
  for (;;) {
    const char* text = nullptr;
    const int r = sd().sd_bus_message_read_basic(message, 's', &text);
    if (r < 0) return false;
    if (r == 0) break;
    // Copied, since `text` points into the message. An empty array adds nothing and still gives
    // true; strings read before a failure stay in `into`.
    into.emplace_back(text);
  }
  return sd().sd_bus_message_exit_container(message) >= 0;
}

}  // namespace quorbel::desktop
