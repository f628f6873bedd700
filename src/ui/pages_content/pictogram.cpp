#include "ui/pages_content/pictogram.hpp"

#include <cmath>
#include <numbers>

#include "ui/parts/kit.hpp"

namespace velunor::ui::pages_content {

namespace {

using model::ContentType;

// Shapes on a 35 by 35 grid whose origin is the area's top left corner.
struct Pen {
  ImDrawList* dl;
  ImVec2 o;
  ImU32 c;

  ImVec2 at(float x, float y) const { return {o.x + x, o.y + y}; }
  void box(float x0, float y0, float x1, float y1, float r = 0) const { dl->AddRectFilled(at(x0, y0), at(x1, y1), c, r); }
  void frame(float x0, float y0, float x1, float y1, float r, float w = 2) const {
    dl->AddRect(at(x0, y0), at(x1, y1), c, r, 0, w);
  }
  void line(float x0, float y0, float x1, float y1, float w = 2) const { dl->AddLine(at(x0, y0), at(x1, y1), c, w); }
  void dot(float x, float y, float r) const { dl->AddCircleFilled(at(x, y), r, c, 20); }
  void ring(float x, float y, float r, float w = 2) const { dl->AddCircle(at(x, y), r, c, 24, w); }
  void triangle(ImVec2 a, ImVec2 b, ImVec2 d) const {
    dl->AddTriangleFilled(at(a.x, a.y), at(b.x, b.y), at(d.x, d.y), c);
  }
};

void contacts(const Pen& p) {
  p.frame(5, 4, 30, 31, 4);
  p.dot(17.5f, 13.5f, 4.5f);
  // Shoulders: a half disc cut off by the card's lower edge.
  p.dl->PathArcTo(p.at(17.5f, 27), 8, std::numbers::pi_v<float>, 2 * std::numbers::pi_v<float>, 16);
  p.dl->PathFillConvex(p.c);
}

void calendar(const Pen& p) {
  p.frame(5, 6, 30, 31, 3);
  p.box(5, 6, 30, 12, 3);
  p.line(11, 3, 11, 8);
  p.line(24, 3, 24, 8);
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col) {
      const float x = 9 + col * 6.5f, y = 16 + row * 6.5f;
      p.box(x, y, x + 4, y + 4, 1);
    }
}

void messages(const Pen& p) {
  p.frame(4, 6, 31, 25, 5);
  p.triangle({9, 24}, {16, 24}, {8, 31});
  p.line(9, 13, 26, 13);
  p.line(9, 18.5f, 21, 18.5f);
}

void calls(const Pen& p) {
  // A handset: ear and mouth pieces joined by a grip that bows down to the left.
  p.dl->PathArcTo(p.at(26, 9), 16, 0.5f * std::numbers::pi_v<float>, std::numbers::pi_v<float>, 20);
  p.dl->PathStroke(p.c, 0, 5);
  p.box(5, 4, 15, 13, 3);
  p.box(22, 20, 31, 30, 3);
}

void pictures(const Pen& p) {
  p.frame(3, 6, 32, 29, 3);
  p.triangle({6, 26}, {14, 14}, {22, 26});
  p.triangle({16, 26}, {22, 18}, {29, 26});
  p.dot(25, 12.5f, 2.5f);
}

void videos(const Pen& p) {
  p.frame(3, 7, 32, 28, 3);
  p.triangle({14, 12}, {14, 23}, {23, 17.5f});
}

void music(const Pen& p) {
  p.dot(10, 26, 4);
  p.dot(24, 23, 4);
  p.line(13.5f, 26, 13.5f, 8);
  p.line(27.5f, 23, 27.5f, 5);
  p.dl->AddQuadFilled(p.at(12.5f, 8), p.at(28.5f, 5), p.at(28.5f, 10), p.at(12.5f, 13), p.c);
}

void documents(const Pen& p) {
  p.frame(7, 3, 28, 32, 2);
  p.line(11, 11, 24, 11);
  p.line(11, 17, 24, 17);
  p.line(11, 23, 20, 23);
}

void apps(const Pen& p) {
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 2; ++col) {
      const float x = 5 + col * 14, y = 5 + row * 14;
      p.box(x, y, x + 11, y + 11, 3);
    }
}

void bookmarks(const Pen& p) {
  // A ribbon with a notch at its foot; not convex there, so drawn as two halves.
  p.dl->AddQuadFilled(p.at(9, 4), p.at(17.5f, 4), p.at(17.5f, 24), p.at(9, 31), p.c);
  p.dl->AddQuadFilled(p.at(17.5f, 4), p.at(26, 4), p.at(26, 31), p.at(17.5f, 24), p.c);
}

}  // namespace

void pictogram(ContentType kind, ImU32 colour, bool faded) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({PICTOGRAM_SIZE, PICTOGRAM_SIZE});
  if (faded) colour = parts::with_alpha(colour, static_cast<int>(std::lround(255 * ImGui::GetStyle().DisabledAlpha)));
  const Pen p{ImGui::GetWindowDrawList(), at, colour};
  switch (kind) {
    case ContentType::Calendar: calendar(p); break;
    case ContentType::Messages: messages(p); break;
    case ContentType::Calls: calls(p); break;
    case ContentType::Pictures: pictures(p); break;
    case ContentType::Videos: videos(p); break;
    case ContentType::Music: music(p); break;
    case ContentType::Documents: documents(p); break;
    case ContentType::Apps: apps(p); break;
    case ContentType::Bookmarks: bookmarks(p); break;
    default: contacts(p); break;
  }
}

}  // namespace velunor::ui::pages_content
