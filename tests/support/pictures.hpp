#pragma once
// Pictures compared the way a person would: two drawings of one screen by different rasterizers
// (or by one on another day) never agree to the byte. Our rasterizer draws the shared edges of
// triangles twice, OpenGL once, so edges differ a little everywhere; what matters is the share
// of pixels that differ clearly. Reference pictures are kept at half size, which keeps the fixtures
// small and still shows every line of text and every frame. Link PNG::PNG.
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "offscreen/offscreen.hpp"

namespace velunor::test {

// An 8-bit RGBA PNG file as a picture; absent when it cannot be read.
inline std::optional<offscreen::Picture> read_png(const std::filesystem::path& file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  offscreen::Picture p;
  p.width = image.width;
  p.height = image.height;
  p.width_points = static_cast<float>(p.width);
  p.height_points = static_cast<float>(p.height);
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return p;
}

// The mean of each `factor` x `factor` block (the remainder at the right and bottom dropped).
inline offscreen::Picture shrink(const offscreen::Picture& p, std::uint32_t factor) {
  offscreen::Picture out;
  out.width = p.width / factor;
  out.height = p.height / factor;
  out.width_points = static_cast<float>(out.width);
  out.height_points = static_cast<float>(out.height);
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  const std::uint32_t n = factor * factor;
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      for (std::uint32_t c = 0; c < 4; ++c) {
        std::uint32_t sum = 0;
        for (std::uint32_t dy = 0; dy < factor; ++dy)
          for (std::uint32_t dx = 0; dx < factor; ++dx)
            sum += p.rgba[((static_cast<std::size_t>(y) * factor + dy) * p.width + x * factor + dx) * 4 + c];
        out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4 + c] = static_cast<std::uint8_t>((sum + n / 2) / n);
      }
  return out;
}

// The rectangle at (x, y) of `width` x `height` pixels.
inline offscreen::Picture crop(const offscreen::Picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) {
  offscreen::Picture out;
  out.width = width;
  out.height = height;
  out.width_points = static_cast<float>(width);
  out.height_points = static_cast<float>(height);
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(&out.rgba[static_cast<std::size_t>(row) * width * 4],
                &p.rgba[((static_cast<std::size_t>(y) + row) * p.width + x) * 4], static_cast<std::size_t>(width) * 4);
  return out;
}

// The share (0..1) of pixels where some colour channel differs by more than `tolerance`; 1 when
// the sizes differ.
inline double differing_share(const offscreen::Picture& a, const offscreen::Picture& b, int tolerance) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return 1;
  const std::size_t pixels = a.rgba.size() / 4;
  if (pixels == 0) return 0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < pixels; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      if (std::abs(int{a.rgba[i * 4 + c]} - int{b.rgba[i * 4 + c]}) > tolerance) {
        ++differing;
        break;
      }
  return static_cast<double>(differing) / static_cast<double>(pixels);
}

}  // namespace velunor::test
