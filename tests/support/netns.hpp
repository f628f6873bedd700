#pragma once
// Tests that need a network of their own run again, as a copy of this program, inside a network
// namespace, so that nothing they do reaches beyond this machine and no fixed port is taken: with
// a network, its loopback device carries ADDRESS and the default route, so the way to any address
// leads to ADDRESS (a server that looks for the computer's address in a home network finds it);
// without, the loopback device is all there is.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/env.hpp"

namespace velunor::test {

// From the range set aside for tests of network equipment, not a home network.
inline constexpr const char* ADDRESS = "198.18.0.2";
inline constexpr const char* ENV_NETNS = "VELUNOR_NETNS";

// Why namespaces cannot be made here, or nothing when they can.
inline std::optional<std::string> no_namespaces() {
  if (std::system("unshare -rn ip link set lo up >/dev/null 2>&1") != 0)
    return "no network namespace allowed here (unshare -rn, ip)";
  return std::nullopt;
}

// Runs the disabled tests matching `filter` inside a fresh namespace; true when all passed.
inline bool run_in_namespace(const std::string& filter, bool network) {
  const std::string setup = network ? fmt::format("ip link set lo up && ip addr add {}/15 dev lo && "
                                                  "ip route add default dev lo",
                                                  ADDRESS)
                                    : "ip link set lo up";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd = fmt::format(
      "{}=1 unshare -rn sh -c '{} && exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter=\"$1\" "
      "--gtest_brief=1' '{}' '{}'",
      ENV_NETNS, setup, self, filter);
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd;
  return rc == 0;
}

// For the tests that run inside only.
class InNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::get_env(ENV_NETNS)) GTEST_SKIP() << "runs only inside its own network namespace";
  }
};

}  // namespace velunor::test
