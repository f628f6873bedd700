#pragma once
// One window of the program at a time. The first instance holds a loopback TCP port and
// answers on it; a later start asks it to show its window and ends. The server thread reaches
// the window's frame loop through WAKE and the window's waker.
#include <atomic>
#include <memory>

namespace velunor::single {

// Asks the window for a frame; callable from any thread, also after the window has gone.
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void wake() = 0;
};

// Set by the server thread for each valid show request; the frame loop exchanges it with false
// and brings the window forward. A level, not a counter.
extern std::atomic<bool> WAKE;

// Called by the frame loop at the start of every frame; the first call's waker is kept (CTX).
// Never blocks for long and never fails.
void attach(std::shared_ptr<Waker> waker);
// The kept waker, or null before the first frame.
std::shared_ptr<Waker> context();

}  // namespace velunor::single
