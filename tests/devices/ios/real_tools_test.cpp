// Debian's own iPhone tools (libimobiledevice-utils), with no phone and no multiplexer, and with
// a fake multiplexer that lists phones the tools then cannot reach.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "devices/ios/discover.hpp"
#include "devices/ios/fake_mux.hpp"
#include "devices/ios/fake_tools.hpp"
#include "devices/ios/file_service.hpp"
#include "devices/ios/ios_device.hpp"
#include "devices/ios/tools.hpp"
#include "platform/apple_service.hpp"

namespace velunor::devices::ios {
namespace {

using namespace std::chrono_literals;
using test::UDID;

const std::string TRUST = "Tippen Sie am iPhone auf „Vertrauen“. Bitte alles als vertrauenswürdig anerkennen.";

// Ends the test program when the work has not finished in time: a tool that hangs must not
// hold the suite until its outer time limit.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds limit)
      : watcher_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "the iPhone tools did not answer within %lld s\n",
                         static_cast<long long>(limit.count()));
            std::_Exit(1);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    watcher_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watcher_;
};

// The real tools on PATH, the data folder in a scratch folder, and the multiplexer at `address`
// (by default a socket in the scratch folder that nobody listens on).
class RealTools {
 public:
  explicit RealTools(std::optional<std::string> address = std::nullopt) : scratch_("ios-real") {
    env_.set("PATH", "/usr/bin:/bin");
    env_.set("LOCALAPPDATA", (scratch_ / "appdata").string());
    env_.set("USBMUXD_SOCKET_ADDRESS", address.value_or("UNIX:" + (scratch_ / "mux").string()));
  }
  std::string tool_log() const {
    return test::read_file(scratch_ / "appdata" / "Velunor" / "iphone-werkzeug-protokoll.txt");
  }

 private:
  test::Scratch scratch_;
  test::EnvGuard env_;
};

TEST(IosRealTools, no_multiplexer_means_no_iphones_and_no_hang) {
  // The tools this path runs; the fake's wider list holds tools Debian ships elsewhere or not at all.
  for (const char* t : {"idevice_id", "ideviceinfo", "idevicepair"}) {
    if (!std::filesystem::exists(std::string("/usr/bin/") + t))
      GTEST_SKIP() << t << " is not installed (scripts/setup.sh installs libimobiledevice-utils)";
  }
  RealTools real;
  Deadline deadline(60s);
  const auto t0 = std::chrono::steady_clock::now();

  DescriptionCache cache{{UDID, DeviceInfo{.id = UDID}}};
  EXPECT_TRUE(discover(cache).empty());
  // The tool ran and listed nobody: an iPhone cached before is gone.
  EXPECT_TRUE(cache.empty());
  EXPECT_NE(platform::apple_service_state(), "Running");

  const DeviceInfo d = describe(UDID);
  EXPECT_EQ(d.state, DevState::attention(TRUST));
  EXPECT_EQ(d.name, "iPhone 00008030");
  EXPECT_EQ(lockdown_value(UDID, "com.apple.mobile.backup", "WillEncrypt"), std::nullopt);
  EXPECT_EQ(restore_blocker(UDID), std::nullopt);
  auto dev = IosDevice::open(DeviceInfo{.id = UDID, .name = "iPhone", .serial = UDID, .kind = DeviceKind::Ios});
  ASSERT_TRUE(dev);
  EXPECT_FALSE((*dev)->encrypted());
  EXPECT_TRUE((*dev)->checks(Role::Source, Ctx()).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}

TEST(IosRealTools, listed_by_a_multiplexer_but_unreachable) {
  if (!std::filesystem::exists("/usr/bin/idevice_id")) GTEST_SKIP() << "libimobiledevice-utils is not installed";
  const std::string other = "f1e2d3c4b5a697887766554433221100aabbccdd";
  test::FakeMux mux({UDID, "..", "a/b", std::string(200, 'z'), other});
  RealTools real(mux.address());
  Deadline deadline(60s);

  EXPECT_EQ(platform::apple_service_state(), "Running");
  DescriptionCache cache;
  const auto found = discover(cache);
  // Listed in the multiplexer's order; neither trusts this computer, so nothing is cached.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, UDID);
  EXPECT_EQ(found[0].state, DevState::attention(TRUST));
  EXPECT_EQ(found[1].id, other);
  EXPECT_EQ(found[1].serial, other);
  EXPECT_TRUE(cache.contains("?.."));
  EXPECT_FALSE(cache.contains(UDID));
  const std::string log = real.tool_log();
  EXPECT_NE(log.find("übergangen: ..\n"), std::string::npos) << log;
  EXPECT_NE(log.find("übergangen: a/b\n"), std::string::npos) << log;
  EXPECT_NE(log.find("übergangen: zzzz"), std::string::npos) << log;
  const auto requests = mux.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], "ListDevices");
  // The tools print their failures on standard output: no value is read from such a run.
  EXPECT_EQ(lockdown_value(UDID, std::nullopt, "PasswordProtected"), std::nullopt);
}

// libimobiledevice's file-service client itself, with no multiplexer and with one that lists
// phones it cannot reach: each step's text, the kind that stops a transfer, and no hang.
TEST(IosRealFileService, every_step_that_fails_says_which) {
  Deadline deadline(60s);
  const auto t0 = std::chrono::steady_clock::now();
  {
    RealTools real;
    auto none = afc_client(platform::afc::system(), UDID);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().text.starts_with("Apple-Gerätedienst nicht erreichbar: ")) << none.error().text;
    EXPECT_NE(none.error().text.find("No such file or directory"), std::string::npos) << none.error().text;
    EXPECT_EQ(none.error().kind, ErrorKind::ConnectionLost);

    // Through the device: the scan's listing and a transfer's copy in either direction.
    auto dev = IosDevice::open(DeviceInfo{.id = UDID, .name = "iPhone", .serial = UDID, .kind = DeviceKind::Ios});
    ASSERT_TRUE(dev);
    Ctx ctx;
    auto listed = (*dev)->list_files(ContentType::Pictures, ctx);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), none.error());
    test::Scratch scratch("ios-afc");
    test::write_file(scratch / "a.jpg", "x");
    EXPECT_EQ((*dev)->push(ContentType::Pictures, {"DCIM/a.jpg", "", 1}, scratch / "a.jpg", ctx).error(), none.error());
    EXPECT_EQ((*dev)->pull(ContentType::Pictures, {"DCIM/a.jpg", "/DCIM/a.jpg", 1}, scratch / "b.jpg", ctx).error(),
              none.error());
  }
  {
    std::string other_case = UDID;
    for (char& c : other_case) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    test::FakeMux mux({"f1e2d3c4b5a697887766554433221100aabbccdd", UDID});
    RealTools real(mux.address());
    auto missing = afc_client(platform::afc::system(), other_case);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error("Gerät nicht gefunden: usbmuxd: device not found: " + other_case,
                                     ErrorKind::ConnectionLost));
    // Listed, but the multiplexer refuses every connection to it, as to a phone gone to sleep.
    auto refused = afc_client(platform::afc::system(), UDID);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("Dateidienst nicht erreichbar: lockdown: ")) << refused.error().text;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}

}  // namespace
}  // namespace velunor::devices::ios
