/*
 * Checks the USB device list against a fake sysfs tree, and the state of the Apple multiplexer
 * service against Unix sockets and small placeholder programs in scratch directories. The places
 * to look are passed in as a root directory or a MuxPlaces value, so these tests need no device
 * and no running service. The service tests move from nothing installed, through a program without
 * a listener, to a listening socket, and then to one whose queue is full. The last test covers
 * where the default socket address comes from.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/posix/apple_mux.hpp"
#include "platform/posix/usb_sysfs.hpp"
#include "support/env_guard.hpp"
#include "support/scratch.hpp"

namespace velunor::platform {
namespace {

namespace fs = std::filesystem;

// Writes one file per pair, with a line break after the value, so the reader has to strip it. Each
// stream is a temporary that closes at the end of its statement, so the contents are on disk
// before the tree is read.
void attrs(const fs::path& dir, std::initializer_list<std::pair<const char*, const char*>> values) {
  fs::create_directories(dir);
  for (const auto& [name, value] : values) std::ofstream(dir / name) << value << "\n";
}

TEST(Usb, devices_from_a_fake_sysfs_tree) {
  const test::Scratch root_scratch("usb-sysfs");
  const fs::path& root = root_scratch.path();
  attrs(root / "usb1", {{"idVendor", "1d6b"}, {"idProduct", "0002"}, {"product", "xHCI Host Controller"}});
  attrs(root / "usb1:1.0", {{"bInterfaceClass", "09"}, {"bInterfaceSubClass", "00"}, {"bInterfaceProtocol", "00"}});
  // An Android phone with file transfer and the debug bridge.
  attrs(root / "1-2", {{"idVendor", "18d1"}, {"idProduct", "4ee7"}, {"serial", "29031FDH2000J1"}, {"product", "Pixel 7"}});
  // A directory with a colon is an interface of the device named before the colon, so this one
  // belongs to 1-2.
  attrs(root / "1-2:1.0", {{"bInterfaceClass", "06"}, {"bInterfaceSubClass", "01"}, {"bInterfaceProtocol", "01"}});
  attrs(root / "1-2:1.1", {{"bInterfaceClass", "ff"}, {"bInterfaceSubClass", "42"}, {"bInterfaceProtocol", "01"}});
  // An iPhone without a product name; two interfaces of one class give their ids once.
  attrs(root / "1-3.1", {{"idVendor", "05ac"}, {"idProduct", "12a8"}});
  attrs(root / "1-3.1:1.0", {{"bInterfaceClass", "ff"}, {"bInterfaceSubClass", "fe"}, {"bInterfaceProtocol", "02"}});
  attrs(root / "1-3.1:1.1", {{"bInterfaceClass", "ff"}, {"bInterfaceSubClass", "fe"}, {"bInterfaceProtocol", "02"}});
  attrs(root / "1-4", {{"idVendor", "zz"}, {"idProduct", "0001"}});  // unreadable vendor: skipped
  fs::create_directories(root / "1-5");                               // no attributes: skipped

  auto list = usb_devices(root);
  ASSERT_EQ(list.size(), 3u);
  // Hex digits come out in upper case, 18d1 as 18D1. Each interface gives three ids, from the most
  // specific to the bare class: 06, 01, 01 becomes the class, subclass and protocol id, then the
  // class and subclass id, then the class id.
  EXPECT_EQ(list[0], (UsbDevice{"USB\\VID_18D1&PID_4EE7\\29031FDH2000J1", "Pixel 7",
                                "USB\\Class_06&SubClass_01&Prot_01,USB\\Class_06&SubClass_01,USB\\Class_06,"
                                "USB\\Class_FF&SubClass_42&Prot_01,USB\\Class_FF&SubClass_42,USB\\Class_FF",
                                0}));
  // Without a serial file the directory name 1-3.1 takes its place in the id, and a missing
  // product gives an empty name.
  EXPECT_EQ(list[1], (UsbDevice{"USB\\VID_05AC&PID_12A8\\1-3.1", "",
                                "USB\\Class_FF&SubClass_FE&Prot_02,USB\\Class_FF&SubClass_FE,USB\\Class_FF", 0}));
  // The hub was created first but is expected last: the list follows the directory names, not the
  // order of creation.
  EXPECT_EQ(list[2].id, "USB\\VID_1D6B&PID_0002\\usb1");
  EXPECT_TRUE(usb_devices(root / "missing").empty());
}

// A Unix socket bound at `path`, listening with `backlog` unless that is negative; -1 on failure.
int unix_socket(const fs::path& path, int backlog) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // sun_path is a fixed array. Refusing a length equal to its size keeps one byte for the closing
  // zero, which the zeroed addr already holds.
  if (fd < 0 || s.size() >= sizeof(addr.sun_path)) return -1;
  std::copy(s.begin(), s.end(), addr.sun_path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
  if (backlog >= 0 && ::listen(fd, backlog) != 0) return -1;
  return fd;
}

TEST(AppleService, state_from_the_multiplexer_socket) {
  const test::Scratch dir_scratch("mux");
  const fs::path& dir = dir_scratch.path();
  fs::path sock = dir / "usbmuxd";
  fs::path program = dir / "sbin" / "usbmuxd";
  // The first program path never exists, so the search has to go on to the second. An empty state
  // means no usable program and no listener; Stopped means a program is there but nothing answers.
  MuxPlaces places{"UNIX:" + sock.string(), {dir / "nothing", program}};

  EXPECT_EQ(apple_service_state(places), std::nullopt);  // neither socket nor program
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\n";
  EXPECT_EQ(apple_service_state(places), std::nullopt);  // not executable
  fs::permissions(program, fs::perms::owner_all);
  EXPECT_EQ(apple_service_state(places), "Stopped");

  // bind alone creates the socket file, but connections are refused until listen is called on it.
  int fd = unix_socket(sock, -1);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(apple_service_state(places), "Stopped");  // a socket nobody listens on
  ASSERT_EQ(::listen(fd, 4), 0);
  EXPECT_EQ(apple_service_state(places), "Running");
  ::close(fd);
  EXPECT_EQ(apple_service_state(MuxPlaces{"127.0.0.1:1", {}}), std::nullopt);
}

// A multiplexer that hangs without accepting: once its backlog is full, the check must still answer.
TEST(AppleService, full_backlog_does_not_block_the_check) {
  const test::Scratch dir_scratch("mux-full");
  const fs::path& dir = dir_scratch.path();
  fs::path sock = dir / "usbmuxd";
  fs::path program = dir / "usbmuxd-program";
  std::ofstream(program) << "#!/bin/sh\n";
  fs::permissions(program, fs::perms::owner_all);
  // With a backlog of 0 Linux still queues one connection. Nobody accepts it, so it stays there
  // and the later checks find the queue full.
  int fd = unix_socket(sock, 0);
  ASSERT_GE(fd, 0);
  MuxPlaces places{"UNIX:" + sock.string(), {program}};
  // The future of std::async waits for its thread when destroyed. A check that hangs would
  // therefore hold up the test even after a failed assertion, which is why the socket is closed
  // before the assertion below.
  auto check = std::async(std::launch::async, [places] {
    std::vector<std::optional<std::string>> states;
    for (int i = 0; i < 4; ++i) states.push_back(apple_service_state(places));
    return states;
  });
  bool answered = check.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  ::close(fd);  // wakes a blocked connect, so the test ends either way
  ASSERT_TRUE(answered);
  auto states = check.get();
  EXPECT_EQ(states.front(), "Running");  // the first connection still fits
  EXPECT_EQ(states.back(), "Stopped");   // not accepting: no use to the iPhone tools
}

TEST(AppleService, address_from_the_environment) {
  test::EnvGuard env("USBMUXD_SOCKET_ADDRESS", "127.0.0.1:27015");
  EXPECT_EQ(MuxPlaces::system().address, "127.0.0.1:27015");
  // The variable is read on each call to system(), so removing it brings back the default address
  // at once.
  env.set("USBMUXD_SOCKET_ADDRESS", std::nullopt);
  EXPECT_EQ(MuxPlaces::system().address, "UNIX:/var/run/usbmuxd");
}

}  // namespace
}  // namespace velunor::platform
