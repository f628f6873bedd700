/*
 * Checks how the state of the phone tools and drivers is stored, worked out from command output
 * and detected on a machine. The parsing tests feed text straight to the functions and touch no
 * system. The lookup tests build a scratch folder, point environment variables at it and place
 * shell scripts there as fake tools, so the variables must be set before a lookup runs. They rely
 * on a Unix system with /bin/sh, Unix sockets and ':' between search path entries. Many
 * expectations build on earlier steps of the same test, so the order of statements matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "deps/components.hpp"
#include "deps/locations.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "support/env_guard.hpp"
#include "support/scratch.hpp"

namespace velunor::deps {

// googletest finds this through the namespace of its argument, so it must stay outside the unnamed
// namespace. The percentage is not printed: two working states that differ only there look alike
// in a failure message.
void PrintTo(const CompState& s, std::ostream* os) {
  *os << s.name() << "(\"" << s.text << "\")";
}

namespace {

using Kind = CompState::Kind;

// The stream is a temporary and closes at the end of its statement. That matters, since Linux
// refuses to run a file that is still open for writing. An existing script at the path is
// replaced.
void script(const fs::path& p, const std::string& body, bool executable = true) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// A listening socket standing in for the device multiplexer.
class FakeMux {
 public:
  // The path must not exist yet, as bind creates the socket file, and it must be shorter than
  // sun_path so that the zeroed structure still ends it. Nothing calls accept: the kernel
  // completes a client's connect from the listen queue, which is enough to look alive but never
  // answers.
  explicit FakeMux(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string s = path.string();
    EXPECT_LT(s.size(), sizeof(addr.sun_path));
    std::copy(s.begin(), s.end(), addr.sun_path);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  // Closing stops the listening but leaves the socket file behind, so a second instance on the
  // same path would fail to bind.
  ~FakeMux() { ::close(fd_); }

 private:
  int fd_ = -1;
};

TEST(DepStatus, new_table_shared_copies_and_ids_outside_the_table) {
  DepStatus status;
  for (CompId id : ALL_COMPONENTS) EXPECT_EQ(status.get(id), CompState::unknown());
  // One past the four components. Setting it must be ignored and reading it must give unknown,
  // rather than touching memory beyond the table.
  const CompId outside = static_cast<CompId>(4);
  status.set(outside, CompState::ready("x"));
  EXPECT_EQ(status.get(outside), CompState::unknown());
  // A copy refers to the same table, so changes are checked in both directions: written through
  // the copy and read from the original, then the reverse.
  DepStatus copy = status;
  copy.set(CompId::IosTools, CompState::working("Wird vorbereitet...", 40));
  EXPECT_TRUE(status.is_working(CompId::IosTools));
  EXPECT_EQ(status.get(CompId::IosTools).percent, 40);
  status.set(CompId::AppleDriver, CompState::ready("läuft"));
  EXPECT_TRUE(copy.is_ready(CompId::AppleDriver));
  EXPECT_FALSE(copy.is_ready(CompId::AndroidTools));
}

TEST(DepStatus, labels_and_state_names) {
  EXPECT_EQ(label(CompId::AndroidTools), "Android-Werkzeuge");
  EXPECT_EQ(label(CompId::IosTools), "iPhone-Werkzeuge");
  EXPECT_EQ(label(CompId::AppleDriver), "Apple-Gerätetreiber");
  EXPECT_EQ(label(CompId::AndroidUsbDriver), "Android-USB-Treiber");
  EXPECT_EQ(CompState::unknown().name(), "Unknown");
  EXPECT_EQ(CompState::missing().name(), "Missing");
  EXPECT_EQ(CompState::standby().name(), "Standby");
  EXPECT_EQ(CompState::working("x").name(), "Working");
  EXPECT_EQ(CompState::ready("x").name(), "Ready");
  EXPECT_EQ(CompState::failed("x").name(), "Failed");
}

// The text comes from a line starting with "Version " with a capital V, so adb's own first line
// does not count. Without a usable value the tool still counts as installed. "Version 1 Version 2"
// becomes "Version 1 2": the word is dropped wherever it occurs and put back once in front.
TEST(Detection, adb_version_output) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Android Debug Bridge version 1.0.41\nVersion 34.0.5-debian\nInstalled as /usr/bin/adb\n",
       "Version 34.0.5-debian"},
      {"Android Debug Bridge version 1.0.41\r\nVersion 35.0.1-11580240\r\n", "Version 35.0.1-11580240"},
      {"Android Debug Bridge version 1.0.41\n", "installiert"},
      {"Version \n", "installiert"},
      {"version 1.0\n", "installiert"},
      {"Version 1 Version 2", "Version 1 2"},
      {"", "installiert"},
  };
  for (const auto& [out, text] : cases) EXPECT_EQ(android_tools_state(out), CompState::ready(text)) << out;
}

// No service means standby, not missing. Just the exact word "Running" counts as running; other
// text, even "running", means installed but idle.
TEST(Detection, apple_service_states) {
  EXPECT_EQ(apple_driver_state(std::nullopt), CompState::standby());
  EXPECT_EQ(apple_driver_state("Stopped"), CompState::ready("installiert, startet bei Bedarf"));
  EXPECT_EQ(apple_driver_state("Running"), CompState::ready("läuft"));
  EXPECT_EQ(apple_driver_state("running"), CompState::ready("installiert, startet bei Bedarf"));
  EXPECT_EQ(parse_service_state(" Running\r\n"), "Running");
  EXPECT_EQ(parse_service_state(" \r\n"), std::nullopt);
  // The script prints nothing when the service does not exist. parse_service_state turns such
  // blank output into nullopt, which apple_driver_state then shows as standby.
  EXPECT_EQ(service_query_script(),
            "$s = Get-Service 'Apple Mobile Device Service' -ErrorAction SilentlyContinue; if ($s) { "
            "$s.Status.ToString() }");
}

TEST(Detection, usb_lines_and_their_meaning) {
  EXPECT_EQ(usb_query_script(),
            "Get-CimInstance Win32_PnPEntity -Filter \"PNPDeviceID LIKE 'USB%'\" | ForEach-Object { "
            "'{0}\t{1}\t{2}\t{3}' -f $_.PNPDeviceID,$_.Name,$_.ConfigManagerErrorCode,($_.CompatibleID -join ',') }");
  // Rows for the tolerant side of the parser: trailing blanks and "\r" go, missing fields become
  // empty, "zwei" reads as error 0, "+10" as 10, and a fifth field is ignored. UsbDevice holds the
  // compatible IDs before the error code, unlike the line.
  auto list = parse_usb_lines(
      "USB\\VID_18D1&PID_4EE7\\ABC\tPixel 7\t28\tUSB\\Class_FF&SubClass_42&Prot_01,USB\\Class_FF  \r\n"
      "USB\\VID_18D1&PID_4EE7\\ABC\tPixel 7\t0\tUSB\\Class_FF&SubClass_42&Prot_01\n"
      "USB\\ROOT_HUB30\\4&1\n"
      "USB\\vid_05ac&pid_12a8\\X\tApple Mobile Device\tzwei\t\n"
      "USB\\VID_22B8\\Y\tMoto adb Interface\t+10\tUSB\\Class_ff&SubClass_42&Prot_01\tfifth\n"
      "USB\\VID_1234\\Z\tModem\t31\tUSB\\class_FF&SubClass_42&Prot_01\n");
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], (UsbDevice{"USB\\VID_18D1&PID_4EE7\\ABC", "Pixel 7",
                                "USB\\Class_FF&SubClass_42&Prot_01,USB\\Class_FF", 28}));
  EXPECT_EQ(list[2], (UsbDevice{"USB\\ROOT_HUB30\\4&1", "", "", 0}));
  EXPECT_EQ(list[3].error, 0u);
  EXPECT_EQ(list[4], (UsbDevice{"USB\\VID_22B8\\Y", "Moto adb Interface", "USB\\Class_ff&SubClass_42&Prot_01", 10}));
  // Pairs of Android problem and Apple device, one per row above. Rows 0 and 1 are the same phone
  // with codes 28 and 0, so a problem needs an error code; row 5 has code 31 and still is none, so
  // a code alone is not enough. Row 3 shows that a lower-case Apple ID is recognised.
  const std::vector<std::pair<bool, bool>> want = {
      {true, false}, {false, false}, {false, false}, {false, true}, {true, false}, {false, false}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(is_android_problem(list[i]), want[i].first) << i;
    EXPECT_EQ(is_apple(list[i]), want[i].second) << i;
  }
  // A single problem device in the list is enough for missing; a working phone and a hub give
  // ready.
  EXPECT_EQ(usb_driver_state(list), CompState::missing());
  EXPECT_EQ(usb_driver_state({list[1], list[2]}), CompState::ready("kein Treiberproblem"));
  EXPECT_TRUE(parse_usb_lines("").empty());
}

TEST(Locations, folders) {
  test::EnvGuard env;
  env.set("LOCALAPPDATA", "/data/local");
  env.set("USERPROFILE", "/home/anna");
  EXPECT_EQ(data_dir(), fs::path("/data/local/Velunor"));
  EXPECT_EQ(tools_dir(), fs::path("/data/local/Velunor/werkzeuge"));
  EXPECT_EQ(downloads_dir(), fs::path("/data/local/Velunor/downloads"));
  EXPECT_EQ(home_dir(), fs::path("/home/anna"));
  // XDG_DATA_HOME takes over once LOCALAPPDATA is gone.
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", "/xdg");
  EXPECT_EQ(data_dir(), fs::path("/xdg/Velunor"));
}

TEST(Locations, search_path_lists) {
  using V = std::vector<std::string>;
  // With ';' as separator, quotes protect a separator inside an entry and are then removed. With
  // ':' they are ordinary characters of the name. Empty entries are dropped in both forms.
  EXPECT_EQ(split_path_list("C:\\a;\"C:\\b;c\";;D:\\", ';'), (V{"C:\\a", "C:\\b;c", "D:\\"}));
  EXPECT_EQ(split_path_list("/usr/bin::/opt/\"x\":", ':'), (V{"/usr/bin", "/opt/\"x\""}));
  EXPECT_EQ(split_path_list("", ':'), V{});
}

// Builds the places from the weakest up: search path, package folder, own tools folder. Earlier
// files stay in place, so each new hit proves precedence and not just presence.
TEST(Locations, tools_are_found_in_order) {
  test::EnvGuard env;
  const test::Scratch dir_scratch("deps-loc");
  const fs::path& dir = dir_scratch.path();
  fs::path bin1 = dir / "bin1";
  fs::path bin2 = dir / "bin2";
  fs::create_directories(bin1);
  script(bin2 / "adb", "exit 0\n");
  script(bin2 / "idevice_id", "exit 0\n");
  fs::create_directories(bin1 / "idevice_id");  // a folder of that name is no hit
  env.set("LOCALAPPDATA", (dir / "local").string());
  // bin1 comes first but holds no adb, so the search has to go on to bin2.
  env.set("PATH", bin1.string() + ":" + bin2.string());
  EXPECT_EQ(in_path("adb"), bin2 / "adb");
  EXPECT_EQ(in_path("nothing"), std::nullopt);
  EXPECT_EQ(adb_path(), bin2 / "adb");
  EXPECT_EQ(ios_tool("idevice_id"), bin2 / "idevice_id");

  // The package manager's folders: names of at least 20 characters beginning exactly so.
  fs::path packages = dir / "local" / "Microsoft" / "WinGet" / "Packages";
  // "Google.PlatformTool" has 19 characters, one short of the needed 20. The next name is long
  // enough but starts with a small g. Neither may displace the adb from the search path.
  script(packages / "Google.PlatformTool" / "platform-tools" / "adb", "");
  script(packages / "google.PlatformTools_x" / "platform-tools" / "adb", "");
  EXPECT_EQ(adb_path(), bin2 / "adb");
  script(packages / "Google.PlatformTools" / "platform-tools" / "adb", "");
  EXPECT_EQ(adb_path(), packages / "Google.PlatformTools" / "platform-tools" / "adb");

  // The own tools folder comes first.
  script(dir / "local" / "Velunor" / "werkzeuge" / "platform-tools" / "adb", "");
  script(dir / "local" / "Velunor" / "werkzeuge" / "libimobiledevice" / "idevice_id", "");
  EXPECT_EQ(adb_path(), dir / "local" / "Velunor" / "werkzeuge" / "platform-tools" / "adb");
  EXPECT_EQ(ios_tool("idevice_id"), dir / "local" / "Velunor" / "werkzeuge" / "libimobiledevice" / "idevice_id");

  env.set("PATH", std::nullopt);
  // in_path looks at PATH alone: the copies in the package and tools folders do not count here.
  EXPECT_EQ(in_path("adb"), std::nullopt);
}

TEST(Detection, four_components_with_fake_tools_and_multiplexer) {
  test::EnvGuard env;
  const test::Scratch dir_scratch("deps-detect");
  const fs::path& dir = dir_scratch.path();
  fs::path bin = dir / "bin";
  fs::create_directories(bin);
  env.set("LOCALAPPDATA", (dir / "local").string());
  // Hides tools installed on the test machine. The fake scripts still work, as they name /bin/sh
  // in full and use just what the shell has built in.
  env.set("PATH", bin.string());
  // libusbmuxd's notation for a socket path. It keeps the test away from a multiplexer that may
  // really be running.
  env.set("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (dir / "mux").string());

  EXPECT_EQ(detect(CompId::AndroidTools), CompState::missing());
  EXPECT_EQ(detect(CompId::IosTools), CompState::missing());

  // Exits with 9 unless called with exactly "version", so the version text below also proves how
  // adb was called.
  script(bin / "adb",
         "[ \"$*\" = version ] || exit 9\n"
         "printf 'Android Debug Bridge version 1.0.41\\nVersion 34.0.5-debian\\nInstalled as %s\\n' \"$0\"\n");
  script(bin / "idevice_id", "exit 0\n");
  EXPECT_EQ(detect(CompId::AndroidTools), CompState::ready("Version 34.0.5-debian"));
  EXPECT_EQ(detect(CompId::IosTools), CompState::ready("installiert"));
  // The file is still found, so the tool counts as installed, with the same text as for output
  // without a version.
  script(bin / "adb", "", false);  // there, but cannot be started
  EXPECT_EQ(detect(CompId::AndroidTools), CompState::ready("installiert"));

  {
    // The socket has to listen before detect runs, and the block closes it again right after.
    FakeMux mux(dir / "mux");
    EXPECT_EQ(detect(CompId::AppleDriver), CompState::ready("läuft"));
  }
  // Linux binds phones without vendor drivers: no device has a driver problem.
  EXPECT_EQ(detect(CompId::AndroidUsbDriver), CompState::ready("kein Treiberproblem"));
}

TEST(Detection, refresh_keeps_failed_and_working) {
  test::EnvGuard env;
  const test::Scratch dir_scratch("deps-refresh");
  const fs::path& dir = dir_scratch.path();
  env.set("LOCALAPPDATA", (dir / "local").string());
  env.set("PATH", (dir / "bin").string());
  DepStatus status;
  // Neither tool exists in the scratch folders, so a plain detection would report both as missing
  // and wipe out the failure message and the running progress.
  status.set(CompId::IosTools, CompState::failed("Download fehlgeschlagen."));
  status.set(CompId::AndroidTools, CompState::working("Wird heruntergeladen...", 10));
  refresh_all(status);
  EXPECT_EQ(status.get(CompId::IosTools), CompState::failed("Download fehlgeschlagen."));
  EXPECT_EQ(status.get(CompId::AndroidTools), CompState::working("Wird heruntergeladen...", 10));
  EXPECT_EQ(status.get(CompId::AndroidUsbDriver), CompState::ready("kein Treiberproblem"));
  // A failure is kept only while the tool is absent: once it is found, refresh_all replaces the
  // old message with ready.
  script(dir / "bin" / "idevice_id", "exit 0\n");
  refresh_all(status);
  EXPECT_EQ(status.get(CompId::IosTools), CompState::ready("installiert"));
}

}  // namespace
}  // namespace velunor::deps
