#include "tooling/status_page/status_html.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>

#include "service/base/accounts.hpp"
#include "service/base/console.hpp"
#include "service/base/utf8.hpp"
#include "tooling/status_page/status_usb_html.hpp"

namespace quorbel {

namespace {

std::string element(std::string_view tag, std::string_view text) {
  std::string html;
  html.append("<").append(tag).append(">");
  html.append(html_escape(text));
  html.append("</").append(tag).append(">");
  return html;
}

std::string yes_no(bool flag) {
  return flag ? "yes" : "no";
}

// Each row is keyed by the device's serial (a serial listed again gets its
// place in the list beside it), so that the page's script changes a row's
// text in place and tells what changed, by the name and state words that the
// row carries.
std::string device_rows(const StatusFacts& facts) {
  std::string rows;
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < facts.devices.size(); ++i) {
    const DeviceFact& fact = facts.devices[i];
    const DeviceRecord& record = fact.record;
    const int times = ++seen[record.serial];
    const std::string key =
        times == 1 ? record.serial : record.serial + " (" + std::to_string(times) + ")";
    const std::string mark = verdict_mark(fact);
    rows += "<tr data-key=\"" + html_escape(key) + "\" data-name=\"" +
            html_escape(device_name(record)) + "\" data-state=\"" +
            html_escape(state_words(record.state)) + "\">" + element("td", record.serial) +
            element("td", record.state) + element("td", record.model.empty() ? "-" : record.model) +
            element("td", transport_text(record)) + element("td", usb_cell_text(facts, i)) +
            "<td class=\"verdict-" + html_escape(verdict_of(fact)) + "\">" +
            (mark.empty() ? "" : "<strong>" + mark + ":</strong> ") + html_escape(advice_of(fact)) +
            "</td>" + element("td", companion_text(fact.companion)) + "</tr>\n";
  }
  return rows;
}

std::string devices_section(const StatusFacts& facts) {
  std::string html = "<section id=\"devices\">\n<h2>Devices</h2>\n";
  if (!facts.devices_look_up.ok) {
    // The page's script tells from it that the list was not read, rather
    // than that every device went away.
    html += problem_paragraph("adb devices: " + facts.devices_look_up.note, "devices-unread");
  }
  html +=
      "<p>/ucheck/ and /utest/ report: " + html_escape(facts.reported.usb.value_or("no device")) +
      "<br>\n/echeck/ reports: " + html_escape(facts.reported.emulator.value_or("no emulator")) +
      "</p>\n";
  if (facts.devices.empty()) {
    html += facts.devices_look_up.ok ? "<p>adb lists no device.</p>\n" : "";
  } else {
    html += table("devices-table", "Devices that adb lists",
                  column_headers({"Serial", "State", "Model", "Transport", "USB device",
                                  "What the agent makes of it",
                                  "Companion app (" + facts.companion_package + ")"}),
                  device_rows(facts));
  }
  return html + "</section>\n";
}

std::string emulator_section(const StatusFacts& facts) {
  std::string html = "<section id=\"emulator\">\n<h2>Emulator</h2>\n";
  if (!facts.emulator_look_up.ok) {
    html += problem_paragraph("run-emulator --check: " + facts.emulator_look_up.note);
  } else {
    html += std::string("<p>") +
            (facts.emulator_would_start ? "What /start/ would do:" : "Why /start/ would fail:") +
            "</p>\n<pre>" + html_escape(facts.emulator_text, TextLines::MANY) + "</pre>\n";
  }
  return html + "</section>\n";
}

std::string adb_server_text(const AdbServerFact& server) {
  if (!server.running) return "none runs on port " + std::to_string(server.port);
  std::string text = "port " + std::to_string(server.port) + ", ";
  text += server.version ? "version " + std::to_string(*server.version) : server.problem;
  if (!server.holder.empty()) text += ", " + server.holder;
  if (server.uid) text += ", runs as " + account_text(*server.uid, server.login);
  return text;
}

std::string adb_section(const StatusFacts& facts) {
  std::string html = "<section id=\"adb\">\n<h2>adb</h2>\n";
  html += "<dl>\n<dt>Server</dt>" + element("dd", adb_server_text(facts.adb_server)) + "\n</dl>\n";
  if (!facts.adb_look_up.ok) {
    return html + problem_paragraph("adb version: " + facts.adb_look_up.note) + "</section>\n";
  }
  return html + "<dl>\n<dt>Runs</dt>" +
         element("dd",
                 facts.adb.source.empty() ? "an adb the agent does not know" : facts.adb.source) +
         "\n<dt>Version</dt>" + element("dd", facts.adb.version) + "\n<dt>Installed as</dt>" +
         element("dd",
                 facts.adb.installed_as.empty() ? "adb does not say" : facts.adb.installed_as) +
         "\n</dl>\n</section>\n";
}

// How many connections of other accounts the agent refused, and whose was
// the last.
std::string refused_text(const RefusedConnections& refused) {
  if (refused.count == 0) return "none: no program of another account has asked";
  std::string text = std::to_string(refused.count) + " of other accounts since the agent started";
  if (refused.last_uid) return text + "; the last of uid " + std::to_string(*refused.last_uid);
  return text + "; the last of an account that could not be told";
}

std::string agent_section(const StatusFacts& facts) {
  std::string html = "<section id=\"agent\">\n<h2>Agent</h2>\n<dl>\n<dt>Version</dt>" +
                     element("dd", facts.version) + "\n<dt>Architecture</dt>" +
                     element("dd", facts.architecture) + "\n<dt>Tools folder</dt>" +
                     element("dd", facts.tools_folder) + "\n<dt>Refused connections</dt>" +
                     element("dd", refused_text(facts.refused)) + "\n</dl>\n";
  std::string rows;
  for (const auto& tool : facts.tools) {
    rows += "<tr data-key=\"" + html_escape(tool.name) + "\">" + element("td", tool.name) +
            element("td", tool.path) + element("td", yes_no(tool.exists)) +
            element("td", yes_no(tool.executable)) + "</tr>\n";
  }
  return html +
         table("tools-table", "The tools folder's tools",
               column_headers({"Tool", "Path", "Exists", "Executable"}), rows) +
         "</section>\n";
}

}  // namespace

