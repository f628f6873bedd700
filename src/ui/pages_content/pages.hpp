#pragma once
// The content choice, the running transfer and its summary.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/live.hpp"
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

// What follows the scan's status: "  {}%" with the fraction times 100, cut to a whole number
// (negative gives 0, beyond 32 bits the largest); nothing without a fraction.
std::string percent_suffix(std::optional<float> fraction);
// The run's overall fraction in double precision, at most 1 (1 without totals once finished,
// else 0), and its whole percent.
double run_fraction(const engine::Live& live);
std::uint32_t run_percent(const engine::Live& live);

}  // namespace velunor::ui::pages_content
