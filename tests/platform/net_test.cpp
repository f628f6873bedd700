/*
 * Tests Socket over real loopback connections, without leaving the machine. The helpers open a
 * listener on a free port, connect a client to it and accept the other end, and the tests then
 * read, write and close on the two ends, mostly from a single thread. Waiting calls take a time
 * limit, so a missing answer ends in an error instead of a hang. Errors are compared with
 * std::errc values, which match by meaning, so the category of the error_code does not matter
 * here.
 */
#include "platform/net.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/sockets.hpp"

namespace velunor::platform {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LOOPBACK;

// Port 0 lets the system choose a free port, so tests do not collide over a fixed number; port_of
// then tells which one it was.
Socket listener() {
  auto l = Socket::listen_tcp(LOOPBACK, 0);
  EXPECT_TRUE(l) << l.error().message();
  return std::move(*l);
}

std::uint16_t port_of(const Socket& s) { return s.local_address().value().port; }

// Both ends of one loopback connection, and the listener that took it.
struct Connected {
  Socket listener, client, server;
};

Connected connected() {
  Connected c;
  c.listener = listener();
  // The system completes the connection while it waits in the listener's queue, so one thread can
  // connect first and accept afterwards.
  auto client = Socket::connect_tcp(LOOPBACK, port_of(c.listener), 2s);
  EXPECT_TRUE(client) << client.error().message();
  // The result has two layers: the outer one is false on an error, the inner one is empty when no
  // connection came in time. Both have to be checked before the socket is taken out.
  auto server = c.listener.accept(2s);
  EXPECT_TRUE(server && *server);
  if (client) c.client = std::move(*client);
  if (server && *server) c.server = std::move(**server);
  return c;
}

// Makes one read of at most 256 bytes, which suits the short messages here but not a long
// transfer.
std::string read_some(Socket& s) {
  char buf[256];
  auto n = s.read(buf, sizeof buf, 2s);
  EXPECT_TRUE(n) << n.error().message();
  return n ? std::string(buf, *n) : std::string();
}

TEST(Net, a_loopback_connection_carries_bytes_both_ways_and_ends_with_zero) {
  Socket l = listener();
  const auto at = l.local_address();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->ip, "127.0.0.1");
  EXPECT_NE(at->port, 0);

  auto client = Socket::connect_tcp("localhost", at->port, 2s);
  ASSERT_TRUE(client) << client.error().message();
  auto conn = l.accept(2s);
  ASSERT_TRUE(conn && *conn);
  Socket& server = **conn;
  EXPECT_EQ(server.peer_address()->ip, "127.0.0.1");
  // Each end sees the other's address, so the peer port on the server is the client's local port.
  EXPECT_EQ(server.peer_address()->port, client->local_address()->port);
  EXPECT_EQ(server.local_address()->port, at->port);

  ASSERT_FALSE(client->write("velunor zeigen\n", 2s));
  EXPECT_EQ(read_some(server), "velunor zeigen\n");
  const std::string big(3 << 20, 'b');  // more than the buffers take at once
  std::thread([&] { EXPECT_FALSE(server.write(big, 5s)); server.close(); }).join();
  std::string got;
  char buf[65536];
  // A read returns whatever has arrived, so the pieces are gathered until a read of 0 bytes, which
  // comes once the server has closed and all its data is taken.
  for (;;) {
    auto n = client->read(buf, sizeof buf, 2s);
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got.size(), big.size());
  EXPECT_EQ(got, big);
}

TEST(Net, accepting_without_a_waiting_connection_returns_at_once) {
  Socket l = listener();
  const auto start = Clock::now();
  // Without a limit accept does not wait. Having no connection is a success with an empty value,
  // not an error, and running out of the 50 ms below is the same.
  auto none = l.accept();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto later = l.accept(50ms);
  ASSERT_TRUE(later);
  EXPECT_FALSE(*later);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Net, a_read_with_nothing_arriving_ends_at_its_limit) {
  Connected c = connected();
  char buf[16];
  const auto start = Clock::now();
  auto n = c.server.read(buf, sizeof buf, 200ms);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), std::errc::timed_out);
  // The lower bound lies 10 ms under the limit to allow for coarse timers; the upper one leaves
  // room for a busy machine.
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s);
}

