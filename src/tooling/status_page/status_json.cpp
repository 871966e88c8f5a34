#include "tooling/status_page/status_json.hpp"

#include <optional>

#include "service/base/json.hpp"
#include "tooling/status_page/usb_words.hpp"

namespace quorbel {

namespace {

// Members are written in order; the writer puts the commas.
class Writer {
 public:
  Writer& open(char bracket) {
    separate();
    text_ += bracket;
    first_ = true;
    return *this;
  }
  Writer& close(char bracket) {
    text_ += bracket;
    first_ = false;
    return *this;
  }
  Writer& key(std::string_view name) {
    separate();
    text_ += json_string(name) + ": ";
    first_ = true;  // the value follows without a comma
    return *this;
  }
  Writer& value(std::string_view text) { return raw(json_string(text)); }
  Writer& value(bool flag) { return raw(flag ? "true" : "false"); }
  Writer& value(const std::optional<std::string>& text) {
    return text ? value(std::string_view(*text)) : raw("null");
  }
  Writer& member(std::string_view name, std::string_view text) { return key(name).value(text); }
  Writer& member(std::string_view name, const char* text) {
    return key(name).value(std::string_view(text));
  }
  Writer& member(std::string_view name, bool flag) { return key(name).value(flag); }
  Writer& nullable(std::string_view name, const std::optional<std::string>& text) {
    return key(name).value(text);
  }
  Writer& look_up(const LookUp& look_up) {
    return member("answered", look_up.ok).member("note", look_up.note);
  }
  std::string take() { return std::move(text_); }

 private:
  Writer& raw(std::string_view text) {
    separate();
    text_ += text;
    return *this;
  }
  void separate() {
    if (!first_) text_ += ", ";
    first_ = false;
  }
  std::string text_;
  bool first_ = true;
};

void write_device(Writer& out, const DeviceFact& fact) {
  const DeviceRecord& record = fact.record;
  out.open('{')
      .member("serial", record.serial)
      .member("state", record.state)
      .member("model", record.model)
      .member("product", record.product)
      .member("device", record.device)
      .member("transport_id", record.transport_id)
      .member("usb", record.usb);
  out.member("verdict", verdict_of(fact)).member("advice", advice_of(fact));
  const CompanionFact& companion = fact.companion;
  out.key("companion").open('{').member("asked", companion.asked);
  if (companion.too_many_ready) out.member("note", passed_over_text());
  if (companion.asked) {
    out.look_up(companion.look_up)
        .member("installed", companion.state.installed)
        .member("version", companion.state.version);
  }
  out.close('}').close('}');
}

std::optional<std::string> hex_byte(const std::optional<int>& byte) {
  if (!byte) return std::nullopt;
  static constexpr char HEX[] = "0123456789abcdef";
  return std::string{HEX[(*byte >> 4) & 0xf], HEX[*byte & 0xf]};
}

std::optional<std::string> number(const std::optional<int>& value) {
  return value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt;
}

void write_usb_device(Writer& out, const UsbDeviceFact& fact) {
  const UsbDevice& device = fact.device;
  out.open('{')
      .member("path", device.path)
      .member("vendor_id", device.vendor_id)
      .member("product_id", device.product_id)
      .member("manufacturer", device.manufacturer)
      .member("product", device.product)
      .member("serial", device.serial)
      .nullable("busnum", number(device.busnum))
      .nullable("devnum", number(device.devnum))
      .nullable("device_class", hex_byte(device.device_class))
      .member("node", device.node)
      .member("node_access", node_access_name(device.node_access))
      .key("interfaces")
      .open('[');
  for (const auto& interface : device.interfaces) {
    out.open('{')
        .member("name", interface.name)
        .nullable("class", hex_byte(interface.interface_class))
        .nullable("subclass", hex_byte(interface.subclass))
        .nullable("protocol", hex_byte(interface.protocol))
        .member("label", interface.label)
        .close('}');
  }
  out.close(']')
      .member("adb", fact.adb)
      .member("fastboot", fact.fastboot)
      .member("mtp", fact.mtp)
      .nullable("phone_maker", fact.maker)
      .nullable("adb_serial", fact.adb_serial)
      .member("situation", usb_situation_name(fact.situation))
      .member("advice", usb_advice(fact))
      .close('}');
}

void write_usb(Writer& out, const UsbFacts& usb) {
  out.key("usb")
      .open('{')
      .member("bus", usb.bus.present)
      .member("problem", usb.bus.problem)
      .member("nothing_like_a_phone", usb.nothing_like_a_phone)
      .nullable("advice", usb_bus_text(usb))
      .key("devices")
      .open('[');
  for (const auto& device : usb.devices) write_usb_device(out, device);
  out.close(']').close('}');
}

// What the page advises about the adb server, if anything.
std::optional<std::string> adb_advice(const StatusFacts& facts) {
  if (facts.other_account_adb) return other_account_adb_text(facts);
  if (facts.unknown_account_adb) return unknown_account_adb_text(facts);
  if (facts.two_adb_versions) return two_adb_versions_text(facts);
  return std::nullopt;
}

}  // namespace

std::string status_json(const StatusFacts& facts) {
  Writer out;
  out.open('{')
      .key("agent")
      .open('{')
      .member("version", facts.version)
      .member("architecture", facts.architecture)
      .member("tools_folder", facts.tools_folder)
      .key("refused_connections")
      .open('{')
      .member("count", std::to_string(facts.refused.count))
      .nullable("last_uid", facts.refused.last_uid ? std::optional<std::string>(
                                                         std::to_string(*facts.refused.last_uid))
                                                   : std::nullopt)
      .close('}')
      .key("tools")
      .open('[');
  for (const auto& tool : facts.tools) {
    out.open('{')
        .member("name", tool.name)
        .member("path", tool.path)
        .member("exists", tool.exists)
        .member("executable", tool.executable)
        .close('}');
  }
  out.close(']').close('}');

  out.key("adb")
      .open('{')
      .look_up(facts.adb_look_up)
      .member("version", facts.adb.version)
      .member("installed_as", facts.adb.installed_as)
      .member("source", facts.adb.source)
      .key("server")
      .open('{')
      .member("port", std::to_string(facts.adb_server.port))
      .member("running", facts.adb_server.running)
      .nullable("version", facts.adb_server.version ? std::optional<std::string>(
                                                          std::to_string(*facts.adb_server.version))
                                                    : std::nullopt)
      .member("problem", facts.adb_server.problem)
      .member("holder", facts.adb_server.holder)
      .nullable("uid", facts.adb_server.uid
                           ? std::optional<std::string>(std::to_string(*facts.adb_server.uid))
                           : std::nullopt)
      .member("login", facts.adb_server.login)
      .close('}')
      .member("two_versions", facts.two_adb_versions)
      .member("other_account", facts.other_account_adb)
      .member("account_unknown", facts.unknown_account_adb)
      .nullable("advice", adb_advice(facts))
      .close('}');

  out.key("devices")
      .open('{')
      .look_up(facts.devices_look_up)
      .nullable("ucheck", facts.reported.usb)
      .nullable("echeck", facts.reported.emulator)
      .member("companion_package", facts.companion_package)
      .key("list")
      .open('[');
  for (const auto& device : facts.devices) write_device(out, device);
  out.close(']').close('}');
  write_usb(out, facts.usb);

  out.key("emulator")
      .open('{')
      .look_up(facts.emulator_look_up)
      .member("would_start", facts.emulator_would_start)
      .member("text", facts.emulator_text)
      .close('}');
  out.close('}');
  return out.take() + "\n";
}

}  // namespace quorbel
