// adb's device lists as `adb devices -l` prints them, for the tests that
// match them against a USB bus: nothing listed, a Pixel 7 on USB path 1-3
// ready, and the same phone waiting for "Allow USB debugging?".
#pragma once

#include <string>

namespace quorbel::testing {

inline const std::string NOTHING_LISTED = "List of devices attached\n\n";
inline const std::string PIXEL_READY =
    "List of devices attached\n"
    "0123456789ABCDEF       device usb:1-3 product:panther model:Pixel_7 device:panther "
    "transport_id:1\n\n";
inline const std::string PIXEL_UNAUTHORIZED =
    "List of devices attached\n"
    "0123456789ABCDEF       unauthorized usb:1-3 transport_id:2\n\n";

}  // namespace quorbel::testing
