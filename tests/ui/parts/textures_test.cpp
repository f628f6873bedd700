// The per-context queue of texture changes that frames fill and hosts take.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <set>

#include "ui/parts/textures.hpp"

namespace velunor::ui::parts {
namespace {

// A GUI context, current for the test's lifetime.
class Context {
 public:
  Context() : ctx_(ImGui::CreateContext()) {
    // CreateContext() makes the new context current only if there was none, so a second one in the
    // same test has to be switched to explicitly.
    ImGui::SetCurrentContext(ctx_);
    ImGui::GetIO().IniFilename = nullptr;
  }
  ~Context() { ImGui::DestroyContext(ctx_); }
  ImGuiContext* get() const { return ctx_; }

 private:
  ImGuiContext* ctx_;
};

TEST(Textures, frames_queue_updates_in_order_and_the_host_takes_them_once) {
  Context ctx;
  const ImTextureID a = new_texture_id();
  const ImTextureID b = new_texture_id();
  set_texture(a, 1, 1, {1, 2, 3, 4});
  // Four bytes per pixel: 1 * 2 * 4 = 8. The position goes through as given, without a comparison
  // with the texture's size of 1 by 1.
  patch_texture(a, 3, 4, 1, 2, {5, 6, 7, 8, 9, 10, 11, 12});
  free_texture(b);
  // Zero pixels need zero bytes, so an empty texture fits its size and is queued.
  set_texture(b, 0, 0, {});

  // Updates and frees come as separate lists. Order is kept among the updates, but the result does
  // not tell that b was freed before its update.
  TextureChanges got = take_textures();
  ASSERT_EQ(got.updates.size(), 3u);
  EXPECT_EQ(got.updates[0].id, a);
  // No position means that the update replaces the whole texture.
  EXPECT_FALSE(got.updates[0].pos);
  EXPECT_EQ(got.updates[0].rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(got.updates[1].pos, (TexturePos{3, 4}));
  EXPECT_EQ(got.updates[1].width, 1);
  EXPECT_EQ(got.updates[1].height, 2);
  EXPECT_EQ(got.updates[2].id, b);
  EXPECT_EQ(got.frees, (std::vector<ImTextureID>{b}));

  got = take_textures();
  EXPECT_TRUE(got.updates.empty());
  EXPECT_TRUE(got.frees.empty());
}

TEST(Textures, pixels_that_do_not_fit_the_size_are_not_queued) {
  Context ctx;
  const ImTextureID id = new_texture_id();
  // 2 by 1 pixels need 8 bytes and get 4. The patch below needs 4 and gets 3, and negative sizes
  // are refused as well.
  set_texture(id, 2, 1, {1, 2, 3, 4});
  set_texture(id, -1, -4, {1, 2, 3, 4});
  patch_texture(id, 0, 0, 1, 1, {1, 2, 3});
  EXPECT_TRUE(take_textures().updates.empty());
}

TEST(Textures, ids_are_never_handed_out_twice) {
  std::set<ImTextureID> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(new_texture_id()).second);
  // ImGui takes a null id for "no texture", so it must not be given out.
  EXPECT_FALSE(seen.contains(nullptr));
}

TEST(Textures, each_context_has_its_own_queue) {
  Context first;
  Context second;  // current now
  ImGui::SetCurrentContext(first.get());
  set_texture(new_texture_id(), 1, 1, {1, 1, 1, 1});
  ImGui::SetCurrentContext(second.get());
  // Taking reads the current context's queue alone and leaves the first context's update waiting.
  EXPECT_TRUE(take_textures().updates.empty());
  ImGui::SetCurrentContext(first.get());
  EXPECT_EQ(take_textures().updates.size(), 1u);
}

TEST(Textures, without_a_context_nothing_is_queued) {
  // The current context is global, so it is remembered and put back for whatever runs next.
  ImGuiContext* before = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(nullptr);
  set_texture(new_texture_id(), 1, 1, {1, 1, 1, 1});
  prepare_textures();
  EXPECT_TRUE(take_textures().updates.empty());
  ImGui::SetCurrentContext(before);
}

TEST(Textures, font_atlas_is_reported_when_first_seen_and_after_each_rebuild) {
  Context ctx;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Builds the atlas if needed, gives it an id and queues its pixels, with no frame drawn yet.
  prepare_textures();
  TextureChanges first = take_textures();
  ASSERT_EQ(first.updates.size(), 1u);
  // Refers into `first`, which therefore must stay unchanged to the end. The later changes go into
  // a variable of their own.
  const TextureUpdate& font = first.updates[0];
  EXPECT_TRUE(atlas->IsBuilt());
  EXPECT_EQ(font.id, atlas->TexID);
  EXPECT_FALSE(font.pos);
  ASSERT_EQ(font.width, atlas->TexWidth);
  ASSERT_EQ(font.height, atlas->TexHeight);
  // The atlas's own straight-alpha pixels.
  EXPECT_EQ(0, std::memcmp(font.rgba.data(), atlas->TexPixelsRGBA32, font.rgba.size()));
  EXPECT_TRUE(first.frees.empty());

  // A frame in between changes nothing.
  ImGui::GetIO().DisplaySize = ImVec2(100, 100);
  ImGui::NewFrame();
  ImGui::Render();
  prepare_textures();
  EXPECT_TRUE(take_textures().updates.empty());

  // A second font makes the atlas build anew: a fresh id, the old one freed.
  ImFontConfig big;
  big.SizePixels = 26;
  // Adding a font discards the atlas's built pixels, which is how the next prepare_textures()
  // knows that it has to build again.
  atlas->AddFontDefault(&big);
  prepare_textures();
  TextureChanges again = take_textures();
  ASSERT_EQ(again.updates.size(), 1u);
  EXPECT_NE(again.updates[0].id, font.id);
  EXPECT_EQ(again.updates[0].id, atlas->TexID);
  EXPECT_EQ(again.frees, (std::vector<ImTextureID>{font.id}));

  // A backend that uploads the atlas itself and sets its own id: reported again under ours.
  atlas->SetTexID(reinterpret_cast<ImTextureID>(1));
  // The atlas is still built here. The foreign id alone is enough to have it reported again.
  prepare_textures();
  EXPECT_EQ(take_textures().updates.size(), 1u);
}

// Hands the block freed last back to the next request of the same size, as allocators often do
// (the sanitizers' quarantine never does), so that a new context gets the old one's address.
struct ReusingAllocator {
  // Room in front of each block for its size. Using the strictest alignment as the length keeps
  // the pointer handed out suitably aligned.
  static constexpr std::size_t HEAD = alignof(std::max_align_t);
  static inline void* spare = nullptr;
  static inline std::size_t spare_size = 0;

