#pragma once
// Window pictures in picture mode: the blank test and the PNG file.
#include <expected>
#include <filesystem>
#include <string>

#include "ui/window/host.hpp"

namespace velunor::ui {

// No pixels, or every pixel equal to the first.
bool picture_is_blank(const WindowPicture& picture);
std::expected<void, std::string> save_window_picture(const WindowPicture& picture, const std::filesystem::path& path);

}  // namespace velunor::ui
