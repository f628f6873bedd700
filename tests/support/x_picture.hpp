#pragma once
// A picture of an X display as a person sees it, straight from the X server, and its PNG file.
// For tests of the real window under Xvfb. Link X11 and PNG::PNG.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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
