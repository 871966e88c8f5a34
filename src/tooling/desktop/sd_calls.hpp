// The calls of libsystemd that the desktop's thread makes: sd-bus, sd-event
// and sd_uid_get_state, taken from libsystemd loaded at run time (see
// service/base/libsystemd.hpp), only once a session bus is found.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <systemd/sd-login.h>

#include <string>

// Each call the table holds, by its name in libsystemd.
#define QUORBEL_SD_CALLS(X)           \
  X(sd_bus_new)                       \
  X(sd_bus_set_address)               \
  X(sd_bus_set_bus_client)            \
  X(sd_bus_set_watch_bind)            \
  X(sd_bus_set_connected_signal)      \
  X(sd_bus_start)                     \
  X(sd_bus_attach_event)              \
  X(sd_bus_detach_event)              \
  X(sd_bus_close_unref)               \
  X(sd_bus_get_unique_name)           \
  X(sd_bus_add_filter)                \
  X(sd_bus_add_match_async)           \
  X(sd_bus_add_object_vtable)         \
  X(sd_bus_match_signal_async)        \
  X(sd_bus_request_name_async)        \
  X(sd_bus_call_async)                \
  X(sd_bus_send)                      \
  X(sd_bus_emit_signal)               \
  X(sd_bus_slot_set_floating)         \
  X(sd_bus_slot_set_destroy_callback) \
  X(sd_bus_slot_unref)                \
  X(sd_bus_message_new_method_call)   \
  X(sd_bus_message_new_signal)        \
  X(sd_bus_message_new_method_return) \
  X(sd_bus_message_unref)             \
  X(sd_bus_message_set_auto_start)    \
  X(sd_bus_message_append)            \
  X(sd_bus_message_append_basic)      \
  X(sd_bus_message_append_array)      \
  X(sd_bus_message_open_container)    \
  X(sd_bus_message_close_container)   \
  X(sd_bus_message_read)              \
  X(sd_bus_message_read_basic)        \
  X(sd_bus_message_enter_container)   \
  X(sd_bus_message_exit_container)    \
  X(sd_bus_message_peek_type)         \
  X(sd_bus_message_skip)              \
  X(sd_bus_message_get_sender)        \
  X(sd_bus_message_get_error)         \
  X(sd_bus_message_is_signal)         \
  X(sd_bus_reply_method_return)       \
  X(sd_bus_error_set)                 \
  X(sd_bus_path_encode)               \
  X(sd_event_new)                     \
  X(sd_event_unref)                   \
  X(sd_event_add_io)                  \
  X(sd_event_add_time)                \
  X(sd_event_add_defer)               \
  X(sd_event_source_set_time)         \
  X(sd_event_source_set_enabled)      \
  X(sd_event_source_unref)            \
  X(sd_event_loop)                    \
  X(sd_event_exit)                    \
  X(sd_uid_get_state)

namespace quorbel::desktop {

struct SdCalls {
#define QUORBEL_SD_FIELD(name) decltype(&::name) name = nullptr;
  QUORBEL_SD_CALLS(QUORBEL_SD_FIELD)
#undef QUORBEL_SD_FIELD
  // What the start of an object's table of members points to: the format
  // of sd-bus's tables, which the library checks.
  const unsigned* vtable_format = nullptr;
};

// Loads libsystemd (once) and takes the calls; null, with `error` saying
// why, when it cannot be loaded or lacks one of them. Safe from any thread.
const SdCalls* load_sd_calls(std::string& error);

// The table, once load_sd_calls has succeeded.
const SdCalls& sd();

}  // namespace quorbel::desktop
