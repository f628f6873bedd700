#pragma once
// The claim on the single-instance port and the server thread that answers later starts.
#include <cstdint>

namespace velunor::single {

enum class Claim : std::uint8_t {
  Holding = 0,   // this process holds the port; its server thread runs
  Answered = 1,  // a running instance received the show request and answered
  NoAnswer = 2,  // the port is taken, but no valid answer came
};

// Tries to hold 127.0.0.1:port (26 attempts 200 ms apart with `wait`, else one), else asks the
// holder to show its window.
Claim claim(std::uint16_t port, bool wait);

}  // namespace velunor::single
