/*
 * Tells whether the Apple device multiplexer can be reached, by opening a connection and dropping
 * it at once. The address comes from the environment or a default, and its form picks a local
 * socket or TCP. The service state rests on the same test and looks for an installed program only
 * when the connection fails.
 */
#include "platform/apple_service.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/env.hpp"
#include "platform/net.hpp"
#include "platform/posix/apple_mux.hpp"

namespace velunor::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds CONNECT_WAIT{2000};

std::error_code connect_unix(const std::string& path) {
  sockaddr_un addr{};
  // The path must leave room for the closing NUL, which the zeroed `addr` supplies: where sun_path
  // has 108 bytes, 107 characters fit and 108 are refused.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return std::make_error_code(std::errc::invalid_argument);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Non-blocking: a multiplexer that hangs and no longer accepts would otherwise block a connect
  // once its backlog is full, and the watcher with it. Local connects never report EINPROGRESS.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  const std::error_code ec = rc == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  ::close(fd);
  return ec;
}

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::error_code connect_mux(const std::string& address) {
  if (address.starts_with("UNIX:")) return connect_unix(address.substr(5));
  // The last colon parts host and port, so "::1:27015" gives "::1" and 27015.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return std::make_error_code(std::errc::invalid_argument);
  const std::string_view port_text = std::string_view(address).substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be a number up to 65535: "", "80x" and "70000" are refused.
  if (ec != std::errc() || end != port_text.data() + port_text.size())
    return std::make_error_code(std::errc::invalid_argument);
  auto conn = Socket::connect_tcp(address.substr(0, colon), port, CONNECT_WAIT);
  return conn ? std::error_code() : conn.error();
}

MuxPlaces MuxPlaces::system() {
  MuxPlaces places;
  auto env = get_env("USBMUXD_SOCKET_ADDRESS");
  places.address = env && !env->empty() ? *env : "UNIX:/var/run/usbmuxd";
  places.programs = {"/usr/sbin/usbmuxd", "/sbin/usbmuxd", "/usr/local/sbin/usbmuxd"};
  return places;
}

std::optional<std::string> apple_service_state(const MuxPlaces& places) {
  // An error_code tests true when it holds an error, so the negation means that the connection was
  // made.
  if (!connect_mux(places.address)) return "Running";
  for (const auto& p : places.programs) {
    if (is_executable_file(p)) return "Stopped";
  }
  return std::nullopt;
}

std::optional<std::string> apple_service_state() { return apple_service_state(MuxPlaces::system()); }

}  // namespace velunor::platform
