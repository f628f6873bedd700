#include <algorithm>
#include <cmath>
#include <cstring>

#include "offscreen/offscreen.hpp"

namespace velunor::offscreen {

namespace {

// floor or ceil of `v` limited to lo..hi; NaN gives lo. Mesh coordinates are floats of any size,
// and converting one beyond the integer range would be undefined.
long limited(double v, long lo, long hi) {
  if (!(v > static_cast<double>(lo))) return lo;
  if (v > static_cast<double>(hi)) return hi;
  return static_cast<long>(v);
}

std::uint8_t premultiply(std::uint8_t channel, std::uint8_t alpha) {
  // channel * alpha / 255, rounded to the nearest.
  return static_cast<std::uint8_t>((unsigned(channel) * alpha * 2 + 255) / 510);
}

// v limited to 0..hi, NaN giving 0, so that no NaN reaches an integer conversion.
float within(float v, float hi) { return v > 0.0f ? (v < hi ? v : hi) : 0.0f; }

struct Rgba {
  float r, g, b, a;
};

// Bilinear on the stored (premultiplied) bytes, 0..1 per channel; the nearest texel for a
// texture that asks for it.
Rgba sample(const Picture& t, float u, float v) {
  const float tw = static_cast<float>(t.width);
  const float th = static_cast<float>(t.height);
  if (t.filter == ui::parts::Filter::Nearest) {
    const auto x = static_cast<std::uint32_t>(within(u * tw, tw - 1.0f));
    const auto y = static_cast<std::uint32_t>(within(v * th, th - 1.0f));
    const std::uint8_t* p = &t.rgba[(static_cast<std::size_t>(y) * t.width + x) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
  }
  const float us = within(u * tw - 0.5f, tw - 1.0f);
  const float vs = within(v * th - 0.5f, th - 1.0f);
  // Not negative here, so truncation is the floor (and no library call).
  const auto x0 = static_cast<std::uint32_t>(us);
  const auto y0 = static_cast<std::uint32_t>(vs);
  const std::uint32_t x1 = std::min(x0 + 1, t.width - 1);
  const std::uint32_t y1 = std::min(y0 + 1, t.height - 1);
  const float fx = us - static_cast<float>(x0);
  const float fy = vs - static_cast<float>(y0);
  auto px = [&](std::uint32_t x, std::uint32_t y) { return &t.rgba[(static_cast<std::size_t>(y) * t.width + x) * 4]; };
  const std::uint8_t* p00 = px(x0, y0);
  const std::uint8_t* p10 = px(x1, y0);
  const std::uint8_t* p01 = px(x0, y1);
  const std::uint8_t* p11 = px(x1, y1);
  float out[4];
  for (int k = 0; k < 4; ++k) {
    const float top = p00[k] * (1.0f - fx) + p10[k] * fx;
    const float bottom = p01[k] * (1.0f - fx) + p11[k] * fx;
    out[k] = (top * (1.0f - fy) + bottom * fy) / 255.0f;
  }
  return {out[0], out[1], out[2], out[3]};
}

void fill_mesh(const Mesh& mesh, const Picture* texture, std::uint32_t width, std::uint32_t height,
               std::vector<float>& canvas) {
  const long clip_left = limited(std::floor(mesh.clip_min_x), 0, width);
  const long clip_top = limited(std::floor(mesh.clip_min_y), 0, height);
  const long clip_right = limited(std::ceil(mesh.clip_max_x), 0, width);
  const long clip_bottom = limited(std::ceil(mesh.clip_max_y), 0, height);
  const std::size_t count = mesh.vertices.size();
  for (std::size_t n = 0; n + 3 <= mesh.indices.size(); n += 3) {
    if (mesh.indices[n] >= count || mesh.indices[n + 1] >= count || mesh.indices[n + 2] >= count) continue;
    const Vertex& a = mesh.vertices[mesh.indices[n]];
    const Vertex& b = mesh.vertices[mesh.indices[n + 1]];
    const Vertex& c = mesh.vertices[mesh.indices[n + 2]];
    const float area = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
    if (!(std::fabs(area) >= 0.000001f)) continue;

    const long x0 = limited(std::floor(std::min({a.x, b.x, c.x})), clip_left, clip_right);
    const long x1 = limited(std::ceil(std::max({a.x, b.x, c.x})), clip_left, clip_right);
    const long y0 = limited(std::floor(std::min({a.y, b.y, c.y})), clip_top, clip_bottom);
    const long y1 = limited(std::ceil(std::max({a.y, b.y, c.y})), clip_top, clip_bottom);
    for (long j = y0; j < y1; ++j) {
      const float py = static_cast<float>(j) + 0.5f;
      float* row = &canvas[static_cast<std::size_t>(j) * width * 4];
      for (long i = x0; i < x1; ++i) {
        const float px = static_cast<float>(i) + 0.5f;
        const float wa = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
        const float wb = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / area;
        const float wc = 1.0f - wa - wb;
        // The tolerance lets both triangles of a shared edge draw the pixels on it, so that no
        // seam of the background shows through between them.
        // Written as "not at least" so that a NaN weight counts as outside.
        if (!(wa >= -0.0001f && wb >= -0.0001f && wc >= -0.0001f)) continue;
        Rgba t{1, 1, 1, 1};
        if (texture) t = sample(*texture, wa * a.u + wb * b.u + wc * c.u, wa * a.v + wb * b.v + wc * c.v);
        const float sr = (wa * a.r + wb * b.r + wc * c.r) / 255.0f * t.r;
        const float sg = (wa * a.g + wb * b.g + wc * c.g) / 255.0f * t.g;
        const float sb = (wa * a.b + wb * b.b + wc * c.b) / 255.0f * t.b;
        const float sa = (wa * a.a + wb * b.a + wc * c.a) / 255.0f * t.a;
        float* p = row + i * 4;
        p[0] = p[0] * (1.0f - sa) + sr;
        p[1] = p[1] * (1.0f - sa) + sg;
        p[2] = p[2] * (1.0f - sa) + sb;
        p[3] = p[3] * (1.0f - sa) + sa;
      }
    }
  }
}

// 0..1 to 0..255, rounded to the nearest with halves away from zero. The value is not negative,
// so truncation and the exact remainder do the rounding without a library call.
std::uint8_t to_byte(float v) {
  const float scaled = within(v, 1.0f) * 255.0f;
  auto n = static_cast<unsigned>(scaled);
  if (scaled - static_cast<float>(n) >= 0.5f) ++n;
  return static_cast<std::uint8_t>(n > 255 ? 255 : n);
}

}  // namespace

void apply_textures(TextureTable& table, const ui::parts::TextureChanges& changes) {
  for (const auto& up : changes.updates) {
    const std::size_t bytes = static_cast<std::size_t>(std::max(up.width, 0)) * static_cast<std::size_t>(std::max(up.height, 0)) * 4;
    if (up.width < 0 || up.height < 0 || up.rgba.size() != bytes) continue;
    if (!up.pos) {
      Picture& t = table[up.id];
      t.width = static_cast<std::uint32_t>(up.width);
      t.height = static_cast<std::uint32_t>(up.height);
      t.width_points = static_cast<float>(up.width);
      t.height_points = static_cast<float>(up.height);
      t.filter = up.filter;
      t.rgba.resize(bytes);
      for (std::size_t k = 0; k < bytes; k += 4) {
        const std::uint8_t alpha = up.rgba[k + 3];
        t.rgba[k] = premultiply(up.rgba[k], alpha);
        t.rgba[k + 1] = premultiply(up.rgba[k + 1], alpha);
        t.rgba[k + 2] = premultiply(up.rgba[k + 2], alpha);
        t.rgba[k + 3] = alpha;
      }
      continue;
    }
    auto found = table.find(up.id);
    if (found == table.end()) continue;
    Picture& t = found->second;
    for (int y = 0; y < up.height; ++y) {
      const long ty = static_cast<long>(up.pos->y) + y;
      if (ty < 0 || ty >= static_cast<long>(t.height)) continue;
      for (int x = 0; x < up.width; ++x) {
        const long tx = static_cast<long>(up.pos->x) + x;
        if (tx < 0 || tx >= static_cast<long>(t.width)) continue;
        const std::uint8_t* from = &up.rgba[(static_cast<std::size_t>(y) * up.width + x) * 4];
        std::uint8_t* to = &t.rgba[(static_cast<std::size_t>(ty) * t.width + tx) * 4];
        to[0] = premultiply(from[0], from[3]);
        to[1] = premultiply(from[1], from[3]);
        to[2] = premultiply(from[2], from[3]);
        to[3] = from[3];
      }
    }
  }
  for (ImTextureID id : changes.frees) table.erase(id);
}

Picture rasterize(std::uint32_t width, std::uint32_t height, std::span<const Mesh> meshes, const TextureTable& textures) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::vector<float> canvas(pixels * 4, 0.0f);
  for (std::size_t p = 0; p < pixels; ++p) canvas[p * 4 + 3] = 1.0f;

  for (const Mesh& mesh : meshes) {
    const Picture* texture = nullptr;
    if (auto found = textures.find(mesh.texture); found != textures.end()) texture = &found->second;
    // A texture without pixels cannot be sampled; it counts as missing, so plain white.
    if (texture && (texture->width == 0 || texture->height == 0 ||
                    texture->rgba.size() != static_cast<std::size_t>(texture->width) * texture->height * 4))
      texture = nullptr;
    fill_mesh(mesh, texture, width, height, canvas);
  }

  Picture out;
  out.width = width;
  out.height = height;
  out.width_points = static_cast<float>(width);
  out.height_points = static_cast<float>(height);
  out.rgba.resize(pixels * 4);
  for (std::size_t p = 0; p < pixels; ++p) {
    out.rgba[p * 4] = to_byte(canvas[p * 4]);
    out.rgba[p * 4 + 1] = to_byte(canvas[p * 4 + 1]);
    out.rgba[p * 4 + 2] = to_byte(canvas[p * 4 + 2]);
    out.rgba[p * 4 + 3] = 255;
  }
  return out;
}

}  // namespace velunor::offscreen
