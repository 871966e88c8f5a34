/*
 * Answers one adb host over a connection and multiplexes the streams that the host opens. Bytes
 * arrive in received(), become messages, and handle() sends each to the code for its command.
 * Streams live in a map keyed by the local id given to the host, and shell output and relay data
 * both queue in a stream's pending list, from which pump() sends one WRTE per OKAY. Relay sockets
 * are driven by the event loop: watches() derives what to poll from the stream's state, and
 * on_relay() acts on the result. Several of these methods can erase the stream they work on, so a
 * Stream reference must not be used after calling them.
 */
#include "transport.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <variant>

namespace quorbel::standin {

namespace {

constexpr uint16_t COMPANION_PORT = 8001;

// AUTH's first argument: what its data is.
constexpr uint32_t AUTH_TOKEN = 1;
constexpr uint32_t AUTH_SIGNATURE = 2;
// The token a host signs: any 20 bytes.
constexpr std::string_view AUTH_TOKEN_BYTES = "quorbel-stand-in-tok";

}  // namespace

DeviceContext::DeviceContext(const Options& options, uint16_t echo_port)
    : responder_(options.exit_rules, options.boot_delay, options.packages),
      started_(std::chrono::steady_clock::now()),
      port_map_(options.port_map),
      banner_(connection_banner("sdk_gphone_x86_64", "Quorbel_stand_in", "generic_x86_64")),
      unauthorized_(options.unauthorized) {
  // try_emplace leaves an existing entry alone, so a mapping for this port in the options wins
  // over echo_port.
  port_map_.try_emplace(COMPANION_PORT, echo_port);
  if (options.log) {
    log_.open(*options.log, std::ios::app);
    if (!log_) throw std::runtime_error("cannot open the log " + *options.log);
  }
}

ShellAnswer DeviceContext::answer(std::string_view command) const {
  return responder_.answer(command, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started_));
}

void DeviceContext::log_command(std::string_view command) {
  if (!log_.is_open()) return;
  log_ << command << '\n';
  // Flushed per command, so that a reader of the log sees a command before its answer is sent.
  log_.flush();
}

// A port without a mapping is used unchanged on the local side.
uint16_t DeviceContext::local_port(uint16_t device_port) const {
  const auto it = port_map_.find(device_port);
  return it == port_map_.end() ? device_port : it->second;
}

// Interest is worked out afresh on each call. A relay is read only while its stream has no WRTE in
// flight and no payload queued, which holds back a fast relay to the pace of the host's OKAYs.
void Transport::watches(std::vector<Watch>& out) {
  Connection::watches(out);
  if (ended()) return;
  for (auto& [local, stream] : streams_) {
    if (!stream.relay) continue;
    short events = 0;
    if (stream.connecting || !stream.to_relay.empty()) events |= POLLOUT;
    if (!stream.connecting && !stream.in_flight && stream.pending.empty()) events |= POLLIN;
    // A relay that waits for the host is not polled at all, so that a hang-up
    // cannot wake the loop over and over meanwhile.
    if (events == 0) continue;
    // The callback holds the id and not a reference, because the stream may be erased between
    // polling and the call; on_relay() looks it up again.
    out.push_back(
        {stream.relay.get(), events, [this, id = local](short revents) { on_relay(id, revents); }});
  }
}

void Transport::received(std::string_view bytes) {
  reader_.feed(bytes);
  try {
    while (!ended()) {
      const auto message = reader_.next();
      if (!message) break;
      handle(*message);
    }
  } catch (const ProtocolError& error) {
    std::cerr << "quorbel-standin: dropping a host connection: " << error.what() << std::endl;
    fail();
  }
}

void Transport::handle(const Message& message) {
  switch (message.command) {
    case CNXN:
      // This branch leaves connected_ false, so a later OPEN gets no stream.
      if (device_.unauthorized()) {
        // A phone that waits for the person: the host is asked to sign a
        // token, and no signature is taken.
        send(AUTH, AUTH_TOKEN, 0, std::string(AUTH_TOKEN_BYTES));
        return;
      }
      connected_ = true;
      reader_.set_limit(MAX_PAYLOAD);
      // The host's announced payload limit is bounded on both sides. The lower bound also keeps
      // the piece size in on_open() from falling to zero or wrapping round when a host announces
      // 0.
      max_send_ = std::clamp<std::size_t>(message.arg1, MAX_PAYLOAD_BEFORE_CONNECT, MAX_PAYLOAD);
      send(CNXN, PROTOCOL_VERSION, static_cast<uint32_t>(MAX_PAYLOAD), device_.banner());
      return;
    case OPEN:
      if (connected_) on_open(message.arg0, message.data);
      return;
    case OKAY:
      // arg1 is the local id. An OKAY may still arrive for a stream that has been erased, and is
      // then ignored.
      if (const auto it = streams_.find(message.arg1); it != streams_.end()) {
        it->second.in_flight = false;
        pump(message.arg1);
      }
      return;
    case WRTE:
      on_write(message.arg1, message.data);
      return;
    case CLSE:
      // The host closed the stream: nothing more goes either way.
      streams_.erase(message.arg1);
      return;
    case AUTH:
      // Each signature is refused with a new token to sign; the host's
      // public key (which a phone shows in its prompt) waits for a person
      // who never comes.
      if (device_.unauthorized() && message.arg0 == AUTH_SIGNATURE) {
        send(AUTH, AUTH_TOKEN, 0, std::string(AUTH_TOKEN_BYTES));
      }
      return;
    default:
      return;  // anything else: ignored
  }
}

