#include "tooling/status_html.hpp"

#include "service/accounts.hpp"
#include "service/console.hpp"
#include "service/utf8.hpp"
#include "tooling/status_usb_html.hpp"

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

std::string device_rows(const StatusFacts& facts) {
  std::string rows;
  for (std::size_t i = 0; i < facts.devices.size(); ++i) {
    const DeviceFact& fact = facts.devices[i];
    const DeviceRecord& record = fact.record;
    rows += "<tr>" + element("td", record.serial) + element("td", record.state) +
            element("td", record.model.empty() ? "-" : record.model) +
            element("td", transport_text(record)) + element("td", usb_cell_text(facts, i)) +
            "<td class=\"verdict-" + html_escape(verdict_of(fact)) + "\">" +
            html_escape(advice_of(fact)) + "</td>" + element("td", companion_text(fact.companion)) +
            "</tr>\n";
  }
  return rows;
}

std::string devices_section(const StatusFacts& facts) {
  std::string html = "<section id=\"devices\">\n<h2>Devices</h2>\n";
  if (!facts.devices_look_up.ok) {
    html +=
        "<p class=\"problem\">adb devices: " + html_escape(facts.devices_look_up.note) + "</p>\n";
  }
  html +=
      "<p>/ucheck/ and /utest/ report: " + html_escape(facts.reported.usb.value_or("no device")) +
      "<br>\n/echeck/ reports: " + html_escape(facts.reported.emulator.value_or("no emulator")) +
      "</p>\n";
  if (facts.devices.empty()) {
    html += facts.devices_look_up.ok ? "<p>adb lists no device.</p>\n" : "";
  } else {
    html +=
        "<table>\n<thead><tr><th>Serial</th><th>State</th><th>Model</th><th>Transport</th>"
        "<th>USB device</th><th>What the agent makes of it</th><th>Companion app (" +
        html_escape(facts.companion_package) + ")</th></tr></thead>\n<tbody>\n" +
        device_rows(facts) + "</tbody>\n</table>\n";
  }
  return html + "</section>\n";
}

std::string emulator_section(const StatusFacts& facts) {
  std::string html = "<section id=\"emulator\">\n<h2>Emulator</h2>\n";
  if (!facts.emulator_look_up.ok) {
    html +=
        "<p class=\"problem\">run-emulator --check: " + html_escape(facts.emulator_look_up.note) +
        "</p>\n";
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
    return html + "<p class=\"problem\">adb version: " + html_escape(facts.adb_look_up.note) +
           "</p>\n</section>\n";
  }
  return html + "<dl>\n<dt>Runs</dt>" +
         element("dd",
                 facts.adb.source.empty() ? "an adb the agent does not know" : facts.adb.source) +
         "\n<dt>Version</dt>" + element("dd", facts.adb.version) + "\n<dt>Installed as</dt>" +
         element("dd",
                 facts.adb.installed_as.empty() ? "adb does not say" : facts.adb.installed_as) +
         "\n</dl>\n</section>\n";
}

std::string agent_section(const StatusFacts& facts) {
  std::string html = "<section id=\"agent\">\n<h2>Agent</h2>\n<dl>\n<dt>Version</dt>" +
                     element("dd", facts.version) + "\n<dt>Architecture</dt>" +
                     element("dd", facts.architecture) + "\n<dt>Tools folder</dt>" +
                     element("dd", facts.tools_folder) + "\n</dl>\n";
  html +=
      "<table>\n<thead><tr><th>Tool</th><th>Path</th><th>Exists</th><th>Executable</th></tr>"
      "</thead>\n<tbody>\n";
  for (const auto& tool : facts.tools) {
    html += "<tr>" + element("td", tool.name) + element("td", tool.path) +
            element("td", yes_no(tool.exists)) + element("td", yes_no(tool.executable)) + "</tr>\n";
  }
  return html + "</tbody>\n</table>\n</section>\n";
}

}  // namespace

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

std::string status_html(const StatusFacts& facts) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>Quorbel agent status</title>\n"
         "<link rel=\"stylesheet\" href=\"/status.css\">\n"
         "<script src=\"/status.js\" defer></script>\n</head>\n<body>\n"
         "<header>\n<h1>Quorbel agent status</h1>\n"
         "<p id=\"updated\">What the agent sees now. Reload the page to look again.</p>\n"
         "</header>\n<main id=\"status\">\n" +
         (facts.other_account_adb
              ? "<p class=\"problem\">" + html_escape(other_account_adb_text(facts)) + "</p>\n"
              : std::string()) +
         (facts.two_adb_versions
              ? "<p class=\"problem\">" + html_escape(two_adb_versions_text(facts)) + "</p>\n"
              : std::string()) +
         devices_section(facts) + usb_section(facts) + emulator_section(facts) +
         adb_section(facts) + agent_section(facts) + "</main>\n</body>\n</html>\n";
}

}  // namespace quorbel
