/*
 * Tells a picture with content from an empty one by comparing each pixel after the first with it.
 */
#include "ui/window/picture.hpp"

#include <algorithm>
#include <cstring>

namespace velunor::ui {

bool picture_is_blank(const WindowPicture& p) {
  if (p.rgba.size() < 4) return true;
  // A trailing partial pixel is not compared: of 10 bytes, only 4 to 7 are.
  for (std::size_t i = 4; i + 4 <= p.rgba.size(); i += 4)
    if (std::memcmp(&p.rgba[i], &p.rgba[0], 4) != 0) return false;
  return true;
}

std::expected<void, std::string> save_window_picture(const WindowPicture&, const std::filesystem::path&) {
  return std::unexpected(std::string("PNG-Ausgabe ist noch nicht eingebaut"));
}

}  // namespace velunor::ui
