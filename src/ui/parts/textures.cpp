#include "ui/parts/textures.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <imgui_internal.h>

namespace velunor::ui::parts {

namespace {

// What the font atlas looked like when this context last reported it.
struct AtlasSeen {
  ImFontAtlas* atlas = nullptr;
  const void* pixels = nullptr;
  int width = 0;
  int height = 0;
  bool operator==(const AtlasSeen&) const = default;
};

struct Queue {
  TextureChanges pending;
  ImTextureID font_id = nullptr;
  AtlasSeen font_seen;
};

// Contexts may live on different threads (the offscreen picture, tests), hence the lock; each
// queue itself is only touched from its context's thread.
std::mutex registry_lock;
std::unordered_map<ImGuiContext*, std::unique_ptr<Queue>> registry;

void forget(ImGuiContext* ctx, ImGuiContextHook*) {
  std::lock_guard lock(registry_lock);
  registry.erase(ctx);
}

// The current context's queue, created on first use together with the hook that drops it when
// the context is destroyed, so that a later context at the same address starts empty.
Queue* current_queue() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (!ctx) return nullptr;
  std::lock_guard lock(registry_lock);
  auto& slot = registry[ctx];
  if (!slot) {
    slot = std::make_unique<Queue>();
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget;
    ImGui::AddContextHook(ctx, &hook);
  }
  return slot.get();
}

bool sized(int width, int height, const std::vector<std::uint8_t>& rgba) {
  return width >= 0 && height >= 0 &&
         rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

void queue_update(TextureUpdate update) {
  if (!sized(update.width, update.height, update.rgba)) return;
  if (Queue* q = current_queue()) q->pending.updates.push_back(std::move(update));
}

}  // namespace

ImTextureID new_texture_id() {
  static std::atomic<std::uintptr_t> next{1};
  return reinterpret_cast<ImTextureID>(next.fetch_add(1));
}

void set_texture(ImTextureID id, int width, int height, std::vector<std::uint8_t> rgba, Filter filter) {
  queue_update({id, std::nullopt, width, height, std::move(rgba), filter});
}

void patch_texture(ImTextureID id, int x, int y, int width, int height, std::vector<std::uint8_t> rgba) {
  queue_update({id, TexturePos{x, y}, width, height, std::move(rgba)});
}

void free_texture(ImTextureID id) {
  if (Queue* q = current_queue()) q->pending.frees.push_back(id);
}

void prepare_textures() {
  Queue* q = current_queue();
  if (!q) return;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // The RGBA copy is made lazily and dropped by every rebuild, so its absence also means "built
  // anew"; a window backend that uploads the atlas itself shows as a changed id.
  const bool rebuilt = !atlas->IsBuilt() || atlas->TexPixelsRGBA32 == nullptr;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  const AtlasSeen seen{atlas, pixels, width, height};
  if (!rebuilt && atlas->TexID == q->font_id && seen == q->font_seen) return;

  if (q->font_id) q->pending.frees.push_back(q->font_id);
  q->font_id = new_texture_id();
  q->font_seen = seen;
  atlas->SetTexID(q->font_id);
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  q->pending.updates.push_back({q->font_id, std::nullopt, width, height, std::vector<std::uint8_t>(pixels, pixels + bytes)});
}

TextureChanges take_textures() {
  Queue* q = current_queue();
  if (!q) return {};
  return std::exchange(q->pending, {});
}

}  // namespace velunor::ui::parts
