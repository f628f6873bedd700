#pragma once
// The claim on the single-instance port and the server thread that answers later starts.
//
// Protocol on 127.0.0.1 and the given port: a later start sends SHOW_REQUEST and expects
// SHOW_ANSWER; every step waits at most STEP_LIMIT. The server takes one connection at a time,
// so a client that sends nothing holds it for at most STEP_LIMIT.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/net.hpp"

namespace velunor::single {

inline constexpr std::string_view SHOW_REQUEST = "velunor zeigen\n";
inline constexpr std::string_view SHOW_ANSWER = "ok\n";
inline constexpr std::chrono::seconds STEP_LIMIT{5};
inline constexpr int WAIT_ATTEMPTS = 26;
inline constexpr std::chrono::milliseconds ATTEMPT_PAUSE{200};

enum class Claim : std::uint8_t {
  Holding = 0,   // this process holds the port; its server thread runs
  Answered = 1,  // a running instance received the show request and answered
  NoAnswer = 2,  // the port is taken, but no valid answer came
};

// Tries to hold 127.0.0.1:port (WAIT_ATTEMPTS attempts ATTEMPT_PAUSE apart with `wait`, else
// one); holding it, starts the server thread. Otherwise asks the holder to show its window.
Claim claim(std::uint16_t port, bool wait);

// The server thread's body: answers show requests on `listener` for ever.
[[noreturn]] void serve(platform::Socket listener);
// One connection: a valid show request is answered, sets WAKE and asks the window for a frame.
void answer(platform::Socket& connection);

}  // namespace velunor::single
