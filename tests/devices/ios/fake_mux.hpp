#pragma once
// A device multiplexer on a local socket that the real iPhone tools can talk to (point them at it
// with USBMUXD_SOCKET_ADDRESS). It lists the given serial numbers as attached over USB and
// refuses every connection to a device, as usbmuxd does for an iPhone that has gone to sleep:
// enough for the tools to list devices and fail at the first step that needs a phone.
// Messages are the multiplexer's plist form: a 16-byte little-endian header (length with
// header, version 1, type 8, tag) and an XML property list.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace velunor::test {

class FakeMux {
 public:
  FakeMux(const std::filesystem::path& socket, std::vector<std::string> serials) : serials_(std::move(serials)) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string s = socket.string();
    EXPECT_LT(s.size(), sizeof(addr.sun_path));
    std::copy(s.begin(), s.end(), addr.sun_path);
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(listen_fd_, 16), 0);
    server_ = std::thread([this] { serve(); });
  }
  ~FakeMux() {
    stop_ = true;
    server_.join();
    for (auto& t : connections_) t.join();
    ::close(listen_fd_);
  }
  FakeMux(const FakeMux&) = delete;
  FakeMux& operator=(const FakeMux&) = delete;

  // The MessageType of every request, in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static bool wait_readable(int fd, const std::atomic<bool>& stop) {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }

  bool read_exact(int fd, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      if (!wait_readable(fd, stop_)) return false;
      ssize_t r = ::read(fd, buf + got, n - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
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

  void talk(int fd) {
    static const std::regex type_re("<key>MessageType</key>\\s*<string>([^<]*)</string>");
    for (;;) {
      char head[16];
      if (!read_exact(fd, head, sizeof head)) break;
      const std::uint32_t length = le32(head);
      if (length < 16 || length > (1u << 20)) break;
      std::string body(length - 16, '\0');
      if (!read_exact(fd, body.data(), body.size())) break;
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
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) break;
    }
    ::close(fd);
  }

  void serve() {
    while (wait_readable(listen_fd_, stop_)) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] { talk(fd); });
    }
  }

  std::vector<std::string> serials_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread server_;
  std::vector<std::thread> connections_;  // touched by the server thread only until it is joined
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace velunor::test
