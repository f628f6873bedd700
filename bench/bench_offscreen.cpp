// One offscreen pass of a busy 1024 x 640 screen and its PNG write, against a frame of the same
// screen drawn by OpenGL through the toolkit's own GLFW and OpenGL 3 backends. The OpenGL peer
// runs under Mesa's software renderer: bench/offscreen_vs_mesa.sh runs rounds of this program
// under Xvfb and gives the ratios round by round. Without a display the peer reports an error
// and the offscreen figures still come out.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "busy_screen.hpp"
#include "offscreen/offscreen.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velunor;

constexpr std::uint32_t WIDTH = 1024;
constexpr std::uint32_t HEIGHT = 640;

// The toolkit lays windows out over a few frames; measure the settled screen.
constexpr int SETTLE = 5;

// A frame pass and the rasterizing of its meshes, the work of one pass of a picture (without the
// pause between passes).
void BM_offscreen_pass(benchmark::State& state) {
  offscreen::Renderer renderer(WIDTH, HEIGHT);
  for (int k = 0; k < SETTLE; ++k) renderer.pass(bench::draw_busy_screen);
  std::size_t triangles = 0;
  for (const auto& m : renderer.meshes()) triangles += m.indices.size() / 3;
  for (auto _ : state) {
    renderer.pass(bench::draw_busy_screen);
    offscreen::Picture p = renderer.picture();
    benchmark::DoNotOptimize(p.rgba.data());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_offscreen_pass)->Unit(benchmark::kMillisecond);

// The rasterizer's share of a pass: the settled screen's meshes onto the canvas.
void BM_offscreen_rasterize(benchmark::State& state) {
  offscreen::Renderer renderer(WIDTH, HEIGHT);
  for (int k = 0; k < SETTLE; ++k) renderer.pass(bench::draw_busy_screen);
  for (auto _ : state) {
    offscreen::Picture p = renderer.picture();
    benchmark::DoNotOptimize(p.rgba.data());
  }
}
BENCHMARK(BM_offscreen_rasterize)->Unit(benchmark::kMillisecond);

void BM_png_write(benchmark::State& state) {
  const offscreen::Picture picture = offscreen::render(WIDTH, HEIGHT, SETTLE, bench::draw_busy_screen);
  auto tmp = platform::temp_dir();
  if (!tmp) {
    state.SkipWithError(tmp.error().c_str());
    return;
  }
  const fs::path file = *tmp / fmt::format("bench-offscreen-{}.png", platform::process_id());
  for (auto _ : state) {
    if (auto saved = offscreen::save_png(picture, file); !saved) {
      state.SkipWithError(saved.error().text.c_str());
      break;
    }
  }
  std::error_code ec;
  state.counters["bytes"] = static_cast<double>(fs::file_size(file, ec));
  // VELUNOR_BENCH_PICTURE keeps a copy to look at.
  if (const char* keep = std::getenv("VELUNOR_BENCH_PICTURE")) fs::copy_file(file, keep, fs::copy_options::overwrite_existing, ec);
  fs::remove(file, ec);
}
BENCHMARK(BM_png_write)->Unit(benchmark::kMillisecond);

// The peer: the toolkit's stock OpenGL 3 renderer into a window, set up once per process (GLFW
// does not always start again after it was ended).
struct GlPeer {
  GLFWwindow* window = nullptr;
  ImGuiContext* ctx = nullptr;
};

const GlPeer* gl_peer() {
  static const GlPeer* peer = []() -> const GlPeer* {
    if (!glfwInit()) return nullptr;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(WIDTH, HEIGHT, "bench", nullptr, nullptr);
    if (!window) return nullptr;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 130");
    return new GlPeer{window, ctx};
  }();
  return peer;
}

// With `read_back`, the frame's pixels are read into memory as well, as the offscreen pass ends
// with a picture in memory.
void mesa_frame(benchmark::State& state, bool read_back) {
  const GlPeer* peer = gl_peer();
  if (!peer) {
    state.SkipWithError("no display for OpenGL (run under xvfb-run)");
    return;
  }
  ImGui::SetCurrentContext(peer->ctx);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(WIDTH) * HEIGHT * 4);
  auto frame = [&] {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    bench::draw_busy_screen(ImGui::GetIO().DisplaySize);
    ImGui::Render();
    glViewport(0, 0, WIDTH, HEIGHT);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (read_back) glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // The software renderer works behind the calls; the frame is done when it has finished.
    glFinish();
  };
  for (int k = 0; k < SETTLE; ++k) frame();
  for (auto _ : state) {
    frame();
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetLabel(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  ImGui::SetCurrentContext(nullptr);
}

void BM_mesa_frame(benchmark::State& state) { mesa_frame(state, false); }
void BM_mesa_frame_read_back(benchmark::State& state) { mesa_frame(state, true); }
BENCHMARK(BM_mesa_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mesa_frame_read_back)->Unit(benchmark::kMillisecond);

}  // namespace