  static void* alloc(std::size_t size, void*) {
    // The spare block goes out just for an exactly equal size, and the exchange empties the slot
    // so that it cannot be handed out twice.
    if (spare && spare_size == size) return std::exchange(spare, nullptr);
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEAD));
    std::memcpy(block, &size, sizeof size);
    return block + HEAD;
  }
  static void release(void* p, void*) {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - HEAD;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    // One block is held at a time: the earlier spare is really freed, from its true start HEAD
    // bytes before the pointer, and the new one takes its place.
    if (spare) std::free(static_cast<unsigned char*>(spare) - HEAD);
    spare = p;
    spare_size = size;
  }
};

TEST(Textures, a_destroyed_contexts_queue_does_not_pass_to_a_later_one_at_its_address) {
  ImGuiMemAllocFunc alloc = nullptr;
  ImGuiMemFreeFunc release = nullptr;
  void* data = nullptr;
  // The old pair is kept for the end. Blocks must go back through the pair that made them, so both
  // contexts live entirely between the two switches.
  ImGui::GetAllocatorFunctions(&alloc, &release, &data);
  ImGui::SetAllocatorFunctions(ReusingAllocator::alloc, ReusingAllocator::release);
  {
    ImGuiContext* old_address = nullptr;
    {
      Context old;
      old_address = old.get();
      prepare_textures();
      // Leaves two updates untaken, the font and this texture, when the context is destroyed.
      set_texture(new_texture_id(), 1, 1, {1, 1, 1, 1});
    }
    Context fresh;
    // The precondition of the whole test: without the same address, the check below would pass
    // even if queues were kept by address alone.
    ASSERT_EQ(fresh.get(), old_address);
    prepare_textures();
    TextureChanges got = take_textures();
    // Just the new context's own font may appear. An inherited queue would bring the two old
    // updates along.
    ASSERT_EQ(got.updates.size(), 1u);
    EXPECT_EQ(got.updates[0].id, ImGui::GetIO().Fonts->TexID);
  }
  // The last spare still belongs to the test's allocator and would leak once the old functions are
  // back.
  if (void* p = std::exchange(ReusingAllocator::spare, nullptr)) std::free(static_cast<unsigned char*>(p) - ReusingAllocator::HEAD);
  ImGui::SetAllocatorFunctions(alloc, release, data);
}

}  // namespace
}  // namespace velunor::ui::parts
