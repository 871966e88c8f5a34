// The status page as HTML: readable as it is, without its style sheet or
// script; the script (status.js) then refreshes it with this same
// rendering, asked for again, changing the page's main element in place.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "tooling/status/status_facts.hpp"

namespace quorbel {

// Whether a text may hold line breaks (shown in a <pre> block) or is one line.
enum class TextLines { ONE, MANY };

// Text made safe for HTML element content and quoted attribute values:
// & < > " ' become character references, a broken UTF-8 character U+FFFD,
// and each byte of a control character (C0 but the tab, and the line breaks
// of a text of MANY lines; DEL; both bytes of a C1 control) is shown as the
// console shows it, \xHH, never raw: a browser would drop or hide it.
std::string html_escape(std::string_view text, TextLines lines = TextLines::ONE);

// A paragraph that says what went wrong, in words as well as in its colour:
// "Problem:" and the text. `id`, when given, lets the page's script find it.
std::string problem_paragraph(std::string_view text, std::string_view id = {});

// What the page says of a device's companion app, and of its transport.
std::string companion_text(const CompanionFact& companion);
std::string transport_text(const DeviceRecord& record);

// How the page names a device when it tells what changed: its model, with
// blanks for adb's underscores ("Pixel 7"), else its serial.
std::string device_name(const DeviceRecord& record);
// The model so written; "" when adb names none.
std::string model_name(const DeviceRecord& record);
// adb's state of a device as words that follow "is": "ready" for "device".
std::string state_words(std::string_view state);
// The word that the page writes beside the colour of what it makes of a
// device: "Reported" (green) or "Not reported"; none when it could not tell
// (the advice then says "unknown").
std::string verdict_mark(const DeviceFact& fact);

// The header cells of a table's columns, each with its scope.
std::string column_headers(std::initializer_list<std::string> names);

// A table under its caption, in a box that scrolls sideways on a narrow
// window and can take the keyboard's focus for it; the caption names both.
// `id` names the box; `head` is column_headers(), `rows` the body's rows.
std::string table(std::string_view id, std::string_view caption, std::string_view head,
                  std::string_view rows);

std::string status_html(const StatusFacts& facts);

}  // namespace quorbel