std::string column_headers(std::initializer_list<std::string> names) {
  std::string html = "<thead><tr>";
  for (const auto& name : names) html += "<th scope=\"col\">" + html_escape(name) + "</th>";
  return html + "</tr></thead>\n";
}

// A table under its caption, in a box that scrolls sideways on a narrow
// window and can take the keyboard's focus for it; the caption names both.
std::string table(std::string_view id, std::string_view caption, std::string_view head,
                  std::string_view rows) {
  const std::string caption_id = std::string(id) + "-caption";
  return "<div class=\"scroll\" id=\"" + std::string(id) +
         "\" role=\"region\" tabindex=\"0\" aria-labelledby=\"" + caption_id +
         "\">\n<table>\n<caption id=\"" + caption_id + "\">" + html_escape(caption) +
         "</caption>\n" + std::string(head) + "<tbody>\n" + std::string(rows) +
         "</tbody>\n</table>\n</div>\n";
}

std::string html_escape(std::string_view text, TextLines lines) {
  // Control characters as the console shows them; the text is repaired
  // first, so that nothing else is written as \xHH.
  std::string shown;
  const std::string repaired = utf8_repaired(text);
  if (lines == TextLines::ONE) {
    shown = console_safe(repaired);
  } else {
    std::string_view rest = repaired;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      shown += console_safe(line);
      if (end == std::string_view::npos) break;
      shown += '\n';
      rest.remove_prefix(end + 1);
    }
  }
  std::string out;
  out.reserve(shown.size());
  for (const char c : shown) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string problem_paragraph(std::string_view text, std::string_view id) {
  const std::string id_attribute = id.empty() ? "" : " id=\"" + html_escape(id) + "\"";
  return "<p class=\"problem\"" + id_attribute + "><strong>Problem:</strong> " + html_escape(text) +
         "</p>\n";
}

std::string companion_text(const CompanionFact& companion) {
  if (companion.too_many_ready) return passed_over_text();
  if (!companion.asked) return "not asked: the device is not ready";
  if (!companion.look_up.ok) return "no answer: " + companion.look_up.note;
  if (!companion.state.installed) return "not installed";
  if (companion.state.version.empty()) return "installed";
  return "installed, version " + companion.state.version;
}

std::string transport_text(const DeviceRecord& record) {
  std::string text = record.usb.empty() ? "" : "usb " + record.usb;
  if (!record.transport_id.empty()) {
    text += (text.empty() ? "" : ", ") + std::string("transport ") + record.transport_id;
  }
  return text.empty() ? "-" : text;
}

std::string model_name(const DeviceRecord& record) {
  std::string name = record.model;
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

std::string device_name(const DeviceRecord& record) {
  return record.model.empty() ? record.serial : model_name(record);
}

std::string state_words(std::string_view state) {
  // adb's states, as `adb devices` prints them.
  static constexpr std::pair<std::string_view, std::string_view> WORDS[] = {
      {"device", "ready"},
      {"unauthorized", "waiting for you to allow USB debugging"},
      {"authorizing", "being authorized"},
      {"connecting", "connecting"},
      {"offline", "offline"},
      {"bootloader", "in its bootloader"},
      {"recovery", "in recovery"},
      {"rescue", "in rescue mode"},
      {"sideload", "in sideload mode"},
  };
  for (const auto& [name, words] : WORDS) {
    if (state == name) return std::string(words);
  }
  if (state.starts_with("no permissions")) return "blocked: no permission to open its USB device";
  return "in the state \"" + std::string(state) + "\"";
}

std::string verdict_mark(const DeviceFact& fact) {
  if (!fact.advised) return "";
  const Verdict verdict = fact.advice.verdict;
  return verdict == Verdict::REPORTED_USB || verdict == Verdict::REPORTED_EMULATOR ? "Reported"
                                                                                   : "Not reported";
}

std::string status_html(const StatusFacts& facts) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>Quorbel agent status</title>\n"
         "<link rel=\"stylesheet\" href=\"/status.css\">\n"
         "<script src=\"/status.js\" defer></script>\n</head>\n<body>\n"
         "<header>\n<h1>Quorbel agent status</h1>\n"
         "<p id=\"updated\">What the agent sees now. Reload the page to look again.</p>\n"
         // The script names the button and shows it; it says in #changes
         // what changed between two looks.
         "<p><button type=\"button\" id=\"pause\" hidden></button></p>\n"
         "<p id=\"changes\" role=\"status\" aria-live=\"polite\"></p>\n"
         "</header>\n<main id=\"status\">\n" +
         (facts.other_account_adb ? problem_paragraph(other_account_adb_text(facts))
                                  : std::string()) +
         (facts.unknown_account_adb ? problem_paragraph(unknown_account_adb_text(facts))
                                    : std::string()) +
         (facts.two_adb_versions ? problem_paragraph(two_adb_versions_text(facts))
                                 : std::string()) +
         devices_section(facts) + usb_section(facts) + emulator_section(facts) +
         adb_section(facts) + agent_section(facts) + "</main>\n</body>\n</html>\n";
}

}  // namespace quorbel
