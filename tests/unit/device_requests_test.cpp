// The device endpoints tell the device watch that the page asked for a
// device once their adb commands have run (whether adb succeeded or not): the
// watch wakes, and a phone that needs the person is told of once the grace
// has passed. Their answers are adb's, as ever.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "files.hpp"
#include "ports.hpp"
#include "service/base/locations.hpp"
#include "tooling/endpoints/companion.hpp"
#include "tooling/endpoints/devices.hpp"
#include "tooling/watch/device_watch.hpp"
#include "usb_tree.hpp"

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DeviceRequests, EachDeviceEndpointTellsTheWatchAfterAdbRan) {
  const struct {
    const char* what;
    Reply (*endpoint)(const ToolPaths&, const std::string&);
    const char* rest;
  } endpoints[] = {
      {"/ucheck/", &ucheck, ""},
      {"/utest/", &utest, ""},
      {"/echeck/", &echeck, ""},
      {"/replstart/", &replstart, "emulator-5554"},
  };
  // A phone with USB debugging off is plugged in; no adb server runs.
  UsbTree tree;
  add_laptop(tree);
  tree.add(pixel_mtp("1-3", 8));
  std::uint16_t port = 0;
  close(listen_on_free_port(port));

  for (const int status : {0, 1}) {
    // adb lists an emulator; it records that it ran before it ends.
    const std::filesystem::path folder = tree.root() / ("tools-" + std::to_string(status));
    const ToolPaths tools = tool_paths(folder.string());
    write_program(tools.ADB,
                  "#!/bin/sh\necho ran >> '" + (folder / "adb-ran").string() +
                      "'\nprintf 'List of devices attached\\nemulator-5554\\tdevice\\n\\n'"
                      "\nexit " +
                      std::to_string(status) + "\n");
    for (const auto& endpoint : endpoints) {
      SCOPED_TRACE(std::string(endpoint.what) + ", adb ending with status " +
                   std::to_string(status));
      WatchConfig config;
      config.usb_devices_root = tree.devices().string();
      config.usb_nodes_root = tree.nodes().string();
      config.adb_port = port;
      config.adb_version = 41;
      config.account = getuid();
      DeviceWatch watch(config);
      ASSERT_EQ(watch.state().kind, DeskKind::ATTENTION);
      pollfd ready{watch.fd(), POLLIN, 0};
      ASSERT_EQ(poll(&ready, 1, 0), 0) << "nothing woke the watch yet";

      std::filesystem::remove(folder / "adb-ran");
      const Reply reply = endpoint.endpoint(tools, endpoint.rest);
      EXPECT_FALSE(read_file(folder / "adb-ran").empty()) << "adb ran";
      if (endpoint.endpoint == &echeck && status == 0) {
        EXPECT_NE(reply.body.find("\"device\": \"emulator-5554\""), std::string::npos)
            << "adb's answer, as ever: " << reply.body;
      }
      ASSERT_EQ(poll(&ready, 1, 5000), 1) << "the watch was woken";
      watch.process(Clock::now());
      EXPECT_TRUE(watch.take_notices().empty()) << "within the grace";
      // The phone has needed the person longer than the grace, and the page
      // asked: it is told of.
      watch.process(Clock::now() + 6s);
      const auto notices = watch.take_notices();
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].summary.find("USB debugging"), std::string::npos) << notices[0].summary;
    }
  }
}

}  // namespace
}  // namespace quorbel::testing
