#include <algorithm>
#include <chrono>
#include <thread>

#include "offscreen/offscreen.hpp"

namespace velunor::offscreen {

namespace {

// Makes `ctx` current for one scope and puts the caller's context back afterwards.
class Current {
 public:
  explicit Current(ImGuiContext* ctx) : before_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
  ~Current() { ImGui::SetCurrentContext(before_); }
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;

 private:
  ImGuiContext* before_;
};

}  // namespace

Renderer::Renderer(std::uint32_t width, std::uint32_t height, ImFontAtlas* fonts)
    : width_(width), height_(height), context_(nullptr) {
  ImGuiContext* before = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext(fonts);
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // No imgui.ini or log file in whatever folder the program runs in.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.BackendRendererName = "velunor-offscreen";
  // Meshes take 32-bit indices, so draw lists beyond 64K vertices are fine.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  io.DisplayFramebufferScale = ImVec2(1, 1);
  ImGui::SetCurrentContext(before);
}

Renderer::~Renderer() { ImGui::DestroyContext(context_); }

void Renderer::pass(const Draw& draw) {
  Current scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(width_), static_cast<float>(height_));
  // The toolkit adds the step before each frame: 0 first, so that pass k runs at k / 60 seconds.
  io.DeltaTime = passes_ == 0 ? 0.0f : 1.0f / 60.0f;
  ui::parts::prepare_textures();
  ImGui::NewFrame();
  draw(io.DisplaySize);
  ImGui::Render();
  apply_textures(textures_, ui::parts::take_textures());
  meshes_ = meshes_of(*ImGui::GetDrawData());
  ++passes_;
}

Picture Renderer::picture() const { return rasterize(width_, height_, meshes_, textures_); }

Picture render(std::uint32_t width, std::uint32_t height, unsigned passes, const Draw& draw, ImFontAtlas* fonts) {
  Renderer renderer(width, height, fonts);
  for (unsigned k = 0; k < std::max(passes, 1u); ++k) {
    renderer.pass(draw);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return renderer.picture();
}

}  // namespace velunor::offscreen
