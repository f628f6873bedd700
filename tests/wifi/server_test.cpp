// The running server at the computer's address, with curl as the client that nobody here wrote.
#include "wifi/server.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "client.hpp"
#include "support/netns.hpp"
#include "proc/proc.hpp"
#include "texts.hpp"
#include "wifi/request.hpp"

namespace velunor::wifi {
namespace {
using namespace std::chrono_literals;
using test::Clock;

// GoogleTest leaves out names starting with DISABLED_ in an ordinary run, so the matching fixture
// is reached through this wrapper, which names it by pattern. Without namespaces the test is
// skipped with the reason, not failed.
TEST(HandOver, answers_curl_at_the_local_address) {
  if (auto why = test::no_namespaces()) GTEST_SKIP() << *why;
  test::run_in_namespace("DISABLED_InNetwork.*", true);
}

TEST(HandOver, says_so_when_there_is_no_network) {
  if (auto why = test::no_namespaces()) GTEST_SKIP() << *why;
  test::run_in_namespace("DISABLED_NoNetwork.*", false);
}

// The parts of a server's address.
struct Url {
  std::string ip, token;
  std::uint16_t port = 0;
  std::string base() const { return fmt::format("http://{}:{}", ip, port); }
};

// The whole text must match, so a trailing slash or a token that is not exactly 24 lowercase hex
// digits is refused. A mismatch records a failure without stopping the test and gives an empty Url
// with port 0.
Url parse(const std::string& url) {
  static const std::regex form(R"(http://([0-9.]+):([0-9]+)/([0-9a-f]{24}))");
  std::smatch m;
  if (!std::regex_match(url, m, form)) {
    ADD_FAILURE() << "not a hand-over address: " << url;
    return {};
  }
  // Url declares ip, token, port, while the address has the port before the token; hence group 3
  // comes before group 2.
  return {m[1], m[3], static_cast<std::uint16_t>(std::stoi(m[2]))};
}

std::string answer(std::string_view status, std::string_view type, std::string_view body) {
  return answer_head({status, type, body}) + std::string(body);
}

struct Curl {
  std::string out;
  // Stays -1 when curl could not be run, which matches none of the exit codes the tests expect.
  int code = -1;
};

// curl's output with the head as it came (-i), nothing else.
Curl curl(std::vector<std::string> args) {
  // The options go in front of the case's own arguments. curl's limit of 20 seconds lies below the
  // 30 given to proc::run, so a hanging request ends with curl's own exit code.
  args.insert(args.begin(), {"-s", "-i", "--max-time", "20"});
  auto out = proc::run("curl", args, std::chrono::seconds(30));
  if (!out) {
    ADD_FAILURE() << out.error();
    return {};
  }
  return {out->out, out->code};
}

class DISABLED_InNetwork : public test::InNamespace {};
class DISABLED_NoNetwork : public test::InNamespace {};

TEST_F(DISABLED_NoNetwork, start_without_a_route_says_so) {
  auto s = start(test::sample_vcard(), test::sample_ics());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "Dieser Computer ist mit keinem Netzwerk verbunden.");
}

TEST_F(DISABLED_InNetwork, every_path_answers_curl_with_exact_bytes) {
  const std::string vcard = test::sample_vcard(), ics = test::sample_ics();
  auto server = start(vcard, ics);
  ASSERT_TRUE(server) << server.error().text;
  const Url u = parse(server->url);
  EXPECT_EQ(u.ip, test::ADDRESS);
  const std::string at = u.base() + "/" + u.token;
  std::string upper = u.token;
  // toupper is defined only for unsigned char values and EOF, hence the inner cast.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = u.token;
  // The first digit changes to another valid one, 'a' to '0' and '0' to '1', so length and
  // alphabet still fit and only the value is wrong.
  other[0] = other[0] == '0' ? '1' : '0';

  const std::string landing = answer("200 OK", "text/html; charset=utf-8", landing_page(u.token, true, true));
  const std::string contacts = answer("200 OK", "text/x-vcard; charset=utf-8", vcard);
  const std::string calendar = answer("200 OK", "text/calendar; charset=utf-8", ics);
  const std::string missing = answer("404 Not Found", "text/plain", "Nicht gefunden");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int code;
  };
  // A query is enough to miss a path, even after a valid one. -X HEAD changes only the method
  // word, so curl still reads a body, which -I would not. Exit code 52 is curl's empty reply, and
  // then -i has nothing to print.
  const Case cases[] = {
      {{at}, landing, 0},
      {{at + "/"}, landing, 0},
      {{at + "/kontakte.vcf"}, contacts, 0},
      {{at + "/kalender.ics"}, calendar, 0},
      {{u.base() + "/" + upper}, missing, 0},
      {{u.base() + "/" + other}, missing, 0},
      {{u.base() + "/"}, missing, 0},
      {{at + "/nichts.txt"}, missing, 0},
      {{at + "?a=1"}, missing, 0},
      {{at + "/kontakte.vcf?x"}, missing, 0},
      // HEAD and POST get the whole answer of a GET, body included.
      {{"-X", "HEAD", at + "/kontakte.vcf"}, contacts, 0},
      {{"-X", "POST", "--data", "name=wert", at + "/kalender.ics"}, calendar, 0},
      {{"--data-binary", std::string(100000, 'u'), at}, landing, 0},
      // Bytes that are no UTF-8 in the request line close the connection without an answer;
      // in the header they are not looked at.
      {{"--request-target", "/" + u.token + "\xFF", at}, "", 52},
      {{"-H", "X-Bytes: \xFF\xFE", at}, landing, 0},
  };
  // One server takes all cases in turn, so each also shows that the requests before it, the
  // unanswered one included, left it running.
  for (const auto& c : cases) {
    const Curl r = curl(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

TEST_F(DISABLED_InNetwork, an_empty_text_has_no_link_and_no_file) {
  const std::string vcard = test::sample_vcard();
  struct Case {
    std::string vcard, ics;
  };
  // Both texts present is covered by the test above; these are the other three combinations.
  const Case cases[] = {{vcard, ""}, {"", test::sample_ics()}, {"", ""}};
  const std::string missing = answer("404 Not Found", "text/plain", "Nicht gefunden");
  for (const auto& c : cases) {
    auto server = start(c.vcard, c.ics);
    ASSERT_TRUE(server) << server.error().text;
    const Url u = parse(server->url);
    const std::string at = u.base() + "/" + u.token;
    // The flags follow the texts: {vcard, ""} expects landing_page with true and false, the
    // contacts as 200 and the calendar as 404. With both empty the landing page itself is still a
    // 200.
    EXPECT_EQ(curl({at}).out, answer("200 OK", "text/html; charset=utf-8",
                                     landing_page(u.token, !c.vcard.empty(), !c.ics.empty())));
    EXPECT_EQ(curl({at + "/kontakte.vcf"}).out,
              c.vcard.empty() ? missing : answer("200 OK", "text/x-vcard; charset=utf-8", c.vcard));
    EXPECT_EQ(curl({at + "/kalender.ics"}).out,
              c.ics.empty() ? missing : answer("200 OK", "text/calendar; charset=utf-8", c.ics));
  }
}

// Polls until nothing listens at the server's port any more; how long that took.
std::optional<std::chrono::milliseconds> closes_within(const Url& u, std::chrono::milliseconds limit) {
  const auto begun = Clock::now();
  // The limit is checked only before an attempt, so the last one may run past it by its own
  // timeout of a second.
  while (Clock::now() - begun < limit) {
    auto s = platform::Socket::connect_tcp(u.ip, u.port, 1s);
    // Only a refused connection counts as closed. A timeout or another error proves nothing about
    // the listener and leads to another try.
    if (!s && s.error() == std::errc::connection_refused)
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST_F(DISABLED_InNetwork, a_new_handle_replaces_the_old_whose_port_closes_soon) {
  auto first = start(test::sample_vcard(), "");
  ASSERT_TRUE(first) << first.error().text;
  ImportServer handle = std::move(*first);
  const Url old = parse(handle.url);
  EXPECT_EQ(curl({handle.url + "/kontakte.vcf"}).code, 0);

  auto second = start(test::sample_vcard(), "");
  ASSERT_TRUE(second) << second.error().text;
  // The second server started while the first was still held, so both ran side by side until this
  // assignment gave up the first.
  handle = std::move(*second);
  const Url now = parse(handle.url);
  EXPECT_NE(now.port, old.port);
  EXPECT_NE(now.token, old.token);
  // Waiting 2 s but requiring 500 ms tells a port that stays open from one that closes too slowly.
  const auto closed = closes_within(old, 2s);
  ASSERT_TRUE(closed) << "the old server still listens";
  EXPECT_LT(*closed, 500ms);
  EXPECT_EQ(curl({handle.url + "/kontakte.vcf"}).out.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(DISABLED_InNetwork, a_dropped_handle_closes_the_port_and_finishes_what_it_serves) {
  auto server = start("", test::sample_ics());
  ASSERT_TRUE(server) << server.error().text;
  // Taken before the handle is moved away, as address and token are needed afterwards.
  const Url u = parse(server->url);
  // A client whose header has not ended when the handle goes still gets its answer.
  test::Reply slow;
  std::thread client([&] {
    // The blank line that ends a header is left out, so the server is still reading when the
    // handle goes.
    slow = test::scripted(u.ip, u.port, "GET /" + u.token + "/kalender.ics HTTP/1.1\r\nHost: x\r\n", nullptr, 0ms);
  });
  // Gives the client time to connect and send before the handle is dropped.
  std::this_thread::sleep_for(300ms);
  { const ImportServer dropped = std::move(*server); }
  // Measured while the client may still be waiting, so the port has to close without waiting for
  // the open connection.
  const auto closed = closes_within(u, 2s);
  // Joined before the ASSERT, which returns on failure: destroying a joinable thread would
  // terminate the program. The join also makes it safe to read slow below.
  client.join();
  ASSERT_TRUE(closed) << "the server still listens";
  EXPECT_LT(*closed, 500ms);
  EXPECT_EQ(slow.bytes, answer("200 OK", "text/calendar; charset=utf-8", test::sample_ics()));
  // The unfinished header is answered only once the read limit has run out; 100 ms are allowed for
  // timing differences.
  EXPECT_GE(slow.took, std::chrono::milliseconds(READ_LIMIT) - 100ms);
}

}  // namespace
}  // namespace velunor::wifi
