// Many normal clients while a few slow and endless ones hold connections: every normal request is
// answered quickly and exactly, and the server's memory stays flat. The server runs in a copy of
// this program of its own, which reports its resident memory, so the clients' memory does not
// count.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "client.hpp"
#include "support/netns.hpp"
#include "platform/process.hpp"
#include "texts.hpp"
#include "wifi/request.hpp"
#include "wifi/server.hpp"

namespace velunor::wifi {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Clock;

constexpr const char* ENV_SERVER = "VELUNOR_SERVER_PROCESS";
constexpr int NORMAL_CLIENTS = 20;
constexpr int REQUESTS_EACH = 10;
// Far below the limits a slow client could hold a connection for.
constexpr auto ANSWER_BOUND = 2s;
constexpr long GROWTH_BOUND_KIB = 16 * 1024;
// How long the slow and endless clients keep at it at least.
constexpr auto PRESSURE = 4s;

TEST(Load, normal_clients_are_served_while_slow_ones_hold_connections) {
  if (auto why = test::no_namespaces()) GTEST_SKIP() << *why;
  test::run_in_namespace("DISABLED_UnderLoad.*", true);
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// The server's own process: its address first, then its resident memory every 50 ms.
class DISABLED_ServerProcess : public test::InNamespace {};

TEST_F(DISABLED_ServerProcess, serves_and_reports_its_memory) {
  if (!platform::get_env(ENV_SERVER)) GTEST_SKIP() << "runs only as the load test's server";
  auto server = start(test::sample_vcard(), test::sample_ics());
  ASSERT_TRUE(server) << server.error().text;
  std::printf("url %s\n", server->url.c_str());
  std::fflush(stdout);
  const auto begun = Clock::now();
  while (Clock::now() - begun < 120s) {
    std::printf("rss %ld\n", resident_kib());
    std::fflush(stdout);
    std::this_thread::sleep_for(50ms);
  }
}

// Reads the server process's lines as they come.
class ServerProcess {
 public:
  ServerProcess() {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Freed memory goes back to the allocator at once rather than into the sanitizer's
    // quarantine, so that the figures show what the server holds.
    std::string asan = platform::get_env("ASAN_OPTIONS").value_or("");
    asan += (asan.empty() ? "" : ":") + std::string("quarantine_size_mb=0");
    auto child = platform::Child::start(self, {"--gtest_also_run_disabled_tests",
                                               "--gtest_filter=DISABLED_ServerProcess.*"},
                                        {{ENV_SERVER, "1"}, {"ASAN_OPTIONS", asan}});
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    out_ = child_->take_stdout();
    reader_ = std::thread([this] {
      std::string pending;
      char buf[4096];
      for (;;) {
        const auto n = out_.read(buf, sizeof buf);
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto at = pending.find('\n'); at != std::string::npos; at = pending.find('\n')) {
          take(pending.substr(0, at));
          pending.erase(0, at + 1);
        }
      }
    });
  }
  ~ServerProcess() {
    child_->kill();
    child_->wait();
    reader_.join();
  }

  std::string url(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return !url_.empty(); });
    return url_;
  }
  // The largest figure reported since the last reset.
  void reset_peak() {
    std::lock_guard lock(mutex_);
    peak_ = 0;
  }
  long peak_kib() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  void take(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (line.starts_with("url ")) url_ = line.substr(4);
    if (line.starts_with("rss ")) peak_ = std::max(peak_, std::stol(line.substr(4)));
    changed_.notify_all();
  }

  std::optional<platform::Child> child_;
  platform::PipeReader out_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string url_;
  long peak_ = 0;
};

// One kind of troublesome client, over and over until told to stop: the first bytes, then each
// `piece` (none: it just waits), with `pause` between pieces; it never reads the answer until
// the server ends the connection.
struct Trouble {
  const char* what;
  std::string first;
  std::string piece;
  std::chrono::milliseconds pause;
};

