#pragma once
// TCP and UDP sockets: connecting and listening, accepting without blocking, reading and writing
// within a time limit, and the addresses of both ends. Errors are the system's codes; a limit
// that runs out gives std::errc::timed_out. No call raises a signal on a closed connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velunor::platform {

struct SocketAddress {
  std::string ip;  // numeric: "127.0.0.1", "192.168.1.20", "::1"
  std::uint16_t port = 0;

  bool operator==(const SocketAddress&) const = default;
};

// One socket, used by one thread at a time; closed when dropped.
class Socket {
 public:
  // A TCP connection to `host` (a name or a numeric address) and `port`, made within `limit`
  // (which a name lookup does not count against).
  static std::expected<Socket, std::error_code> connect_tcp(const std::string& host, std::uint16_t port,
                                                            std::chrono::milliseconds limit);
  // A TCP listener on the numeric address `ip` and `port`; port 0 takes a free one, which
  // local_address() names. While it is open, no other listener gets the same address
  // (std::errc::address_in_use); a closed one's address is free again at once.
  static std::expected<Socket, std::error_code> listen_tcp(const std::string& ip, std::uint16_t port);
  // A UDP socket connected to the numeric address `ip` and `port`. Connecting sends nothing;
  // local_address() then names the computer's address on the way there.
  static std::expected<Socket, std::error_code> connect_udp(const std::string& ip, std::uint16_t port);

  Socket();  // closed
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  bool is_open() const;

  // A connection waiting at a listener, waiting for one at most `wait` (by default not at all):
  // absent when none came.
  std::expected<std::optional<Socket>, std::error_code> accept(std::chrono::milliseconds wait = {});
  // Up to `size` bytes as soon as any arrive within `limit`; 0 when the other end has closed.
  std::expected<std::size_t, std::error_code> read(void* buf, std::size_t size, std::chrono::milliseconds limit);
  // Sends every byte within `limit`.
  std::error_code write(std::string_view bytes, std::chrono::milliseconds limit);

  // Ends the sending direction: the other end reads the end of the stream once it has everything
  // sent before; reading from it goes on.
  std::error_code shutdown_write();

  std::expected<SocketAddress, std::error_code> local_address() const;
  std::expected<SocketAddress, std::error_code> peer_address() const;

  void close();

 private:
  struct Native;
  // A TCP listener on, or a UDP socket connected to, a numeric address.
  static std::expected<Socket, std::error_code> at_numeric(const std::string& ip, std::uint16_t port, bool listen);
  std::unique_ptr<Native> native_;
};

}  // namespace velunor::platform
