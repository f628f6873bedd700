#pragma once
// Clients for the hand-over server's tests: one that sends a request and collects the answer,
// and one that keeps sending by a script while it collects, as slow or endless clients do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/net.hpp"

namespace velunor::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Reply {
  std::string bytes;  // everything that arrived until the server closed
  bool reset = false;  // the connection ended in an error rather than a clean end
  std::chrono::milliseconds took{};  // from connecting to the end
};

// Reads until the server closes, an error, or `limit` from `begun`.
inline Reply collect(platform::Socket& s, Clock::time_point begun, std::chrono::milliseconds limit) {
  Reply r;
  char buf[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(begun + limit - Clock::now());
    if (left <= 0ms) {
      ADD_FAILURE() << "the server did not close within " << limit.count() << " ms";
      break;
    }
    auto n = s.read(buf, sizeof buf, left);
    if (!n) {
      r.reset = n.error() != std::errc::timed_out;
      if (!r.reset) ADD_FAILURE() << "the server did not close within " << limit.count() << " ms";
      break;
    }
    if (*n == 0) break;
    r.bytes.append(buf, *n);
  }
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
  return r;
}

inline std::optional<platform::Socket> connect(const std::string& ip, std::uint16_t port) {
  auto s = platform::Socket::connect_tcp(ip, port, 5s);
  if (!s) {
    ADD_FAILURE() << "no connection to " << ip << ":" << port << ": " << s.error().message();
    return std::nullopt;
  }
  return std::move(*s);
}

// Sends `request` whole, ends the sending side when `half_close`, and collects the reply.
inline Reply exchange(const std::string& ip, std::uint16_t port, std::string_view request, bool half_close = false,
                      std::chrono::milliseconds limit = 15s) {
  const auto begun = Clock::now();
  auto s = connect(ip, port);
  if (!s) return {};
  // Written beside the reading: a server that answers before it has read everything must not
  // leave this side stuck in a full send buffer.
  std::thread writer([&] {
    (void)s->write(request, limit);
    if (half_close) (void)s->shutdown_write();
  });
  Reply r = collect(*s, begun, limit);
  writer.join();
  return r;
}

// A client that sends `first`, then calls `more` to get each further piece (empty: stop
// sending, the connection stays open) with `pause` between pieces, until the server closes.
inline Reply scripted(const std::string& ip, std::uint16_t port, std::string first,
                      std::function<std::string()> more, std::chrono::milliseconds pause,
                      std::chrono::milliseconds limit = 20s) {
  const auto begun = Clock::now();
  auto s = connect(ip, port);
  if (!s) return {};
  std::atomic<bool> ended{false};
  std::thread writer([&] {
    if (s->write(first, limit)) return;
    while (!ended && Clock::now() - begun < limit) {
      const std::string piece = more ? more() : std::string();
      if (piece.empty()) return;
      if (s->write(piece, 1s)) return;
      if (pause > 0ms) std::this_thread::sleep_for(pause);
    }
  });
  Reply r = collect(*s, begun, limit);
  ended = true;
  writer.join();
  return r;
}

}  // namespace velunor::test
