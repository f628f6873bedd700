#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/env.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"
#include "single/guard.hpp"
#include "single/single.hpp"
#include "support/sockets.hpp"

namespace velunor::single {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* PORT_ENV = "VELUNOR_GUARD_TEST_PORT";

// Counts the frames the server thread asked for. The first attach of the process wins, so
// every test of this program shares one.
struct CountingWaker : Waker {
  void wake() override { ++wakes; }
  std::atomic<int> wakes{0};
};
CountingWaker& waker() {
  static auto* w = [] {
    auto shared = std::make_shared<CountingWaker>();
    attach(shared);
    return shared.get();
  }();
  return *w;
}

// A port nobody listens on right now.
std::uint16_t free_port() {
  auto s = platform::Socket::listen_tcp("127.0.0.1", 0);
  return s.value().local_address().value().port;
}

// A second start: this test program again, claiming `port` in a process of its own; its exit
// code is the claim's result.
int second_start(std::uint16_t port) {
  platform::set_env(PORT_ENV, std::to_string(port));
  auto child = platform::Child::start(fs::read_symlink("/proc/self/exe").string(),
                                      {"--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_SecondStart.*"});
  platform::unset_env(PORT_ENV);
  if (!child) return -1;
  return child->wait().code.value_or(-1);
}

TEST(DISABLED_SecondStart, Claims) {
  auto port = platform::get_env(PORT_ENV);
  if (!port) GTEST_SKIP();
  std::exit(static_cast<int>(claim(static_cast<std::uint16_t>(std::stoi(*port)), false)));
}

TEST(Guard, FirstStartHoldsThePortAndASecondStartIsAnsweredAndWakesTheWindow) {
  CountingWaker& w = waker();
  const int wakes = w.wakes;
  WAKE = false;
  const std::uint16_t port = free_port();
  EXPECT_EQ(claim(port, false), Claim::Holding);
  // Held: no other listener gets the port.
  EXPECT_FALSE(platform::Socket::listen_tcp("127.0.0.1", port));
  EXPECT_EQ(second_start(port), static_cast<int>(Claim::Answered));
  EXPECT_TRUE(WAKE.exchange(false));
  EXPECT_EQ(w.wakes, wakes + 1);
  // A level, not a counter: two requests before a frame still mean one.
  EXPECT_EQ(second_start(port), static_cast<int>(Claim::Answered));
  EXPECT_EQ(second_start(port), static_cast<int>(Claim::Answered));
  EXPECT_TRUE(WAKE.exchange(false));
  EXPECT_FALSE(WAKE.load());
}

TEST(Guard, WrongOrUnfinishedRequestGetsNoAnswerAndSetsNothing) {
  waker();
  WAKE = false;
  const std::uint16_t port = free_port();
  ASSERT_EQ(claim(port, false), Claim::Holding);
  for (std::string_view request : {"velunor zeigeN\n", "velunor zeigen", "ok\n"}) {
    EXPECT_EQ(test::tcp_exchange("127.0.0.1", port, request, 8s), "") << request;
    EXPECT_FALSE(WAKE.load()) << request;
  }
}

TEST(Guard, SilentClientDoesNotBlockTheNextStart) {
  waker();
  const std::uint16_t port = free_port();
  ASSERT_EQ(claim(port, false), Claim::Holding);
  auto silent = platform::Socket::connect_tcp("127.0.0.1", port, 1s);
  ASSERT_TRUE(silent);
  std::this_thread::sleep_for(100ms);  // the server has taken the silent one
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(second_start(port), static_cast<int>(Claim::Answered));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s);
}

TEST(Guard, PortHeldByAProgramThatNeverAnswersGivesNoAnswer) {
  const std::uint16_t port = free_port();
  auto other = platform::Socket::listen_tcp("127.0.0.1", port);  // never accepts
  ASSERT_TRUE(other);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(claim(port, false), Claim::NoAnswer);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 4s);
}

TEST(Guard, WaitingClaimTakesThePortOnceTheOldInstanceHasEnded) {
  waker();
  const std::uint16_t port = free_port();
  auto old = platform::Socket::listen_tcp("127.0.0.1", port);
  ASSERT_TRUE(old);
  // The old instance's last connection lingers; the new listener must not mind it.
  auto client = platform::Socket::connect_tcp("127.0.0.1", port, 1s);
  auto served = old->accept(1s);
  ASSERT_TRUE(served && *served);
  std::thread ending([&] {
    std::this_thread::sleep_for(700ms);
    (*served)->close();
    old->close();
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(claim(port, true), Claim::Holding);
  const auto took = std::chrono::steady_clock::now() - begin;
  ending.join();
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 3s);
}

TEST(Attach, FirstWakerIsKept) {
  CountingWaker& first = waker();
  attach(std::make_shared<CountingWaker>());
  attach(nullptr);
  EXPECT_EQ(context().get(), &first);
}

}  // namespace
}  // namespace velunor::single
