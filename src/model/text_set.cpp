/*
 * Open addressing with linear probing over a table whose size is a power of two, so that `hash &
 * mask` replaces a division. insert and contains both go through find, which ends only because the
 * table keeps empty slots; insert preserves that by doubling it once more than half is used.
 */
#include "model/text_set.hpp"

#include <algorithm>
#include <bit>
#include <functional>

namespace velunor::model {

namespace {

std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

TextSet::TextSet(std::size_t expected) {
  // At most half full: a probe then ends after about two slots.
  rehash(std::bit_ceil(std::max<std::size_t>(16, expected * 2)));
}

std::size_t TextSet::find(std::string_view text, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.at == 0 || (s.tag == tag && s.size == text.size() && text_of(s) == text)) return i;
  }
}

void TextSet::rehash(std::size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  const std::size_t mask = slots - 1;
  for (const Slot& s : old) {
    if (s.at == 0) continue;
    std::size_t i = hash_of(text_of(s)) & mask;
    while (slots_[i].at != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void TextSet::insert(std::string_view text) {
  const std::uint64_t hash = hash_of(text);
  const std::size_t i = find(text, hash);
  if (slots_[i].at != 0) return;
  // The offset is taken before the append, while the buffer's size is still the place where the
  // new text will begin.
  slots_[i] = Slot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(text.size()), arena_.size() + 1};
  arena_.append(text);
  // With 16 slots the ninth text gives 18 > 16 and the table grows to 32.
  if (++size_ * 2 > slots_.size()) rehash(slots_.size() * 2);
}

bool TextSet::contains(std::string_view text) const { return slots_[find(text, hash_of(text))].at != 0; }

}  // namespace velunor::model
