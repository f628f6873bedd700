// One request per connection on the loopback address, answered by serve() as the server's
// threads call it: exact bytes, and the limits that slow and endless clients meet.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client.hpp"
#include "support/sockets.hpp"
#include "texts.hpp"
#include "wifi/request.hpp"
#include "wifi/server.hpp"

namespace velunor::wifi {
namespace {
using namespace std::chrono_literals;
using test::LOOPBACK;
using test::exchange;
using test::Reply;
using test::scripted;

constexpr std::string_view TOKEN = "a1b2c3d4e5f60718293a4b5c";

// Every connection to a loopback listener is answered by serve() on a thread of its own.
class Served {
 public:
  Served(std::string vcard, std::string ics) : vcard_(std::move(vcard)), ics_(std::move(ics)) {
    // Port 0 lets the system choose a free port, which the next line reads back for the clients.
    listener_ = platform::Socket::listen_tcp(LOOPBACK, 0).value();
    port_ = listener_.local_address().value().port;
    loop_ = std::thread([this] {
      while (!stop_) {
        // The short wait lets the loop notice stop_; an error and a wait in which nobody came both
        // just lead to another try.
        auto c = listener_.accept(20ms);
        if (!c || !*c) continue;
        std::lock_guard lock(mutex_);
        served_.emplace_back(
            [this](platform::Socket s) {
              const auto begun = test::Clock::now();
              // Several of these threads read the texts at once without the lock, which works
              // because neither changes after the constructor.
              serve(std::move(s), TOKEN, vcard_, ics_);
              std::lock_guard lock(mutex_);
              took_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(test::Clock::now() - begun));
            },
            std::move(**c));
      }
    });
  }
  ~Served() {
    // The accepting thread goes first, so that nothing is added to served_ any more when its
    // threads are joined. Each join waits for a serve() to return, so a connection still held
    // delays the end of the test.
    stop_ = true;
    loop_.join();
    for (auto& t : served_) t.join();
  }
  std::uint16_t port() const { return port_; }
  // How long each finished serve() took, in the order they finished.
  std::vector<std::chrono::milliseconds> took() {
    std::lock_guard lock(mutex_);
    return took_;
  }

 private:
  std::string vcard_, ics_;
  platform::Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::thread> served_;
  std::vector<std::chrono::milliseconds> took_;
  std::thread loop_;
};

// The head comes from answer_head() itself, whose text the request tests spell out; here it
// matters that serve() sends head and body and nothing else.
std::string answer(std::string_view status, std::string_view type, std::string_view body) {
  return answer_head({status, type, body}) + std::string(body);
}

TEST(Serve, answers_each_request_with_exact_bytes_and_closes) {
  const std::string vcard = test::sample_vcard(), ics = test::sample_ics();
  Served server(vcard, ics);
  const std::string t(TOKEN);
  const std::string landing = answer("200 OK", "text/html; charset=utf-8", landing_page(TOKEN, true, true));
  const std::string contacts = answer("200 OK", "text/x-vcard; charset=utf-8", vcard);
  const std::string calendar = answer("200 OK", "text/calendar; charset=utf-8", ics);
  const std::string missing = answer("404 Not Found", "text/plain", "Nicht gefunden");
  // 204800 bytes, the length its request announces.
  const std::string big_body(200 * 1024, 'p');
  struct Case {
    std::string request;
    // Whether the client ends its side after the request. Without that, a request that is not
    // complete would be waited for until READ_LIMIT.
    bool half_close;
    std::string reply;
  };
  const Case cases[] = {
      {"GET /" + t + " HTTP/1.1\r\nHost: x\r\n\r\n", false, landing},
      {"GET /" + t + "/ HTTP/1.0\n\n", false, landing},
      {"GET /" + t + "/kontakte.vcf HTTP/1.1\r\n\r\n", false, contacts},
      {"GET /" + t + "/kalender.ics HTTP/1.1\r\n\r\n", false, calendar},
      {"HEAD /" + t + "/kontakte.vcf HTTP/1.1\r\n\r\n", false, contacts},
      {"POST /" + t + " HTTP/1.1\r\nContent-Length: 9\r\n\r\nname=wert", false, landing},
      // A body the server never reads does not cost the client its answer.
      {"POST /" + t + "/kontakte.vcf HTTP/1.1\r\nContent-Length: 204800\r\n\r\n" + big_body, false, contacts},
      {"GET /" + t + "/kontakte.vcf?x=1 HTTP/1.1\r\n\r\n", false, missing},
      {"GET / HTTP/1.1\r\n\r\n", false, missing},
      {"GET\r\n\r\n", false, missing},
      // The end of the stream ends the request line and the header.
      {"GET /" + t, true, landing},
      {"GET /" + t + " HTTP/1.1\r\nHost: x\r\n", true, landing},
      {"", true, missing},
      // Invalid UTF-8 in the request line, or none whole: closed without a word.
      {"GET /" + t + "\xFF HTTP/1.1\r\n\r\n", false, ""},
      {"GET /\xC3" + t, true, ""},
  };
  for (const auto& c : cases) {
    const Reply r = exchange(LOOPBACK, server.port(), c.request, c.half_close);
    EXPECT_EQ(r.bytes, c.reply) << c.request.substr(0, 80);
    // Closing a TCP connection while received bytes lie unread can make the system send a reset,
    // which may cost the client an answer it has not read yet. The large body is there to bring
    // this out.
    EXPECT_FALSE(r.reset) << c.request.substr(0, 80);
  }
}

// With a whole request line the client gets its page when a limit ends the header; without one it
// gets nothing.
TEST(Serve, slow_and_endless_clients_are_answered_or_dropped_within_the_limits) {
  Served server(test::sample_vcard(), "");
  const std::string t(TOKEN);
  const std::string landing = answer("200 OK", "text/html; charset=utf-8", landing_page(TOKEN, true, false));
  const std::string line = "GET /" + t + " HTTP/1.1\r\n";
  const auto nothing = [] { return std::string(); };
  // One byte every 200 ms keeps coming before READ_LIMIT is up, so it takes REQUEST_LIMIT, which
  // runs over the whole request, to end this one.
  const auto drip = [] { return std::string("x"); };
  const auto flood = [] { return std::string(64 * 1024, 'f'); };
  // Whole lines of 8 bytes, 8192 to a piece: no single line is too long, so what ends this one is
  // a bound of the header as a whole.
  const auto lines = [] {
    std::string s;
    while (s.size() < 64 * 1024) s += "X-A: 1\r\n";
    return s;
  };
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::string first;
    std::function<std::string()> more;
    ms pause;
    std::string reply;
    // The lower bound shows that the limit itself ended the wait and not something earlier. The
    // endless clients have 0 there, as they are cut off by size and not by time.
    ms at_least, below;
  };
  const ms read_limit = READ_LIMIT, request_limit = REQUEST_LIMIT;
  const Case cases[] = {
      {"header that stops", line + "Host: x\r\n", nothing, 0ms, landing, read_limit - 100ms, read_limit + 1500ms},
      {"request line that stops", "GET /" + t, nothing, 0ms, "", read_limit - 100ms, read_limit + 1500ms},
      {"dripping header", line + "Host: x\r\nX-Slow: ", drip, 200ms, landing, request_limit - 100ms,
       request_limit + 1500ms},
      {"dripping request line", "GET /", drip, 200ms, "", request_limit - 100ms, request_limit + 1500ms},
      {"endless header line", line + "X-Big: ", flood, 0ms, landing, 0ms, 3s},
      {"endless header", line, lines, 0ms, landing, 0ms, 3s},
      {"endless request line", "GET /", flood, 0ms, "", 0ms, 3s},
  };
  // Sized beforehand so that each thread fills its own element without a lock; all are joined
  // before the replies are read.
  std::vector<Reply> replies(std::size(cases));
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    clients.emplace_back([&, i] {
      const Case& c = cases[i];
      replies[i] = scripted(LOOPBACK, server.port(), c.first, c.more, c.pause);
    });
  }
  for (auto& c : clients) c.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(replies[i].bytes, c.reply) << c.what;
    EXPECT_GE(replies[i].took, c.at_least) << c.what;
    EXPECT_LT(replies[i].took, c.below) << c.what;
  }
}

