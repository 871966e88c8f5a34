// One adb host connection to the device: the CNXN handshake, the streams the
// host opens (shell commands, tcp: relays) and their flow control, one WRTE
// in flight per stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "connection.hpp"
#include "message.hpp"
#include "net.hpp"
#include "options.hpp"
#include "responder.hpp"
#include "services.hpp"
#include "watch.hpp"

namespace quorbel::standin {

// What every host connection of the device shares.
class DeviceContext {
 public:
  DeviceContext(const Options& options, uint16_t echo_port);
  const std::string& banner() const { return banner_; }
  // It accepts no host's key (--unauthorized).
  bool unauthorized() const { return unauthorized_; }
  ShellAnswer answer(std::string_view command) const;
  void log_command(std::string_view command);
  // The local port a tcp: stream to the device port goes to.
  uint16_t local_port(uint16_t device_port) const;

 private:
  Responder responder_;
  std::chrono::steady_clock::time_point started_;
  std::ofstream log_;
  std::map<uint16_t, uint16_t> port_map_;
  std::string banner_;
  bool unauthorized_;
};

class Transport : public Connection {
 public:
  Transport(Fd socket, DeviceContext& device) : Connection(std::move(socket)), device_(device) {}
  // The host connection's, then the relays'.
  void watches(std::vector<Watch>& out) override;

 private:
  struct Stream {
    uint32_t remote = 0;
    bool shell = false;
    std::deque<std::string> pending;  // WRTE payloads still to send
    bool in_flight = false;           // a WRTE waits for the host's OKAY
    bool close_when_sent = false;
    ShellPacketReader shell_input;
    Fd relay;  // tcp: the local connection
    bool connecting = false;
    std::string to_relay;
    bool okay_owed = false;  // the host's last WRTE is acknowledged once written
  };

  void received(std::string_view bytes) override;
  void handle(const Message& message);
  void on_open(uint32_t remote, std::string_view data);
  void on_write(uint32_t local, std::string_view data);
  void on_relay(uint32_t local, short revents);
  void pump(uint32_t local);
  void write_relay(uint32_t local, Stream& stream);
  void send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string data = {});

  DeviceContext& device_;
  MessageReader reader_;
  bool connected_ = false;
  std::size_t max_send_ = MAX_PAYLOAD_BEFORE_CONNECT;
  uint32_t next_id_ = 1;
  std::map<uint32_t, Stream> streams_;
};

}  // namespace quorbel::standin
