#pragma once
// The real window under Xvfb as the X server sees it: a private Xvfb, the program's window by
// its title with its size, class and size limits, the input focus, a close request like the
// window manager's, and a picture of the screen with its PNG file. Link X11 and PNG::PNG.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace velunor::test {

struct XPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // three bytes per pixel, rows from the top

  // The colour at (x, y) as 0xRRGGBB.
  std::uint32_t at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
};

// The whole screen of `display` (":N"); absent when it cannot be reached.
inline std::optional<XPicture> grab_screen(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  Window root = DefaultRootWindow(d);
  XWindowAttributes a{};
  XGetWindowAttributes(d, root, &a);
  XImage* image = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(d);
    return std::nullopt;
  }
  XPicture p{a.width, a.height, {}};
  p.rgb.reserve(static_cast<std::size_t>(a.width) * a.height * 3);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long px = XGetPixel(image, x, y);
      p.rgb.push_back(static_cast<std::uint8_t>((px & image->red_mask) >> 16));
      p.rgb.push_back(static_cast<std::uint8_t>((px & image->green_mask) >> 8));
      p.rgb.push_back(static_cast<std::uint8_t>(px & image->blue_mask));
    }
  }
  XDestroyImage(image);
  XCloseDisplay(d);
  return p;
}

// An X server of the test's own; Xvfb picks a free display number itself.
class Xvfb {
 public:
  Xvfb() {
    auto child = platform::Child::start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!child) return;
    child_.emplace(std::move(*child));
    out_ = child_->take_stdout();
    std::string number;
    char c = 0;
    while (out_.read(&c, 1) == 1 && c != '\n') number += c;
    if (!number.empty()) name_ = ":" + number;
  }
  ~Xvfb() {
    if (child_) child_->kill();
  }
  // ":N", empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  std::optional<platform::Child> child_;
  platform::PipeReader out_;
  std::string name_;
};

// A connection to one display, closed when dropped.
class XDisplay {
 public:
  explicit XDisplay(const std::string& name) : d_(XOpenDisplay(name.c_str())) {}
  ~XDisplay() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  Display* get() const { return d_; }

  // The shown top-level window with this title, waiting for it up to `limit`.
  std::optional<Window> wait_for(const std::string& title, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      if (auto w = find(title); w && viewable(*w)) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }
  std::optional<Window> find(const std::string& title) const {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root_return, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(d_, children[i], &name) && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  // Inner width and height.
  std::pair<int, int> size(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    return {a.width, a.height};
  }
  bool viewable(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    return a.map_state == IsViewable;
  }
  // WM_CLASS: instance and class name.
  std::pair<std::string, std::string> window_class(Window w) const {
    XClassHint hint{};
    std::pair<std::string, std::string> out;
    if (XGetClassHint(d_, w, &hint)) {
      out = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return out;
  }
  // The minimum size the window asks for; absent when it asks none.
  std::optional<std::pair<int, int>> min_size(Window w) const {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d_, w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
    return std::pair{hints.min_width, hints.min_height};
  }
  Window focus() const {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w;
  }
  void focus_root() const {
    XSetInputFocus(d_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d_, False);
  }
  void focus(Window w) const {
    XSetInputFocus(d_, w, RevertToPointerRoot, CurrentTime);
    XSync(d_, False);
  }
  // Moves the pointer to (x, y) inside the window, lets the program see it there, then presses
  // and releases the left button, as a person clicking.
  void click(Window w, int x, int y) const {
    XWarpPointer(d_, None, w, 0, 0, 0, 0, x, y);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (int type : {ButtonPress, ButtonRelease}) {
      send_button(w, x, y, Button1, type);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }
  // Turns the mouse wheel `steps` notches towards the user (down the page) with the pointer at
  // (x, y) inside the window.
  void scroll_down(Window w, int x, int y, int steps) const {
    XWarpPointer(d_, None, w, 0, 0, 0, 0, x, y);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < steps; ++i)
      for (int type : {ButtonPress, ButtonRelease}) {
        send_button(w, x, y, Button5, type);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
  }
  // What a window manager sends when the user clicks the close button.
  void request_close(Window w) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XSync(d_, False);
  }

 private:
  void send_button(Window w, int x, int y, unsigned button, int type) const {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = d_;
    e.xbutton.window = w;
    e.xbutton.root = DefaultRootWindow(d_);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = button;
    // A release carries the state of the button it releases.
    e.xbutton.state = type == ButtonRelease && button == Button1 ? Button1Mask : 0;
    e.xbutton.same_screen = True;
    XSendEvent(d_, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    XSync(d_, False);
  }

  Display* d_;
};

inline bool write_png(const XPicture& p, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < p.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&p.rgb[static_cast<std::size_t>(y) * p.width * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

}  // namespace velunor::test