TEST(Net, one_address_takes_one_listener_and_is_free_again_once_it_closes) {
  std::uint16_t port;
  {
    // Members are destroyed in reverse order, so at the end of this block the client closes before
    // the listener, and after the server end that was closed by hand.
    Connected c = connected();
    port = port_of(c.listener);
    auto second = Socket::listen_tcp(LOOPBACK, port);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::errc::address_in_use);
    // The listener's side closes first, which leaves the connection's address waiting a while
    // in the system; that must not keep the next start from listening there.
    c.server.close();
  }
  auto again = Socket::listen_tcp(LOOPBACK, port);
  EXPECT_TRUE(again) << again.error().message();
}

TEST(Net, a_half_closed_connection_ends_one_direction_and_still_reads_the_other) {
  Connected c = connected();
  ASSERT_FALSE(c.server.write("antwort", 2s));
  // Ends the direction from server to client alone. The client still gets the 7 bytes sent before,
  // then reads 0, and can go on writing to the server.
  ASSERT_FALSE(c.server.shutdown_write());
  EXPECT_EQ(read_some(c.client), "antwort");
  char buf[16];
  auto end = c.client.read(buf, sizeof buf, 2s);
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ(*end, 0u);
  ASSERT_FALSE(c.client.write("rest", 2s));
  EXPECT_EQ(read_some(c.server), "rest");
  EXPECT_TRUE(c.server.write("mehr", 2s));
  EXPECT_EQ(Socket().shutdown_write(), std::errc::bad_file_descriptor);
}

TEST(Net, failed_connections_name_the_reason) {
  std::uint16_t closed_port;
  {
    Socket l = listener();
    // The port was just in use by this listener and is released at the end of the block, which
    // gives a port where nobody listens.
    closed_port = port_of(l);
  }
  for (const char* host : {LOOPBACK, "localhost"}) {
    auto s = Socket::connect_tcp(host, closed_port, 2s);
    ASSERT_FALSE(s) << host;
    EXPECT_EQ(s.error(), std::errc::connection_refused) << host << ": " << s.error().message();
  }
  EXPECT_EQ(Socket::listen_tcp("localhost", 0).error(), std::errc::invalid_argument);  // numeric only
  EXPECT_EQ(Socket().read(nullptr, 0, 1ms).error(), std::errc::bad_file_descriptor);
}

TEST(Net, writing_to_a_closed_connection_is_an_error_not_a_signal) {
  Connected c = connected();
  c.server.close();
  std::error_code why;
  // The first write can succeed, because the bytes go into a local buffer before the other end's
  // refusal arrives. Up to 50 tries with short pauses give the error time to show.
  for (int i = 0; i < 50 && !why; ++i) {
    why = c.client.write(std::string(65536, 'x'), 1s);
    std::this_thread::sleep_for(5ms);
  }
  // Which of the two errors comes depends on timing. An unhandled SIGPIPE would have ended the
  // whole test program before this line.
  EXPECT_TRUE(why == std::errc::broken_pipe || why == std::errc::connection_reset) << why.message();
}

TEST(Net, a_connected_udp_socket_names_the_local_address_on_the_way) {
  // Connecting a UDP socket sends nothing; it fixes the peer and makes the system choose a local
  // address, so nothing needs to listen on the port.
  auto udp = Socket::connect_udp(LOOPBACK, 9);
  ASSERT_TRUE(udp) << udp.error().message();
  const auto local = udp->local_address();
  ASSERT_TRUE(local);
  EXPECT_EQ(local->ip, "127.0.0.1");
  EXPECT_NE(local->port, 0);
  EXPECT_EQ(Socket::connect_udp("localhost", 9).error(), std::errc::invalid_argument);
}

TEST(Net, the_test_peer_answers_each_connection_and_notes_what_it_got) {
  test::FakePeer peer("ok\n");
  EXPECT_EQ(test::tcp_exchange(LOOPBACK, peer.port(), "velunor zeigen\n"), "ok\n");
  EXPECT_EQ(test::tcp_exchange(LOOPBACK, peer.port(), "noch einmal\n"), "ok\n");
  EXPECT_EQ(peer.received(), (std::vector<std::string>{"velunor zeigen\n", "noch einmal\n"}));
}

}  // namespace
}  // namespace velunor::platform
