#include "tooling/watch/desk_look.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "service/base/utf8.hpp"
#include "tooling/adb/device_records.hpp"
#include "tooling/status/device_advice.hpp"
#include "tooling/status/status_facts.hpp"
#include "tooling/status/usb_devices.hpp"
#include "tooling/status_page/status_html.hpp"
#include "tooling/status_page/usb_words.hpp"

namespace quorbel {

namespace {

// The adb server's needs are told apart from the devices' by this key.
constexpr std::string_view SERVER_KEY = "adb server";

DeskNeed need_of(std::string key, std::string name, std::string text) {
  DeskNeed need;
  need.key = std::move(key);
  need.name = std::move(name);
  need.text = std::move(text);
  return need;
}

DeskState state_of(DeskKind kind, std::string title, std::string text = {}) {
  DeskState state;
  state.kind = kind;
  state.title = std::move(title);
  state.text = std::move(text);
  return state;
}

// What a device calls itself, as the desktop shows it.
std::string device_name_of(std::string_view told) {
  return desk_words(told, false, DESK_NAME_AT_MOST);
}

// Whatever a device told that went into the words is made fit to show.
DeskState shown(DeskState state) {
  state.title = desk_words(state.title);
  state.text = desk_words(state.text, true);
  for (auto& need : state.needs) {
    need.title = desk_words(need.title);
    need.text = desk_words(need.text, true);
  }
  return state;
}

std::string or_else(const std::string& name, std::string_view otherwise) {
  return name.empty() ? std::string(otherwise) : name;
}

// adb's list as the plain `adb devices` prints it, from which the device
// checks take the device they report.
std::string plain_list(const std::vector<DeviceRecord>& records) {
  std::string list(DEVICE_LIST_HEADER);
  for (const auto& record : records) list += record.serial + "\t" + record.state + "\n";
  return list + "\n";
}

// A device of adb's list as the desktop names and keys it: its model, else
// what its USB device calls itself; its serial, which it keeps on another
// USB port.
struct Listed {
  const DeviceRecord& record;
  Advice advice;
  std::string name;
  std::string key;
};

std::vector<Listed> listed_devices(const std::vector<DeviceRecord>& records, const UsbFacts& usb) {
  const Reported reported = reported_devices(plain_list(records));
  std::vector<Listed> listed;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const DeviceRecord& record = records[i];
    const UsbDeviceFact* on_bus = usb_device_of(usb, i);
    std::string name = device_name_of(model_name(record));
    if (name.empty() && on_bus != nullptr) name = device_name_of(usb_device_name(on_bus->device));
    listed.push_back({record, advise(record, reported), std::move(name), record.serial});
  }
  return listed;
}

bool reported(const Listed& device) {
  return device.advice.verdict == Verdict::REPORTED_USB ||
         device.advice.verdict == Verdict::REPORTED_EMULATOR;
}

std::optional<DeskNeed> server_need(const DeskFacts& facts) {
  const ServerSeen& server = facts.server;
  DeskNeed need;
  need.key = std::string(SERVER_KEY);
  switch (server.finding) {
    case ServerFinding::OTHER_VERSION:
      need.problem = DeskProblem::ADB_SERVER_OTHER_VERSION;
      need.title = "An adb server of another version runs";
      need.text = two_adb_versions_words(server.fact, facts.tools_version.value_or(0));
      return need;
    case ServerFinding::OTHER_ACCOUNT:
      need.problem = DeskProblem::ADB_SERVER_OTHER_ACCOUNT;
      if (server.fact.uid) {
        need.title = "The adb server runs as another account";
        need.text = other_account_adb_words(server.fact, facts.agent_uid, facts.agent_login);
      } else {
        need.title = "The adb server may run as another account";
        need.text = unknown_account_adb_words(server.fact.port) +
                    ": the kernel named no account for its end of the agent's connection to it, "
                    "so the agent takes it for another account's and does not ask it for its "
                    "devices.";
      }
      return need;
    case ServerFinding::NOT_LOOKED:
    case ServerFinding::NONE:
    case ServerFinding::OURS:
      break;
  }
  return std::nullopt;
}

// What a device of adb's list waits for from the person, if anything.
std::optional<DeskNeed> listed_need(const Listed& device) {
  DeskNeed need = need_of(device.key, device.name, device.advice.text);
  switch (device.advice.verdict) {
    case Verdict::UNAUTHORIZED:
      need.problem = DeskProblem::UNAUTHORIZED;
      break;
    case Verdict::NO_PERMISSIONS:
      need.problem = DeskProblem::NO_PERMISSION;
      break;
    default:
      return std::nullopt;
  }
  need.title = or_else(device.name, "A phone") + " is " + state_words(device.record.state);
  return need;
}

// What a USB device that adb does not list waits for from the person, if
// anything.
std::optional<DeskNeed> bus_need(const UsbDeviceFact& fact) {
  const std::string name = device_name_of(usb_device_name(fact.device));
  // Its serial, which it keeps on another port; its path where it tells none.
  DeskNeed need = need_of(fact.device.serial.empty() ? fact.device.path : fact.device.serial, name,
                          usb_advice(fact));
  switch (fact.situation) {
    case UsbSituation::NO_PERMISSION:
      need.problem = DeskProblem::NO_PERMISSION;
      need.title = or_else(name, "A phone") + " is " + state_words("no permissions");
      return need;
    case UsbSituation::DEBUGGING_OFF:
      need.problem = DeskProblem::DEBUGGING_OFF;
      need.title = "USB debugging is off on " + or_else(name, "a phone");
      return need;
    default:
      return std::nullopt;
  }
}

// For a device that keeps none ready and asks nothing of the person: what
// the page says of it, named.
std::optional<std::string> bus_hint(const UsbDeviceFact& fact) {
  const std::string name = or_else(device_name_of(usb_device_name(fact.device)), "A USB device");
  switch (fact.situation) {
    case UsbSituation::FASTBOOT:
    case UsbSituation::NO_NODE:
    case UsbSituation::NOT_LISTED:
      return name + ": " + as_sentence(usb_advice(fact));
    case UsbSituation::LIST_UNANSWERED:
      // The page's words for it are of a list that did not answer; here no
      // list was asked for.
      return name +
             ": it offers adb, but adb has not looked at it yet. The agent starts no adb server by "
             "itself: the page's next device check runs adb, which looks at it.";
    default:
      return std::nullopt;
  }
}

DeskState ready_state(const Listed& device) {
  const bool emulator = device.advice.verdict == Verdict::REPORTED_EMULATOR;
  return state_of(DeskKind::READY,
                  or_else(device.name, emulator ? "The emulator" : "A device") + " is " +
                      state_words(device.record.state),
                  as_sentence(device.advice.text));
}

DeskState attention_state(std::vector<DeskNeed> needs) {
  DeskState state = state_of(DeskKind::ATTENTION, needs.front().title);
  if (needs.size() == 1) {
    state.text = as_sentence(needs.front().text);
  } else {
    state.title += " (and " + std::to_string(needs.size() - 1) + " more)";
    for (const auto& need : needs) {
      state.text += (state.text.empty() ? "" : "\n") + need.title + ": " + as_sentence(need.text);
    }
  }
  state.needs = std::move(needs);
  return state;
}

DeskState no_device_state(const std::vector<Listed>& listed, const UsbFacts& usb) {
  std::vector<std::string> hints;
  for (const auto& device : listed) {
    hints.push_back(or_else(device.name, "A device") + ": " + as_sentence(device.advice.text));
  }
  for (const auto& fact : usb.devices) {
    if (auto hint = bus_hint(fact)) hints.push_back(std::move(*hint));
  }
  if (auto bus = usb_bus_text(usb)) hints.push_back(std::move(*bus));
  DeskState state = state_of(DeskKind::NO_DEVICE, "No device is ready");
  for (const auto& hint : hints) state.text += (state.text.empty() ? "" : "\n") + hint;
  if (state.text.empty()) state.text = "No phone or emulator is ready.";
  return state;
}

}  // namespace

