#pragma once
// The content choice, the running transfer and its summary.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/mod/app.hpp"

namespace velunor::ui::pages_content {

void content(App& app);
void transfer(App& app);
void summary(App& app);

// The QR picture of `url`: one grey pixel per module, black on white, with a quiet zone of three
// modules around the code, as RGBA bytes of `side` x `side` pixels; absent when the address does
// not fit into a QR code.
struct QrPicture {
  int side = 0;
  std::vector<std::uint8_t> rgba;
};
std::optional<QrPicture> qr_picture(std::string_view url);

}  // namespace velunor::ui::pages_content
