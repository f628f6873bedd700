#include "wifi/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "crypto/keys.hpp"
#include "wifi/request.hpp"

namespace velunor::wifi {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long an idle thread waits for a connection before it looks at the stop flag again.
constexpr auto ACCEPT_WAIT = 100ms;
// After the answer: the client's remaining bytes are read away for at most this long (and this
// many), so that closing does not reset the connection before the client has read the answer.
constexpr auto DRAIN_LIMIT = 1s;
constexpr std::size_t DRAIN_BYTES_MAX = 256 * 1024;
// The landing page and small files go out with the head in one write.
constexpr std::size_t JOINED_BODY_MAX = 64 * 1024;
constexpr std::size_t TOKEN_BYTES = 12;

// Connecting a UDP socket sends nothing; it only makes the system pick the route, and with it
// the local address, towards a typical home-network address.
constexpr const char* ROUTE_PROBE_IP = "192.168.0.1";
constexpr std::uint16_t ROUTE_PROBE_PORT = 9;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), 0ms);
}

// What the server's threads share; the last one to end drops it.
struct Server {
  std::mutex accepting;  // one thread at a time waits at the listener
  platform::Socket listener;
  std::string token, vcard, ics;
  std::shared_ptr<std::atomic<bool>> stop;
};

void run(const std::shared_ptr<Server>& server) {
  for (;;) {
    std::optional<platform::Socket> connection;
    {
      std::lock_guard lock(server->accepting);
      if (server->stop->load()) {
        server->listener.close();  // the port is free again although others may still serve
        return;
      }
      auto got = server->listener.accept(ACCEPT_WAIT);
      // A failing accept (no descriptors left, say) is tried again after a pause, by one thread.
      if (!got) std::this_thread::sleep_for(ACCEPT_WAIT);
      else if (*got) connection = std::move(**got);
    }
    if (connection) serve(std::move(*connection), server->token, server->vcard, server->ics);
  }
}

// Lets the client read the answer and end the connection itself: nothing more goes out, and
// whatever it still sends is read and dropped, within limits.
void linger(platform::Socket& connection, Clock::time_point deadline) {
  if (connection.shutdown_write()) return;
  char buf[8192];
  std::size_t drained = 0;
  while (drained < DRAIN_BYTES_MAX) {
    const auto left = left_until(deadline);
    if (left == 0ms) return;
    auto n = connection.read(buf, sizeof buf, left);
    if (!n || *n == 0) return;
    drained += *n;
  }
}

}  // namespace

ImportServer::ImportServer(std::string u, std::shared_ptr<std::atomic<bool>> s) : url(std::move(u)), stop(std::move(s)) {}

ImportServer& ImportServer::operator=(ImportServer&& other) noexcept {
  if (this != &other) {
    if (stop) stop->store(true);
    url = std::move(other.url);
    stop = std::move(other.stop);
  }
  return *this;
}

ImportServer::~ImportServer() {
  if (stop) stop->store(true);
}

model::Result<ImportServer> start(std::string vcard, std::string ics) {
  std::string ip;
  {
    auto probe = platform::Socket::connect_udp(ROUTE_PROBE_IP, ROUTE_PROBE_PORT);
    if (!probe) return model::fail(std::string(TEXT_NO_NETWORK));
    auto local = probe->local_address();
    if (!local) return model::fail(std::string(TEXT_NO_NETWORK));
    ip = local->ip;
  }
  auto listener = platform::Socket::listen_tcp(ip, 0);
  if (!listener) return model::fail(listener.error().message());
  auto at = listener->local_address();
  if (!at) return model::fail(at.error().message());
  auto random = crypto::random_bytes(TOKEN_BYTES);
  if (!random) return std::unexpected(random.error());

  auto server = std::make_shared<Server>();
  server->listener = std::move(*listener);
  server->token = crypto::hex(*random);
  server->vcard = std::move(vcard);
  server->ics = std::move(ics);
  server->stop = std::make_shared<std::atomic<bool>>(false);
  ImportServer handle(fmt::format("http://{}:{}/{}", ip, at->port, server->token), server->stop);
  // A thread that cannot be started throws, which ends the program: a fatal internal error.
  for (int i = 0; i < WORKERS; ++i) std::thread(run, server).detach();
  return handle;
}

void serve(platform::Socket connection, std::string_view token, std::string_view vcard, std::string_view ics) {
  const auto begun = Clock::now();
  const auto request_deadline = begun + REQUEST_LIMIT;
  const auto deadline = begun + CONNECTION_LIMIT;

  RequestReader reader;
  char buf[8192];
  while (!reader.done()) {
    const auto left = left_until(request_deadline);
    if (left == 0ms) {
      reader.read_failed();
      break;
    }
    auto n = connection.read(buf, sizeof buf, std::min<std::chrono::milliseconds>(READ_LIMIT, left));
    if (!n) reader.read_failed();
    else if (*n == 0) reader.stream_ended();
    else reader.feed(std::string_view(buf, *n));  // what the request did not use is dropped
  }
  if (reader.state() == RequestReader::State::Drop) return;

  const std::string landing = landing_page(token, !vcard.empty(), !ics.empty());
  const Answer answer = choose_answer(request_path(reader.request_line()), token, vcard, ics, landing);
  std::string head = answer_head(answer);
  // The answer may take what is left of the connection's time but the last moment for lingering.
  const auto write_deadline = deadline - DRAIN_LIMIT;
  if (answer.body.size() <= JOINED_BODY_MAX) {
    head += answer.body;
    if (connection.write(head, left_until(write_deadline))) return;
  } else if (connection.write(head, left_until(write_deadline)) ||
             connection.write(answer.body, left_until(write_deadline))) {
    return;
  }
  linger(connection, std::min(Clock::now() + DRAIN_LIMIT, deadline));
}

}  // namespace velunor::wifi
