#pragma once
// Loopback peers for tests of the program's servers and clients: a client that sends a request
// and collects the answer, and a scripted server that answers every connection the same way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.hpp"

namespace velunor::test {

inline constexpr const char* LOOPBACK = "127.0.0.1";

// Connects to ip:port, sends `request` and returns everything that arrives until the other end
// closes; what arrived so far when `limit` passes. Empty when no connection could be made.
inline std::string tcp_exchange(const std::string& ip, std::uint16_t port, std::string_view request,
                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto s = platform::Socket::connect_tcp(ip, port, limit);
  if (!s) {
    ADD_FAILURE() << "no connection to " << ip << ":" << port << ": " << s.error().message();
    return {};
  }
  if (auto why = s->write(request, limit)) ADD_FAILURE() << "sending failed: " << why.message();
  std::string got;
  char buf[4096];
  for (;;) {
    auto n = s->read(buf, sizeof buf, limit);
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  return got;
}

// A server on the loopback address that reads each connection until `until` has arrived (or the
// client stops sending), notes what it got, sends `reply` and closes. The port is a free one
// unless given.
class FakePeer {
 public:
  explicit FakePeer(std::string reply, std::string until = "\n", std::uint16_t port = 0)
      : reply_(std::move(reply)), until_(std::move(until)) {
    auto listener = platform::Socket::listen_tcp(LOOPBACK, port);
    if (!listener) throw std::system_error(listener.error(), "listen");
    listener_ = std::move(*listener);
    port_ = listener_.local_address().value().port;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePeer() {
    stop_ = true;
    thread_.join();
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::uint16_t port() const { return port_; }
  // What each connection sent, in order.
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    using namespace std::chrono_literals;
    while (!stop_) {
      auto conn = listener_.accept(20ms);
      if (!conn || !*conn) continue;
      std::string got;
      char buf[4096];
      while (got.find(until_) == std::string::npos) {
        auto n = (*conn)->read(buf, sizeof buf, 2s);
        if (!n || *n == 0) break;
        got.append(buf, *n);
      }
      {
        std::lock_guard lock(mutex_);
        received_.push_back(got);
      }
      (void)(*conn)->write(reply_, 2s);
    }
  }

  std::string reply_, until_;
  platform::Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace velunor::test