TEST(Serve, a_client_that_keeps_the_connection_open_after_the_answer_is_let_go_soon) {
  Served server("", "");
  auto s = platform::Socket::connect_tcp(LOOPBACK, server.port(), 2s);
  ASSERT_TRUE(s);
  // write() gives back an error code, so false means that it went well.
  ASSERT_FALSE(s->write("GET / HTTP/1.1\r\n\r\n", 2s));
  const Reply r = test::collect(*s, test::Clock::now(), 5s);
  EXPECT_EQ(r.bytes, answer("404 Not Found", "text/plain", "Nicht gefunden"));
  // The server reads what still comes for a moment, then closes: a later byte is refused.
  const auto answered = test::Clock::now();
  std::error_code refused;
  // A write to a closed peer can still succeed, since the refusal comes back only afterwards;
  // hence the repeated bytes. The 10 s keep the test from running forever if the server does not
  // close.
  while (!refused && test::Clock::now() - answered < 10s) {
    refused = s->write("x", 1s);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_LT(test::Clock::now() - answered, 2500ms);
}

TEST(Serve, a_client_that_never_reads_a_large_answer_holds_the_connection_no_longer_than_its_limit) {
  // More than the system's buffers on both sides take, so that writing has to wait for the client.
  Served server(std::string(32 << 20, 'v'), "");
  auto s = platform::Socket::connect_tcp(LOOPBACK, server.port(), 2s);
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->write("GET /" + std::string(TOKEN) + "/kontakte.vcf HTTP/1.1\r\n\r\n", 2s));
  const auto begun = test::Clock::now();
  // The client does not read, so serve() waits in writing until CONNECTION_LIMIT. The time comes
  // from serve() itself, as a client that does not read would not see the end.
  while (server.took().empty() && test::Clock::now() - begun < CONNECTION_LIMIT + 10s)
    std::this_thread::sleep_for(100ms);
  const auto took = server.took();
  ASSERT_EQ(took.size(), 1u) << "serve() still runs";
  // A much shorter time would mean that the whole text fitted into the system's buffers or that
  // something else ended serve() first.
  EXPECT_GE(took[0], std::chrono::milliseconds(CONNECTION_LIMIT) - 1500ms);
  EXPECT_LT(took[0], std::chrono::milliseconds(CONNECTION_LIMIT) + 1500ms);
}

}  // namespace
}  // namespace velunor::wifi
