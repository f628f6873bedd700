#pragma once
// A device multiplexer on a loopback TCP port, as Apple's service on Windows listens, that the
// real iPhone tools can talk to (point them at it with USBMUXD_SOCKET_ADDRESS, address()). It lists the given serial numbers as attached over USB and
// refuses every connection to a device, as usbmuxd does for an iPhone that has gone to sleep:
// enough for the tools to list devices and fail at the first step that needs a phone.
// Messages are the multiplexer's plist form: a 16-byte little-endian header (length with
// header, version 1, type 8, tag) and an XML property list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/net.hpp"

namespace velunor::test {

class FakeMux {
 public:
  explicit FakeMux(std::vector<std::string> serials) : serials_(std::move(serials)) {
    auto listener = platform::Socket::listen_tcp("127.0.0.1", 0);
    if (!listener) throw std::system_error(listener.error(), "listen");
    listener_ = std::move(*listener);
    port_ = listener_.local_address().value().port;
    server_ = std::thread([this] { serve(); });
  }
  ~FakeMux() {
    stop_ = true;
    server_.join();
    for (auto& t : connections_) t.join();
  }
  FakeMux(const FakeMux&) = delete;
  FakeMux& operator=(const FakeMux&) = delete;

  // The form USBMUXD_SOCKET_ADDRESS takes.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The MessageType of every request, in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Fills `buf` unless the peer closes or the test ends first.
  bool read_exact(platform::Socket& conn, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n && !stop_) {
      auto r = conn.read(buf + got, n - got, std::chrono::milliseconds(50));
      if (!r) {
        if (r.error() == std::errc::timed_out) continue;
        return false;
      }
      if (*r == 0) return false;
      got += *r;
    }
    return got == n;
  }

  static std::uint32_t le32(const char* p) {
    return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
           std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
  }
  static void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  static std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
    }
    return out;
  }
  static std::string plist(const std::string& dict_body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" + dict_body + "</dict></plist>\n";
  }
  static std::string result(int number) {
    return plist("<key>MessageType</key><string>Result</string><key>Number</key><integer>" +
                 std::to_string(number) + "</integer>");
  }

  std::string answer(const std::string& type) const {
    if (type == "ListDevices") {
      std::string list;
      int id = 1;
      for (const auto& serial : serials_) {
        const std::string n = std::to_string(id++);
        list += "<dict><key>DeviceID</key><integer>" + n +
                "</integer><key>MessageType</key><string>Attached</string><key>Properties</key><dict>"
                "<key>ConnectionSpeed</key><integer>480000000</integer>"
                "<key>ConnectionType</key><string>USB</string>"
                "<key>DeviceID</key><integer>" + n + "</integer>"
                "<key>LocationID</key><integer>0</integer>"
                "<key>ProductID</key><integer>4776</integer>"
                "<key>SerialNumber</key><string>" + xml_escape(serial) + "</string></dict></dict>";
      }
      return plist("<key>DeviceList</key><array>" + list + "</array>");
    }
    if (type == "ReadBUID") return plist("<key>BUID</key><string>5E1A07C4-0000-4000-8000-000000000000</string>");
    if (type == "Connect") return result(3);         // connection refused by the device
    if (type == "ReadPairRecord") return result(2);  // no such device record
    return result(1);                                // a command this multiplexer does not know
  }

  void talk(platform::Socket conn) {
    static const std::regex type_re("<key>MessageType</key>\\s*<string>([^<]*)</string>");
    for (;;) {
      char head[16];
      if (!read_exact(conn, head, sizeof head)) break;
      const std::uint32_t length = le32(head);
      if (length < 16 || length > (1u << 20)) break;
      std::string body(length - 16, '\0');
      if (!read_exact(conn, body.data(), body.size())) break;
      std::smatch m;
      const std::string type = std::regex_search(body, m, type_re) ? m[1].str() : std::string("?");
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(type);
      }
      const std::string reply = answer(type);
      std::string out;
      put32(out, static_cast<std::uint32_t>(16 + reply.size()));
      put32(out, 1);
      put32(out, 8);
      put32(out, le32(head + 12));
      out += reply;
      if (conn.write(out, std::chrono::seconds(2))) break;
    }
  }

  void serve() {
    while (!stop_) {
      auto conn = listener_.accept(std::chrono::milliseconds(20));
      if (!conn || !*conn) continue;
      connections_.emplace_back([this, c = std::move(**conn)]() mutable { talk(std::move(c)); });
    }
  }

  std::vector<std::string> serials_;
  platform::Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread server_;
  std::vector<std::thread> connections_;  // touched by the server thread only until it is joined
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace velunor::test
