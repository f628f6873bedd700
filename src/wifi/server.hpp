#pragma once
// The hand-over server: contacts and calendar entries for a phone's browser on the local
// network, below a random path, until the window drops the handle. It only serves; nothing is
// ever taken from the network.
//
// HTTP/1.1, one request per connection. "/{token}" and "/{token}/" give the landing page,
// "/{token}/kontakte.vcf" and "/{token}/kalender.ics" the texts when they are not empty, every
// other path "404 Not Found". The method and the header are not looked at, a body never read.
//
// A small pool of WORKERS threads takes the connections, so a client that is slow or never
// finishes holds one of them and no more, and only within these limits:
// - READ_LIMIT for each read; the request line and header must arrive within REQUEST_LIMIT
//   (a request line that did not arrive whole is closed without an answer, a header that did
//   not end is answered as far as it came);
// - the whole connection, answer included, ends within CONNECTION_LIMIT.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "model/error.hpp"
#include "platform/net.hpp"

namespace velunor::wifi {

inline constexpr std::chrono::seconds READ_LIMIT{5};
inline constexpr std::chrono::seconds REQUEST_LIMIT{10};
inline constexpr std::chrono::seconds CONNECTION_LIMIT{30};
inline constexpr int WORKERS = 8;

inline constexpr std::string_view TEXT_NO_NETWORK = "Dieser Computer ist mit keinem Netzwerk verbunden.";

// Handle of one running server. Dropping it (or assigning another over it) sets `stop`; the
// server's threads notice within about 100 ms when idle, or after the connection they serve,
// and the first to notice closes the listener. Nothing waits for them.
struct ImportServer {
  std::string url;  // "http://{address}:{port}/{token}"
  std::shared_ptr<std::atomic<bool>> stop;

  ImportServer(std::string url, std::shared_ptr<std::atomic<bool>> stop);
  ImportServer(ImportServer&& other) noexcept = default;
  ImportServer& operator=(ImportServer&& other) noexcept;
  ImportServer(const ImportServer&) = delete;
  ImportServer& operator=(const ImportServer&) = delete;
  ~ImportServer();
};

// Starts a server on the computer's address in the local network at a free port, with a token of
// 24 lower-case hex digits from the system's random source, and returns at once. Either text may
// be empty. Errors: TEXT_NO_NETWORK when there is no route to a local network, the system's text
// when the listener cannot be opened, the crypto layer's text when no random bytes are to be had.
model::Result<ImportServer> start(std::string vcard, std::string ics);

// Answers one request on an accepted connection and closes it, within the limits above.
void serve(platform::Socket connection, std::string_view token, std::string_view vcard, std::string_view ics);

}  // namespace velunor::wifi
