// Reading adb's device list: a header line, then one line per device with its
// serial, white space and its state. A ready device has the state "device".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorbel {

// A line the search reached is not valid UTF-8.
struct DeviceListDecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The line of adb's output that starts at `pos`, without its ending, and
// moves `pos` to the start of the next one. A line ends at "\n", "\r\n" or a
// lone "\r"; an ending at the very end starts no further line.
std::string_view next_line(std::string_view text, std::size_t& pos);

// The serial on the first line that names a ready emulator (`emulator` true)
// or a ready USB device (`emulator` false; emulator lines are passed over),
// or none. The header line is dropped unread; the lines are decoded as strict
// UTF-8 one by one as the search reaches them, and a line that does not decode
// throws DeviceListDecodeError.
std::optional<std::string> find_ready_device(std::string_view output, bool emulator);

// The same match on one device line, without its ending: the serial when the
// line names a ready emulator (`emulator` true) or a ready USB device
// (`emulator` false; an emulator's line names none), or none. A line that is
// not valid UTF-8 throws DeviceListDecodeError.
std::optional<std::string> ready_device_on_line(std::string_view line, bool emulator);

}  // namespace quorbel
