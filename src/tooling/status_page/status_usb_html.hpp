// The status page's USB parts as HTML: the USB device beside each device row
// of adb's, and a section on the bus with every USB device that adb does not
// list and what to do about it.
#pragma once

#include <cstddef>
#include <string>

#include "tooling/status/status_facts.hpp"

namespace quorbel {

// What the row of the device at `record` in adb's list says of its USB
// device: the device, or "-" when it is not on the bus.
std::string usb_cell_text(const StatusFacts& facts, std::size_t record);

// <section id="usb">: what the bus as a whole says, and a row for each USB
// device that adb does not list.
std::string usb_section(const StatusFacts& facts);

}  // namespace quorbel
