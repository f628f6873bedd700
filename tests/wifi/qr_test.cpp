// The QR matrix as the summary page draws it (three modules of quiet zone), read back by zbar
// (as bytes: it would guess an encoding for text that is not ASCII).
#include "wifi/qr.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "offscreen/offscreen.hpp"
#include "proc/proc.hpp"
#include "support/scratch.hpp"

namespace velunor::wifi {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t QUIET = 3;

// The matrix with its quiet zone, `scale` pixels per module, black on white.
bool write_png(const QrMatrix& m, std::size_t scale, const fs::path& path) {
  const std::size_t side = (m.side + 2 * QUIET) * scale;
  offscreen::Picture p;
  p.width = p.height = static_cast<std::uint32_t>(side);
  p.rgba.assign(side * side * 4, 255);
  for (std::size_t y = 0; y < side; ++y)
    for (std::size_t x = 0; x < side; ++x) {
      const std::size_t row = y / scale, col = x / scale;
      const bool inside = row >= QUIET && col >= QUIET && row < QUIET + m.side && col < QUIET + m.side;
      if (inside && m.dark(row - QUIET, col - QUIET))
        for (std::size_t c = 0; c < 3; ++c) p.rgba[(y * side + x) * 4 + c] = 0;
    }
  const auto saved = offscreen::save_png(p, path);
  EXPECT_TRUE(saved) << saved.error().text;
  return saved.has_value();
}

std::string decoded(const fs::path& png) {
  auto out = proc::run("zbarimg", {"--raw", "-q", "-Sbinary", png.string()}, std::chrono::seconds(30));
  if (!out) {
    ADD_FAILURE() << out.error();
    return {};
  }
  EXPECT_TRUE(out->success) << out->all();
  std::string text = out->out;
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

TEST(Qr, the_picture_with_its_quiet_zone_reads_back_as_the_text) {
  test::Scratch s("qr");
  const std::string texts[] = {
      "http://192.168.178.20:49152/0123456789abcdef01234567",
      "http://255.255.255.255:65535/ffffffffffffffffffffffff",
      "http://10.0.0.7:8080/a1b2c3d4e5f60718293a4b5c/kontakte.vcf",
      "Grüße aus Köln",
      std::string(1000, 'x'),
  };
  for (const auto& text : texts) {
    const auto m = qr_matrix(text);
    ASSERT_TRUE(m) << text;
    ASSERT_EQ(m->modules.size(), m->side * m->side);
    const fs::path png = s / "qr.png";
    ASSERT_TRUE(write_png(*m, 4, png));
    EXPECT_EQ(decoded(png), text) << "side " << m->side;
  }
  // Kept beside the test program to be looked at.
  ASSERT_TRUE(write_png(*qr_matrix(texts[0]), 8, "handover_qr.png"));
}

TEST(Qr, smallest_version_that_holds_the_text_or_none) {
  // Level M holds at most 2331 bytes in byte mode and 5596 digits in numeric mode (version 40,
  // 177 modules); version 1 is 21 modules.
  struct Case {
    std::string text;
    std::size_t side;  // 0: does not fit
  };
  const Case cases[] = {
      {"A", 21},
      {std::string(14, 'a'), 21},
      {std::string(15, 'a'), 25},
      {std::string(2331, 'a'), 177},
      {std::string(2332, 'a'), 0},
      {std::string(5596, '7'), 177},  // the encoder chose numeric mode
      {std::string(5597, '7'), 0},
      {std::string("a\0b", 3), 21},   // a zero byte is a byte like any other
  };
  for (const auto& c : cases) {
    const auto m = qr_matrix(c.text);
    if (c.side == 0) {
      EXPECT_FALSE(m) << c.text.size();
      continue;
    }
    ASSERT_TRUE(m) << c.text.size();
    EXPECT_EQ(m->side, c.side) << c.text.size();
  }
}

}  // namespace
}  // namespace velunor::wifi
