// The native window. Sections: errors from GLFW; the waker for other threads; the host that
// carries out a frame's requests; the frame's textures in OpenGL; change detection; run_window.
#include "ui/window/glfw_window.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <imgui.h>

#include "ui/fonts/fonts.hpp"
#include "ui/parts/record.hpp"
#include "ui/parts/textures.hpp"
#include "ui/window/host.hpp"

namespace velunor::ui {

static_assert(static_cast<int>(parts::Key::F5) == GLFW_KEY_F5, "the pages' key codes are GLFW's");

namespace {

// ---- errors from GLFW

std::mutex error_mutex;
int last_error_code = 0;
std::string last_error_text;

void on_glfw_error(int code, const char* text) {
  std::lock_guard lock(error_mutex);
  last_error_code = code;
  last_error_text = text != nullptr ? text : "";
}

WindowError last_error(std::string_view fallback) {
  std::lock_guard lock(error_mutex);
  std::string text = last_error_text.empty() ? std::string(fallback) : last_error_text;
  return {text, fmt::format("GLFW-Fehler {:#x}: {}", last_error_code, text)};
}

// ---- the waker for other threads

// The single-instance server thread may ask for a frame at any time, also while the window is
// torn down; after shut() it never calls into GLFW again.
class GlfwWaker final : public single::Waker {
 public:
  void wake() override {
    std::lock_guard lock(mutex_);
    if (alive_) glfwPostEmptyEvent();
  }
  void shut() {
    std::lock_guard lock(mutex_);
    alive_ = false;
  }

 private:
  std::mutex mutex_;
  bool alive_ = true;
};

// ---- the host that carries out a frame's requests

class GlfwHost final : public Host {
 public:
  GlfwHost(GLFWwindow* window, std::shared_ptr<GlfwWaker> waker) : window_(window), waker_(std::move(waker)) {}

  std::shared_ptr<single::Waker> waker() override { return waker_; }
  void bring_forward() override {
    if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) glfwRestoreWindow(window_);
    glfwFocusWindow(window_);
    glfwRequestWindowAttention(window_);
  }
  void repaint_after(std::chrono::milliseconds delay) override {
    wait_ = std::min(wait_, std::chrono::duration<double>(delay).count());
  }
  // The loop runs frames whether the window is visible or not.
  void keep_painting_hidden() override {}
  void request_picture(std::function<void(offscreen::Picture)> deliver) override { picture_ = std::move(deliver); }
  void close() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

  // The wait before the next frame, as the last frame asked; reset for the next one.
  double take_wait() { return std::exchange(wait_, IDLE_WAIT_SECONDS); }
  void at_least_busy() { wait_ = std::min(wait_, BUSY_WAIT_SECONDS); }
  std::function<void(offscreen::Picture)> take_picture() { return std::exchange(picture_, nullptr); }
  bool picture_wanted() const { return static_cast<bool>(picture_); }

 private:
  GLFWwindow* window_;
  std::shared_ptr<GlfwWaker> waker_;
  double wait_ = 0;  // the first frame at once
  std::function<void(offscreen::Picture)> picture_;
};

// ---- the frame's textures in OpenGL

// The frame names its textures (the font atlas, pictures such as a QR code) by ids of its own
// and queues their pixels; this table uploads them and points each draw command at the OpenGL
// texture before the OpenGL backend draws.
class GlTextures {
 public:
  ~GlTextures() {
    for (auto& [id, t] : textures_) glDeleteTextures(1, &t.name);
  }

  void apply(const parts::TextureChanges& changes) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const parts::TextureUpdate& u : changes.updates) {
      if (!u.pos) {
        Texture& t = textures_[u.id];
        if (t.name == 0) glGenTextures(1, &t.name);
        t.width = u.width;
        t.height = u.height;
        glBindTexture(GL_TEXTURE_2D, t.name);
        const GLint filter = u.filter == parts::Filter::Nearest ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, u.width, u.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, u.rgba.data());
        continue;
      }
      auto it = textures_.find(u.id);
      if (it == textures_.end()) continue;
      // Only the part inside the texture.
      const Texture& t = it->second;
      const int x0 = std::max(0, u.pos->x), y0 = std::max(0, u.pos->y);
      const int x1 = std::min(t.width, u.pos->x + u.width), y1 = std::min(t.height, u.pos->y + u.height);
      if (x0 >= x1 || y0 >= y1) continue;
      glBindTexture(GL_TEXTURE_2D, t.name);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, u.width);
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, x0 - u.pos->x);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, y0 - u.pos->y);
      glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, u.rgba.data());
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }
    for (ImTextureID id : changes.frees) {
      if (auto it = textures_.find(id); it != textures_.end()) {
        glDeleteTextures(1, &it->second.name);
        textures_.erase(it);
      }
    }
  }

  // A command naming an unknown texture draws with none.
  void resolve(ImDrawData& data) const {
    for (int i = 0; i < data.CmdListsCount; ++i) {
      for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
        auto it = textures_.find(cmd.TextureId);
        cmd.TextureId =
            it == textures_.end() ? ImTextureID{} : reinterpret_cast<ImTextureID>(std::uintptr_t{it->second.name});
      }
    }
  }

 private:
  struct Texture {
    GLuint name = 0;
    int width = 0;
    int height = 0;
  };
  std::unordered_map<ImTextureID, Texture> textures_;
};

// ---- change detection

