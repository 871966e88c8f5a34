// The status page as HTML: readable as it is, without its style sheet or
// script; the script (status_assets) then refreshes it with this same
// rendering, asked for again, changing the page's main element in place.
#pragma once

#include <string>
#include <string_view>

#include "tooling/status_facts.hpp"

namespace quorbel {

// Text made safe for HTML element content and quoted attribute values:
// & < > " ' become character references, and a broken UTF-8 character U+FFFD.
std::string html_escape(std::string_view text);

// What the page says of a device's companion app, and of its transport.
std::string companion_text(const CompanionFact& companion);
std::string transport_text(const DeviceRecord& record);

// How the page names a device when it tells what changed: its model, with
// blanks for adb's underscores ("Pixel 7"), else its serial.
std::string device_name(const DeviceRecord& record);
// adb's state of a device as words that follow "is": "ready" for "device".
std::string state_words(std::string_view state);
// The word that the page writes beside the colour of what it makes of a
// device: "Reported" (green) or "Not reported"; none when it could not tell
// (the advice then says "unknown").
std::string verdict_mark(const DeviceFact& fact);

std::string status_html(const StatusFacts& facts);

}  // namespace quorbel