int keep_troubling(const std::string& ip, std::uint16_t port, const Trouble& t, const std::atomic<bool>& stop) {
  int connections = 0;
  while (!stop) {
    auto s = platform::Socket::connect_tcp(ip, port, 2s);
    if (!s) break;
    ++connections;
    if (s->write(t.first, 1s)) continue;
    char buf[4096];
    // Reading only notices the end of the connection; waiting for it is the pause.
    const auto wait = t.piece.empty() ? 50ms : t.pause > 0ms ? t.pause : 1ms;
    while (!stop) {
      if (!t.piece.empty() && s->write(t.piece, 1s)) break;
      auto n = s->read(buf, sizeof buf, wait);
      if (!n && n.error() != std::errc::timed_out) break;
      if (n && *n == 0) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  return connections;
}

class DISABLED_UnderLoad : public test::InNamespace {};

TEST_F(DISABLED_UnderLoad, normal_clients_and_five_troublesome_ones) {
  ServerProcess server;
  const std::string url = server.url(30s);
  ASSERT_FALSE(url.empty()) << "the server process gave no address";
  const auto slash = url.find('/', 7);
  const auto colon = url.rfind(':', slash);
  const std::string ip = url.substr(7, colon - 7);
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1)));
  const std::string token = url.substr(slash + 1);

  const std::string vcard = test::sample_vcard(), ics = test::sample_ics();
  const auto answer = [](std::string_view status, std::string_view type, std::string_view body) {
    return answer_head({status, type, body}) + std::string(body);
  };
  const std::pair<std::string, std::string> requests[] = {
      {"GET /" + token + " HTTP/1.1\r\nHost: p\r\n\r\n",
       answer("200 OK", "text/html; charset=utf-8", landing_page(token, true, true))},
      {"GET /" + token + "/kontakte.vcf HTTP/1.1\r\nHost: p\r\n\r\n",
       answer("200 OK", "text/x-vcard; charset=utf-8", vcard)},
      {"GET /" + token + "/kalender.ics HTTP/1.1\r\nHost: p\r\n\r\n",
       answer("200 OK", "text/calendar; charset=utf-8", ics)},
      {"GET /favicon.ico HTTP/1.1\r\nHost: p\r\n\r\n", answer("404 Not Found", "text/plain", "Nicht gefunden")},
  };
  const auto normal_round = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const auto& [request, reply] = requests[i % std::size(requests)];
      EXPECT_EQ(test::exchange(ip, port, request).bytes, reply);
    }
  };

  // Warm: each thread has served, each kind of request and of trouble has been seen once.
  normal_round(4 * WORKERS);
  const std::string line = "GET /" + token + " HTTP/1.1\r\n";
  const Trouble troubles[] = {
      {"dripping header", line + "Host: p\r\nX-Slow: ", "x", 200ms},
      {"header that stops", line + "Host: p\r\n", "", 0ms},
      {"dripping request line", "GET /", "x", 200ms},
      {"endless header line", line + "X-Big: ", std::string(64 * 1024, 'b'), 0ms},
      {"endless request line", "GET /", std::string(64 * 1024, 'r'), 0ms},
  };
  {
    std::atomic<bool> stop{false};
    std::thread t1([&] { keep_troubling(ip, port, troubles[3], stop); });
    std::thread t2([&] { keep_troubling(ip, port, troubles[4], stop); });
    std::this_thread::sleep_for(500ms);
    stop = true;
    t1.join();
    t2.join();
  }
  server.reset_peak();
  std::this_thread::sleep_for(300ms);
  const long baseline = server.peak_kib();
  ASSERT_GT(baseline, 0);
  server.reset_peak();

  std::atomic<bool> stop{false};
  std::vector<int> connections(std::size(troubles));
  std::vector<std::thread> troubling;
  const auto pressure_until = Clock::now() + PRESSURE;
  for (std::size_t i = 0; i < std::size(troubles); ++i)
    troubling.emplace_back([&, i] { connections[i] = keep_troubling(ip, port, troubles[i], stop); });
  std::this_thread::sleep_for(500ms);  // the slow ones now hold their connections

  std::mutex mutex;
  std::chrono::milliseconds slowest{};
  int answered = 0;
  std::vector<std::thread> normal;
  for (int c = 0; c < NORMAL_CLIENTS; ++c) {
    normal.emplace_back([&, c] {
      for (int i = 0; i < REQUESTS_EACH; ++i) {
        const auto& [request, reply] = requests[(c + i) % std::size(requests)];
        const auto got = test::exchange(ip, port, request);
        std::lock_guard lock(mutex);
        slowest = std::max(slowest, got.took);
        if (got.bytes == reply) ++answered;
      }
    });
  }
  for (auto& t : normal) t.join();
  std::this_thread::sleep_until(std::max(pressure_until, Clock::now() + 300ms));
  const long peak = server.peak_kib();
  stop = true;
  for (auto& t : troubling) t.join();

  EXPECT_EQ(answered, NORMAL_CLIENTS * REQUESTS_EACH);
  EXPECT_LT(slowest, ANSWER_BOUND);
  EXPECT_LT(peak - baseline, GROWTH_BOUND_KIB) << "from " << baseline << " KiB";
  for (std::size_t i = 0; i < std::size(troubles); ++i) EXPECT_GT(connections[i], 0) << troubles[i].what;
  std::printf("slowest normal answer %lld ms; server memory %ld KiB, under load at most %ld KiB; "
              "troublesome connections:", static_cast<long long>(slowest.count()), baseline, peak);
  for (std::size_t i = 0; i < std::size(troubles); ++i) std::printf(" %s %d,", troubles[i].what, connections[i]);
  std::printf("\n");
}

}  // namespace
}  // namespace velunor::wifi
