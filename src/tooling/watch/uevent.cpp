/*
 * Turns one raw netlink message into a Uevent and tells whether it concerns a whole USB device.
 * parse_uevent() splits the header first, then walks the fields, and gives nothing as soon as one
 * part does not fit.
 */
#include "tooling/watch/uevent.hpp"

namespace quorbel {

std::optional<Uevent> parse_uevent(std::string_view message) {
  if (message.starts_with("libudev")) return std::nullopt;
  // Every part, the header among them, ends with a NUL: a message whose last
  // byte is none was cut short.
  if (message.empty() || message.back() != '\0') return std::nullopt;
  std::size_t end = message.find('\0');
  const std::string_view header = message.substr(0, end);
  const std::size_t at = header.find('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  Uevent event;
  event.action = std::string(header.substr(0, at));
  event.devpath = std::string(header.substr(at + 1));
  if (!event.devpath.starts_with('/')) return std::nullopt;

  std::size_t fields = 0;
  // The final NUL, checked above, makes find() succeed in each turn. For "add@/x", NUL, "A=b",
  // NUL, pos is 7, then 11, the message's size, which ends the loop.
  for (std::size_t pos = end + 1; pos < message.size(); pos = end + 1) {
    end = message.find('\0', pos);
    const std::string_view field = message.substr(pos, end - pos);
    if (++fields > UEVENT_FIELDS_AT_MOST) return std::nullopt;
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    // A message without this field passes; the header alone then names the action.
    if (key == "ACTION" && value != event.action) return std::nullopt;
    if (key == "DEVPATH" && value != event.devpath) return std::nullopt;
    if (key == "SUBSYSTEM") event.subsystem = std::string(value);
    if (key == "DEVTYPE") event.devtype = std::string(value);
  }
  return event;
}

bool usb_device_event(const Uevent& event) {
  return event.subsystem == "usb" && event.devtype == "usb_device";
}

}  // namespace quorbel
