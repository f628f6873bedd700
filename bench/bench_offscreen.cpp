// One offscreen pass of the busiest demo screen (the one whose frame has the most triangles) at
// 1024 x 640 and its PNG write, against a frame of the same screen drawn by OpenGL through the
// toolkit's own GLFW and OpenGL 3 backends. The OpenGL peer runs under Mesa's software renderer:
// bench/offscreen_vs_mesa.sh runs rounds of this program under Xvfb and gives the ratios round by
// round. Without a display the peer reports an error and the offscreen figures still come out.
//
// The sample folders the screens are made of go into a folder of the benchmark's own, not into
// the user's.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "offscreen/offscreen.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/mod/app.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velunor;

constexpr std::uint32_t WIDTH = 1024;
constexpr std::uint32_t HEIGHT = 640;

// The toolkit lays windows out over a few frames; measure the settled screen.
constexpr int SETTLE = 5;

// The demo screens' folders, made once per process and removed at its end.
const fs::path& bench_folder() {
  static const fs::path folder = [] {
    auto tmp = platform::temp_dir();
    const fs::path f = (tmp ? *tmp : fs::temp_directory_path()) / fmt::format("bench-demo-{}", platform::process_id());
    platform::set_env("XDG_RUNTIME_DIR", "");
    platform::set_env("XDG_CACHE_HOME", (f / "cache").string());
    platform::set_env("USERPROFILE", (f / "profile").string());
    platform::set_env("LOCALAPPDATA", (f / "data").string());
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(bench_folder(), ec);
    });
    return f;
  }();
  return folder;
}

// A demo screen with its background work done before the first frame.
std::unique_ptr<ui::App> demo_app(std::string_view name) {
  bench_folder();
  auto app = std::make_unique<ui::App>(watch::Shared(false, watch::Services{}), std::nullopt);
  app->services.spawn = [](std::function<void()> work) { work(); };
  app->demo_screen(name);
  return app;
}

std::size_t triangles(const offscreen::Renderer& r) {
  std::size_t n = 0;
  for (const auto& m : r.meshes()) n += m.indices.size() / 3;
  return n;
}

// The screen with the most triangles in its settled frame.
const std::string& busiest() {
  static const std::string name = [] {
    std::string best;
    std::size_t most = 0;
    for (std::string_view screen : ui::DEMO_SCREENS) {
      auto app = demo_app(screen);
      offscreen::Renderer renderer(WIDTH, HEIGHT, &ui::fonts::shared_atlas());
      for (int k = 0; k < SETTLE; ++k) renderer.pass([&](ImVec2) { app->draw(); });
      if (triangles(renderer) > most) {
        most = triangles(renderer);
        best = screen;
      }
    }
    return best;
  }();
  return name;
}

// The busiest screen drawn without a window, settled.
struct Offscreen {
  std::unique_ptr<ui::App> app = demo_app(busiest());
  offscreen::Renderer renderer{WIDTH, HEIGHT, &ui::fonts::shared_atlas()};
  offscreen::Draw draw = [this](ImVec2) { app->draw(); };
  Offscreen() {
    for (int k = 0; k < SETTLE; ++k) renderer.pass(draw);
  }
};

// A frame pass and the rasterizing of its meshes, the work of one pass of a picture (without the
// pause between passes).
void BM_offscreen_pass(benchmark::State& state) {
  Offscreen screen;
  for (auto _ : state) {
    screen.renderer.pass(screen.draw);
    offscreen::Picture p = screen.renderer.picture();
    benchmark::DoNotOptimize(p.rgba.data());
  }
  state.counters["triangles"] = static_cast<double>(triangles(screen.renderer));
  state.SetLabel(busiest());
}
BENCHMARK(BM_offscreen_pass)->Unit(benchmark::kMillisecond);

// The rasterizer's share of a pass: the settled screen's meshes onto the canvas.
void BM_offscreen_rasterize(benchmark::State& state) {
  Offscreen screen;
  for (auto _ : state) {
    offscreen::Picture p = screen.renderer.picture();
    benchmark::DoNotOptimize(p.rgba.data());
  }
  state.SetLabel(busiest());
}
BENCHMARK(BM_offscreen_rasterize)->Unit(benchmark::kMillisecond);

void BM_png_write(benchmark::State& state) {
  const offscreen::Picture picture = Offscreen().renderer.picture();
  const fs::path file = bench_folder() / "bild.png";
  for (auto _ : state) {
    if (auto saved = offscreen::save_png(picture, file); !saved) {
      state.SkipWithError(saved.error().text.c_str());
      break;
    }
  }
  std::error_code ec;
  state.counters["bytes"] = static_cast<double>(fs::file_size(file, ec));
  state.SetLabel(busiest());
  // VELUNOR_BENCH_PICTURE keeps a copy to look at.
  if (const char* keep = std::getenv("VELUNOR_BENCH_PICTURE")) fs::copy_file(file, keep, fs::copy_options::overwrite_existing, ec);
}
BENCHMARK(BM_png_write)->Unit(benchmark::kMillisecond);

// The peer: the toolkit's stock OpenGL 3 renderer into a window, set up once per process (GLFW
// does not always start again after it was ended).
struct GlPeer {
  GLFWwindow* window = nullptr;
  ImGuiContext* ctx = nullptr;
  std::unique_ptr<ImFontAtlas> fonts;
  std::unique_ptr<ui::App> app;
};

const GlPeer* gl_peer() {
  static const GlPeer* peer = []() -> const GlPeer* {
    if (!glfwInit()) return nullptr;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(WIDTH, HEIGHT, "bench", nullptr, nullptr);
    if (!window) return nullptr;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    // The program's faces in an atlas of the peer's own, whose texture the backend makes.
    auto fonts = ui::fonts::make_atlas();
    ImGuiContext* ctx = ImGui::CreateContext(fonts.get());
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 130");
    return new GlPeer{window, ctx, std::move(fonts), demo_app(busiest())};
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
    peer->app->draw();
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
  state.SetLabel(busiest() + ", " + reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  ImGui::SetCurrentContext(nullptr);
}

void BM_mesa_frame(benchmark::State& state) { mesa_frame(state, false); }
void BM_mesa_frame_read_back(benchmark::State& state) { mesa_frame(state, true); }
BENCHMARK(BM_mesa_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mesa_frame_read_back)->Unit(benchmark::kMillisecond);

}  // namespace
