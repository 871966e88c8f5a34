// The status page as HTML: readable as it is, without its style sheet or
// script; the script (status_assets) then refreshes it with this same
// rendering, asked for again, in place of the page's main element's content.
#pragma once

#include <string>
#include <string_view>

#include "tooling/status_facts.hpp"

namespace quorbel {

// Whether a text may hold line breaks (shown in a <pre> block) or is one line.
enum class TextLines { ONE, MANY };

// Text made safe for HTML element content and quoted attribute values:
// & < > " ' become character references, a broken UTF-8 character U+FFFD,
// and each byte of a control character (C0 but the tab, and the line breaks
// of a text of MANY lines; DEL; both bytes of a C1 control) is shown as the
// console shows it, \xHH, never raw: a browser would drop or hide it.
std::string html_escape(std::string_view text, TextLines lines = TextLines::ONE);

// What the page says of a device's companion app, and of its transport.
std::string companion_text(const CompanionFact& companion);
std::string transport_text(const DeviceRecord& record);

std::string status_html(const StatusFacts& facts);

}  // namespace quorbel
