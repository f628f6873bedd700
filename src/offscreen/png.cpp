#include <png.h>

#include <cstring>
#include <string>

#include "offscreen/offscreen.hpp"
#include "platform/disk.hpp"
#include "platform/file.hpp"

namespace velunor::offscreen {

namespace fs = std::filesystem;

namespace {

model::Error file_error(const std::error_code& ec) {
  return model::Error(ec.message(), platform::is_disk_full(ec) ? model::ErrorKind::NoSpace : model::ErrorKind::Other);
}

// libpng's simplified interface reports failures as text in the image, without setjmp.
model::Result<std::string> encode(const Picture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  // 8-bit RGBA is written as it stands: no colour conversion, no change of the alpha.
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return model::fail(why);
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return model::fail(why);
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

model::Result<void> save_png(const Picture& picture, const fs::path& path) {
  if (picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
    return model::fail("Die Bilddaten passen nicht zur Bildgröße.");
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(file_error(ec));
  }
  auto bytes = encode(picture);
  if (!bytes) return std::unexpected(bytes.error());
  // A failed write keeps the picture that was there: the window's picture replaces the one drawn
  // without a window only when it is complete.
  if (auto ec = platform::write_replacing(path, *bytes)) return std::unexpected(file_error(ec));
  return {};
}

bool is_blank(const Picture& picture) {
  const std::size_t n = picture.rgba.size() / 4;
  for (std::size_t p = 1; p < n; ++p)
    if (std::memcmp(&picture.rgba[p * 4], picture.rgba.data(), 4) != 0) return false;
  return true;
}

}  // namespace velunor::offscreen
