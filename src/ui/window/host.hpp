#pragma once
// What one frame asks of the native window around it. The GLFW window implements it; tests give
// a fake. The window's close button reaches the frame through App::close instead.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "offscreen/offscreen.hpp"
#include "single/single.hpp"

namespace velunor::ui {

class Host {
 public:
  virtual ~Host() = default;
  // The handle through which other threads ask this window for a frame.
  virtual std::shared_ptr<single::Waker> waker() = 0;
  // Leave the minimised state, take the focus, ask for the user's attention (informational).
  virtual void bring_forward() = 0;
  // Run the next frame no later than `delay` from now, input or not.
  virtual void repaint_after(std::chrono::milliseconds delay) = 0;
  // Go on running frames while the window is hidden or minimised.
  virtual void keep_painting_hidden() = 0;
  // Take a picture of the window once this frame has been drawn and hand it to `deliver`, on the
  // window thread.
  virtual void request_picture(std::function<void(offscreen::Picture)> deliver) = 0;
  // Close the window after this frame.
  virtual void close() = 0;
};

}  // namespace velunor::ui
