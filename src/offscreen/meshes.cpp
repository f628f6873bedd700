/*
 * Turns the toolkit's draw lists into self-contained meshes, one per command that draws something.
 * For each command the index range is checked, the lowest and highest vertex used are found, and
 * that run is copied with its positions moved to the display's origin and scaled, its colours
 * premultiplied and its indices rebased.
 */
#include <algorithm>

#include "offscreen/offscreen.hpp"

namespace velunor::offscreen {

namespace {

// The toolkit's vertex colours are straight alpha (red in the lowest byte); meshes carry them
// premultiplied, as the rasterizer blends.
void set_colour(Vertex& v, ImU32 col) {
  const unsigned a = (col >> IM_COL32_A_SHIFT) & 0xFF;
  // Integer division rounded to the nearest: 3 at alpha 128 is 1.506 and gives (768 + 255) / 510 =
  // 2. A channel never exceeds its alpha.
  auto pre = [a](unsigned c) { return static_cast<std::uint8_t>((c * a * 2 + 255) / 510); };
  v.r = pre((col >> IM_COL32_R_SHIFT) & 0xFF);
  v.g = pre((col >> IM_COL32_G_SHIFT) & 0xFF);
  v.b = pre((col >> IM_COL32_B_SHIFT) & 0xFF);
  v.a = static_cast<std::uint8_t>(a);
}

}  // namespace

std::vector<Mesh> meshes_of(const ImDrawData& data) {
  std::vector<Mesh> meshes;
  const ImVec2 origin = data.DisplayPos;
  const ImVec2 scale = data.FramebufferScale;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    const auto vertex_count = static_cast<std::uint32_t>(list.VtxBuffer.Size);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      // Callbacks (render-state resets among them) draw nothing here.
      if (cmd.UserCallback || cmd.ElemCount == 0) continue;
      if (cmd.IdxOffset + std::size_t(cmd.ElemCount) > std::size_t(list.IdxBuffer.Size)) continue;
      const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;

      // A command uses a run of the list's vertices; only that run is copied.
      std::uint32_t lo = UINT32_MAX;
      std::uint32_t hi = 0;
      for (unsigned n = 0; n < cmd.ElemCount; ++n) {
        const std::uint32_t at = cmd.VtxOffset + idx[n];
        lo = std::min(lo, at);
        hi = std::max(hi, at);
      }
      // Tested before the mesh is added, so a command that points past the vertex buffer is
      // skipped whole and leaves no empty mesh behind.
      if (hi >= vertex_count) continue;

      Mesh& mesh = meshes.emplace_back();
      mesh.texture = cmd.TextureId;
      // ClipRect holds two corners, not a corner and a size: x and y are the minimum, z and w the
      // maximum. With origin 10 and scale 2, an x of 30 becomes 40.
      mesh.clip_min_x = (cmd.ClipRect.x - origin.x) * scale.x;
      mesh.clip_min_y = (cmd.ClipRect.y - origin.y) * scale.y;
      mesh.clip_max_x = (cmd.ClipRect.z - origin.x) * scale.x;
      mesh.clip_max_y = (cmd.ClipRect.w - origin.y) * scale.y;
      mesh.vertices.resize(hi - lo + 1);
      for (std::uint32_t k = lo; k <= hi; ++k) {
        const ImDrawVert& from = list.VtxBuffer[static_cast<int>(k)];
        Vertex& v = mesh.vertices[k - lo];
        v.x = (from.pos.x - origin.x) * scale.x;
        v.y = (from.pos.y - origin.y) * scale.y;
        v.u = from.uv.x;
        v.v = from.uv.y;
        set_colour(v, from.col);
      }
      mesh.indices.resize(cmd.ElemCount);
      // Indices must count from the start of the copied run: with lo = 100, vertex 103 of the list
      // becomes index 3.
      for (unsigned n = 0; n < cmd.ElemCount; ++n) mesh.indices[n] = cmd.VtxOffset + idx[n] - lo;
    }
  }
  return meshes;
}

}  // namespace velunor::offscreen