// A frame whose triangles, textures and clipping equal the last drawn frame's is not drawn
// again: an idle window then costs only the toolkit's own frame, four times a second.
template <class T>
void append(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void snapshot(const ImDrawData& data, std::string& out) {
  out.clear();
  append(out, data.DisplaySize);
  append(out, data.FramebufferScale);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    out.append(reinterpret_cast<const char*>(list.VtxBuffer.Data), list.VtxBuffer.size_in_bytes());
    out.append(reinterpret_cast<const char*>(list.IdxBuffer.Data), list.IdxBuffer.size_in_bytes());
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      append(out, cmd.ClipRect);
      append(out, cmd.TextureId);
      append(out, cmd.VtxOffset);
      append(out, cmd.IdxOffset);
      append(out, cmd.ElemCount);
      append(out, cmd.UserCallback);
    }
  }
}

offscreen::Picture read_back_buffer(GLFWwindow* window) {
  int w = 0, h = 0;
  glfwGetFramebufferSize(window, &w, &h);
  offscreen::Picture p;
  if (w <= 0 || h <= 0) return p;
  p.width = static_cast<std::uint32_t>(w);
  p.height = static_cast<std::uint32_t>(h);
  int ww = 0, wh = 0;
  glfwGetWindowSize(window, &ww, &wh);
  p.width_points = static_cast<float>(ww);
  p.height_points = static_cast<float>(wh);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // OpenGL counts rows from the bottom; a window picture is opaque.
  p.rgba.resize(rows.size());
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y)
    std::memcpy(&p.rgba[static_cast<std::size_t>(y) * stride], &rows[static_cast<std::size_t>(h - 1 - y) * stride],
                stride);
  for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
  return p;
}

struct Damage {
  bool redraw = true;
};

}  // namespace

// ---- run_window

std::expected<void, WindowError> run_window(const WindowOptions& options,
                                            const std::function<std::unique_ptr<App>()>& create) {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return std::unexpected(last_error("GLFW konnte nicht starten"));
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
  // Shown once its size limits are set, so the desktop never sees a window without them.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (window == nullptr) {
    WindowError error = last_error("Das Fenster konnte nicht erzeugt werden");
    glfwTerminate();
    return std::unexpected(error);
  }
  glfwSetWindowSizeLimits(window, options.width, options.height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwShowWindow(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  // The atlas outlives the context that uses it.
  std::unique_ptr<ImFontAtlas> atlas = fonts::make_atlas();
  ImGuiContext* context = ImGui::CreateContext(atlas.get());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (!ImGui_ImplGlfw_InitForOpenGL(window, true) || !ImGui_ImplOpenGL3_Init("#version 130")) {
    WindowError error{"OpenGL 3 ist nicht verfügbar", "OpenGL-3-Zeichnung konnte nicht starten"};
    ImGui::DestroyContext(context);
    glfwDestroyWindow(window);
    glfwTerminate();
    return std::unexpected(error);
  }

  Damage damage;
  glfwSetWindowUserPointer(window, &damage);
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { static_cast<Damage*>(glfwGetWindowUserPointer(w))->redraw = true; });

  auto waker = std::make_shared<GlfwWaker>();
  GlfwHost host(window, waker);
  // Every texture, the font atlas included, comes through the frame's queue: the backend's own
  // copy of the atlas goes after its first frame set it up.
  auto textures = std::make_unique<GlTextures>();
  bool backend_fonts = true;
  std::unique_ptr<App> app = create();
  std::string last, current;
  while (true) {
    const double wait = host.take_wait();
    if (wait <= 0) glfwPollEvents();
    else glfwWaitEventsTimeout(wait);

    ImGui_ImplOpenGL3_NewFrame();
    if (std::exchange(backend_fonts, false)) ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplGlfw_NewFrame();
    parts::prepare_textures();
    ImGui::NewFrame();
    app->close = {glfwWindowShouldClose(window) == GLFW_TRUE, false};
    app->ui(host);
    ImGui::Render();
    if (app->close.asked && !app->close.refused) break;
    if (app->close.refused) glfwSetWindowShouldClose(window, GLFW_FALSE);

    const parts::TextureChanges changes = parts::take_textures();
    textures->apply(changes);
    snapshot(*ImGui::GetDrawData(), current);
    const bool changed = current != last || !changes.updates.empty() || !changes.frees.empty();
    if (changed || damage.redraw || host.picture_wanted()) {
      textures->resolve(*ImGui::GetDrawData());
      int w = 0, h = 0;
      glfwGetFramebufferSize(window, &w, &h);
      glViewport(0, 0, w, h);
      glClearColor(249 / 255.0f, 249 / 255.0f, 249 / 255.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      auto deliver = host.take_picture();
      offscreen::Picture picture;
      if (deliver) picture = read_back_buffer(window);
      glfwSwapBuffers(window);
      if (deliver) deliver(std::move(picture));
      last.swap(current);
      damage.redraw = false;
    }
    // After a change the toolkit may need another frame to settle (hover, layout).
    if (changed) host.at_least_busy();
    if (glfwWindowShouldClose(window)) host.repaint_after(std::chrono::milliseconds(0));
  }

  // No other thread reaches GLFW from here on.
  waker->shut();
  textures.reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(context);
  glfwDestroyWindow(window);
  glfwTerminate();
  app->on_exit();
  return {};
}

}  // namespace velunor::ui
