/*
 * TCP and UDP sockets whose waits end at a deadline. Sockets are created non-blocking, so accept,
 * read and write try the system call first and poll only when it would block, then try again. The
 * deadline is fixed once on entry, so retries and interruptions do not lengthen the wait. A Socket
 * owns its descriptor through Native, and calls on a closed or empty one return
 * bad_file_descriptor. Failures come back as error codes built from errno.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velunor::platform {

namespace {

using Clock = std::chrono::steady_clock;

// EIO stands in when errno is 0, since an error_code of 0 would read as success.
std::error_code last_error() { return std::error_code(errno ? errno : EIO, std::generic_category()); }
std::error_code timed_out() { return std::make_error_code(std::errc::timed_out); }

// A numeric address in the form bind and connect take.
struct RawAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

std::expected<RawAddress, std::error_code> numeric(const std::string& ip, std::uint16_t port) {
  RawAddress a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.length = sizeof(sockaddr_in6);
  } else {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return a;
}

// The reverse of numeric: the port goes back to host byte order and the address to text.
std::expected<SocketAddress, std::error_code> from_raw(const sockaddr_storage& s) {
  char text[INET6_ADDRSTRLEN] = {};
  if (s.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&s);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return SocketAddress{text, ntohs(v4->sin_port)};
  }
  if (s.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&s);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return SocketAddress{text, ntohs(v6->sin6_port)};
  }
  return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
}

// Every socket is non-blocking; the waits below give each call its limit.
int new_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
}

// Clamped for poll: a negative timeout would wait without end, so a passed deadline gives 0, which
// only checks. The upper bound, about 11 days, keeps the value within an int. Fractions are cut
// off: 1500.7 ms left gives 1500.
int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events` or the deadline passes: false when it passed.
std::expected<bool, std::error_code> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, millis_left(deadline));
    // This also covers an error or a hang-up on the descriptor; the caller's next call on it
    // brings out the reason.
    if (rc > 0) return true;
    if (rc == 0) return false;
    // After a signal the loop polls again with only the time still left.
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Connects the non-blocking `fd` within the deadline.
std::error_code connect_within(int fd, const sockaddr* addr, socklen_t len, Clock::time_point deadline) {
  if (::connect(fd, addr, len) == 0) return {};
  // An interrupted connect goes on in the background just like one in progress, so both are waited
  // for and connect is not called a second time.
  if (errno != EINPROGRESS && errno != EINTR) return last_error();
  auto ready = wait_for(fd, POLLOUT, deadline);
  if (!ready) return ready.error();
  if (!*ready) return timed_out();
  // Writable means that the attempt has ended, not that it succeeded; SO_ERROR holds the outcome,
  // a refused connection for example.
  int err = 0;
  socklen_t err_len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return last_error();
  return err == 0 ? std::error_code() : std::error_code(err, std::generic_category());
}

}  // namespace

// Sole owner of the descriptor. It cannot be copied, and moving a Socket hands over the pointer to
// it, so the descriptor is closed once.
struct Socket::Native {
  explicit Native(int f = -1) : fd(f) {}
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  ~Native() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

Socket::Socket() = default;
Socket::Socket(Socket&& other) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept = default;
Socket::~Socket() = default;

bool Socket::is_open() const { return native_ && native_->fd >= 0; }

void Socket::close() { native_.reset(); }

// Ends the sending side only; what the peer still sends can be read.
std::error_code Socket::shutdown_write() {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  return ::shutdown(native_->fd, SHUT_WR) == 0 ? std::error_code() : last_error();
}

// Tries the host's addresses in the order the lookup gives them until one connects; if none does,
// the last failure is returned. The lookup and all attempts draw on one deadline: with a limit of
// 5 s, a lookup of 1 s and a refusal after another 1 s leave 3 s for the next address.
std::expected<Socket, std::error_code> Socket::connect_tcp(const std::string& host, std::uint16_t port,
                                                           std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  addrinfo hints{};
  // Without a socket type the lookup could list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    // Only for EAI_SYSTEM is the reason in errno; other codes are the resolver's own.
    if (rc == EAI_SYSTEM) return std::unexpected(last_error());
    return std::unexpected(std::make_error_code(std::errc::host_unreachable));
  }
  std::error_code why = std::make_error_code(std::errc::host_unreachable);
  Socket s;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = new_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      why = last_error();
      continue;
    }
    why = connect_within(fd, a->ai_addr, a->ai_addrlen, deadline);
    if (!why) {
      s.native_ = std::make_unique<Native>(fd);
      break;
    }
    ::close(fd);
    // The deadline is shared, so no time is left for the remaining addresses.
    if (why == std::errc::timed_out) break;
  }
  ::freeaddrinfo(found);
  if (!s.is_open()) return std::unexpected(why);
  return s;
}

// Makes a TCP listener or a connected UDP socket. The descriptor belongs to `s` from the start, so
// each early return closes it.
std::expected<Socket, std::error_code> Socket::at_numeric(const std::string& ip, std::uint16_t port, bool listen) {
  auto addr = numeric(ip, port);
  if (!addr) return std::unexpected(addr.error());
  Socket s;
  s.native_ = std::make_unique<Native>(new_socket(addr->storage.ss_family, listen ? SOCK_STREAM : SOCK_DGRAM, 0));
  const int fd = s.native_->fd;
  if (fd < 0) return std::unexpected(last_error());
  if (!listen) {
    // Connecting a datagram socket sends nothing and needs no wait: it fixes the peer, so that
    // read and write work without an address.
    if (::connect(fd, addr->get(), addr->length) != 0) return std::unexpected(last_error());
    return s;
  }
  // Here this only lets a new listener take an address whose last connections are still winding
  // down; two listeners on one address stay impossible (on Windows the flag would mean exactly that).
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::unexpected(last_error());
  if (::bind(fd, addr->get(), addr->length) != 0) return std::unexpected(last_error());
  if (::listen(fd, SOMAXCONN) != 0) return std::unexpected(last_error());
  return s;
}

std::expected<Socket, std::error_code> Socket::listen_tcp(const std::string& ip, std::uint16_t port) {
  return at_numeric(ip, port, true);
}

std::expected<Socket, std::error_code> Socket::connect_udp(const std::string& ip, std::uint16_t port) {
  return at_numeric(ip, port, false);
}

// Returns a connection, an empty optional when the wait ran out, or an error. As accept4 comes
// before the wait, a wait of 0 still picks up a connection already queued.
std::expected<std::optional<Socket>, std::error_code> Socket::accept(std::chrono::milliseconds wait) {
  if (!is_open()) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  const auto deadline = Clock::now() + wait;
  for (;;) {
    // On Linux the new descriptor does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    const int fd = ::accept4(native_->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      Socket s;
      s.native_ = std::make_unique<Native>(fd);
      return std::optional<Socket>(std::move(s));
    }
    // A connection that was reset while it waited is no failure of the listener.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
    auto ready = wait_for(native_->fd, POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::optional<Socket>();
  }
}

// Returns what one receive delivers, which may be less than `size`. On TCP, 0 for a non-empty
// buffer means the peer has finished sending; running out of time is an error instead.
std::expected<std::size_t, std::error_code> Socket::read(void* buf, std::size_t size,
                                                         std::chrono::milliseconds limit) {
  if (!is_open()) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const ssize_t n = ::recv(native_->fd, buf, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
    auto ready = wait_for(native_->fd, POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(timed_out());
  }
}

// Sends all the bytes or fails, and the limit covers the whole call. After an error some bytes may
// already be sent, and the result does not say how many.
std::error_code Socket::write(std::string_view bytes, std::chrono::milliseconds limit) {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  const auto deadline = Clock::now() + limit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // With MSG_NOSIGNAL a connection closed by the peer gives EPIPE here instead of a SIGPIPE,
    // which by default ends the process.
    const ssize_t n = ::send(native_->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
    auto ready = wait_for(native_->fd, POLLOUT, deadline);
    if (!ready) return ready.error();
    if (!*ready) return timed_out();
  }
  return {};
}

namespace {

using NameFn = int (*)(int, sockaddr*, socklen_t*);

// getsockname and getpeername share one signature, so `ask` selects which end is named.
std::expected<SocketAddress, std::error_code> name_of(int fd, NameFn ask) {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  if (ask(fd, reinterpret_cast<sockaddr*>(&s), &len) != 0) return std::unexpected(last_error());
  return from_raw(s);
}

}  // namespace

// After listening on port 0 this tells the port the system chose.
std::expected<SocketAddress, std::error_code> Socket::local_address() const {
  if (!is_open()) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  return name_of(native_->fd, ::getsockname);
}

std::expected<SocketAddress, std::error_code> Socket::peer_address() const {
  if (!is_open()) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  return name_of(native_->fd, ::getpeername);
}

}  // namespace velunor::platform
