#include "tooling/status_page/status_usb_html.hpp"

#include "tooling/status_page/status_html.hpp"
#include "tooling/status_page/usb_words.hpp"

namespace quorbel {

std::string usb_cell_text(const StatusFacts& facts, std::size_t record) {
  const UsbDeviceFact* device = usb_device_of(facts.usb, record);
  if (device == nullptr) return "-";
  return usb_device_text(device->device) + ", offers " + usb_offers_text(*device);
}

std::string usb_section(const StatusFacts& facts) {
  std::string html = "<section id=\"usb\">\n<h2>USB</h2>\n";
  if (const auto text = usb_bus_text(facts.usb)) {
    html += problem_paragraph(*text);
  }
  std::string rows;
  for (const auto& device : facts.usb.devices) {
    if (device.situation == UsbSituation::LISTED) continue;
    // Keyed by its USB path: the page's script changes the row in place.
    rows += "<tr data-key=\"usb:" + html_escape(device.device.path) + "\"><td>" +
            html_escape(usb_device_text(device.device)) + "</td><td>" +
            html_escape(usb_offers_text(device)) + "</td><td class=\"usb-" +
            usb_situation_name(device.situation) + "\">" + html_escape(usb_advice(device)) +
            "</td></tr>\n";
  }
  if (!rows.empty()) {
    html += table("usb-table", "USB devices that adb does not list",
                  column_headers({"USB device", "Offers", "What the agent makes of it"}), rows);
  } else if (facts.usb.bus.present && facts.usb.devices.empty()) {
    html += "<p>No USB device is plugged in, other than hubs.</p>\n";
  }
  return html + "</section>\n";
}

}  // namespace quorbel