void Transport::on_open(uint32_t remote, std::string_view data) {
  const Service service = parse_service(data);
  if (const auto* shell = std::get_if<ShellService>(&service)) {
    const uint32_t local = next_id_++;
    Stream& stream = streams_[local];
    stream.remote = remote;
    stream.shell = true;
    stream.close_when_sent = true;
    // The OKAY tells the host the local id, so it must go out before the first WRTE that pump()
    // sends.
    send(OKAY, local, remote);
    device_.log_command(shell->command);
    const ShellAnswer answer = device_.answer(shell->command);
    // Each payload fits the host's limit, shell packet header included.
    const std::size_t piece = max_send_ - (shell->v2 ? 5 : 0);
    // With max_send_ at 4096 and v2, a piece is 4091 bytes, and an output of 10000 bytes is queued
    // as 4091, 4091 and 1818. Empty output queues no data payload.
    for (std::size_t at = 0; at < answer.out.size(); at += piece) {
      const std::string_view part = std::string_view(answer.out).substr(at, piece);
      stream.pending.push_back(shell->v2 ? shell_packet(ShellId::STDOUT, part) : std::string(part));
    }
    if (shell->v2) stream.pending.push_back(exit_packet(answer.status));
    pump(local);
    return;
  }
  if (const auto* tcp = std::get_if<TcpService>(&service)) {
    Fd relay = connect_loopback(device_.local_port(tcp->port));
    if (!relay) {
      send(CLSE, 0, remote);
      return;
    }
    const uint32_t local = next_id_++;
    Stream& stream = streams_[local];
    stream.remote = remote;
    stream.relay = std::move(relay);
    // The OPEN stays unanswered until the connect finishes; on_relay() then sends OKAY or CLSE.
    stream.connecting = true;
    return;
  }
  std::cerr << "quorbel-standin: refusing the stream \"" << std::get<UnknownService>(service).name
            << "\"" << std::endl;
  send(CLSE, 0, remote);
}

void Transport::on_write(uint32_t local, std::string_view data) {
  const auto it = streams_.find(local);
  if (it == streams_.end()) return;
  Stream& stream = it->second;
  if (stream.shell) {
    // Standard input, its end and window sizes: nothing here reads them.
    stream.shell_input.feed(data);
    while (stream.shell_input.next()) {
    }
    send(OKAY, local, stream.remote);
    return;
  }
  stream.to_relay.append(data);
  // Set before the write, since write_relay() sends the OKAY only when it is owed, and may erase
  // the stream.
  stream.okay_owed = true;
  write_relay(local, stream);
}

// Writes as much as the socket takes. When it would block, the rest stays in to_relay, which makes
// watches() ask for POLLOUT, and on_relay() comes back here. The host's OKAY goes out only after
// the last byte, so a slow relay slows the host.
void Transport::write_relay(uint32_t local, Stream& stream) {
  while (!stream.to_relay.empty()) {
    const ssize_t n =
        ::send(stream.relay.get(), stream.to_relay.data(), stream.to_relay.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (would_block()) return;
      send(CLSE, local, stream.remote);
      streams_.erase(local);
      return;
    }
    stream.to_relay.erase(0, static_cast<std::size_t>(n));
  }
  if (stream.okay_owed) {
    stream.okay_owed = false;
    send(OKAY, local, stream.remote);
  }
}

void Transport::on_relay(uint32_t local, short revents) {
  const auto it = streams_.find(local);
  if (it == streams_.end()) return;
  Stream& stream = it->second;
  if (stream.connecting) {
    if (connect_result(stream.relay) != 0) {
      // The host was never given a local id for this stream, hence the 0, as for a refused OPEN.
      send(CLSE, 0, stream.remote);
      streams_.erase(it);
      return;
    }
    stream.connecting = false;
    send(OKAY, local, stream.remote);
    return;
  }
  if (revents & POLLOUT) {
    write_relay(local, stream);
    // write_relay() erases the stream when the write fails, which leaves both stream and it
    // dangling.
    if (!streams_.contains(local)) return;
  }
  if (!(revents & (POLLIN | POLLHUP | POLLERR)) || stream.in_flight || !stream.pending.empty()) {
    return;
  }
  // One read makes one WRTE, so it is capped at the host's payload limit.
  std::string data(max_send_, '\0');
  const ssize_t n = recv(stream.relay.get(), data.data(), data.size(), 0);
  if (n < 0 && would_block()) return;
  // Zero means that the relay's peer closed its side; it ends the stream just as a read error
  // does.
  if (n <= 0) {
    send(CLSE, local, stream.remote);
    streams_.erase(it);
    return;
  }
  data.resize(static_cast<std::size_t>(n));
  stream.pending.push_back(std::move(data));
  pump(local);
}

// Advances a stream by one step: the next payload, or the CLSE once a shell stream has run dry. A
// relay stream with an empty queue is left open, and watches() polls it for input again.
void Transport::pump(uint32_t local) {
  const auto it = streams_.find(local);
  if (it == streams_.end()) return;
  Stream& stream = it->second;
  if (stream.in_flight) return;
  if (!stream.pending.empty()) {
    send(WRTE, local, stream.remote, std::move(stream.pending.front()));
    stream.pending.pop_front();
    stream.in_flight = true;
  } else if (stream.close_when_sent) {
    send(CLSE, local, stream.remote);
    streams_.erase(it);
  }
}

void Transport::send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string data) {
  reply(encode({command, arg0, arg1, std::move(data)}));
}

}  // namespace quorbel::standin
