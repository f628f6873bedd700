#include "single/guard.hpp"

#include <string>
#include <thread>

#include "single/single.hpp"

namespace velunor::single {

namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
constexpr std::chrono::milliseconds STEP = STEP_LIMIT;

// Exactly `size` bytes, all within one limit from now; fewer when the peer stops or the time runs out.
std::string read_exactly(platform::Socket& s, std::size_t size) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + STEP;
  char buf[16];
  while (got.size() < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) break;
    auto n = s.read(buf, std::min(sizeof buf, size - got.size()), left);
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  return got;
}

Claim ask(std::uint16_t port) {
  auto connection = platform::Socket::connect_tcp(LOOPBACK, port, STEP);
  if (!connection) return Claim::NoAnswer;
  if (connection->write(SHOW_REQUEST, STEP)) return Claim::NoAnswer;
  return read_exactly(*connection, SHOW_ANSWER.size()) == SHOW_ANSWER ? Claim::Answered : Claim::NoAnswer;
}

}  // namespace

Claim claim(std::uint16_t port, bool wait) {
  const int attempts = wait ? WAIT_ATTEMPTS : 1;
  for (int attempt = 1;; ++attempt) {
    // The platform's listener allows a port whose last connection lingers in TIME_WAIT, but never
    // a second listener while the first instance holds it.
    auto listener = platform::Socket::listen_tcp(LOOPBACK, port);
    if (listener) {
      std::thread(serve, std::move(*listener)).detach();
      return Claim::Holding;
    }
    if (attempt >= attempts) break;
    std::this_thread::sleep_for(ATTEMPT_PAUSE);
  }
  return ask(port);
}

void answer(platform::Socket& connection) {
  if (read_exactly(connection, SHOW_REQUEST.size()) != SHOW_REQUEST) return;
  (void)connection.write(SHOW_ANSWER, STEP);
  WAKE.store(true);
  if (auto waker = context()) waker->wake();
}

void serve(platform::Socket listener) {
  for (;;) {
    auto connection = listener.accept(std::chrono::hours(1));
    if (!connection) {
      // A failing accept (no descriptors left, say) is dropped; pause so it does not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!*connection) continue;
    answer(**connection);
  }
}

}  // namespace velunor::single