std::string desk_words(std::string_view text, bool lines, std::size_t most) {
  std::string words;
  std::size_t characters = 0;
  while (!text.empty()) {
    const Utf8Piece piece = utf8_piece(text);
    std::string_view character = text.substr(0, piece.size);
    text.remove_prefix(piece.size);
    if (++characters > most) {
      words += "\xE2\x80\xA6";  // U+2026, the ellipsis
      break;
    }
    const auto byte = static_cast<unsigned char>(character[0]);
    const bool control =
        byte < 0x20 || byte == 0x7f ||
        (character.size() == 2 && byte == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0);
    // U+202A to U+202E and U+2066 to U+2069: text that reads the other way.
    const auto last = character.size() == 3 ? static_cast<unsigned char>(character[2]) : 0;
    const bool bidi = (character.starts_with("\xe2\x80") && last >= 0xaa && last <= 0xae) ||
                      (character.starts_with("\xe2\x81") && last >= 0xa6 && last <= 0xa9);
    if (!piece.well_formed) {
      words += REPLACEMENT_CHARACTER;
    } else if (character == "\n" && lines) {
      words += '\n';
    } else if (control || bidi) {
      words += ' ';
    } else {
      words += character;
    }
  }
  return words;
}

std::string as_sentence(std::string_view words) {
  std::string text(words);
  if (text.empty()) return text;
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (text.back() != '.' && text.back() != '?' && text.back() != '!') text += '.';
  return text;
}

DeskLook desk_look(const DeskFacts& facts) {
  const std::vector<DeviceRecord> records =
      facts.adb_list ? parse_device_records(*facts.adb_list) : std::vector<DeviceRecord>{};
  const UsbFacts usb = usb_facts(facts.bus, records, facts.adb_list.has_value());
  const std::vector<Listed> listed = listed_devices(records, usb);

  DeskLook look;
  look.phone_plugged =
      std::any_of(usb.devices.begin(), usb.devices.end(), &looks_like_a_phone) ||
      std::any_of(records.begin(), records.end(), [](const auto& r) { return !r.usb.empty(); });

  // The first device that the page's checks report, USB device or emulator,
  // in adb's order.
  const auto ready = std::find_if(listed.begin(), listed.end(), &reported);
  if (ready != listed.end()) {
    look.state = shown(ready_state(*ready));
    return look;
  }

  std::vector<DeskNeed> needs;
  if (auto need = server_need(facts)) needs.push_back(std::move(*need));
  for (const auto& device : listed) {
    if (auto need = listed_need(device)) needs.push_back(std::move(*need));
  }
  for (const auto& fact : usb.devices) {
    if (auto need = bus_need(fact)) needs.push_back(std::move(*need));
  }
  if (!needs.empty()) {
    look.state = shown(attention_state(std::move(needs)));
    return look;
  }
  look.state = shown(no_device_state(listed, usb));
  return look;
}

}  // namespace quorbel
