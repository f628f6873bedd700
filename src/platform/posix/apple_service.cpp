#include "platform/apple_service.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/env.hpp"

namespace velunor::platform {
namespace fs = std::filesystem;

namespace {

constexpr int CONNECT_WAIT_MS = 2000;

bool connect_unix(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Non-blocking: a multiplexer that hangs and no longer accepts would otherwise block a connect
  // once its backlog is full, and the watcher with it. Local connects never report EINPROGRESS.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

bool connect_tcp(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, CONNECT_WAIT_MS) == 1) {
        int err = 0;
        socklen_t len = sizeof(err);
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return ok;
}

bool reachable(const std::string& address) {
  if (address.starts_with("UNIX:")) return connect_unix(address.substr(5));
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  return connect_tcp(address.substr(0, colon), address.substr(colon + 1));
}

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

MuxPlaces MuxPlaces::system() {
  MuxPlaces places;
  auto env = get_env("USBMUXD_SOCKET_ADDRESS");
  places.address = env && !env->empty() ? *env : "UNIX:/var/run/usbmuxd";
  places.programs = {"/usr/sbin/usbmuxd", "/sbin/usbmuxd", "/usr/local/sbin/usbmuxd"};
  return places;
}

std::optional<std::string> apple_service_state(const MuxPlaces& places) {
  if (reachable(places.address)) return "Running";
  for (const auto& p : places.programs) {
    if (is_executable_file(p)) return "Stopped";
  }
  return std::nullopt;
}

}  // namespace velunor::platform
